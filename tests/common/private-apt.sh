# Sourced by the scripts that fetch Debian packages for the tests only.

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
