#!/bin/bash
# Fetches, for a recipe test, the Debian packages that installing PACKAGE...
# on this machine would download, with the package lists they were chosen
# from, into DIR: DIR/apt/cache/archives/*.deb and DIR/apt/lists. The
# machine's own sources and installed packages decide what is fetched; its
# package lists, cache and database are neither read nor changed.
# Idempotent: a finished DIR is kept.
#   fetch-packages.sh DIR PACKAGE...
# Exit status 0 when the packages were fetched; otherwise DIR/unavailable
# says why in one line (and the status is 0 too, for the test to skip with
# that line).
set -uo pipefail
source "$(dirname "$0")/../common/private-apt.sh"
dir=$(realpath -m "$1")
shift
apt=$dir/apt
fetch_begin "$dir" "the packages $*"

command -v apt-get >/dev/null || unavailable "apt-get is missing"
rm -rf "$apt"
private_apt "$apt" </dev/null
# The machine's sources, and what it has installed now.
cat >>"$apt/apt.conf" <<CONF
Dir::Etc::sourcelist "/etc/apt/sources.list";
Dir::Etc::sourceparts "/etc/apt/sources.list.d";
CONF
cp /var/lib/dpkg/status "$apt/status" || unavailable "cannot read the machine's package database"
apt-get -qq update >"$dir/apt.log" 2>&1 || unavailable "Debian's archive cannot be reached (see $dir/apt.log)"
apt-get -qq -y --download-only install "$@" >>"$dir/apt.log" 2>&1 ||
  unavailable "$* cannot be downloaded (see $dir/apt.log)"
touch "$dir/ready"
