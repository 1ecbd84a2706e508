#!/bin/sh
# Checks a built pelnok.exe: the expected machine, a console program, and no
# DLL imports beyond the system's own.
#   check-pe.sh EXE i386|x86-64
set -u
exe=$1 machine=$2
headers=$(objdump -p "$exe") || exit 1
fail=0
echo "$headers" | grep -q "file format pei-$machine\$" || { echo "not a $machine executable"; fail=1; }
echo "$headers" | grep -q "^Subsystem[[:space:]]*00000003[[:space:]]*(Windows CUI)" || { echo "not a console program"; fail=1; }
dlls=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
echo "imports: $(echo $dlls)"
for dll in $dlls; do
  case "$dll" in
  kernel32.dll | user32.dll | shell32.dll | advapi32.dll | msvcrt.dll) ;;
  *) echo "imports a DLL that is not the system's: $dll"; fail=1 ;;
  esac
done
[ -n "$dlls" ] || { echo "no imports found"; fail=1; }
exit $fail
