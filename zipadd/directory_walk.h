// Opening the directory that holds the archive, one name at a time, so that
// nobody's symbolic link can lead zipadd (which may run as root) into a
// directory that person does not own. A link on the way is followed only when
// root owns it, or when its owner owns the directory it leads to (as the
// kernel's protected_symlinks rule trusts a link in a shared directory only
// when its owner owns that directory). Every step works on the descriptor
// of the step before, so nothing can be swapped between a check and its use.
//
// Within a tree (an upload hook's ZIPADD_TREE), the rule is stricter: the
// path must lie in the tree by its text, and no link at all is followed below
// the tree's own directory, whoever owns it. A user who swaps a directory of
// the tree for a link, however late, makes the walk fail, because the walk
// is the open itself: the archive is reached through the descriptors it
// opened, and never again by its path.
#pragma once

#include <optional>
#include <string>

#include "io.h"
#include "problem.h"

// Opens the directory `path` (absolute, or relative to the working directory)
// as an O_PATH descriptor in `directory`; with a `tree`, only when `path` is
// that directory or lies below it. Returns what is wrong.
Problem open_directory(const std::string& path, const std::optional<std::string>& tree, Fd& directory);
