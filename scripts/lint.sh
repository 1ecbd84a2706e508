#!/usr/bin/env bash
# Checks the project's own C and C++ files: clang-format (the layout of
# .clang-format) and clang-tidy (the checks of .clang-tidy), every file. Each
# file is tidied with the compile commands of a build that compiles it: a
# Linux one with the tests, the fuzzers and the benchmarks, and for what only
# Windows compiles, a 64-bit Windows one; both are configured here, in
# build/lint/, and never built. Prints each finding; the exit status is not
# 0 when there is one.
#   scripts/lint.sh
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
trees=build/lint
status=0

echo "clang-format:"
if ! git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format --dry-run --Werror; then
  status=1
fi

echo "clang-tidy:"
mkdir -p "$trees"
# clang, as the fuzzers' flags are clang's. Without precompiled headers,
# which the compile commands would name but these trees never build. The
# test files are checked as they are compiled, in batches (the unity build):
# GoogleTest's headers, which take most of a test file's check, are then
# parsed and walked once a batch instead of once a file.
if ! cmake -S . -B "$trees/linux" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON -DPELNOK_TEST_BATCHES=ON -DPELNOK_FUZZ=ON -DPELNOK_BENCH=ON \
  >"$trees/linux.log" 2>&1 ||
  ! cmake -S . -B "$trees/windows" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x64.cmake -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON \
    -DPELNOK_TEST_BATCHES=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$trees/windows.log" 2>&1; then
  echo "the lint's builds could not be configured (see $trees/*.log)"
  exit 1
fi
# clang-tidy takes a file's settings from the .clang-tidy nearest to it: a
# batch, generated under the tree's tests/, gets the test files' own.
cp tests/.clang-tidy "$trees/linux/tests/.clang-tidy" && cp tests/.clang-tidy "$trees/windows/tests/.clang-tidy" ||
  exit 1

# The project's files among those of TREE's compile commands (the Windows
# build compiles GoogleTest's too), a line each, less those that SKIP's
# files cover; the tests first, which take the longest (GoogleTest), so that
# the lint ends on small files on both cores. A batch covers the files it
# includes, and is left out when SKIP's cover them all.
#   tree_files TREE [SKIP]
tree_files() {
  python3 - "$@" <<'PY'
import json, os, sys
root = os.path.realpath(".") + "/"

def covers(name):
    """The files that checking NAME checks: a batch's members, or NAME."""
    if not name.endswith(".cxx"):
        return {name}
    return {line.split('"')[1] for line in open(name) if line.startswith("#include")}

files = {entry["file"] for entry in json.load(open(sys.argv[1] + "/compile_commands.json"))
         if all(os.path.realpath(name).startswith(root) for name in covers(entry["file"]))}
skip = set().union(*map(covers, open(sys.argv[2]).read().splitlines())) if len(sys.argv) > 2 else set()
print("\n".join(sorted((name for name in files if not covers(name) <= skip),
                       key=lambda name: ("/tests/" not in name, name))))
PY
}

# One file per clang-tidy, JOBS at a time, the output gathered in
# $trees/tidy.out; fails when clang-tidy could not check a file. Findings
# are kept in the project's files alone (.cpp and .h, matched by how their
# names end): a batch's own file, generated, is one #include of a .cpp after
# another, which bugprone-suspicious-include would report line by line.
#   tidy JOBS TREE [EXTRA_ARGS...] < FILES
tidy() {
  local jobs=$1 tree=$2
  shift 2
  xargs -d "\n" -P"$jobs" -n1 clang-tidy -p "$tree" --quiet --line-filter='[{"name":".cpp"},{"name":".h"}]' "$@" \
    >>"$trees/tidy.out" 2>>"$trees/tidy.log"
}

tree_files "$trees/linux" >"$trees/linux.files" && [ -s "$trees/linux.files" ] || exit 1
tree_files "$trees/windows" "$trees/linux.files" >"$trees/windows.files" || exit 1
# clang finds mingw-w64's Windows headers but not its C++ library: the cross
# compiler names the directories.
cross=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[0]["command"].split()[0])' \
  "$trees/windows/compile_commands.json") || exit 1
windows_args=()
for dir in $(echo | "$cross" -x c++ -E -v - 2>&1 | sed -n '/^#include <...>/,/^End of search/p' | grep '/c++'); do
  windows_args+=("--extra-arg=-isystem$dir")
done

rm -f "$trees/tidy.out" "$trees/tidy.log"
unchecked=0
# The few Windows files beside the Linux ones, so that at the end no core
# waits for a batch on the other.
tidy 2 "$trees/linux" <"$trees/linux.files" &
linux_tidy=$!
tidy 1 "$trees/windows" "${windows_args[@]}" <"$trees/windows.files" || unchecked=1
wait "$linux_tidy" || unchecked=1
# Built by tests/windows/wine32-setup.sh, freestanding, for i386.
clang-tidy --quiet tests/windows/wine32-fault-shim.c -- -m32 -ffreestanding \
  >>"$trees/tidy.out" 2>>"$trees/tidy.log" || unchecked=1
if [ "$unchecked" -ne 0 ]; then
  echo "clang-tidy could not check every file (see $trees/tidy.log)"
  status=1
fi
# Only the findings are shown.
grep -E -A3 '(warning|error):' "$trees/tidy.out" && status=1
exit $status
