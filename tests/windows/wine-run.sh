#!/bin/sh
# Runs a Windows program under Wine for the tests.
#   wine-run.sh PREFIX --start     create the prefix if needed, start a persistent server
#   wine-run.sh PREFIX --stop      stop that server (and, for 32 bits, whatever is left)
#   wine-run.sh PREFIX PROGRAM ARGS...
# The program's output goes through files, never a pipe: processes that Wine
# starts on the side inherit a pipe and would hold it open long after.
# PELNOK_WINE_CODE_PAGE chooses the ANSI code page through the locale: 1252
# (C.UTF-8) unless it says 932 (ja_JP.UTF-8, which --start builds into
# PREFIX.locale). The program learns which one through PELNOK_EXPECT_ACP.
# PELNOK_WINE32=DIR runs 32-bit programs with the private i386 Wine under
# qemu that --start makes in DIR (wine32-setup.sh); where it cannot be made,
# every program run says why and exits 77, for the test to be skipped.
set -u
prefix=$1
shift
here=$(dirname "$0")
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case "${PELNOK_WINE_CODE_PAGE:-1252}" in
932) export LANG=ja_JP.UTF-8 LOCPATH="$prefix.locale" PELNOK_EXPECT_ACP=932 ;;
*) export LANG=C.UTF-8 PELNOK_EXPECT_ACP=1252 ;;
esac
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver64
# A temporary directory of the prefix's own: the server's socket lies under
# it, and nothing of the run is left in /tmp.
export TMPDIR="$prefix.tmp"
mkdir -p "$TMPDIR"
cgroup=
if [ -n "${PELNOK_WINE32:-}" ]; then
  wine=$PELNOK_WINE32/root/usr/lib/wine/wine
  # A 32-bit prefix, and a home of its own.
  export WINEARCH=win32 HOME="$prefix.home"
  export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
  unset DISPLAY
  mkdir -p "$HOME"
  # Every emulated process of the run goes into one pids cgroup with a bound
  # on their number: a runaway Wine must not fill the machine.
  for hierarchy in /sys/fs/cgroup /sys/fs/cgroup/pids; do
    if [ -e "$hierarchy/pids.max" ] || [ -e "$hierarchy/cgroup.subtree_control" ] || [ -e "$hierarchy/tasks" ]; then
      cgroup=$hierarchy/pelnok-wine32-$(printf %s "$prefix" | cksum | cut -d" " -f1)
      break
    fi
  done
fi

# Joins the run's cgroup, making it first; where the system has no pids
# controller to give, only the time bounds hold.
join_cgroup() {
  [ -n "$cgroup" ] || return 0
  [ -d "$cgroup" ] || mkdir "$cgroup" 2>/dev/null || return 0
  # Only a directory the kernel filled is a cgroup.
  [ -e "$cgroup/pids.max" ] || { rmdir "$cgroup" 2>/dev/null; return 0; }
  echo 512 >"$cgroup/pids.max" 2>/dev/null
  echo $$ >"$cgroup/cgroup.procs" 2>/dev/null
  return 0
}

case "$1" in
--start)
  mkdir -p "$prefix" "$prefix.locale"
  [ -d "$prefix.locale/ja_JP.UTF-8" ] || localedef -i ja_JP -f UTF-8 "$prefix.locale/ja_JP.UTF-8" || exit 1
  if [ -n "${PELNOK_WINE32:-}" ]; then
    "$here/wine32-setup.sh" "$PELNOK_WINE32" "$here/wine32-fault-shim.c" || exit 1
    [ -e "$PELNOK_WINE32/unavailable" ] && exit 0
  fi
  join_cgroup
  # A server that an earlier program started (ctest lists the tests through
  # Wine before this runs) ends a few seconds after its last client, and a
  # program that connects just then fails. Stop it, and start the persistent
  # server before anything else connects: it returns once it listens, and
  # goes on in the background.
  "$server" -k >/dev/null 2>&1
  timeout 60 "$server" -w >/dev/null 2>&1
  "$server" -p >/dev/null 2>&1 </dev/null || exit 1
  timeout 300 "$wine" wineboot -i >"$prefix.boot.log" 2>&1 </dev/null || { cat "$prefix.boot.log"; exit 1; }
  exit 0
  ;;
--stop)
  "$server" -k >/dev/null 2>&1
  if [ -n "$cgroup" ] && [ -e "$cgroup/pids.max" ]; then
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      # shellcheck disable=SC2046
      kill -KILL $(cat "$cgroup/cgroup.procs") 2>/dev/null
      rmdir "$cgroup" 2>/dev/null && break
      sleep 0.5
    done
  fi
  exit 0
  ;;
esac

if [ -n "${PELNOK_WINE32:-}" ] && [ -e "$PELNOK_WINE32/unavailable" ]; then
  echo "SKIPPED: no 32-bit Wine here: $(cat "$PELNOK_WINE32/unavailable")"
  exit 77
fi
join_cgroup
out=$(mktemp) err=$(mktemp)
timeout -k 10 900 "$wine" "$@" >"$out" 2>"$err" </dev/null
status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 124 ] && [ "$status" -ne 137 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
  # Every program run here writes before anything else (a GoogleTest
  # program its first line, in main). A failure without a byte written is
  # Wine failing to start the program, which it now and then does (seen once
  # in some thousand starts): one start more, saying so. A program that
  # cannot start fails the same way again.
  echo "Wine ended with status $status before the program wrote anything; starting it once more" >&2
  timeout -k 10 900 "$wine" "$@" >"$out" 2>"$err" </dev/null
  status=$?
fi
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
exit $status
