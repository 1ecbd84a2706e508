#!/usr/bin/env bash
# The watcher's unit as shipped, in a booted Debian 12: a guest made with
# debootstrap (once, into CACHE/guest) and booted with systemd-nspawn, with
# its own network and Landlock allowed. The package installs there, the
# site names /home and a site directory in /etc/default/pelnok-watch and
# enables the unit, and a user uploads a ZIP, a setgid ZIP and a RAR
# archive into her home and a ZIP into the site directory: each gets the
# comment, the setgid bit stays, nothing is left beside them. A directory
# named later is read-only for the service until systemd reloads: the
# watcher refuses to start, saying so, and starts after the reload. And
# `systemd-analyze security` scores the unit 3.0 or less. Then the package's
# life cycle: an upgrade to a higher version restarts the running watcher,
# keeps the site's settings, and hands on an upload made while the old
# watcher could not read its end; a removal stops it, and a purge leaves
# nothing of it (the enabling's links neither). Skipped (77), saying why,
# where no guest can be made or booted.
# The packages are dpkg-buildpackage's, in DEBS/first, and a rebuild with a
# higher version in DEBS/second.
#   unit_test.sh DEBS CACHE
set -euo pipefail
debs=$1
cache=$2
rar=$cache/rar/root/usr/bin/rar
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "FAILED: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*" >&2; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "booting a guest needs root"
for tool in debootstrap systemd-nspawn nsenter; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh debootstrap systemd-container)"
done
[ -x "$rar" ] || skip "no RAR archiver here: $(cat "$cache/rar/unavailable" 2>/dev/null || echo "not fetched")"

# The guest's tree, made once and kept; each run boots a copy of it.
guest=$cache/guest
bash "$here/debian_guest.sh" "$cache" || skip "no Debian 12 guest could be made here (see $guest.log)"

work=$debs/../unit-test
rm -rf "$work"
mkdir -p "$work"
machine=
cleanup() {
  [ -z "$machine" ] || kill "$machine" 2>/dev/null || true
  [ -z "$machine" ] || wait "$machine" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cp -a "$guest" "$work/root"
mkdir -p "$work/root/srv/files"
cp "$debs"/first/pelnok_*_amd64.deb "$work/root/srv/files/pelnok.deb"
cp "$debs"/second/pelnok_*_amd64.deb "$work/root/srv/files/pelnok-2.deb"
cp "$rar" "$work/root/usr/bin/rar"
python3 -c '
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    archive.writestr("readme.txt", "uploaded\n")' "$work/root/srv/files/Set.zip"
echo uploaded >"$work/readme.txt"
(cd "$work" && "$rar" a -idq root/srv/files/Set.rar readme.txt) || fail "the RAR archiver made no archive"

systemd-nspawn -D "$work/root" --boot --private-network --register=no --keep-unit --console=passive \
  --system-call-filter='landlock_create_ruleset landlock_add_rule landlock_restrict_self' >"$work/boot.log" 2>&1 &
machine=$!
# The guest's init, a child of nspawn.
leader=
for _ in $(seq 100); do
  leader=$(pgrep -P "$machine" | head -n 1 || true)
  [ -n "$leader" ] && [ "$(readlink "/proc/$leader/exe" 2>/dev/null)" != "$(readlink "/proc/$machine/exe")" ] && break
  leader=
  sleep 0.1
done
[ -n "$leader" ] || skip "the guest did not boot: $(tail -5 "$work/boot.log")"
in_guest() { nsenter -t "$leader" -a -r -w "$@"; }
state=
for _ in $(seq 300); do
  state=$(in_guest systemctl is-system-running 2>/dev/null || true)
  case $state in running | degraded) break ;; esac
  sleep 0.2
done
case $state in running | degraded) ;; *) skip "the guest did not finish booting (state: $state)" ;; esac

echo "== the package, the site's settings, the unit enabled"
in_guest sh -euc '
  dpkg -i /srv/files/pelnok.deb >/srv/files/dpkg.log 2>&1 || { cat /srv/files/dpkg.log; exit 1; }
  useradd --create-home --uid 1001 --user-group uploader
  mkdir -p /srv/uploads
  echo "Uploaded to our site." >/etc/pelnok/comment.txt
  chown uploader:uploader /srv/uploads
  sed -i "s|^PELNOK_WATCH_DIRECTORIES=.*|PELNOK_WATCH_DIRECTORIES=\"/home /srv/uploads\"|" /etc/default/pelnok-watch
  systemctl enable --now pelnok-watch
  # Watching once it says so: what is there before is no upload.
  for _ in $(seq 100); do
    journalctl --no-pager -q -t pelnok-watch | grep -q "watching 2 directories" && exit 0
    sleep 0.1
  done
  systemctl status pelnok-watch --no-pager; exit 1
' || fail "the unit did not start"

echo "== uploads"
in_guest setpriv --reuid=1001 --regid=1001 --init-groups sh -euc '
  cp /srv/files/Set.zip /home/uploader/Set.zip
  cp /srv/files/Set.zip /home/uploader/Setgid.zip.part
  chmod 2644 /home/uploader/Setgid.zip.part
  mv /home/uploader/Setgid.zip.part /home/uploader/Setgid.zip
  cp /srv/files/Set.rar /home/uploader/Set.rar
  cp /srv/files/Set.zip /srv/uploads/Site.zip
' || fail "the uploads could not be made"

has_comment() {
  case $1 in
    *.rar) in_guest rar lb "$1" 2>/dev/null | grep -qx comment.txt ;;
    *) in_guest unzip -Z1 "$1" 2>/dev/null | grep -qx comment.txt ;;
  esac
}
# Waits up to half a minute for UPLOAD to hold the comment.
comment_arrives() {
  for _ in $(seq 300); do
    has_comment "$1" && return 0
    sleep 0.1
  done
  return 1
}
for upload in /home/uploader/Set.zip /home/uploader/Setgid.zip /home/uploader/Set.rar /srv/uploads/Site.zip; do
  comment_arrives "$upload" || fail "$upload got no comment; the watcher's log: $(in_guest journalctl --no-pager -q -t pelnok-watch -t zipadd -t pelnok | tail -20)"
  echo "$upload: the comment is there"
done
mode=$(in_guest stat -c %a /home/uploader/Setgid.zip)
[ "$mode" = 2644 ] || fail "the setgid upload's mode is $mode"
left=$(in_guest find /home /srv -name '.zipadd-work-*')
[ -z "$left" ] || fail "left behind: $left"
complaints=$(in_guest journalctl --no-pager -q -t zipadd -p warning | grep -v 'runs with less confinement' || true)
[ -z "$complaints" ] || fail "zipadd logged: $complaints"

echo "== a directory named later, before and after systemd's reload"
in_guest sh -euc '
  mkdir -p /srv/later
  sed -i "s|^PELNOK_WATCH_DIRECTORIES=.*|PELNOK_WATCH_DIRECTORIES=\"/home /srv/uploads /srv/later\"|" /etc/default/pelnok-watch
  if systemctl restart pelnok-watch 2>/dev/null; then
    for _ in $(seq 50); do systemctl is-active --quiet pelnok-watch || break; sleep 0.1; done
  fi
  ! systemctl is-active --quiet pelnok-watch || { echo "it runs with /srv/later read-only"; exit 1; }
  journalctl --no-pager -q -t pelnok-watch | grep -q "cannot write in /srv/later.*daemon-reload" ||
    { echo "it did not say why"; journalctl --no-pager -q -t pelnok-watch | tail -3; exit 1; }
  systemctl daemon-reload
  systemctl reset-failed pelnok-watch  # its restarts may have reached the start limit
  systemctl restart pelnok-watch
  for _ in $(seq 50); do systemctl is-active --quiet pelnok-watch && exit 0; sleep 0.1; done
  echo "it did not start after the reload"; exit 1
' || fail "a directory named later"

echo "== the unit's exposure"
score=$(in_guest systemd-analyze security pelnok-watch --no-pager | sed -n 's/.*Overall exposure level for pelnok-watch.service: \([0-9.]*\).*/\1/p')
echo "systemd-analyze security: $score"
[ -n "$score" ] || fail "systemd-analyze gave no score"
awk -v score="$score" 'BEGIN { exit !(score <= 3.0) }' || fail "the unit scores $score, above 3.0"

echo "== an upgrade restarts the running watcher, keeps the site's settings, and hands on an upload made during it"
before=$(in_guest systemctl show -p MainPID --value pelnok-watch)
# Once it watches (it says so).
watching=no
for _ in $(seq 100); do
  in_guest journalctl --no-pager -q "_PID=$before" | grep -q "watching 3 directories" && watching=yes && break
  sleep 0.1
done
[ "$watching" = yes ] || fail "the watcher does not watch: $(in_guest journalctl --no-pager -q -t pelnok-watch | tail -5)"
# The old watcher stopped in its tracks, an upload's end not yet read, when
# the upgrade stops it (SIGTERM, then SIGCONT); three seconds later, past
# the margin of a file's time in whole seconds.
in_guest sh -c "kill -STOP $before"
in_guest setpriv --reuid=1001 --regid=1001 --init-groups cp /srv/files/Set.zip /home/uploader/During.zip
sleep 3
in_guest sh -euc '
  echo "# set by the site" >>/etc/default/pelnok-watch
  dpkg -i /srv/files/pelnok-2.deb >/srv/files/dpkg.log 2>&1 || { cat /srv/files/dpkg.log; exit 1; }
' || fail "the upgrade failed"
# Its new process, once systemd has started the program in it.
program=
for _ in $(seq 100); do
  after=$(in_guest systemctl show -p MainPID --value pelnok-watch)
  program=$(in_guest readlink "/proc/$after/exe" 2>/dev/null || true)
  [ "$after" != 0 ] && [ "$after" != "$before" ] && [ "$program" = /usr/sbin/pelnok-watch ] && break
  sleep 0.1
done
[ "$after" != 0 ] && [ "$after" != "$before" ] || fail "the watcher was not restarted (before $before, after $after)"
[ "$program" = /usr/sbin/pelnok-watch ] || fail "the watcher runs $program"
in_guest grep -qx "# set by the site" /etc/default/pelnok-watch || fail "the upgrade lost the site's settings"
comment_arrives /home/uploader/During.zip || fail "an upload during the upgrade got no comment"
in_guest setpriv --reuid=1001 --regid=1001 --init-groups cp /srv/files/Set.zip /home/uploader/Upgraded.zip
comment_arrives /home/uploader/Upgraded.zip || fail "an upload after the upgrade got no comment"

echo "== an upload that ends while the watcher is stopped gets the comment when it starts"
in_guest systemctl stop pelnok-watch
in_guest setpriv --reuid=1001 --regid=1001 --init-groups cp /srv/files/Set.zip /home/uploader/Meanwhile.zip
in_guest systemctl start pelnok-watch
comment_arrives /home/uploader/Meanwhile.zip || fail "an upload while the watcher was stopped got no comment"

echo "== remove stops it; purge leaves nothing, the site's enabling neither"
in_guest dpkg -r pelnok >/dev/null || fail "the removal failed"
! in_guest systemctl is-active --quiet pelnok-watch || fail "the watcher runs after the removal"
in_guest dpkg -P pelnok >/dev/null || fail "the purge failed"
# Of what holds pelnok's name, only the site's own comment file stays, in its directory.
left=$(in_guest sh -c 'find /etc /lib/systemd /run/systemd /var/lib -path "*pelnok*" 2>/dev/null' | sort || true)
[ "$left" = "$(printf '/etc/pelnok\n/etc/pelnok/comment.txt')" ] || fail "the purge left: $left"
load=$(in_guest systemctl show -p LoadState --value pelnok-watch)
[ "$load" = not-found ] || fail "systemd still knows the unit ($load)"
! in_guest getent passwd _zipadd >/dev/null || fail "the purge left the user _zipadd"
echo "passed"
