#!/usr/bin/env bash
# A Debian 12 tree for the tests that boot or install into one, made with
# debootstrap once, into CACHE/guest, and kept: minbase with systemd, dbus,
# adduser, unzip and acl, from this machine's mirror. Exit status 3, with
# debootstrap's output in CACHE/guest.log, where it cannot be made.
#   debian_guest.sh CACHE
set -euo pipefail
guest=$1/guest
exec 9>"$guest.lock"
flock 9
[ -e "$guest/ready" ] && exit 0
rm -rf "$guest"
mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus,adduser,unzip,acl bookworm "$guest" \
  "${mirror:-http://deb.debian.org/debian}" >"$guest.log" 2>&1 || exit 3
touch "$guest/ready"
