#!/usr/bin/env bash
# Copies the clone SOURCE_DIR as a fresh clone of it holds it into the
# directory DEST (made where missing): the files git tracks there, and the
# new ones it does not ignore, without the build tree or git's own files.
#   copy_clone.sh SOURCE_DIR DEST
set -euo pipefail
source=$1 dest=$2
mkdir -p "$dest"
git -C "$source" ls-files -z --cached --others --exclude-standard |
  (cd "$source" && tar -cf - --null -T -) | tar -C "$dest" -xf -
