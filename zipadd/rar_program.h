// Where zipadd finds the RAR archiver, which writes RAR archives for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The places to try, in order: only `named` when the operator named the
// program (ZIPADD_RAR); else "rar" in each absolute directory of `search_path`
// (PATH; a relative entry would make the directory of the upload a place to
// run programs from, so it is passed over), then where Debian's package and a
// local install put it.
std::vector<std::string> rar_candidates(const std::string& named, const std::string& search_path);

// Why the file that begins with `start` cannot be started as the RAR
// archiver, or an empty string: a script (#!) cannot, for zipadd starts the
// archiver from the file it opened, confined, where the script's
// interpreter is handed a path the confinement does not let it open.
[[nodiscard]] std::string not_startable(const std::string& program, std::string_view start);

// What to tell when it cannot be found.
std::string rar_missing_message(const std::string& named);
