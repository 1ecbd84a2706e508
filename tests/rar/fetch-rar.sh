#!/bin/bash
# Fetches Debian's RAR archiver (the package rar, in the non-free component)
# into DIR for the tests, with a private APT configuration: nothing is
# installed, the machine's package sources are left as they are. Also fetches
# a RAR 4 archive, which this archiver can no longer make, from a package's
# test data (afl++-doc) into DIR/rar4.rar.
# Idempotent: a finished DIR is kept.
#   fetch-rar.sh DIR
# Exit status 0 when DIR/root/usr/bin/rar runs; otherwise DIR/unavailable
# says why in one line (and the status is 0 too, for the tests to skip with
# that line). DIR/rar4.rar is missing where it could not be had; then
# DIR/rar4-unavailable says why.
set -uo pipefail
source "$(dirname "$0")/../common/private-apt.sh"
dir=$(realpath -m "$1")
apt=$dir/apt
fetch_begin "$dir" "RAR archiver"

for tool in apt-get dpkg-deb; do
  command -v "$tool" >/dev/null || unavailable "$tool is missing"
done

# The non-free component of the archive the machine's own sources name.
private_apt "$apt" <<SOURCES
deb [signed-by=$debian_keyring] http://deb.debian.org/debian bookworm non-free
SOURCES
apt-get -qq update >"$dir/apt.log" 2>&1 || unavailable "Debian's archive cannot be reached (see $dir/apt.log)"
(cd "$apt/cache/archives" && apt-get -qq download rar) >>"$dir/apt.log" 2>&1 ||
  unavailable "the package rar cannot be downloaded (see $dir/apt.log)"
rm -rf "$dir/root"
for deb in "$apt/cache/archives"/rar_*.deb; do
  dpkg-deb -x "$deb" "$dir/root" || unavailable "cannot unpack $deb"
done
"$dir/root/usr/bin/rar" >/dev/null 2>&1 </dev/null
[ $? -le 1 ] || unavailable "the unpacked rar does not run"
rm -rf "$apt"

# The RAR 4 archive: from the main component, with the machine's own sources.
rm -f "$dir/rar4.rar" "$dir/rar4-unavailable"
unset APT_CONFIG
if (cd "$dir" && apt-get -qq download afl++-doc) >>"$dir/apt.log" 2>&1 &&
  dpkg-deb -x "$dir"/afl++-doc_*.deb "$dir/afl" &&
  cp "$dir/afl/usr/share/doc/afl++-doc/afl/testcases/archives/common/rar/small_archive.rar" "$dir/rar4.rar"; then
  :
else
  echo "the package afl++-doc, which holds a RAR 4 archive, cannot be had (see $dir/apt.log)" >"$dir/rar4-unavailable"
fi
rm -rf "$dir/afl" "$dir"/afl++-doc_*.deb
touch "$dir/ready"
