#!/usr/bin/env bash
# Builds the Debian package as a site or a buildd would, with
# `dpkg-buildpackage -us -uc -b`, in a clean copy of SOURCE_DIR: the files
# git tracks there and the new ones it does not ignore, in OUT_DIR/pelnok/.
# The package, its -dbgsym, .buildinfo and .changes land in OUT_DIR, with
# the build's output in OUT_DIR/build.log; the copy is removed after a
# build that worked. With --rebuild, the copy's debian/changelog first gets
# an entry a day after its top one, for its version with "+rebuild1"
# appended: a rebuild of the same tree to upgrade to.
#   build_package.sh SOURCE_DIR OUT_DIR [--rebuild]
set -euo pipefail
source=$(realpath "$1") out=$(realpath -m "$2") rebuild=${3:-}
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "FAILED: $*" >&2; exit 1; }

# The build's own make gets the processors of its own: not the jobs of a
# make that runs this script, whose job server it cannot reach.
unset MAKEFLAGS MFLAGS MAKELEVEL
rm -rf "$out"
bash "$here/copy_clone.sh" "$source" "$out/pelnok" || fail "cannot copy $source"
cd "$out/pelnok"
if [ "$rebuild" = --rebuild ]; then
  {
    printf 'pelnok (%s) unstable; urgency=medium\n\n  * Rebuilt, to upgrade to.\n\n -- %s  %s\n\n' \
      "$(dpkg-parsechangelog -S Version)+rebuild1" \
      "$(dpkg-parsechangelog -S Maintainer)" "$(date -u -R -d "$(dpkg-parsechangelog -S Date) + 1 day")"
    cat debian/changelog
  } >debian/changelog.new
  mv debian/changelog.new debian/changelog
fi
dpkg-buildpackage -us -uc -b >"$out/build.log" 2>&1 || fail "dpkg-buildpackage: $(tail -30 "$out/build.log")"
cd "$out"
rm -rf "$out/pelnok"
