#!/bin/sh
# An upload server's hook: the server runs it after an upload (pure-ftpd's
# pure-uploadscript after every one, an aborted one too, which zipadd leaves
# as it is; ProFTPD's mod_exec after each completed one), with the uploaded
# file's absolute path as $1. pelnok adds the site's comment file to ZIP and
# RAR archives in the background and ignores every other kind of file, so
# the hook returns at once.
#
# Where pelnok and the comment file are (an installation under /opt/pelnok,
# else the Debian package's); the comment file's path must not hold blanks.
if [ -z "${PELNOK:-}" ]; then
  PELNOK=/opt/pelnok/bin/pelnok
  [ -x "$PELNOK" ] || PELNOK=/usr/bin/pelnok
fi
COMMENT=${PELNOK_COMMENT:-/srv/site/comment.txt}
# An upload renamed or deleted before its addition runs is left alone: the
# addition makes no archive where there is none.
export ZIPADD_CREATE=no

[ -n "${1:-}" ] || exit 0
exec "$PELNOK" "$1" "$COMMENT"
