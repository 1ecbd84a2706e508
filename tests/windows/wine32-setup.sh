#!/bin/bash
# Builds a private 32-bit Wine for the tests of the 32-bit build, in DIR:
# Debian's i386 Wine (exactly the version of the machine's wine64, whose
# server it talks to) run under qemu-i386 from bookworm-backports, both
# unpacked from Debian's archive with a private APT configuration. Nothing is
# installed into the machine's package database, no architecture is added to
# dpkg, no binfmt handler is registered. Idempotent: a finished DIR is kept.
#   wine32-setup.sh DIR SHIM_SOURCE
# Exit status 0 when DIR/root/usr/lib/wine/wine can run 32-bit programs;
# otherwise DIR/unavailable says why in one line (and the status is 0 too,
# for the tests to skip with that line).
set -uo pipefail
source "$(dirname "$0")/../common/private-apt.sh"
dir=$(realpath -m "$1")
shim_source=$2
root=$dir/root
qemu=$dir/qemu
apt=$dir/apt
fetch_begin "$dir" "32-bit Wine"

version=$(dpkg-query -W -f='${Version}' wine64 2>/dev/null) || unavailable "wine64 is not installed"
for tool in apt-get dpkg-deb gcc ldconfig; do
  command -v "$tool" >/dev/null || unavailable "$tool is missing"
done

# A private APT: both architectures, bookworm with its updates, security and
# backports, its own lists and cache, and an empty package database.
private_apt "$apt" 'APT::Architectures { "amd64"; "i386"; };' <<SOURCES
deb [signed-by=$debian_keyring] http://deb.debian.org/debian bookworm main
deb [signed-by=$debian_keyring] http://deb.debian.org/debian bookworm-updates main
deb [signed-by=$debian_keyring] http://deb.debian.org/debian bookworm-backports main
deb [signed-by=$debian_keyring] http://deb.debian.org/debian-security bookworm-security main
SOURCES
apt-get -qq update >"$dir/apt.log" 2>&1 || unavailable "Debian's archive cannot be reached (see $dir/apt.log)"
apt-get -qq -o APT::Architecture=i386 install -d -y --no-install-recommends \
  "wine32:i386=$version" "libwine:i386=$version" >>"$dir/apt.log" 2>&1 ||
  unavailable "the i386 Wine $version cannot be downloaded (see $dir/apt.log)"
(cd "$apt/cache/archives" && apt-get -qq download qemu-user/bookworm-backports) >>"$dir/apt.log" 2>&1 ||
  unavailable "qemu-user from bookworm-backports cannot be downloaded (see $dir/apt.log)"

rm -rf "$root" "$qemu"
mkdir -p "$root" "$qemu"
for deb in "$apt/cache/archives"/*.deb; do
  case "$(basename "$deb")" in
  qemu-user_*) dpkg-deb -x "$deb" "$qemu" ;;
  *) dpkg-deb -x "$deb" "$root" ;;
  esac
done

# What libwine's install script would have done: a zlib1.dll that Wine takes
# for a builtin (user32 does not load without it).
builtins=$root/usr/lib/i386-linux-gnu/wine/i386-windows
cp "$root/usr/i686-w64-mingw32/lib/zlib1.dll" "$builtins/zlib1.dll" || unavailable "no zlib1.dll in the i386 Wine"
printf 'Wine builtin DLL\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' |
  dd of="$builtins/zlib1.dll" bs=1 seek=64 conv=notrunc status=none
# What libc's would have done: a loader cache for the root.
echo 'include /etc/ld.so.conf.d/*.conf' >"$root/etc/ld.so.conf"
ldconfig -r "$root" || unavailable "ldconfig -r failed"

# The kernel cannot execute the i386 loader, which Wine starts for every new
# process: a script in its place starts it under qemu.
loader=$root/usr/lib/wine
mv "$loader/wine" "$loader/wine.elf"
cat >"$loader/wine" <<EOF
#!/bin/sh
WINELOADERNOEXEC=1 exec "$qemu/usr/bin/qemu-i386" -L "$root" -0 "$loader/wine" "$loader/wine.elf" "\$@"
EOF
chmod 755 "$loader/wine"
ln -sf /usr/lib/wine/wineserver64 "$loader/wineserver"

# The shim that gives Wine the fault numbers qemu leaves out (see its source).
gcc -m32 -O2 -fPIC -shared -nostdlib -ffreestanding -fno-stack-protector -o "$root/usr/lib/pelnok-fault-shim.so" \
  "$shim_source" "$root/lib/i386-linux-gnu/libc.so.6" 2>"$dir/shim.log" ||
  unavailable "the fault shim does not build (see $dir/shim.log)"
echo /usr/lib/pelnok-fault-shim.so >"$root/etc/ld.so.preload"

touch "$dir/ready"
