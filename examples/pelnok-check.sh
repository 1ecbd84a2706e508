#!/bin/sh
# pelnok-check: checks a site's set-up in one run, as the upload hook will
# meet it, and says for each item "ok" or what is wrong and how to fix it.
# Exit status 0 when every item is ok, 1 when one is not.
#   pelnok-check
#
# The items: which pelnok the hook runs, and the pelnok.ini beside it; that
# pelnok, run on a ZIP archive of the check's own, gets the comment file
# added (so the archiver it names runs); that the comment file the hook's
# settings name can be read by the upload servers' users; that the RAR
# archiver and the user it runs as are there (a note, not a failure, for a
# site without RAR uploads); that the system log takes lines. Its archive
# is made in a directory of its own, removed at the end. Run it as root.
set -u

problems=0
ok() { printf 'ok       %s\n' "$1"; }
problem() {
  printf 'PROBLEM  %s\n         fix: %s\n' "$1" "$2"
  problems=$((problems + 1))
}
note() { printf 'note     %s\n         %s\n' "$1" "$2"; }

# The hook's settings, as the hook reads them (text, never run).
setting() {
  [ -r /etc/pelnok/hook.conf ] || return 0
  sed -n "s/^[[:space:]]*$1=//p" /etc/pelnok/hook.conf | tail -n 1 | tr -d "\"'"
}

# 1. pelnok, found as the hook finds it, and its pelnok.ini: beside the
# program a link leads to.
pelnok=${PELNOK:-/opt/pelnok/bin/pelnok}
[ -x "$pelnok" ] || pelnok=/usr/bin/pelnok
if [ ! -x "$pelnok" ]; then
  problem "no pelnok: neither /opt/pelnok/bin/pelnok nor /usr/bin/pelnok" \
    "install the package (apt install ./pelnok_*.deb), or cmake --install build/linux --prefix /opt/pelnok"
  exit 1
fi
real=$(readlink -f "$pelnok")
ini=${real%/*}/pelnok.ini
if [ -r "$ini" ]; then
  ok "pelnok: $pelnok reads $ini"
else
  problem "pelnok: $pelnok reads $ini, which is missing or unreadable: pelnok starts no archiver" \
    "put a pelnok.ini there that names zipadd (see /usr/share/doc/pelnok/examples/linux/pelnok.ini)"
fi

# 2. The comment file, which the hook runs as the upload server's user
# (nobody, for pure-ftpd's virtual users) and must be able to read.
comment=${PELNOK_COMMENT:-$(setting PELNOK_COMMENT)}
comment=${comment:-/etc/pelnok/comment.txt}
if [ ! -f "$comment" ]; then
  problem "the comment file $comment is missing" \
    "write the site's comment there (or name another as PELNOK_COMMENT in /etc/pelnok/hook.conf)"
elif ! setpriv --reuid=nobody --regid=nogroup --clear-groups test -r "$comment" 2>/dev/null; then
  problem "the comment file $comment cannot be read by the upload servers' users (nobody)" \
    "chmod a+r $comment (and a+x on the directories above it)"
else
  ok "the comment file: $comment"
fi

# 3. pelnok adds it, through the archiver that pelnok.ini names, to an
# archive of the check's own, which the archiver makes.
if [ -f "$comment" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/pelnok-check-XXXXXX") || exit 1
  trap 'rm -rf "$work"' EXIT
  "$pelnok" "$work/check.zip" "$comment" >/dev/null 2>&1
  name=${comment##*/}
  added=no
  for _ in $(seq 100); do
    if grep -qaF "$name" "$work/check.zip" 2>/dev/null; then
      added=yes
      break
    fi
    sleep 0.1
  done
  if [ $added = yes ]; then
    ok "pelnok added the comment file to a ZIP archive (the archiver that $ini names runs)"
  else
    problem "pelnok added nothing to a ZIP archive within 10 s: the archiver that $ini names did not run or failed" \
      "name zipadd in $ini (RARInfo=/usr/bin/zipadd); journalctl -t pelnok -t zipadd says what went wrong"
  fi
fi

# 4. The RAR archiver, and its user, for RAR uploads.
rar=${ZIPADD_RAR:-$(setting ZIPADD_RAR)}
rar=${rar:-$(command -v rar || true)}
if [ -z "$rar" ] || [ ! -x "$rar" ]; then
  note "no RAR archiver${rar:+ at $rar}: RAR uploads get no comment" \
    "for RAR uploads: enable Debian's non-free component, then apt install rar"
else
  ok "the RAR archiver: $rar"
  # Whom zipadd runs it as: ZIPADD_RAR_USER, a name or a number that is
  # both user and group ID, else _zipadd.
  user=${ZIPADD_RAR_USER:-_zipadd}
  case $user in
    *[!0-9]* | 0) known=$(getent passwd "$user" | cut -d: -f3) ;;
    *) known=$user ;;
  esac
  if [ -n "$known" ] && [ "$known" != 0 ]; then
    ok "the RAR archiver's user: $user"
  elif [ "$user" = _zipadd ]; then
    problem "no user _zipadd: zipadd, run as root, refuses RAR archives" \
      "adduser --system --group --no-create-home --home /nonexistent --shell /usr/sbin/nologin _zipadd"
  else
    problem "ZIPADD_RAR_USER names $user, which is no user here or is root: zipadd, run as root, refuses RAR archives" \
      "name an existing user other than root in ZIPADD_RAR_USER, or unset it for _zipadd"
  fi
fi

# 5. The system log, where the programs report, since nobody reads their output.
if logger --socket-errors=on -t pelnok-check "the system log takes lines" 2>/dev/null; then
  ok "the system log takes lines (journalctl -t zipadd -t pelnok -t pelnok-watch)"
else
  problem "the system log takes no lines (nothing listens on /dev/log): failures are reported nowhere" \
    "run a system log (systemd-journald, or apt install rsyslog)"
fi

[ "$problems" -eq 0 ]
