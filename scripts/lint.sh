#!/usr/bin/env bash
# Checks the project's own C and C++ files: clang-format (the layout of
# .clang-format, every file) and clang-tidy (the checks of .clang-tidy, every
# file the Linux build compiles, with its compile commands). Prints each
# finding; the exit status is not 0 when there is one.
#   scripts/lint.sh BUILD_DIR    (a configured Linux build, e.g. build/linux)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux}
status=0

echo "clang-format:"
if ! git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format --dry-run --Werror; then
  status=1
fi

echo "clang-tidy:"
files=$(python3 -c 'import json, sys; print("\n".join(sorted({e["file"] for e in json.load(open(sys.argv[1]))})))' \
  "$build/compile_commands.json") || exit 1
# Two at a time; only the findings are shown.
findings=$(echo "$files" | xargs -P2 -n4 clang-tidy -p "$build" --quiet 2>/dev/null | grep -E -A3 '(warning|error):')
if [ -n "$findings" ]; then
  echo "$findings"
  status=1
fi
exit $status
