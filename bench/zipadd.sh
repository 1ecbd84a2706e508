#!/usr/bin/env bash
# zipadd against the archivers a site would pick instead (Info-ZIP zip, 7z)
# and against a plain copy of the archive followed by fsync, the floor for any
# update that replaces the file and survives a power cut. Figures to report,
# never to pass or fail. Medians of hyperfine runs, a fresh copy of the
# archive before every run; each addition adds a 1 KiB file.
#   bench/zipadd.sh ZIPADD WORK_DIR
set -euo pipefail
source "$(dirname "$0")/common.sh"
zipadd=$1
work=$2
cd "$work"
results=$work/results.txt
: >"$results"

say() { echo "-- $*" >&2; }

# One line of the final table: goal, what, zipadd's figure, the peer's, the ratio, the target.
row() {
  python3 -c 'import sys; g, w, a, b, t = sys.argv[1:]; print(f"| {g} | {w} | {a} | {b} | {float(a) / float(b):.2f} | {t} |")' \
    "$@" >>"$results"
}

# hyperfine over one archive: zipadd, then the peers given as NAME=COMMAND
# (COMMAND works on t.zip); each run starts from a fresh copy made by $copy.
compare() {
  local json=$1 source=$2 runs=$3
  shift 3
  local args=(-N -w 1 -r "$runs" --export-json "$json" --style none)
  args+=(--prepare "$copy $source t.zip" -n zipadd "$zipadd a t.zip c1k.txt")
  for peer in "$@"; do
    args+=(--prepare "$copy $source t.zip" -n "${peer%%=*}" "${peer#*=}")
  done
  hyperfine "${args[@]}" >&2
}

say "making the archives (1 MiB, 1 GiB, 100,000 small entries)"
head -c 1024 /dev/urandom >c1k.txt
python3 - <<'PY'
import os, random, zipfile
with zipfile.ZipFile("small.zip", "w") as z:
    z.writestr("data.bin", os.urandom(1 << 20))
block = os.urandom(1 << 20)
with zipfile.ZipFile("big.zip", "w") as z, z.open("data.bin", "w", force_zip64=True) as out:
    for _ in range(1024):
        out.write(block)
random.seed(1)
words = ["w%d" % i for i in range(5000)]
with zipfile.ZipFile("many.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(100000):
        z.writestr("dir%03d/file%06d.txt" % (i % 1000, i), " ".join(random.choices(words, k=160)))
PY
copy=cp
zip_cmd="zip=zip -q t.zip c1k.txt"
sevenzip="7z=7z a -bd -bso0 -bsp0 t.zip c1k.txt"
floor="cp+fsync=sh -c 'cp $work/SOURCE u.zip && sync u.zip'"

say "1. 1 KiB into a 1 MiB archive"
compare g1.json small.zip 40 "$zip_cmd" "$sevenzip" "zip+fsync=sh -c 'zip -q t.zip c1k.txt && sync t.zip'" \
  "${floor/SOURCE/small.zip}"
row 1 "1 MiB: zipadd / zip" "$(median g1.json 0)" "$(median g1.json 1)" "<= 1.0"
row 1 "1 MiB: zipadd / 7z" "$(median g1.json 0)" "$(median g1.json 2)" "(reference)"
row 1 "1 MiB: zipadd / zip followed by fsync (equally durable)" "$(median g1.json 0)" "$(median g1.json 3)" "(reference)"
row 1 "1 MiB: zipadd / (cp + fsync)" "$(median g1.json 0)" "$(median g1.json 4)" "(reference)"

say "2. 1 KiB into 100,000 small entries"
compare g2.json many.zip 10 "$zip_cmd" "$sevenzip" "zip+fsync=sh -c 'zip -q t.zip c1k.txt && sync t.zip'" \
  "${floor/SOURCE/many.zip}"
row 2 "100,000 entries: zipadd / zip" "$(median g2.json 0)" "$(median g2.json 1)" "<= 0.5"
row 2 "100,000 entries: zipadd / 7z" "$(median g2.json 0)" "$(median g2.json 2)" "(reference)"
row 2 "100,000 entries: zipadd / zip followed by fsync (equally durable)" "$(median g2.json 0)" "$(median g2.json 3)" "<= 0.3"
row 2 "100,000 entries: zipadd / (cp + fsync)" "$(median g2.json 0)" "$(median g2.json 4)" "(reference)"

say "4. 1 KiB into a 1 GiB archive on this file system, against a copy and fsync"
compare g4.json big.zip 5 "$zip_cmd" "${floor/SOURCE/big.zip}"
row 4 "1 GiB: zipadd / (cp + fsync)" "$(median g4.json 0)" "$(median g4.json 2)" "<= 1.2"

say "5. peak memory at 100,000 entries (KiB)"
cp many.zip t.zip
zipadd_kib=$(/usr/bin/time -f %M "$zipadd" a t.zip c1k.txt 2>&1 >/dev/null | tail -1)
cp many.zip t.zip
zip_kib=$(/usr/bin/time -f %M zip -q t.zip c1k.txt 2>&1 >/dev/null | tail -1)
row 5 "peak memory, 100,000 entries (KiB): zipadd / zip" "$zipadd_kib" "$zip_kib" "<= 2.0"

say "6. twenty additions to one archive at once, against one after another"
for i in $(seq 20); do echo "file $i" >"f$i.txt"; done
hyperfine -N -w 1 -r 10 --export-json g6.json --style none \
  --prepare "cp small.zip t.zip" -n "at once" \
  "sh -c 'for i in \$(seq 20); do $zipadd a t.zip f\$i.txt & done; wait'" \
  --prepare "cp small.zip t.zip" -n "one after another" \
  "sh -c 'for i in \$(seq 20); do $zipadd a t.zip f\$i.txt; done'" >&2
cp small.zip t.zip
for i in $(seq 20); do "$zipadd" a t.zip "f$i.txt" & done
wait
arrived=$(unzip -Z1 t.zip | grep -c '^f[0-9]*\.txt$')
row 6 "20 at once / one after another ($arrived of 20 arrived)" "$(median g6.json 0)" "$(median g6.json 1)" "<= 1.0"

say "7. hostile shapes against an ordinary archive of the same size"
python3 - <<'PY'
import struct, zipfile
lookalike = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, 1, 1, 46, 0, 0) * 40
for name, comment in (("hostile.zip", lookalike), ("ordinary.zip", b"c" * len(lookalike))):
    with zipfile.ZipFile(name, "w") as z:
        for i in range(65535):
            info = zipfile.ZipInfo("f%05d.txt" % i)
            info.comment = comment
            z.writestr(info, b"x")
PY
hyperfine -N -w 1 -r 10 --export-json g7.json --style none \
  --prepare "cp ordinary.zip t.zip" -n "ordinary" "$zipadd a t.zip c1k.txt" \
  --prepare "cp hostile.zip t.zip" -n "end-record look-alikes" "$zipadd a t.zip c1k.txt" >&2
row 7 "65,535 entries, each comment full of end-record look-alikes / plain comments" "$(median g7.json 1)" \
  "$(median g7.json 0)" "<= 3.0"

say "3. on XFS with shared blocks: 1 KiB into 1 GiB against into 1 MiB"
copy="cp --reflink=always"
if on_xfs "$work" "small.zip big.zip c1k.txt" hyperfine -N -w 1 -r 20 --export-json ../g3.json --style none \
  --prepare "$copy small.zip t.zip" -n "1 MiB" "$zipadd a t.zip c1k.txt" \
  --prepare "$copy big.zip t.zip" -n "1 GiB" "$zipadd a t.zip c1k.txt" >&2; then
  row 3 "XFS: 1 GiB / 1 MiB" "$(median g3.json 1)" "$(median g3.json 0)" "<= 3.0"
else
  echo "| 3 | XFS: ${xfs_unavailable:-the benchmark failed} | | | | |" >>"$results"
fi

echo
echo "| goal | what | zipadd (ms, KiB) | peer | ratio | target |"
echo "|---|---|---|---|---|---|"
cat "$results"
