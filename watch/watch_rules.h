// What pelnok-watch acts on: plain functions over names.
#pragma once

#include <string_view>

// Whether a file of this name is an upload to hand to the hook: one that
// pelnok acts on (".zip" or ".rar", in any letter case).
bool upload_name(std::string_view name);

// Whether a directory of this name is watched: all but zipadd's working
// directories, in which it writes the new archive before renaming it into
// place (that rename must not start another addition).
bool watched_directory_name(std::string_view name);

// Whether `path` is the directory `top` or lies below it.
bool within(std::string_view path, std::string_view top);
