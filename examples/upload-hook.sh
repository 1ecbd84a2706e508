#!/bin/sh
# An upload server's hook: the server runs it after an upload (pure-ftpd's
# pure-uploadscript after every one, an aborted one too, which zipadd leaves
# as it is; ProFTPD's mod_exec after each completed one), with the uploaded
# file's absolute path as $1. pelnok adds the site's comment file to ZIP and
# RAR archives in the background and ignores every other kind of file, so
# the hook returns at once.
#
# Where pelnok is (an installation under /opt/pelnok, else the Debian
# package's). The comment file, whose path must not hold blanks, and the
# RAR archiver: PELNOK_COMMENT and ZIPADD_RAR in the environment, else as
# /etc/pelnok/hook.conf sets them (read as text, never run); the comment
# file is /etc/pelnok/comment.txt where neither says.
if [ -z "${PELNOK:-}" ]; then
  PELNOK=/opt/pelnok/bin/pelnok
  [ -x "$PELNOK" ] || PELNOK=/usr/bin/pelnok
fi
setting() {
  [ -r /etc/pelnok/hook.conf ] || return 0
  sed -n "s/^[[:space:]]*$1=//p" /etc/pelnok/hook.conf | tail -n 1 | tr -d "\"'"
}
COMMENT=${PELNOK_COMMENT:-$(setting PELNOK_COMMENT)}
COMMENT=${COMMENT:-/etc/pelnok/comment.txt}
ZIPADD_RAR=${ZIPADD_RAR:-$(setting ZIPADD_RAR)}
[ -z "$ZIPADD_RAR" ] || export ZIPADD_RAR
# An upload renamed or deleted before its addition runs is left alone: the
# addition makes no archive where there is none.
export ZIPADD_CREATE=no

[ -n "${1:-}" ] || exit 0
exec "$PELNOK" "$1" "$COMMENT"
