#!/usr/bin/env bash
# The README's package section, word for word, on a fresh Debian 12: its
# shell blocks (those between "### The Debian package" and the next
# heading), in order, as root in a clone under /root, in a container
# (systemd-nspawn) over a copy of the Debian 12 tree in CACHE/guest. They
# install what the build needs from the network, build the package with
# dpkg-buildpackage and install it; then the installed programs must say
# the version of the clone's debian/changelog. Between the container and a
# fresh machine: APT is told that the operator answers yes
# (APT::Get::Assume-Yes), and what it downloads is kept in CACHE/fresh-apt
# for the next run. Skipped (77), saying why, where the tree cannot be made
# or the mirror cannot be reached.
#   fresh_machine_test.sh README SOURCE_DIR WORK CACHE
set -euo pipefail
readme=$1 source=$2 work=$3 cache=$4
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "FAILED: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*" >&2; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "the container needs root"
command -v systemd-nspawn >/dev/null || fail "systemd-nspawn is missing (scripts/install-deps.sh systemd-container)"
bash "$here/debian_guest.sh" "$cache" || skip "no Debian 12 tree could be made here (see $cache/guest.log)"

section=$(awk '
  /^### The Debian package$/ { inside = 1; next }
  inside && /^##/ { exit }
  inside && /^```sh$/ { block = 1; next }
  block && /^```$/ { block = 0; next }
  block { print }
' "$readme")
[ -n "$section" ] || fail "the README has no package section with shell blocks"
echo "the README's package section:"
echo "$section"

rm -rf "$work"
mkdir -p "$work" "$cache/fresh-apt/partial"
trap 'rm -rf "$work"' EXIT
root=$work/root
cp -a "$cache/guest" "$root"
chmod 700 "$root/root"
bash "$here/copy_clone.sh" "$source" "$root/root/pelnok"
echo 'APT::Get::Assume-Yes "true";' >"$root/etc/apt/apt.conf.d/99fresh-machine-test"
version=$(sed -n '1s/^pelnok (\([^)]*\)).*/\1/p' "$source/debian/changelog")

status=0
systemd-nspawn -q -D "$root" --register=no --keep-unit --console=pipe --chdir=/root/pelnok --bind="$cache/fresh-apt:/var/cache/apt/archives" \
  --setenv=DEBIAN_FRONTEND=noninteractive --setenv=PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  bash -euo pipefail -c "$section
    dpkg-query -W -f='\${Status} \${Version}\n' pelnok
    zipadd --version
    pelnok-watch --version" </dev/null >"$work/run.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  if grep -q "Temporary failure resolving\|Could not resolve\|Failed to fetch" "$work/run.log"; then
    skip "the container could not reach the mirror: $(grep -m1 "resolv\|Failed to fetch" "$work/run.log")"
  fi
  tail -40 "$work/run.log" >&2
  fail "the README's package section failed on a fresh Debian 12"
fi
tail -3 "$work/run.log"
grep -qx "install ok installed $version" "$work/run.log" || fail "pelnok $version is not installed"
grep -qx "zipadd ${version%-*}" "$work/run.log" || fail "zipadd does not say ${version%-*}"
grep -qx "pelnok-watch ${version%-*}" "$work/run.log" || fail "pelnok-watch does not say ${version%-*}"
echo "passed"
