#!/usr/bin/env bash
# The Debian package as dpkg-buildpackage built it (DEBS/first, and a
# rebuild with a higher version in DEBS/second), as an operator meets it:
# lintian --pedantic reports nothing that is not overridden with a reason;
# the build made a -dbgsym for every program, a .buildinfo and a .changes;
# the programs are hardened; it installs, pelnok from PATH adds the comment
# file with the packaged configuration, edits of the conffiles survive an
# upgrade, and a purge leaves nothing behind that was not there before. The
# package makes the user the RAR archiver runs as, and a RAR addition as
# root runs it as that user (where the tests' RAR archiver was fetched into
# RAR_DIR). Cleans up even when it fails. Needs root; skipped (77), saying
# why, where a pelnok package is installed already (not this test's to
# remove).
#   package_test.sh DEBS [RAR_DIR]
set -euo pipefail
debs=$1
rar=${2:-}/root/usr/bin/rar

fail() { echo "FAILED: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*" >&2; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
if dpkg-query -W -f='${Status}' pelnok 2>/dev/null | grep -q installed; then
  skip "a pelnok package is installed on this machine already"
fi
if getent passwd _zipadd >/dev/null || getent group _zipadd >/dev/null; then
  skip "a user or group _zipadd exists on this machine already (purging the package would remove it)"
fi

work=$(mktemp -d /tmp/pelnok-package-XXXXXX)
chmod 755 "$work"
cleanup() {
  dpkg --purge pelnok >/dev/null 2>&1 || true  # removes the user _zipadd too, where it made it
  if getent passwd _zipadd >/dev/null; then deluser --system --quiet _zipadd >/dev/null 2>&1 || true; fi
  if getent group _zipadd >/dev/null; then delgroup --system --quiet _zipadd >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The one file of DEBS/BUILD whose name matches PATTERN.
#   built BUILD PATTERN
built() {
  local found
  found=$(find "$debs/$1" -maxdepth 1 -name "$2")
  [ -n "$found" ] && [ "$(echo "$found" | wc -l)" -eq 1 ] || fail "no one $2 in $debs/$1: $(ls "$debs/$1")"
  echo "$found"
}
first=$(built first 'pelnok_*_amd64.deb')
second=$(built second 'pelnok_*_amd64.deb')
version=$(dpkg-deb -f "$first" Version)
later=$(dpkg-deb -f "$second" Version)
dpkg --compare-versions "$later" gt "$version" || fail "the rebuild's version $later is not above $version"

echo "== what dpkg-buildpackage made: the package, its -dbgsym, .buildinfo and .changes"
dbgsym=$(built first "pelnok-dbgsym_${version}_amd64.deb")
changes=$(built first "pelnok_${version}_amd64.changes")
built first "pelnok_${version}_amd64.buildinfo" >/dev/null
for file in "${first##*/}" "${dbgsym##*/}"; do
  grep -q " $file\$" "$changes" || fail "the .changes does not list $file"
done
# The version is the changelog's: the rebuild's names itself at its top.
top=$(dpkg-deb --fsys-tarfile "$second" | tar -xOf - ./usr/share/doc/pelnok/changelog.Debian.gz | gunzip | head -n 1)
[ "$top" = "pelnok ($later) unstable; urgency=medium" ] || fail "the rebuild's changelog begins with \"$top\""

echo "== lintian --pedantic"
command -v lintian >/dev/null || fail "lintian is missing: the package cannot be checked (scripts/install-deps.sh lintian)"
# Root gets a warning of lintian's own, which is no finding about the package.
# Lintian's caches go to a directory of the test's own, removed at the end.
output=$(TMPDIR=$work lintian --pedantic --info --tag-display-limit 0 "$changes" 2>&1) || fail "lintian did not run: $output"
findings=$(echo "$output" | grep -E '^[EWIPX]: ' || true)
[ -z "$findings" ] || fail "lintian: $findings"
dpkg-deb -c "$first"
# The libraries the programs need, as dpkg-shlibdeps found them: never none.
depends=$(dpkg-deb -f "$first" Depends)
echo "$depends"
for library in libc6 zlib1g adduser; do
  echo "$depends" | grep -qw "$library" || fail "the package does not depend on $library: \"$depends\""
done

# The programs as the package ships them are hardened, and their debugging
# symbols are in the -dbgsym, under their build IDs.
dpkg-deb -x "$first" "$work/unpacked"
programs=("$work"/unpacked/usr/lib/pelnok/pelnok "$work"/unpacked/usr/bin/zipadd "$work"/unpacked/usr/sbin/pelnok-watch)
bash "$(dirname "$0")/../hardening/hardening_test.sh" "${programs[@]}" || fail "the packaged programs are not hardened"
dpkg-deb -c "$dbgsym" >"$work/dbgsym.list"
for program in "${programs[@]}"; do
  id=$(readelf -nW "$program" | sed -n 's/.*Build ID: //p')
  [ -n "$id" ] || fail "${program##*/} has no build ID"
  grep -q "/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug$" "$work/dbgsym.list" ||
    fail "the -dbgsym has no symbols for ${program##*/} ($id)"
  ! readelf -SW "$program" | grep -q '\.comment' || fail "${program##*/} keeps its .comment section"
done

# RAR archives need the RAR archiver, which the package suggests.
[ "$(dpkg-deb -f "$first" Suggests)" = rar ] || fail "the package does not suggest rar"

# What is there before the package, to compare with what a purge leaves:
# the system's files, but for dpkg's and APT's own records and caches, and
# the accounts. The backups of the account files are the tools' own.
system_state() {
  local places=()
  for place in /etc /usr /lib /var/lib /var/cache /srv /opt; do [ ! -d "$place" ] || places+=("$place"); done
  find "${places[@]}" -xdev \( -path /var/lib/dpkg -o -path /var/lib/apt -o \
    -path /var/cache/apt -o -path /var/cache/man -o -path /var/cache/debconf -o -path '/etc/*-' \) -prune -o -print |
    sort
  for accounts in /etc/passwd /etc/group /etc/shadow /etc/gshadow; do
    [ ! -f "$accounts" ] || sha256sum "$accounts"
  done
}
system_state >"$work/before"

echo "== installing"
dpkg -i "$first" >"$work/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$work/dpkg.log")"
[ "$(readlink /usr/bin/pelnok)" = ../lib/pelnok/pelnok ] || fail "/usr/bin/pelnok is no link to /usr/lib/pelnok/pelnok"
[ "$(readlink /usr/lib/pelnok/pelnok.ini)" = /etc/pelnok/pelnok.ini ] || fail "pelnok.ini beside the program is no link to /etc"
grep -qx /etc/pelnok/pelnok.ini /var/lib/dpkg/info/pelnok.conffiles || fail "/etc/pelnok/pelnok.ini is no conffile"
for page in pelnok zipadd; do
  man -w "$page" >/dev/null 2>&1 || [ -f "/usr/share/man/man1/$page.1.gz" ] || fail "no manual page $page(1)"
done
[ -f /usr/share/man/man8/pelnok-watch.8.gz ] || fail "no manual page pelnok-watch(8)"
# The watcher's unit is there, disabled: nothing watches until a site names its directories.
[ -f /lib/systemd/system/pelnok-watch.service ] || fail "no unit pelnok-watch.service"
[ -z "$(find /etc/systemd/system -name pelnok-watch.service 2>/dev/null)" ] || fail "pelnok-watch.service is enabled"
grep -qx /etc/default/pelnok-watch /var/lib/dpkg/info/pelnok.conffiles || fail "/etc/default/pelnok-watch is no conffile"

echo "== the RAR archiver's user: a system user with a group of its own, no home, no shell"
IFS=: read -r _ _ uid gid _ home shell < <(getent passwd _zipadd) || fail "no user _zipadd"
[ "$uid" -gt 0 ] && [ "$uid" -lt 1000 ] || fail "_zipadd is no system user (uid $uid)"
[ "$(getent group _zipadd | cut -d: -f3)" = "$gid" ] || fail "_zipadd has no group of its own"
[ "$home" = /nonexistent ] && [ ! -e /nonexistent ] || fail "_zipadd has a home: $home"
[ "$shell" = /usr/sbin/nologin ] || fail "_zipadd has a shell: $shell"
[ "$(getent shadow _zipadd | cut -d: -f2)" = '*' ] || [ "$(getent shadow _zipadd | cut -d: -f2)" = '!' ] ||
  fail "_zipadd may log in with a password"

echo "== pelnok from PATH adds the comment file"
mkdir "$work/ftp"
printf 'the release\n' >"$work/readme.txt"
printf 'uploaded to our site\n' >"$work/comment.txt"
zipadd a "$work/ftp/Set.zip" "$work/readme.txt"
(cd / && PATH=/usr/bin:/bin pelnok "$work/ftp/Set.zip" "$work/comment.txt") || fail "pelnok ended with $?"
for _ in $(seq 200); do
  unzip -Z1 "$work/ftp/Set.zip" 2>/dev/null | grep -qx comment.txt && break
  sleep 0.05
done
[ "$(unzip -p "$work/ftp/Set.zip" comment.txt)" = "uploaded to our site" ] || fail "the comment file did not arrive"

if [ -x "$rar" ]; then
  echo "== a RAR addition as root runs the RAR archiver as _zipadd"
  cp "$rar" "$work/rar"
  "$work/rar" a -idq "$work/ftp/Set.rar" "$work/readme.txt" </dev/null >/dev/null
  ZIPADD_RAR=$work/rar zipadd a "$work/ftp/Set.rar" "$work/comment.txt" || fail "zipadd on a RAR archive ended with $?"
  "$work/rar" lb "$work/ftp/Set.rar" | grep -qx comment.txt || fail "the comment file did not arrive in the RAR archive"
else
  echo "== no RAR archiver in ${2:-(none given)}: no RAR addition"
fi

echo "== the hook takes the comment file that its settings name"
grep -qx /etc/pelnok/hook.conf /var/lib/dpkg/info/pelnok.conffiles || fail "/etc/pelnok/hook.conf is no conffile"
printf 'the site remarks\n' >"$work/remark.txt"
sed -i "s|^PELNOK_COMMENT=.*|PELNOK_COMMENT=$work/remark.txt|" /etc/pelnok/hook.conf
zipadd a "$work/ftp/Hooked.zip" "$work/readme.txt"
(cd / && env -i PATH=/usr/bin:/bin /usr/share/pelnok/upload-hook.sh "$work/ftp/Hooked.zip") || fail "the hook ended with $?"
for _ in $(seq 200); do
  unzip -Z1 "$work/ftp/Hooked.zip" 2>/dev/null | grep -qx remark.txt && break
  sleep 0.05
done
[ "$(unzip -p "$work/ftp/Hooked.zip" remark.txt)" = "the site remarks" ] || fail "the hook did not add the comment file its settings name"

echo "== edits of the conffiles survive the upgrade"
echo "; edited by the site" >>/etc/pelnok/pelnok.ini
dpkg -i "$second" >"$work/dpkg.log" 2>&1 || fail "upgrade: $(cat "$work/dpkg.log")"
[ "$(dpkg-query -W -f='${Version}' pelnok)" = "$later" ] || fail "not upgraded"
grep -qx '; edited by the site' /etc/pelnok/pelnok.ini || fail "the upgrade lost the edit of /etc/pelnok/pelnok.ini"
grep -qx "PELNOK_COMMENT=$work/remark.txt" /etc/pelnok/hook.conf || fail "the upgrade lost the edit of /etc/pelnok/hook.conf"

echo "== remove keeps the configuration, purge leaves nothing"
dpkg --remove pelnok >"$work/dpkg.log" 2>&1 || fail "remove: $(cat "$work/dpkg.log")"
[ -f /etc/pelnok/pelnok.ini ] || fail "remove took the configuration"
[ ! -e /usr/bin/pelnok ] && [ ! -e /usr/bin/zipadd ] || fail "remove left the programs"
dpkg --purge pelnok >"$work/dpkg.log" 2>&1 || fail "purge: $(cat "$work/dpkg.log")"
! getent passwd _zipadd >/dev/null || fail "purge left the user _zipadd"
! getent group _zipadd >/dev/null || fail "purge left the group _zipadd"
left=$(diff "$work/before" <(system_state) || true)
[ -z "$left" ] || fail "the purge did not leave the system as it found it: $left"
! dpkg-query -W pelnok >/dev/null 2>&1 || dpkg-query -W -f='${Status}' pelnok | grep -q not-installed ||
  fail "dpkg still knows the package"

echo "== a user _zipadd that the site made stays after a purge"
adduser --system --group --quiet --no-create-home --home /nonexistent --shell /usr/sbin/nologin _zipadd
site_uid=$(id -u _zipadd)
dpkg -i "$first" >"$work/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$work/dpkg.log")"
dpkg --purge pelnok >"$work/dpkg.log" 2>&1 || fail "purge: $(cat "$work/dpkg.log")"
[ "$(id -u _zipadd 2>/dev/null)" = "$site_uid" ] || fail "the purge removed the site's own user _zipadd"
deluser --system --quiet _zipadd >/dev/null 2>&1 || true
delgroup --system --quiet _zipadd >/dev/null 2>&1 || true
echo "PASSED"
