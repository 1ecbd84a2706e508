#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tool's job for real: pelnok
# starts zipadd in the background to add a comment file to an uploaded ZIP
# archive, and unzip shows the archive before and after.
# The installation and the build print one line each, with the time since
# the start; their output goes to build/logs/, and only a failure shows it.
set -euo pipefail
cd "$(dirname "$0")/.."

logs=build/logs
mkdir -p "$logs"
start=$SECONDS

# Runs a step quietly: `step TEXT LOG COMMAND...`; on failure, the log's tail.
step() {
  local text=$1 log=$logs/$2
  shift 2
  printf '[%4ds] %s (log: %s)\n' $((SECONDS - start)) "$text" "$log"
  if ! "$@" >"$log" 2>&1; then
    printf '[%4ds] %s failed:\n' $((SECONDS - start)) "$text"
    tail -20 "$log"
    exit 1
  fi
}

step "installing what is missing" demo-install.log scripts/install-deps.sh
step "configuring pelnok and zipadd (build/linux)" demo-configure.log cmake --preset linux
step "building them" demo-build.log cmake --build --preset linux --target pelnok zipadd
printf '[%4ds] ready\n' $((SECONDS - start))

demo=$(mktemp -d /tmp/pelnok-demo-XXXXXX)
mkdir "$demo/tools" "$demo/upload" "$demo/site"
cp build/linux/pelnok build/linux/zipadd examples/linux/pelnok.ini "$demo/tools/"
printf 'The release itself.\n' >"$demo/site/release.nfo"
printf 'Uploaded to our site.\n' >"$demo/site/comment.txt"
build/linux/zipadd -ibck a "$demo/upload/sample.zip" "$demo/site/release.nfo"

echo "== $demo/tools/pelnok.ini"
cat "$demo/tools/pelnok.ini"
echo "== the uploaded archive"
unzip -l "$demo/upload/sample.zip"
echo "== pelnok $demo/upload/sample.zip $demo/site/comment.txt"
status=0
"$demo/tools/pelnok" "$demo/upload/sample.zip" "$demo/site/comment.txt" || status=$?
echo "exit status $status; the archiver works on in the background"
for _ in $(seq 100); do
  unzip -Z1 "$demo/upload/sample.zip" 2>/dev/null | grep -qx comment.txt && break
  sleep 0.05
done
echo "== the archive afterwards"
unzip -l "$demo/upload/sample.zip"
rm -rf "$demo"
