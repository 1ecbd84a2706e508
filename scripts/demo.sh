#!/usr/bin/env bash
# Installs what is missing, builds, and shows the tool at work: the banner,
# then one launch of a stand-in archiver that writes down how it was started.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset linux
cmake --build --preset linux -j"$(nproc)" --target pelnok recorder

demo=$(mktemp -d /tmp/pelnok-demo-XXXXXX)
cp build/linux/pelnok build/linux/tests/recorder "$demo/"
printf '[ThereIsNoCowLevel]\nRARInfo=recorder\n' >"$demo/pelnok.ini"
mkdir "$demo/records"
touch "$demo/records/release"   # let the stand-in end as soon as it has written

echo "== $demo/pelnok /?"
"$demo/pelnok" '/?'
echo "== $demo/pelnok /srv/ftp/upload/Set.zip /srv/ftp/comment.txt  (exit status follows)"
PELNOK_TEST_RECORD="$demo/records" "$demo/pelnok" /srv/ftp/upload/Set.zip /srv/ftp/comment.txt
echo "exit status $?"
for _ in $(seq 100); do
  ls "$demo"/records/record.* >/dev/null 2>&1 && break
  sleep 0.05
done
echo "== what the archiver was started with (argument words in hex, then its situation):"
cat "$demo"/records/record.*
rm -rf "$demo"
