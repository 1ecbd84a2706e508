#!/bin/sh
# Runs a Windows program under Wine for the tests.
#   wine-run.sh PREFIX --start     create the prefix if needed, start a persistent server
#   wine-run.sh PREFIX --stop      stop that server
#   wine-run.sh PREFIX PROGRAM ARGS...
# The program's output goes through files, never a pipe: processes that Wine
# starts on the side inherit a pipe and would hold it open long after.
set -u
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all LANG=C.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver64

case "$1" in
--start)
  mkdir -p "$prefix"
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
