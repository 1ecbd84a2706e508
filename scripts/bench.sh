#!/usr/bin/env bash
# Benchmarks, to report and compare, never to pass or fail:
#  1. the configuration lookup over generated files (Google Benchmark);
#  2. a 64 MiB pelnok.ini read by the whole tool, against `wc -l` on it;
#  3. the help path against /bin/true;
#  4. the launch path against the shell one-liner a site would otherwise use;
#  5. the peak resident memory of a launch;
#  6. zipadd against Info-ZIP zip, 7z and a copy with fsync (bench/zipadd.sh);
#  7. zipadd on RAR archives against the RAR archiver's own update with fsync
#     (bench/zipadd_rar.sh; the archiver is fetched into the build tree).
set -euo pipefail
cd "$(dirname "$0")/.."

# The machine the figures come from: they hold for it, and the ratios are the claim.
echo "== $(date -u +%Y-%m-%d), $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo),"\
  "Linux $(uname -r), $(. /etc/os-release && echo "$PRETTY_NAME")"
echo "== installing what is missing"
scripts/install-deps.sh cmake g++ make pkg-config libbenchmark-dev zlib1g-dev hyperfine time python3 \
  zip unzip p7zip-full xfsprogs
echo "== configuring and building the bench preset (build/bench)"
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
bin=build/bench

work=$(mktemp -d /tmp/pelnok-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tool" "$work/big"
cp "$bin/pelnok" "$bin/bench/noop" "$work/tool/"
printf '[ThereIsNoCowLevel]\nRARInfo=%s\n' "$work/tool/noop" >"$work/tool/pelnok.ini"
cp "$bin/pelnok" "$work/big/"
python3 - "$work/big/pelnok.ini" <<'PY'
import sys
parts, size, i = [], 0, 0
while size < 64 * 1024 * 1024:
    s = "[Section%d]\r\nName=value %d\r\n; a comment\r\nPath = C:\\Program Files\\x.exe\r\n\r\n" % (i, i)
    parts.append(s); size += len(s); i += 1
parts.append("[ThereIsNoCowLevel]\r\nRARInfo=/nonexistent\r\n")
open(sys.argv[1], "w", newline="").write("".join(parts))
PY
reaper=$bin/bench/reaper   # reaps the detached archivers; this machine's init does not

# The ratio of the medians of the second command to the first, from hyperfine's JSON.
median_ratio() {
  python3 - "$1" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
first, second = results[0]["median"], results[1]["median"]
print(f"median ratio: {second / first:.2f} ({second * 1000:.2f} ms against {first * 1000:.2f} ms)")
PY
}

echo "== 1. configuration lookup"
"$bin/bench/config_bench"

echo "== 2. a 64 MiB pelnok.ini: the tool against wc -l"
hyperfine -N -w 5 -r 30 --export-json "$work/2.json" "wc -l $work/big/pelnok.ini" "$work/big/pelnok /?"
median_ratio "$work/2.json"

echo "== 3. the help path against /bin/true"
hyperfine -N -w 50 -r 1000 --export-json "$work/3.json" "/bin/true" "$work/tool/pelnok /?"
median_ratio "$work/3.json"

echo "== 4. the launch path against the shell one-liner (same no-op archiver)"
"$reaper" hyperfine -N -w 50 -r 1000 --export-json "$work/4.json" \
  "sh -c 'cd $work/tool && $work/tool/noop -ibck -o+ a \"\$1\" \$2 >/dev/null 2>&1 &' sh /srv/ftp/Set.zip /srv/site/comment.txt" \
  "$work/tool/pelnok /srv/ftp/Set.zip /srv/site/comment.txt"
median_ratio "$work/4.json"

echo "== 5. peak resident memory of a launch (KiB)"
"$reaper" /usr/bin/time -f "%M KiB" "$work/tool/pelnok" /srv/ftp/Set.zip /srv/site/comment.txt
echo "== 5b. peak resident memory with a 100 MB line in pelnok.ini, outside the section and inside it"
mkdir "$work/long"
cp "$bin/pelnok" "$work/long/"
for where in outside inside; do
  python3 - "$work/long/pelnok.ini" "$where" <<'PY'
import sys
line = "x" * (100 * 1000 * 1000)
with open(sys.argv[1], "w") as out:
    if sys.argv[2] == "outside":
        out.write("[Other]\n" + line + "\n[ThereIsNoCowLevel]\nRARInfo=/nonexistent\n")
    else:
        out.write("[ThereIsNoCowLevel]\nOther=" + line + "\nRARInfo=/nonexistent\n")
PY
  echo "$where: $(/usr/bin/time -f "%M KiB" "$work/long/pelnok" /? 2>&1 >/dev/null)"
done

echo "== 6. zipadd against the archivers a site would pick instead"
mkdir "$work/zipadd"
bench/zipadd.sh "$PWD/$bin/zipadd" "$work/zipadd"

echo "== 7. zipadd on RAR archives against the RAR archiver's own update"
bash tests/rar/fetch-rar.sh build/cache/rar
if [ -e build/cache/rar/unavailable ]; then
  echo "no RAR archiver here: $(cat build/cache/rar/unavailable)"
else
  mkdir "$work/rar"
  bench/zipadd_rar.sh "$PWD/$bin/zipadd" "$PWD/build/cache/rar/root/usr/bin/rar" "$work/rar"
fi
