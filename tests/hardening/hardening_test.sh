#!/usr/bin/env bash
# The programs are built with Debian's hardening flags. A dynamically linked
# one passes hardening-check (from devscripts), control-flow integrity aside
# (Debian 12's own flags do not ask for it). hardening-check judges the stack
# protector and _FORTIFY_SOURCE by the libc functions a program imports, and
# a static program imports none: for a static PIE, readelf shows the rest
# (PIE, RELRO, immediate binding), and its code is compiled with the same
# flags as the package's, which hardening-check judges in the package test.
#   hardening_test.sh PROGRAM...
set -uo pipefail
for tool in hardening-check readelf; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAILED: $tool is missing: the programs cannot be checked (scripts/install-deps.sh devscripts binutils)"
    exit 1
  fi
done
status=0
for program in "$@"; do
  if readelf -lW "$program" | grep -q 'Requesting program interpreter'; then
    hardening-check --nocfprotection "$program" || status=1
    continue
  fi
  echo "$program: static"
  dynamic=$(readelf -dW "$program")
  for wanted in 'FLAGS_1.*PIE' 'FLAGS.*BIND_NOW'; do
    echo "$dynamic" | grep -Eq "$wanted" || { echo " no $wanted"; status=1; }
  done
  readelf -lW "$program" | grep -q GNU_RELRO || { echo " no GNU_RELRO"; status=1; }
done
[ "$status" -eq 0 ] || echo "FAILED: not every program is hardened"
exit "$status"
