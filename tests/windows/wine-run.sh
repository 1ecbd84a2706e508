#!/bin/sh
# Runs a Windows program under Wine for the tests.
#   wine-run.sh PREFIX --start     create the prefix if needed, start a persistent server
#   wine-run.sh PREFIX --stop      stop that server
#   wine-run.sh PREFIX PROGRAM ARGS...
# The program's output goes through files, never a pipe: processes that Wine
# starts on the side inherit a pipe and would hold it open long after.
# PELNOK_WINE_CODE_PAGE chooses the ANSI code page through the locale: 1252
# (C.UTF-8) unless it says 932 (ja_JP.UTF-8, which --start builds into
# PREFIX.locale). The program learns which one through PELNOK_EXPECT_ACP.
set -u
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case "${PELNOK_WINE_CODE_PAGE:-1252}" in
932) export LANG=ja_JP.UTF-8 LOCPATH="$prefix.locale" PELNOK_EXPECT_ACP=932 ;;
*) export LANG=C.UTF-8 PELNOK_EXPECT_ACP=1252 ;;
esac
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver64

case "$1" in
--start)
  mkdir -p "$prefix" "$prefix.locale"
  [ -d "$prefix.locale/ja_JP.UTF-8" ] || localedef -i ja_JP -f UTF-8 "$prefix.locale/ja_JP.UTF-8" || exit 1
  timeout 300 "$wine" wineboot -i >"$prefix.boot.log" 2>&1 </dev/null || { cat "$prefix.boot.log"; exit 1; }
  "$server" -p >/dev/null 2>&1 </dev/null &
  exit 0
  ;;
--stop)
  "$server" -k >/dev/null 2>&1
  exit 0
  ;;
esac

out=$(mktemp) err=$(mktemp)
timeout 900 "$wine" "$@" >"$out" 2>"$err" </dev/null
status=$?
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
exit $status
