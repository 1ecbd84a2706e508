#!/usr/bin/env bash
# pelnok-check on a good site and on each broken one, a row each: the site
# an /opt installation in the row's directory (pelnok, zipadd and a
# pelnok.ini naming zipadd, beside each other), with /etc/pelnok, /dev/log
# and /etc/passwd of the row's own (a mount namespace, /etc under an
# overlay, so that nothing is made on this machine): the log a listener
# that keeps what it hears, the accounts this machine's with _zipadd. Each row says its exit status and a line the check
# must print; the good row, that every item is ok.
#   site_check_test.sh CHECK PELNOK ZIPADD
# Needs root (the mounts, and the check runs as root); skipped (77),
# saying why, without it.
set -euo pipefail
check=$1 pelnok=$2 zipadd=$3

fail() { echo "FAILED: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*" >&2; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "the check runs as root, in mounts of its own"
unshare --mount true 2>/dev/null || skip "no private mount namespace here"

work=$(mktemp -d /tmp/pelnok-site-check-XXXXXX)
chmod 755 "$work"
listener=
cleanup() {
  [ -z "$listener" ] || kill "$listener" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A system log that listens, and keeps what it hears.
python3 "$(dirname "$0")/../common/system_log_listener.py" "$work/log.socket" "$work/log.txt" &
listener=$!
for _ in $(seq 100); do [ -S "$work/log.socket" ] && break; sleep 0.05; done
: >"$work/deaf"

# A fresh site in DIR: the installation, the hook's settings naming a
# comment file everyone may read, a RAR archiver (any program) beside, and
# the RAR archiver's user.
#   site DIR
site() {
  mkdir -p "$1/bin" "$1/etc" "$1/tmp"
  cp "$pelnok" "$zipadd" "$1/bin/"
  printf '[ThereIsNoCowLevel]\nRARInfo=%s\n' "$1/bin/zipadd" >"$1/bin/pelnok.ini"
  printf 'Uploaded to our site.\n' >"$1/etc/comment.txt"
  printf '#!/bin/sh\nexit 0\n' >"$1/bin/rar"
  chmod 755 "$1/bin/rar"
  printf 'PELNOK_COMMENT=%s\nZIPADD_RAR=%s\n' "$1/etc/comment.txt" "$1/bin/rar" >"$1/etc/hook.conf"
  grep -v '^_zipadd:' /etc/passwd >"$1/passwd"
  echo '_zipadd:x:990:990::/nonexistent:/usr/sbin/nologin' >>"$1/passwd"
  chmod -R a+rX "$1"
}

# Runs the check over the site in DIR, with LOG as /dev/log; its output in
# DIR/out, its exit status printed.
#   run_check DIR LOG
run_check() {
  local status=0
  unshare --mount bash -c '
    set -e
    mount --make-rprivate /
    # /etc under an overlay whose changes stay in the row: /etc/pelnok may
    # be made there without making it on this machine.
    mkdir "$1/etc.upper" "$1/etc.work"
    mount -t overlay site-check -o "lowerdir=/etc,upperdir=$1/etc.upper,workdir=$1/etc.work" /etc
    mkdir -p /etc/pelnok
    mount --bind "$1/etc" /etc/pelnok
    # A /dev of its own, with the devices the check uses and the row'"'"'s log.
    mkdir "$1/dev.real"
    mount --bind /dev "$1/dev.real"
    mount -t tmpfs -o mode=755 dev /dev
    for node in null zero urandom log; do touch "/dev/$node"; done
    for node in null zero urandom; do mount --bind "$1/dev.real/$node" "/dev/$node"; done
    mount --bind "$2" /dev/log
    mount --bind "$1/passwd" /etc/passwd
    PELNOK=$1/bin/pelnok TMPDIR=$1/tmp exec sh "$3"
  ' run "$1" "$2" "$check" >"$1/out" 2>&1 || status=$?
  echo "$status"
}

# The rows: NAME, what breaks the site in DIR (a shell command), the
# system log, the exit status, and a line the output must hold.
rows=(
  "good|:|listening|0|ok       the system log takes lines"
  "no_ini|rm \$dir/bin/pelnok.ini|listening|1|PROBLEM  pelnok: \$dir/bin/pelnok reads \$dir/bin/pelnok.ini, which is missing"
  "archiver_missing|printf '[ThereIsNoCowLevel]\\nRARInfo=%s\\n' \$dir/bin/nothing >\$dir/bin/pelnok.ini|listening|1|PROBLEM  pelnok added nothing to a ZIP archive within 10 s"
  "comment_missing|rm \$dir/etc/comment.txt|listening|1|PROBLEM  the comment file \$dir/etc/comment.txt is missing"
  "comment_unreadable|chmod 600 \$dir/etc/comment.txt|listening|1|PROBLEM  the comment file \$dir/etc/comment.txt cannot be read by the upload servers' users"
  "no_rar|sed -i /ZIPADD_RAR/d \$dir/etc/hook.conf; rm \$dir/bin/rar|listening|0|note     no RAR archiver"
  "log_deaf|:|deaf|1|PROBLEM  the system log takes no lines"
  "no_user|sed -i /^_zipadd:/d \$dir/passwd|listening|1|PROBLEM  no user _zipadd"
  "user_named|sed -i /^_zipadd:/d \$dir/passwd; export ZIPADD_RAR_USER=nobody|listening|0|ok       the RAR archiver's user: nobody"
  "user_root|export ZIPADD_RAR_USER=root|listening|1|PROBLEM  ZIPADD_RAR_USER names root"
)
for row in "${rows[@]}"; do
  IFS='|' read -r name breaks log status wanted <<<"$row"
  unset ZIPADD_RAR_USER
  dir=$work/$name
  site "$dir"
  eval "$breaks"
  socket=$work/log.socket
  [ "$log" = listening ] || socket=$work/deaf
  got=$(run_check "$dir" "$socket")
  wanted=$(eval "printf '%s' \"$wanted\"")
  grep -qF -- "$wanted" "$dir/out" || fail "$name: the check did not say \"$wanted\": $(cat "$dir/out")"
  [ "$got" = "$status" ] || fail "$name: the check ended with $got, not $status: $(cat "$dir/out")"
  if [ "$name" = good ]; then
    ! grep -q '^PROBLEM\|^note' "$dir/out" || fail "good: $(cat "$dir/out")"
    [ "$(grep -c '^ok ' "$dir/out")" -ge 5 ] || fail "good: not every item is ok: $(cat "$dir/out")"
    grep -q 'pelnok-check.*the system log takes lines' "$work/log.txt" || fail "good: the log heard nothing"
  fi
  [ -z "$(ls -A "$dir/tmp")" ] || fail "$name: the check left $(ls "$dir/tmp")"
  echo "$name: $(grep -c . "$dir/out") lines, exit $got"
done
echo "passed"
