#!/usr/bin/env bash
# `cmake --install` as the README has a site use it, into a directory of
# the build tree: pelnok, zipadd and a pelnok.ini naming zipadd beside them;
# a second installation keeps an edit of pelnok.ini.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$build/install-test
fail() { echo "FAILED: $*" >&2; exit 1; }
rm -rf "$prefix"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "the installation failed"
for file in pelnok zipadd pelnok.ini; do
  [ -e "$prefix/bin/$file" ] || fail "no $file installed"
done
grep -q '^RARInfo=.*zipadd' "$prefix/bin/pelnok.ini" || fail "pelnok.ini names no zipadd: $(cat "$prefix/bin/pelnok.ini")"
echo "; edited by the site" >>"$prefix/bin/pelnok.ini"
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "the second installation failed"
grep -qx '; edited by the site' "$prefix/bin/pelnok.ini" || fail "the second installation replaced the edited pelnok.ini"
echo "passed"
