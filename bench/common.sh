# Sourced by the zipadd benchmarks.

# The median of command `index` (from 0) in a hyperfine JSON file, in ms.
median() {
  python3 -c 'import json, sys; print("%.1f" % (json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["median"] * 1000))' "$1" "$2"
}

# Runs COMMAND in WORK/xfs, a loop-mounted XFS image with shared blocks
# (reflink) that holds copies of FILES, and unmounts it again. Returns 1,
# with why in xfs_unavailable, where no such image can be made.
#   on_xfs WORK "FILES" COMMAND...
on_xfs() {
  local work=$1 files=$2 status=0
  shift 2
  if [ "$(id -u)" -ne 0 ] || ! command -v mkfs.xfs >/dev/null; then
    xfs_unavailable="needs root and mkfs.xfs"
    return 1
  fi
  truncate -s 4G "$work/xfs.img"
  mkdir -p "$work/xfs"
  if ! mkfs.xfs -q -m reflink=1 "$work/xfs.img" || ! mount -o loop "$work/xfs.img" "$work/xfs"; then
    xfs_unavailable="no loop-mounted XFS image could be made here"
    return 1
  fi
  trap 'umount "$work/xfs" 2>/dev/null || true' EXIT
  # shellcheck disable=SC2086 # FILES is a list of plain names
  (cd "$work" && cp $files xfs/) && (cd "$work/xfs" && "$@") || status=$?
  # zipadd's last closes are a process's of their own, which ends a moment
  # after zipadd: until then the file system is busy.
  for _ in $(seq 100); do umount "$work/xfs" 2>/dev/null && break; sleep 0.1; done
  ! mountpoint -q "$work/xfs" || umount "$work/xfs"
  trap - EXIT
  rm -f "$work/xfs.img"
  return $status
}
