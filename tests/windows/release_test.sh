#!/bin/sh
# The Windows release archive as an operator unpacks it: pelnok.exe with its
# version resource (product name and version, as Windows shows them in the
# file's properties), a sample pelnok.ini and README.txt, both with CR LF
# line ends, and nothing else.
#   release_test.sh BUILD_DIR VERSION win32|win64
set -u
build=$1 version=$2 arch=$3
fail() { echo "FAILED: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || fail "cpack: $(cat "$work/cpack.log")"
zip=$work/pelnok-$version-$arch.zip
[ -f "$zip" ] || fail "no $(basename "$zip"): $(ls "$work")"
listing=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
[ "$listing" = "README.txt pelnok.exe pelnok.ini " ] || fail "the archive holds: $listing"
mkdir "$work/unpacked"
unzip -q "$zip" -d "$work/unpacked" || fail "cannot unpack"
for text in README.txt pelnok.ini; do
  # Every line ends in CR LF: no LF without a CR before it.
  [ "$(tr -cd '\n' <"$work/unpacked/$text" | wc -c)" -gt 0 ] || fail "$text is empty"
  [ "$(tr -cd '\n' <"$work/unpacked/$text" | wc -c)" = "$(grep -c "$(printf '\r')\$" "$work/unpacked/$text")" ] ||
    fail "$text has lines without CR LF"
done
grep -q "^RARInfo=" "$work/unpacked/pelnok.ini" || fail "pelnok.ini names no archiver"

# The version resource, read back from the executable: the strings of its
# StringFileInfo block in UTF-16, each name followed by its value.
strings=$(strings -n 2 -e l "$work/unpacked/pelnok.exe")
value_of() { echo "$strings" | grep -A1 -x "$1" | sed -n 2p; }
[ "$(value_of ProductName)" = pelnok ] || fail "ProductName is '$(value_of ProductName)'"
[ "$(value_of ProductVersion)" = "$version" ] || fail "ProductVersion is '$(value_of ProductVersion)'"
[ "$(value_of FileVersion)" = "$version" ] || fail "FileVersion is '$(value_of FileVersion)'"
[ "$(value_of OriginalFilename)" = pelnok.exe ] || fail "OriginalFilename is '$(value_of OriginalFilename)'"
echo "PASSED: $(basename "$zip"), ProductName pelnok, ProductVersion $version"
