#!/usr/bin/env bash
# zipadd on RAR archives against the RAR archiver's own update followed by
# fsync of the archive (equally durable): the RAR archiver does the format in
# both, so this is the cost of zipadd's safe cycle around it. Figures to
# report, never to pass or fail. Medians of hyperfine runs, a fresh copy of
# the archive (flushed) before every run; each addition adds a 1 KiB file.
#   bench/zipadd_rar.sh ZIPADD RAR WORK_DIR
set -euo pipefail
source "$(dirname "$0")/common.sh"
zipadd=$1
rar=$2
work=$3
cd "$work"
results=$work/results.txt
: >"$results"
export ZIPADD_RAR=$rar
# Run as root, zipadd runs the archiver as a user of its own: the site's
# _zipadd where there is one, else an ID that needs no account.
if [ "$(id -u)" -eq 0 ] && ! getent passwd _zipadd >/dev/null; then
  export ZIPADD_RAR_USER=${ZIPADD_RAR_USER:-1003}
fi

say() { echo "-- $*" >&2; }

# One line of the final table: what, zipadd's figure, the peer's, the ratio.
row() {
  python3 -c 'import sys; w, a, b = sys.argv[1:]; print(f"| {w} | {a} ms | {b} ms | {float(a) / float(b):.2f} |")' \
    "$@" >>"$results"
}

# hyperfine over one archive: zipadd, then the RAR archiver followed by
# fsync; each run starts from a fresh, flushed copy made with `copy`.
compare() {
  local json=$1 source=$2 runs=$3 copy=$4
  hyperfine -N -w 1 -r "$runs" --export-json "$json" --style none \
    --prepare "sh -c '$copy $source t.rar && sync t.rar'" -n zipadd "$zipadd a t.rar c1k.txt" \
    --prepare "sh -c '$copy $source t.rar && sync t.rar'" -n "rar + fsync" \
    "sh -c '$rar a -ep -idq t.rar c1k.txt </dev/null && sync t.rar'" >&2
}

say "making the archives (1 MiB, 64 MiB, 1 GiB)"
head -c 1024 /dev/urandom >c1k.txt
head -c $((1 << 20)) /dev/urandom >small.bin
"$rar" a -idq -m0 small.rar small.bin </dev/null >/dev/null
head -c $((64 << 20)) /dev/urandom >middle.bin
"$rar" a -idq -m0 middle.rar middle.bin </dev/null >/dev/null
head -c $((1 << 30)) /dev/urandom >big.bin
"$rar" a -idq -m0 big.rar big.bin </dev/null >/dev/null
rm small.bin middle.bin big.bin

say "1 KiB into a 1 MiB RAR archive"
compare r1.json small.rar 20 cp
row "1 MiB RAR archive" "$(median r1.json 0)" "$(median r1.json 1)"

say "1 KiB into a 64 MiB RAR archive"
compare r4.json middle.rar 10 cp
row "64 MiB RAR archive" "$(median r4.json 0)" "$(median r4.json 1)"

say "1 KiB into a 1 GiB RAR archive"
compare r2.json big.rar 5 cp
row "1 GiB RAR archive" "$(median r2.json 0)" "$(median r2.json 1)"

say "1 KiB into a 1 GiB RAR archive on XFS with shared blocks"
if on_xfs "$work" "big.rar c1k.txt" compare ../r3.json big.rar 5 "cp --reflink=always"; then
  row "XFS with shared blocks: 1 GiB RAR archive" "$(median r3.json 0)" "$(median r3.json 1)"
else
  echo "| XFS: ${xfs_unavailable:-the benchmark failed} | | | |" >>"$results"
fi

echo
echo "| what | zipadd | RAR archiver + fsync | ratio |"
echo "|---|---|---|---|"
cat "$results"
