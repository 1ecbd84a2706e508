#!/usr/bin/env bash
# The package is reproducible: built again from the same tree at another
# path (of another length), in another time zone and with another umask, it
# is the same, byte for byte, as the one in DEBS/first: the package and its
# -dbgsym, whose build IDs would differ first. The second build is of the
# tree as it is now: a tree changed since DEBS/first was built differs too.
#   reproducible_test.sh SOURCE_DIR DEBS
set -euo pipefail
source=$1 debs=$2

fail() { echo "FAILED: $*" >&2; exit 1; }

again=$debs/../reproducible/built/at/another/path
rm -rf "$debs/../reproducible"
(umask 0002 && TZ=Pacific/Kiritimati bash "$(dirname "$0")/build_package.sh" "$source" "$again")
compared=0
for first in "$debs"/first/*.deb; do
  name=${first##*/}
  [ -f "$again/$name" ] || fail "the second build made no $name: $(ls "$again")"
  if ! cmp "$first" "$again/$name"; then
    diff <(dpkg-deb -c "$first") <(dpkg-deb -c "$again/$name") >&2 || true
    fail "$name differs between the two builds (or the tree changed since the first)"
  fi
  echo "the same: $name"
  compared=$((compared + 1))
done
[ "$compared" -eq 2 ] || fail "$compared packages compared, not the package and its -dbgsym"
rm -rf "$debs/../reproducible"
