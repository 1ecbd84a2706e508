// Opening the directory that holds the archive, one name at a time, so that
// nobody's symbolic link can lead zipadd (which may run as root) into a
// directory that person does not own. A link on the way is followed only when
// root owns it, or when its owner owns the directory it leads to (as the
// kernel's protected_symlinks rule trusts a link in a shared directory only
// when its owner owns that directory). Every step works on the descriptor
// of the step before, so nothing can be swapped between a check and its use.
#pragma once

#include <string>

#include "io.h"

// Opens the directory `path` (absolute, or relative to the working directory)
// as an O_PATH descriptor in `directory`. Returns what is wrong, or an empty
// string.
std::string open_directory(const std::string& path, Fd& directory);
