#!/usr/bin/env bash
# piuparts, as Debian runs it on every package, over the package in
# DEBS/first: installed into a copy of the Debian 12 tree in CACHE/guest
# (its dependencies from this machine's mirror), the watcher enabled as a
# site enables it, then removed and purged; piuparts fails on anything the
# purge leaves, a link the enabling made among it. Its copies go under
# DEBS/../piuparts, not /tmp. Skipped (77), saying why, where the tree
# cannot be made or piuparts cannot reach the mirror.
#   piuparts_test.sh DEBS CACHE
set -euo pipefail
debs=$1 cache=$2
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "FAILED: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*" >&2; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "piuparts needs root"
command -v piuparts >/dev/null || fail "piuparts is missing (scripts/install-deps.sh piuparts)"
bash "$here/debian_guest.sh" "$cache" || skip "no Debian 12 tree could be made here (see $cache/guest.log)"

work=$debs/../piuparts
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
package=$(find "$debs/first" -maxdepth 1 -name 'pelnok_*_amd64.deb')
status=0
TMPDIR=$work piuparts --existing-chroot="$cache/guest" --scriptsdir="$here/piuparts" --no-upgrade-test \
  --distribution=bookworm --mirror="${mirror:-http://deb.debian.org/debian}" "$package" >"$work/piuparts.log" 2>&1 ||
  status=$?
grep -E '(INFO|ERROR|FAIL)' "$work/piuparts.log" | grep -v DEBUG || true
if [ "$status" -ne 0 ]; then
  # Its package lists come from the mirror; without them it tests nothing.
  if grep -q "apt-get update.*failed\|Could not resolve\|Failed to fetch" "$work/piuparts.log"; then
    skip "piuparts could not reach the mirror ${mirror:-http://deb.debian.org/debian}"
  fi
  tail -40 "$work/piuparts.log" >&2
  fail "piuparts failed"
fi
grep -q "Running scripts post_install" "$work/piuparts.log" || fail "piuparts did not enable the watcher"
grep -q "PASS: Installation and purging test" "$work/piuparts.log" || fail "piuparts did not pass its test"
echo "passed"
