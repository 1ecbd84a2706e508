#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the Linux build, the
# same with sanitizers, the fuzzers for a bounded time, the 64-bit Windows
# build under Wine, and the 32-bit one under a private i386 Wine in qemu
# (fetched from Debian's archive into the build tree), and the Debian package
# (lintian, install, upgrade, purge); and clang-format and clang-tidy over
# the project's own files (scripts/lint.sh), after the presets. Every preset
# runs even when an earlier one fails; each one's output goes to a log under
# build/logs/, and a table at the end says how each went. The exit status is
# not 0 when anything failed.
#   scripts/test.sh [--quick]
# With --quick, the loop for editing: the Linux preset's build and tests
# only, with what they need installed (a few minutes).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

# What the Linux preset's tests run beside the build's own needs: servers'
# clients, file systems, the archive readers the results are judged with.
linux_test_packages=(curl openssl procps iproute2 coreutils xfsprogs e2fsprogs zip p7zip-full libarchive-tools devscripts)

if [ "${1:-}" = --quick ]; then
  scripts/install-deps.sh && scripts/install-deps.sh "${linux_test_packages[@]}" &&
    cmake --preset linux >/dev/null && cmake --build --preset linux && ctest --preset linux
  exit
fi

logs=build/logs
mkdir -p "$logs"
rm -f "$logs"/*.result "$logs"/*.cpu
start=$SECONDS

# Prints a progress line with the time since the start.
progress() { printf '[%4ds] %s\n' $((SECONDS - start)) "$*"; }

progress "installing what is missing (log: $logs/install.log)"
if ! {
  scripts/install-deps.sh &&
    scripts/install-deps.sh clang clang-format clang-tidy libclang-rt-14-dev libbenchmark-dev &&
    scripts/install-deps.sh "${linux_test_packages[@]}" time lintian dpkg-dev debhelper piuparts debootstrap systemd-container &&
    scripts/install-deps.sh g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils wine64 locales
} >"$logs/install.log" 2>&1; then
  progress "installing failed:"
  tail -20 "$logs/install.log"
  exit 1
fi
installed=$(sed -n 's/^Installing: //p' "$logs/install.log" | wc -w)
progress "installed $installed packages"

rows=()
skips=()
total_passed=0
total_failed=0

# Counts from ctest's JUnit report (JUNIT) and GoogleTest's own reports
# (in RESULTS): "passed failed skipped" on the first line, then one line for
# each skipped case: its name and why it skipped. Cases are counted alike in
# every preset: a ctest test that ran a GoogleTest program counts the cases
# of the report it wrote, named for the test; any other counts once. A
# GoogleTest skip gives its reason after the line of "file:line"; a script
# that skips says "SKIPPED: reason".
#   counts JUNIT RESULTS
counts() {
  python3 - "$@" <<'PY'
import os
import sys
import xml.etree.ElementTree as ET

def cases(path):
    try:
        return list(ET.parse(path).getroot().iter("testcase"))
    except (OSError, ET.ParseError):
        return None

def skip_reason(skipped):
    """The reason of a GoogleTest skip: its message after the "file:line" line."""
    message = skipped.get("message", "") if skipped is not None else ""
    return message.partition("\n")[2].strip() or "no reason given"

tests = cases(sys.argv[1])
if tests is None:
    print(0, 1, 0)
    sys.exit()
passed = failed = skipped = 0
reasons = []
for test in tests:
    name = test.get("name")
    own = cases(os.path.join(sys.argv[2], name + ".xml"))
    if own is not None:
        for case in own:
            if case.find("failure") is not None:
                failed += 1
            elif case.get("result") == "skipped" or case.get("status") == "notrun":
                skipped += 1
                # A case of a whole program's run is named with the program's test.
                label = name if len(own) == 1 else "%s: %s.%s" % (name, case.get("classname"), case.get("name"))
                reasons.append("  skipped %s: %s" % (label, skip_reason(case.find("skipped"))))
            else:
                passed += 1
        if test.find("failure") is not None and all(case.find("failure") is None for case in own):
            failed += 1  # the program failed after its cases passed
    elif test.find("failure") is not None:
        failed += 1
    elif test.find("skipped") is not None:
        skipped += 1
        out = test.findtext("system-out") or ""
        said = [line[len("SKIPPED: "):] for line in out.splitlines() if line.startswith("SKIPPED: ")]
        reasons.append("  skipped %s: %s" % (name, said[0] if said else "no reason given"))
    else:
        passed += 1
print(passed, failed, skipped)
for line in reasons:
    print(line)
PY
}

# Runs a command and adds the processor time it and what it waited for
# took (user and system seconds) to FILE, a line a command: the test
# command's work, apart from how the two cores share it.
#   timed FILE COMMAND...
timed() {
  local file=$1
  shift
  /usr/bin/time -q -a -o "$file" -f '%U %S' "$@"
}

# The seconds of processor time that FILE adds up to.
cpu_seconds() { awk '{ sum += $1 + $2 } END { printf "%d", sum + 0.5 }' "$1" 2>/dev/null || echo 0; }

# Starts a command beside the presets, at the lowest priority, on what they
# leave idle: the waits of their downloads and tests. In a session of its own,
# so that it can be ended whole should this script end early. Where the
# kernel groups a session's processes for the scheduler (autogroup), nice
# alone would weigh only within the group, and the command would take a
# core from the builds: the group itself gets the lowest weight too. The
# command's output goes to LOG, its status and time to RESULT (which may be
# /dev/null), its processor time to RESULT.cpu.
#   beside LOG RESULT COMMAND...
beside_pids=()
beside() {
  setsid nice -n 19 bash -c 'echo 19 2>/dev/null >/proc/self/autogroup
    log=$1 result=$2
    shift 2
    began=$SECONDS
    /usr/bin/time -q -o "$result.cpu" -f "%U %S" "$@" >"$log" 2>&1
    echo "$? $((SECONDS - began))" >"$result"' beside "$@" &
  beside_pids+=($!)
}
end_beside() {
  local pid
  for pid in "${beside_pids[@]}"; do kill -- "-$pid" 2>/dev/null; done
}
trap end_beside EXIT

# The 32-bit Wine (over a gigabyte unpacked) is fetched ahead while the first
# presets build; the 32-bit tests, which fetch it too, wait for this fetch
# to end and then find it done.
progress "fetching the 32-bit Wine for the tests, beside the presets (log: $logs/wine32-fetch.log)"
beside "$logs/wine32-fetch.log" "$logs/wine32-fetch.result" \
  bash tests/windows/wine32-setup.sh build/cache/wine32 tests/windows/wine32-fault-shim.c

for preset in linux linux-asan fuzz package windows-x64 windows-x86; do
  log=$logs/$preset.log
  junit=$PWD/$logs/$preset.xml
  results=build/$preset/test-results
  cpu=$logs/$preset.cpu
  rm -rf "$junit" "$results"
  began=$SECONDS
  : >"$log"
  result=""
  progress "$preset: configuring"
  if ! timed "$cpu" cmake --preset "$preset" >>"$log" 2>&1; then
    result="configuring failed"
  else
    progress "$preset: building"
    if ! timed "$cpu" cmake --build --preset "$preset" >>"$log" 2>&1; then
      result="building failed"
    else
      progress "$preset: testing"
      # Whole outputs in the report (a long one cut in its middle), for the
      # scripts' skip reasons that the counts read.
      timed "$cpu" ctest --preset "$preset" --output-junit "$junit" --test-output-size-passed 1048576 \
        --test-output-size-failed 1048576 --test-output-truncation middle >>"$log" 2>&1
    fi
  fi
  if [ -n "$result" ]; then
    passed=0 failed=1 skipped=0
  else
    report=$(counts "$junit" "$results")
    read -r passed failed skipped <<<"$report"
    reasons=$(tail -n +2 <<<"$report")
    [ -z "$reasons" ] || skips+=("$preset:" "$reasons")
  fi
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  where=""
  [ "$failed" -eq 0 ] || where=$log
  progress "$preset: ${result:-$passed passed, $failed failed, $skipped skipped}"
  [ -z "${reasons:-}" ] || echo "$reasons"
  reasons=""
  rows+=("$(printf '%-12s %7s %7s %7s %7ss %7ss  %s' "$preset" "$passed" "$failed" "$skipped" $((SECONDS - began)) \
    "$(cpu_seconds "$cpu")" "${result:+$result }$where")")
done

# The project's own files against .clang-format and .clang-tidy, in builds
# of the lint's own (under build/lint/, configured for their compile
# commands only). After the presets, alone: beside them, on a core they
# left idle at times, the same lint took markedly more processor time, to
# save a few minutes.
lint_log=$logs/lint.log
progress "lint: clang-format and clang-tidy (log: $lint_log)"
began=$SECONDS
timed "$logs/lint.cpu" bash scripts/lint.sh >"$lint_log" 2>&1
lint_status=$?
lint_time=$((SECONDS - began))
if [ "$lint_status" -eq 0 ]; then
  passed=1 failed=0 where=""
else
  passed=0 failed=1 where=$lint_log
  tail -20 "$lint_log"
fi
total_passed=$((total_passed + passed))
total_failed=$((total_failed + failed))
progress "lint: $passed passed, $failed failed"
rows+=("$(printf '%-12s %7s %7s %7s %7ss %7ss  %s' lint "$passed" "$failed" 0 "$lint_time" \
  "$(cpu_seconds "$logs/lint.cpu")" "$where")")

echo
printf '%-12s %7s %7s %7s %8s %8s  %s\n' preset passed failed skipped time cpu "log of a failure"
for row in "${rows[@]}"; do echo "$row"; done
if [ ${#skips[@]} -gt 0 ]; then
  echo "skipped, and why:"
  printf '%s\n' "${skips[@]}"
fi
echo "the run took $((SECONDS - start)) s"
echo "processor time: $(cat "$logs"/*.cpu | cpu_seconds /dev/stdin) s, the 32-bit Wine's fetch" \
  "($(cpu_seconds "$logs/wine32-fetch.result.cpu") s) among it"
echo "$total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
