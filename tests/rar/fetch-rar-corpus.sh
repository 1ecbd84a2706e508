#!/bin/bash
# Fetches real RAR archives into DIR for the tests: the test data of two
# Debian source packages, python-rarfile's and libarchive's (RAR 1.5 to 5,
# solid, comments, recovery records, locked, encrypted, Unicode names, links,
# self-extracting, volumes, damaged and fuzzed). DIR/archives/ then holds
# them, and DIR/rarfile/ python-rarfile's module, a reader of RAR headers
# that the tests judge zipadd's results with. A private APT configuration:
# nothing is installed, the machine's package sources are left as they are.
# Idempotent: a finished DIR is kept.
#   fetch-rar-corpus.sh DIR
# Exit status 0; where they cannot be had, DIR/unavailable says why in one
# line, for the test to skip with that line.
set -uo pipefail
source "$(dirname "$0")/../common/private-apt.sh"
dir=$(realpath -m "$1")
apt=$dir/apt
fetch_begin "$dir" "RAR test archives"

for tool in apt-get dpkg-source python3; do
  command -v "$tool" >/dev/null || unavailable "$tool is missing"
done

# Each package from the suite that holds a version of it whose sources the archive still serves.
private_apt "$apt" <<SOURCES
deb-src [signed-by=$debian_keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$debian_keyring] http://deb.debian.org/debian trixie main
SOURCES
apt-get -qq update >"$dir/apt.log" 2>&1 || unavailable "Debian's archive cannot be reached (see $dir/apt.log)"
rm -rf "$dir/src" "$dir/archives" "$dir/rarfile"
mkdir -p "$dir/src" "$dir/archives" "$dir/rarfile"
(cd "$dir/src" && apt-get -qq source --download-only libarchive/bookworm python-rarfile/trixie) >>"$dir/apt.log" 2>&1 ||
  unavailable "the source packages cannot be downloaded (see $dir/apt.log)"
for dsc in "$dir"/src/*.dsc; do
  (cd "$dir/src" && dpkg-source --no-check -x "$dsc") >>"$dir/apt.log" 2>&1 || unavailable "cannot unpack $dsc"
done

# python-rarfile's archives as they are; libarchive's are uuencoded.
cp "$dir"/src/python-rarfile-*/test/files/*.rar "$dir/archives/" || unavailable "python-rarfile holds no test archives"
cp "$dir"/src/python-rarfile-*/rarfile.py "$dir/rarfile/" || unavailable "python-rarfile holds no rarfile.py"
python3 - "$dir/archives" "$dir"/src/libarchive-*/libarchive/test/test_*rar*.uu <<'PYTHON' ||
import binascii, os, sys
for path in sys.argv[2:]:
    name = os.path.basename(path)[:-len(".uu")]
    if not name.endswith((".rar", ".exe")):
        continue  # pieces of split archives, not archives
    data = bytearray()
    with open(path, "rb") as lines:
        started = False
        for line in lines:
            if line.startswith(b"begin "):
                started = True
            elif line.strip() == b"end":
                break
            elif started and line.strip():
                # A line's length is in its first character: what follows its four-character groups is cut.
                data += binascii.a2b_uu(line[:1 + (((line[0] - 32) & 63) + 2) // 3 * 4])
    with open(os.path.join(sys.argv[1], "libarchive-" + name), "wb") as out:
        out.write(data)
PYTHON
  unavailable "cannot decode libarchive's test archives"
rm -rf "$apt" "$dir/src"
touch "$dir/ready"
