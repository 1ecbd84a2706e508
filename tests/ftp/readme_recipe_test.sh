#!/usr/bin/env bash
# The README's recipe for a site, run as an operator would: its own shell
# blocks, word for word, as root, in a private copy of this machine with the
# real server and a real client, ending in uploads that get the comment file.
#   readme_recipe_test.sh RECIPE README SOURCE_DIR CACHE_DIR RAR_DIR DEBS
#
# A block belongs to RECIPE when the line before its fence is
# "<!-- recipe: NAME[, NAME...] -->" naming it; its blocks run in the order
# of the README, each as one `bash -e` script in SOURCE_DIR, as an operator
# pastes them into a shell there. A block marked "<!-- check: NAME -->" is
# the operator's check: its upload lines (those that begin with `curl`) run
# once, with the site and the account put in for `your.site` and
# `NAME:PASSWORD`, and each other line runs until its listing names
# comment.txt.
#
# The private copy: in namespaces of its own (mounts, processes and a
# network of its own, with only a loopback device), this machine's root file
# system, and SOURCE_DIR, under overlays whose changes go to memory. What
# the recipe installs, starts and writes is gone with the namespaces, and
# the server's port 21 is its own. Between this machine and a freshly
# installed Debian 12, the copy differs in what the recipe cannot do here:
#   - the network reaches nothing: the packages the recipe installs are
#     fetched ahead (tests/ftp/fetch-packages.sh) into APT's cache of the
#     copy, with the package lists they were chosen from;
#   - no init runs: `systemctl start|restart|enable --now UNIT` does what
#     systemd does to start the unit (its runtime directory, environment,
#     ExecStartPre and ExecStart lines, in the background unless it forks),
#     or the unit systemd makes from an init script (the script);
#   - the container image's /usr/sbin/policy-rc.d, which a fresh Debian 12
#     has not, is removed from the copy;
#   - man-db does not rebuild its index of manual pages after each install
#     (as when its debconf question man-db/auto-update is answered no):
#     nothing the recipe does reads it, and it was a large part of the
#     test's processor time;
#   - APT is told that the operator answers yes (APT::Get::Assume-Yes), and
#     debconf that nobody is there to ask (DEBIAN_FRONTEND=noninteractive:
#     the recipe's packages ask no question at Debian's default priority);
#     a password prompt reads "secret";
#   - the package that `dpkg-buildpackage` writes beside SOURCE_DIR is the
#     one the package preset built in DEBS, put there;
#   - the step that installs the RAR archiver from the non-free component
#     is not run: the archiver the tests fetch is put where it would be,
#     /usr/bin/rar;
#   - where the recipe serves the site's Unix users, the test makes one for
#     the check: uploader, password secret (for SFTP, with root's key, and
#     the server's key accepted on first use);
#   - the account that pure-ftpd's recipe makes has its password hashed
#     with SHA-512 crypt once the recipe has run, in place of pure-pw's
#     argon2id, which is made to be slow to check, at each of the check's
#     logins (most of the test's time).
# Then the test goes on with what a site meets (see below).
# Needs root. Exit status 77 (skipped), saying why, where the namespaces,
# the overlays or the packages cannot be had here.
set -euo pipefail

fail() { echo "FAILED: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*" >&2; exit 77; }

recipe=$1 readme=$2 source=$3 cache=$4 rar_dir=$5 debs=$6
rar=$rar_dir/root/usr/bin/rar
packages=$cache/recipe-packages-$recipe

# What the recipe makes: the server's name, its pid file, where the check's
# uploads land, and an account for the check where the recipe makes none
# (a Unix user, as the site's own users are).
# FTP or SFTP; and whether pelnok-watch runs the hook.
case $recipe in
pure-ftpd) server=pure-ftpd pidfile=/run/pure-ftpd/pure-ftpd.pid uploads=/srv/ftp account=no protocol=ftp ;;
proftpd) server=proftpd pidfile=/run/proftpd.pid uploads=/home/uploader account=yes protocol=ftp ;;
vsftpd) server=vsftpd pidfile="" uploads=/home/uploader account=yes protocol=ftp ;;
sftp) server=sshd pidfile=/run/sshd.pid uploads=/home/uploader account=yes protocol=sftp ;;
*) fail "no recipe $recipe here" ;;
esac
watcher=no
[ $server = proftpd ] || watcher=yes

# The blocks of the recipe, each ended by a line holding NUL, from the
# README; KIND is "recipe" or "check". A fence's indentation (a block in a
# list item) is taken off its lines.
#   blocks KIND
blocks() {
  awk -v kind="$1" -v name="$recipe" '
    function marked(line,   names, n, i) {
      if (line !~ "^ *<!-- " kind ": .* -->$") return 0
      sub("^ *<!-- " kind ": ", "", line)
      sub(" -->$", "", line)
      n = split(line, names, / *, */)
      for (i = 1; i <= n; i++) if (names[i] == name) return 1
      return 0
    }
    inside && $0 ~ "^" indent "```$" { inside = 0; printf "%c\n", 0; next }
    inside { sub("^" indent, ""); print; next }
    wanted && /^ *```sh$/ { inside = 1; indent = $0; sub(/```sh$/, "", indent); wanted = 0; next }
    { wanted = marked($0) }
  ' "$readme"
}

if [ -z "${PELNOK_RECIPE_PRIVATE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || skip "the recipe installs packages and starts a server as root"
  blocks recipe | tr -d '\0' | grep -q . || fail "the README has no block of the recipe $recipe"
  blocks check | tr -d '\0' | grep -q . || fail "the README has no check of the recipe $recipe"
  bash "$(dirname "$0")/../rar/fetch-rar.sh" "$rar_dir"
  [ -x "$rar" ] || skip "no RAR archiver: $(cat "$rar_dir/unavailable")"
  # What its `apt install` lines name from the archive, and adduser, which the package needs.
  wanted=$(blocks recipe | tr -d '\0' | sed -n 's/.*apt install //p' | tr ' ' '\n' | grep -v '^[-./]' || true)
  bash "$(dirname "$0")/fetch-packages.sh" "$packages" $wanted adduser
  [ ! -e "$packages/unavailable" ] || skip "$(cat "$packages/unavailable")"
  namespaces=(unshare --mount --net --pid --fork --mount-proc --propagation private)
  "${namespaces[@]}" true 2>/dev/null || skip "no private mount, network and process namespaces here (unshare failed)"
  PELNOK_RECIPE_PRIVATE=1 exec "${namespaces[@]}" bash "$0" "$@"
fi

# The copy, in memory, under a directory of the build tree (nothing in /tmp,
# and nothing left when the namespaces end).
box=$cache/recipe-root
mkdir -p "$box"
mount -t tmpfs -o mode=700 recipe "$box" || skip "cannot mount a tmpfs here"
root=$box/root
mkdir "$box/system" "$box/system-work" "$box/source" "$box/source-work" "$root"
mount -t overlay recipe -o "lowerdir=/,upperdir=$box/system,workdir=$box/system-work" "$root" ||
  skip "cannot lay an overlay over the root file system here"
# A /tmp of its own, before the source's overlay: a clone under /tmp stays in sight.
mount -t tmpfs tmp "$root/tmp"
mkdir -p "$root$source"
mount -t overlay recipe -o "lowerdir=$source,upperdir=$box/source,workdir=$box/source-work" "$root$source" ||
  skip "cannot lay an overlay over $source here"
mount -t proc proc "$root/proc"
# A /dev of its own, with the devices a system needs and /dev/log, whose
# lines (zipadd's, pelnok's, the watcher's) a failure shows.
mount -t tmpfs dev "$root/dev"
for node in null zero full random urandom tty; do
  touch "$root/dev/$node" && mount --bind "/dev/$node" "$root/dev/$node"
done
ln -s /proc/self/fd "$root/dev/fd"
mkdir "$root/dev/pts" "$root/dev/shm"
ln -s /run/systemd/journal/dev-log "$root/dev/log"
mount -t tmpfs run "$root/run"
ip link set lo up || skip "cannot bring up the loopback device of the private network"
log=$box/system.log
mkdir -p "$root/run/systemd/journal"
python3 "$(dirname "$0")/../common/system_log_listener.py" "$root/run/systemd/journal/dev-log" "$log" &
fail() {
  echo "FAILED: $*" >&2
  echo "the system log of the copy:" >&2
  grep -a -E 'zipadd|pelnok' "$log" >&2 || true
  exit 1
}

apt=$packages/apt
find "$apt/lists" -maxdepth 1 -type f ! -name lock -exec cp {} "$root/var/lib/apt/lists/" \;
find "$apt/cache/archives" -maxdepth 1 -name '*.deb' -exec cp {} "$root/var/cache/apt/archives/" \;
echo 'APT::Get::Assume-Yes "true";' >"$root/etc/apt/apt.conf.d/99recipe-test"
# As on a fresh Debian 12, no policy keeps services from starting (a
# container image has one): each recipe says what it needs.
rm -f "$root/usr/sbin/policy-rc.d"
rm -f "$root/var/lib/man-db/auto-update"
cp "$rar" "$root/usr/bin/rar"
cp "$debs"/pelnok_*_amd64.deb "$root$(dirname "$source")/"
cat >"$root/usr/local/sbin/systemctl" <<'SHIM'
#!/bin/sh
# `systemctl start|restart|enable --now UNIT` as systemd starts a unit that
# is not running: its runtime directory and environment, its ExecStartPre
# lines, then its ExecStart line (in the background unless the unit forks);
# a unit that systemd makes from an init script runs the script. Nothing else.
[ "$1 $2" = "enable --now" ] && set -- start "$3"
unit=/lib/systemd/system/${2%.service}.service
if { [ "$1" = start ] || [ "$1" = restart ]; } && [ -f "$unit" ]; then
  value() { sed -n "s/^$1=//p" "$unit"; }
  for directory in $(value RuntimeDirectory); do mkdir -p "/run/$directory"; done
  set -a
  for setting in $(value Environment); do eval "$setting"; done
  file=$(value EnvironmentFile)
  [ -z "$file" ] || [ ! -r "${file#-}" ] || . "${file#-}"
  set +a
  value ExecStartPre | while IFS= read -r command; do
    case $command in -*) sh -c "${command#-}" || true ;; *) sh -c "$command" || exit 1 ;; esac
  done || exit 1
  if [ "$(value Type)" = forking ]; then
    sh -c "$(value ExecStart)"
  else
    setsid sh -c "$(value ExecStart)" </dev/null >/dev/null 2>&1 &
  fi
  exit
fi
case $1 in
start | stop | restart) [ -x "/etc/init.d/$2" ] && exec "/etc/init.d/$2" "$1" ;;
esac
echo "systemctl $*: not in this test's root" >&2
exit 1
SHIM
chmod 755 "$root/usr/local/sbin/systemctl"

# Runs SCRIPT in the copy, as root in SOURCE_DIR, with a fresh login's
# environment.
#   in_copy SCRIPT [ARG...]
in_copy() {
  local script=$1
  shift
  chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive \
    bash -euo pipefail -c "cd \"\$0\" && $script" "$source" "$@" <<<$'secret\nsecret'
}

echo "== the recipe's blocks"
while IFS= read -r -d '' block; do
  block=${block#$'\n'}
  printf '%s' "$block" | sed 's/^/    /'
  in_copy "$block" || fail "this block of the recipe failed (above)"
done < <(blocks recipe)

# One server, and its pid file naming it (pure-ftpd writes it once its
# upload script has come, and then the upload script runs).
if [ -n "$pidfile" ]; then
  for _ in $(seq 300); do
    [ -s "$root$pidfile" ] && break
    sleep 0.1
  done
  [ -s "$root$pidfile" ] || fail "the server wrote no pid file in 30 seconds"
fi
for _ in $(seq 300); do
  pgrep -x "$server" >/dev/null && break
  sleep 0.1
done
servers=$(pgrep -x "$server") || fail "no server runs"
[ "$(echo "$servers" | wc -l)" = 1 ] || fail "servers running: $(echo $servers)"
[ -z "$pidfile" ] || [ "$servers" = "$(cat "$root$pidfile")" ] ||
  fail "the server runs as $servers, the pid file names $(cat "$root$pidfile")"
[ $server != pure-ftpd ] || pgrep -f /usr/sbin/pure-uploadscript >/dev/null || fail "no upload script runs"
[ $watcher = no ] || [ "$(pgrep -c -x pelnok-watch)" = 1 ] || fail "pelnok-watch does not run, once"
if [ $account = yes ]; then
  echo "== a site user for the check: uploader, password secret (and, for SFTP, root's key)"
  in_copy 'useradd --create-home --shell /bin/bash uploader && echo uploader:secret | chpasswd'
  if [ $protocol = sftp ]; then
    in_copy 'ssh-keygen -q -t ed25519 -N "" -f /root/.ssh/id_ed25519 && mkdir -m 700 ~uploader/.ssh &&
      cp /root/.ssh/id_ed25519.pub ~uploader/.ssh/authorized_keys && chown -R uploader: ~uploader/.ssh &&
      printf "Host 127.0.0.1\n  StrictHostKeyChecking accept-new\n" >/root/.ssh/config'
  fi
fi

if [ $server = pure-ftpd ]; then
  echo "== the check's account: its password hashed with SHA-512 crypt"
  in_copy 'hash=$(openssl passwd -6 secret) &&
    sed -i "s|^uploader:[^:]*:|uploader:$hash:|" /etc/pure-ftpd/pureftpd.passwd &&
    grep -qF "uploader:$hash:" /etc/pure-ftpd/pureftpd.passwd && pure-pw mkdb' ||
    fail "the account uploader of pure-pw could not be given another hash"
fi

echo "== the operator's check"
check=$(blocks check | tr -d '\0')
case $check in
*your.site*) ;;
*) fail "the check no longer names your.site: $check" ;;
esac
check=${check//your.site/127.0.0.1}
check=${check//NAME:PASSWORD/uploader:secret}
check=${check//NAME@/uploader@}
check=${check//\~NAME/\~uploader}
# The archives it uploads, each with one file, made with the real archivers.
mkdir "$root/root/uploads"
printf 'The release.\n' >"$root/root/uploads/release.nfo"
for upload in $(printf '%s\n' "$check" | sed -n 's/^curl -T \([^ ]*\) .*/\1/p; s/^echo .put \([^ ]*\). .*/\1/p'); do
  case $upload in
  *.zip) in_copy 'cd /root/uploads && zip -q "$1" release.nfo' "$upload" ;;
  *.rar) in_copy 'cd /root/uploads && rar a -idq "$1" release.nfo </dev/null' "$upload" ;;
  *) fail "the check uploads $upload, neither a ZIP nor a RAR archive" ;;
  esac
done
lines=0
while IFS= read -r line; do
  [ -n "$line" ] || continue
  echo "    $line"
  lines=$((lines + 1))
  if [[ $line == curl\ * ]]; then
    in_copy "cd /root/uploads && $line --max-time 120 -sS" || fail "the upload failed"
    continue
  fi
  if [[ $line == *sftp\ * ]]; then
    in_copy "cd /root/uploads && $line" || fail "the upload failed"
    continue
  fi
  listed=no
  for _ in $(seq 300); do
    if output=$(in_copy "$line" 2>&1) && grep -qE '(^| )comment\.txt$' <<<"$output" &&
      grep -qE '(^| )release\.nfo$' <<<"$output"; then
      listed=yes
      break
    fi
    sleep 0.2
  done
  [ $listed = yes ] || fail "after a minute, the listing still has no comment.txt beside release.nfo: $output"
done <<<"$check"
[ $lines -ge 2 ] || fail "the check has only $lines lines: $check"
echo "== uploads as a site gets them, over $protocol"
# Uploads, as the site's user, over the recipe's protocol, from /root/uploads:
#   send FILE...          in one session
#   send --slow FILE      at about 100 KB/s
#   send --resume FILE    from where an earlier upload of it ended
# and cut_off ends a slow upload's client.
send() {
  local mode=plain
  case $1 in --slow | --resume) mode=${1#--} && shift ;; esac
  if [ $protocol = ftp ]; then
    local files=$1 options=(--max-time 240)
    [ $# -eq 1 ] || files="{$(IFS=,; echo "$*")}"
    [ $mode != slow ] || options+=(--limit-rate 100k)
    [ $mode != resume ] || options+=(-C -)
    in_copy 'cd /root/uploads && curl -sS --user uploader:secret -T "$@"' "$files" ftp://127.0.0.1/ "${options[@]}"
  else
    # sftp's batch commands: each name in double quotes, with \ and " escaped.
    local file commands="" verb=put limit=()
    [ $mode != resume ] || verb=reput
    [ $mode != slow ] || limit=(-l 800)
    for file in "$@"; do commands+="$verb \"$(printf '%s' "$file" | sed 's/[\\"]/\\&/g')\""$'\n'; done
    in_copy 'cd /root/uploads && printf "%s" "$1" | sftp -b - "${@:2}" uploader@127.0.0.1 >/dev/null' \
      "$commands" "${limit[@]}"
  fi
}
# Uploads the local file FROM as TO (with --resume, from where an earlier
# upload of it ended).
#   send_as [--resume] FROM TO
send_as() {
  local resume=no
  [ "$1" != --resume ] || { resume=yes && shift; }
  if [ $protocol = ftp ]; then
    local options=()
    [ $resume = no ] || options=(-C -)
    in_copy 'cd /root/uploads && curl -sS --user uploader:secret -T "$1" "ftp://127.0.0.1/$2" "${@:3}"' "$1" "$2" \
      "${options[@]}"
  else
    local verb=put
    [ $resume = no ] || verb=reput
    in_copy 'cd /root/uploads && printf "%s %s %s\n" "$3" "$1" "$2" | sftp -b - uploader@127.0.0.1 >/dev/null' \
      "$1" "$2" "$verb"
  fi
}
# Uploads FILE under the name TEMPORARY and then renames it, as many
# clients do (lftp's xfer:use-temp-file, WinSCP's .filepart, ncftpput -T):
# over FTP RNFR and RNTO after the transfer, over SFTP sftp's rename.
#   send_renamed FILE TEMPORARY
send_renamed() {
  if [ $protocol = ftp ]; then
    in_copy 'cd /root/uploads && curl -sS --user uploader:secret -T "$1" "ftp://127.0.0.1/$2" -Q "-RNFR $2" -Q "-RNTO $1"' \
      "$1" "$2"
  else
    in_copy 'cd /root/uploads && printf "put %s %s\nrename %s %s\n" "$1" "$2" "$2" "$1" |
      sftp -b - uploader@127.0.0.1 >/dev/null' "$1" "$2"
  fi
}
cut_off() {
  if [ $protocol = ftp ]; then pkill -KILL -f 'curl.*Big\.zip' || true; else pkill -KILL -x sftp || true; fi
}
# Every addition that an upload starts has ended: no session of the
# server is left (a hook runs before its session ends) and no zipadd runs.
settled() {
  for _ in $(seq 600); do
    if [ "$(pgrep -c -x "$server")" -le 1 ] && ! pgrep -x zipadd >/dev/null; then return 0; fi
    sleep 0.1
  done
  fail "uploads still at work after a minute"
}
comments() { in_copy 'unzip -Z1 "$1" 2>/dev/null | grep -c "^comment\.txt$" || true' "$1"; }
# Waits up to a minute for the archive FILE to hold the comment file once
# (pure-ftpd's upload script may run the hook after the session ended).
one_comment() {
  for _ in $(seq 300); do
    [ "$(comments "$1")" = 1 ] && return 0
    sleep 0.2
  done
  return 1
}
# A name that a shell would take apart.
odd='it'"'"'s a "release" $(touch PWNED);.zip'
cp "$root/root/uploads/Some.Release.zip" "$root/root/uploads/$odd"
send "$odd"
# A re-upload of an archive that has the comment gets one, not two.
send Some.Release.zip
# An upload that is cut off halfway: a large archive sent slowly, its
# client killed once part of it has arrived. The server may take the closed
# data connection for the file's end and run the hook; zipadd leaves the
# partial archive as it is.
head -c 3000000 /dev/urandom >"$root/root/uploads/big.bin"
in_copy 'cd /root/uploads && zip -q -0 Big.zip big.bin'
send --slow Big.zip &
slow=$!
arrived=no
for _ in $(seq 600); do
  if [ "$(stat -c %s "$root$uploads/Big.zip" 2>/dev/null || echo 0)" -ge 200000 ]; then arrived=yes; break; fi
  sleep 0.1
done
cut_off
{ wait $slow && fail "the slow upload was not cut off"; } 2>/dev/null
[ $arrived = yes ] || fail "the slow upload did not begin within a minute"
settled
for place in / "$uploads" /root/uploads /tmp; do
  [ ! -e "$root$place/PWNED" ] || fail "a name was run as a command"
done
one_comment "$uploads/$odd" || fail "the odd name did not get one comment"
one_comment "$uploads/Some.Release.zip" || fail "the re-upload has not exactly one comment"
partial=$root$uploads/Big.zip
[ -s "$partial" ] && [ "$(stat -c %s "$partial")" -lt "$(stat -c %s "$root/root/uploads/Big.zip")" ] ||
  fail "the cut-off upload left no partial file"
cmp -s "$partial" <(head -c "$(stat -c %s "$partial")" "$root/root/uploads/Big.zip") ||
  fail "the cut-off upload was changed"
# Resumed (APPE over FTP), it completes and gets the comment.
send --resume Big.zip
settled
one_comment "$uploads/Big.zip" || fail "the resumed upload did not get the comment"
in_copy 'unzip -tqq "$1"' "$uploads/Big.zip" || fail "the resumed upload is damaged"
# 20 at once, in four sessions.
for i in $(seq 20); do cp "$root/root/uploads/Some.Release.zip" "$root/root/uploads/Parallel$i.zip"; done
pids=()
for session in 0 1 2 3; do
  first=$((session * 5 + 1))
  send "Parallel$first.zip" "Parallel$((first + 1)).zip" "Parallel$((first + 2)).zip" \
    "Parallel$((first + 3)).zip" "Parallel$((first + 4)).zip" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || fail "an upload of the 20 failed"; done
settled
for i in $(seq 20); do
  one_comment "$uploads/Parallel$i.zip" || fail "Parallel$i.zip did not get one comment"
done
# Uploads under a temporary name, renamed at the end, get the comment once,
# and the temporary name none: neither one that is no archive's nor one
# that is (lftp's .in.NAME).
for temporary in Renamed.zip.filepart .in.Renamed.zip; do
  cp "$root/root/uploads/Some.Release.zip" "$root/root/uploads/Renamed.zip"
  send_renamed Renamed.zip "$temporary"
  settled
  one_comment "$uploads/Renamed.zip" || fail "the upload renamed from $temporary did not get one comment"
  [ ! -e "$root$uploads/$temporary" ] || fail "the temporary name $temporary is left"
  # Again, over the first: nothing left in the way, and one comment.
  send_renamed Renamed.zip "$temporary"
  settled
  one_comment "$uploads/Renamed.zip" || fail "the second upload renamed from $temporary has not one comment"
  [ ! -e "$root$uploads/$temporary" ] || fail "the temporary name $temporary is left after the second upload"
  in_copy 'rm "$1"' "$uploads/Renamed.zip"
done
# A RAR archive cut just before its end header is left as it arrived, so
# that the client's resume completes it; then it gets the comment.
in_copy 'cd /root/uploads && rar a -idq -ep Cut.rar big.bin </dev/null &&
  head -c $(($(stat -c %s Cut.rar) - 8)) Cut.rar >Cut.part'
send_as Cut.part Cut.rar
settled
cmp -s "$root$uploads/Cut.rar" "$root/root/uploads/Cut.part" || fail "the RAR archive cut before its end was changed"
send_as --resume Cut.rar Cut.rar
settled
for _ in $(seq 300); do
  listed=$(in_copy 'rar lb "$1" </dev/null' "$uploads/Cut.rar" | grep -c '^comment\.txt$' || true)
  [ "$listed" = 1 ] && break
  sleep 0.2
done
[ "$listed" = 1 ] || fail "the resumed RAR archive did not get one comment"
in_copy 'rar t -idq "$1" </dev/null' "$uploads/Cut.rar" || fail "the resumed RAR archive is damaged"
# The comment file shows in an archive as zipadd renames the new one into
# place, before it removes its working directory; and pelnok-watch may have
# started an addition after the last session ended.
settled
leftovers=$(find "$root$uploads" -mindepth 1 -maxdepth 1 ! -name '*.zip' ! -name '*.rar' \
  ! -name '.bash*' ! -name .profile ! -name .ssh)
[ -z "$leftovers" ] || fail "left beside the uploads: $leftovers"
echo "PASSED"
