#!/usr/bin/env bash
# One version everywhere: NEWS.md's top entry, the upstream part of
# debian/changelog's, what zipadd and pelnok-watch say to --version, and the
# manual pages' headers all name the version that CMake builds with.
#   version_test.sh SOURCE_DIR VERSION ZIPADD PELNOK_WATCH
set -euo pipefail
source=$1 version=$2 zipadd=$3 watch=$4

fail() { echo "FAILED: $*" >&2; exit 1; }

news=$(sed -n 's/^## \([^ ]*\) .*/\1/p' "$source/NEWS.md" | head -n 1)
[ "$news" = "$version" ] || fail "NEWS.md's top entry is $news, the build's version $version"
changelog=$(sed -n '1s/^pelnok (\([^)]*\)).*/\1/p' "$source/debian/changelog")
[ "${changelog%-*}" = "$version" ] || fail "debian/changelog's top entry is $changelog, the build's version $version"
[ "$("$zipadd" --version)" = "zipadd $version" ] || fail "zipadd --version says $("$zipadd" --version)"
[ "$("$watch" --version)" = "pelnok-watch $version" ] || fail "pelnok-watch --version says $("$watch" --version)"
for page in "$source"/packaging/*.[18]; do
  grep -q "^\.TH .* \"pelnok $version\" " "$page" || fail "${page##*/} names another version: $(head -n 1 "$page")"
done
echo "every one says $version"
