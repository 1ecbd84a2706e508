# Sourced by the scripts that fetch Debian packages for the tests only.

# Begins a fetch into DIR: one fetch at a time holds DIR (a second waits
# for the first to end, on the lock file DIR.lock); a finished DIR (it holds
# `ready`) then ends the script at once, as the fetch is done; otherwise an
# earlier reason for giving up is forgotten. From then on `unavailable
# REASON` writes the reason to DIR/unavailable, says on stderr that WHAT is
# unavailable, and ends the script with status 0, for the tests to skip
# with that reason.
#   fetch_begin DIR WHAT
fetch_begin() {
  fetch_dir=$1 fetch_what=$2
  mkdir -p "$fetch_dir"
  # Held until the script ends, by the descriptor.
  exec 9>"$fetch_dir.lock"
  flock 9
  [ -e "$fetch_dir/ready" ] && exit 0
  rm -f "$fetch_dir/unavailable"
}
unavailable() {
  echo "$*" >"$fetch_dir/unavailable"
  echo "$fetch_what unavailable: $*" >&2
  exit 0
}

# The keyring that signs Debian's archive.
debian_keyring=/usr/share/keyrings/debian-archive-keyring.gpg

# A private APT configuration in DIR: the sources list from standard input,
# lists and a cache of its own and an empty package database, so that
# nothing of the machine's APT state is read or changed; APT_CONFIG then
# names it. Further arguments are more configuration lines.
#   private_apt DIR [LINE...] <SOURCES
private_apt() {
  local apt=$1
  shift
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
  : >"$apt/status"
  cat >"$apt/sources.list"
  {
    [ $# -eq 0 ] || printf '%s\n' "$@"
    cat <<CONF
Dir::Etc::sourcelist "$apt/sources.list";
Dir::Etc::sourceparts "$apt/nonexistent";
Dir::State::Lists "$apt/lists";
Dir::Cache "$apt/cache";
Dir::State::status "$apt/status";
Debug::NoLocking "true";
APT::Sandbox::User "root";
CONF
  } >"$apt/apt.conf"
  export APT_CONFIG=$apt/apt.conf
}
