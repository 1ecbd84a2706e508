#!/usr/bin/env bash
# pelnok under a real FTP server: pure-ftpd on a free port of 127.0.0.1, a
# throw-away virtual user, and pure-uploadscript running the site's upload
# hook (examples/upload-hook.sh) as user nobody after every upload.
# Uploads go in with curl; archives are checked with unzip, and with the RAR
# archiver (fetched into RAR_DIR by tests/rar/fetch-rar.sh). The server is
# Debian's pure-ftpd, fetched with apt-get and unpacked into SERVER_DIR, never
# installed: no service is left on the machine.
#   upload_test.sh PELNOK ZIPADD RECORDER HOOK SERVER_DIR RAR_DIR
# pure-ftpd hands uploads to pure-uploadscript through one machine-wide pipe
# in /run: the test runs in a mount namespace of its own with a private /run,
# so that it never collides with another server or test on the machine.
# Exit status 77 (skipped) only when that namespace or the server cannot be
# had or made here, saying why; without the RAR archiver, everything else
# runs, then it says so and exits with 77.
set -euo pipefail

fail() { echo "FAILED: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*" >&2; exit 77; }

if [ -z "${PELNOK_FTP_PRIVATE_RUN:-}" ]; then
  unshare -m --propagation private true 2>/dev/null ||
    skip "no private mount namespace here (unshare -m failed), and another test's upload pipe in /run could take this one's uploads"
  PELNOK_FTP_PRIVATE_RUN=1 exec unshare -m --propagation private \
    bash -c 'mount -t tmpfs pelnok-run /run || exit 77; exec bash "$0" "$@"' "$0" "$@"
fi
pelnok=$1 zipadd=$2 recorder=$3 hook=$4 server=$5 rar_dir=$6

# The server's programs and the one library a fresh system may lack, unpacked once.
if [ ! -x "$server/usr/sbin/pure-ftpd" ]; then
  rm -rf "$server.part" && mkdir -p "$server.part/debs"
  (cd "$server.part/debs" && apt-get download pure-ftpd libsodium23) >"$server.part/fetch.log" 2>&1 ||
    skip "pure-ftpd could not be fetched from Debian's archive: $(tail -3 "$server.part/fetch.log")"
  for deb in "$server.part"/debs/*.deb; do dpkg-deb -x "$deb" "$server.part" || fail "cannot unpack $deb"; done
  rm -rf "$server" && mv "$server.part" "$server"
fi
export PATH="$server/usr/sbin:$server/usr/bin:$PATH"
export LD_LIBRARY_PATH="$server/usr/lib/x86_64-linux-gnu"
for program in pure-ftpd pure-uploadscript pure-pw curl unzip openssl; do
  command -v "$program" >/dev/null || fail "$program is missing"
done

root=$(mktemp -d /tmp/pelnok-ftp-XXXXXX)
chmod 755 "$root"
cleanup() {
  # The server's session processes share its session: end them all.
  if [ -s "$root/ftpd.pid" ]; then pkill -KILL -s "$(cat "$root/ftpd.pid")" 2>/dev/null || true; fi
  if [ -s "$root/uploadscript.pid" ]; then kill "$(cat "$root/uploadscript.pid")" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT

# The site: pelnok, zipadd, the stand-in recorder and the hook in tools/, the
# comment file in site/, uploads in ftp/ (owned by the virtual user's uid).
mkdir -p "$root/tools" "$root/site" "$root/ftp" "$root/src" "$root/records"
cp "$pelnok" "$zipadd" "$recorder" "$hook" "$root/tools/"
# The RAR archiver where the hook's user (nobody) can run it.
rar="" no_rar=""
if [ -e "$rar_dir/unavailable" ]; then
  no_rar=$(cat "$rar_dir/unavailable")
elif [ -x "$rar_dir/root/usr/bin/rar" ]; then
  cp "$rar_dir/root/usr/bin/rar" "$root/tools/rar" && rar=$root/tools/rar
else
  no_rar="it was not fetched into $rar_dir"
fi
printf 'Uploaded to our site.\n' >"$root/site/comment.txt"
chown 65534:65534 "$root/ftp"
chmod 777 "$root/records"
configure() { printf '[ThereIsNoCowLevel]\nRARInfo=%s\n' "$1" >"$root/tools/pelnok.ini"; }

port=
for candidate in $(shuf -i 20000-60000 -n 50); do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port=$candidate; break; fi
done
[ -n "$port" ] || skip "no free port found on 127.0.0.1"

# The virtual user, written as pure-pw writes it but with a SHA-512 crypt(3)
# hash instead of pure-pw's argon2id, which costs about 2 seconds of CPU at
# every login and many more while the other tests load the machine.
printf 'uploader:%s:65534:65534::%s/./::::::::::::\n' "$(openssl passwd -6 -salt pelnoktest secret)" "$root/ftp" \
  >"$root/pureftpd.passwd"
pure-pw mkdb "$root/pureftpd.pdb" -f "$root/pureftpd.passwd" >/dev/null
pure-ftpd -S "127.0.0.1,$port" -l "puredb:$root/pureftpd.pdb" -o -E -H -B -g "$root/ftpd.pid" \
  >"$root/ftpd.log" 2>&1 || skip "pure-ftpd could not be started on 127.0.0.1:$port: $(cat "$root/ftpd.log")"
PELNOK="$root/tools/pelnok" PELNOK_COMMENT="$root/site/comment.txt" PELNOK_TEST_RECORD="$root/records" \
  ZIPADD_RAR="$rar" pure-uploadscript -r "$root/tools/upload-hook.sh" -u 65534 -g 65534 -B -p "$root/uploadscript.pid" \
  || skip "pure-uploadscript could not be started"

ftp="ftp://127.0.0.1:$port/"
login=(--user uploader:secret --max-time 240 -sS)
for _ in $(seq 150); do
  curl "${login[@]}" --max-time 5 -l "$ftp" >/dev/null 2>&1 && break
  sleep 0.2
done
curl "${login[@]}" -l "$ftp" >/dev/null || skip "pure-ftpd does not answer on 127.0.0.1:$port"

# Waits up to SECONDS for COMMAND to succeed.
wait_for() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 10))); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
has_comment() { unzip -Z1 "$1" 2>/dev/null | grep -qx comment.txt; }
records() { find "$root/records" -name 'record.*' | wc -l; }
all_started() { [ "$(records)" -ge 5 ]; }

echo "== hooks return while the archivers still run"
configure "$root/tools/recorder"
for i in 1 2 3 4 5; do printf 'x' >"$root/src/queued$i.zip"; done
curl "${login[@]}" -T "$root/src/queued{1,2,3,4,5}.zip" "$ftp"
# Each stand-in waits for its release: had the hooks waited for them, only
# the first would have started.
wait_for 60 all_started || fail "only $(records) of 5 archivers started"
touch "$root/records/release"

echo "== an archive gets the comment file, another upload is left alone"
configure zipadd
printf 'The release.\n' >"$root/src/release.nfo"
"$zipadd" a "$root/src/Set.zip" "$root/src/release.nfo"
printf 'just a text\n' >"$root/src/notes.txt"
curl "${login[@]}" -T "{$root/src/Set.zip,$root/src/notes.txt}" "$ftp"
wait_for 60 has_comment "$root/ftp/Set.zip" || fail "Set.zip did not get the comment file"
[ "$(unzip -p "$root/ftp/Set.zip" comment.txt)" = "Uploaded to our site." ] || fail "wrong comment in Set.zip"
unzip -tqq "$root/ftp/Set.zip" >/dev/null || fail "Set.zip is damaged"
cmp -s "$root/src/notes.txt" "$root/ftp/notes.txt" || fail "notes.txt was changed"

echo "== 20 archives uploaded at once, in four sessions, all get the comment file"
pids=()
for i in $(seq 20); do cp "$root/src/Set.zip" "$root/src/Parallel$i.zip"; done
for session in 0 1 2 3; do
  first=$((session * 5 + 1))
  curl "${login[@]}" -T "$root/src/Parallel{$first,$((first + 1)),$((first + 2)),$((first + 3)),$((first + 4))}.zip" \
    "$ftp" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || fail "an upload failed"; done
for i in $(seq 20); do
  wait_for 120 has_comment "$root/ftp/Parallel$i.zip" || fail "Parallel$i.zip did not get the comment file"
done

if [ -n "$rar" ]; then
  echo "== a RAR archive gets the comment file as a ZIP archive does"
  rar_has_comment() { "$rar" -cfg- lb "$1" 2>/dev/null </dev/null | grep -qx comment.txt; }
  (cd "$root/src" && "$rar" -cfg- a -idq Release.rar release.nfo </dev/null >/dev/null) || fail "cannot make Release.rar"
  curl "${login[@]}" -T "$root/src/Release.rar" "$ftp"
  wait_for 60 rar_has_comment "$root/ftp/Release.rar" || fail "Release.rar did not get the comment file"
  [ "$("$rar" -cfg- p -inul "$root/ftp/Release.rar" comment.txt </dev/null)" = "Uploaded to our site." ] ||
    fail "wrong comment in Release.rar"
  "$rar" -cfg- t -idq "$root/ftp/Release.rar" </dev/null >/dev/null || fail "Release.rar is damaged"
fi

# Nothing but the uploads is left in the upload directory, once no zipadd of
# the site runs: the comment file shows in an archive as zipadd renames the
# new one into place, before it removes its working directory.
site_zipadd=$(realpath "$root/tools/zipadd")
site_zipadd_ended() {
  local exe
  for exe in /proc/[0-9]*/exe; do
    [ "$(readlink "$exe" 2>/dev/null)" != "$site_zipadd" ] || return 1
  done
}
wait_for 60 site_zipadd_ended || fail "a zipadd of the site still runs after a minute"
leftovers=$(find "$root/ftp" -mindepth 1 ! -name '*.zip' ! -name '*.rar' ! -name notes.txt)
[ -z "$leftovers" ] || fail "left in the upload directory: $leftovers"
[ -z "$no_rar" ] || skip "no RAR archiver here: $no_rar (everything else passed)"
echo "PASSED"
