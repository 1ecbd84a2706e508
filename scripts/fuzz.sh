#!/usr/bin/env bash
# The long fuzzing run: builds the fuzz preset's fuzzers in a tree of its
# own (build/fuzz-long) and runs each for SECONDS (default 600) after its
# seeds and the corpus that tree keeps from earlier runs; the test command
# only replays the seeds and explores for a few seconds. A fuzzer that
# finds a fault fails, and its output names the input that shows it. Then
# every input of the ZIP fuzzer's corpus goes to zipadd as an upload: what
# it accepts, the readers must agree on before and after.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
scripts/install-deps.sh cmake make clang libclang-rt-14-dev
tree=build/fuzz-long
cmake --preset fuzz -B "$tree" -DPELNOK_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build "$tree" -j2 --target config_fuzzer command_line_split_fuzzer zip_fuzzer zipadd
ctest --test-dir "$tree" -j2 --output-on-failure --timeout $((seconds + 600))
scripts/install-deps.sh unzip p7zip-full libarchive-tools python3
python3 tests/corpus/zip_shapes.py "$tree/zipadd" --agree tests/fuzz/seeds/zip "$tree/tests/fuzz/corpus/zip"
