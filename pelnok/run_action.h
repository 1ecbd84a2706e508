// What a run does, decided from its arguments; and the help banner.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "filename.h"

// The three ways a run can go.
enum class Action { ShowBanner, LaunchArchiver, EndSilently };

// Argument `n` (counted from 1), or empty text when there are fewer.
std::string_view argument(const std::vector<std::string>& args, std::size_t n);

// A help switch or no arguments: the banner. Argument 1 with the extension
// ".zip" or ".rar" in any letter case: the launch. Anything else: a silent
// end. Only `is_lead_byte` differs between platforms: a '.' that is the
// second byte of a double-byte character starts no extension. (Which bytes
// separate directories does not matter: one after the last '.' would make
// the extension neither ".zip" nor ".rar" anyway.)
Action choose_action(const std::vector<std::string>& args, bool (*is_lead_byte)(unsigned char));

// The three banner lines, each ended by CR LF.
std::string_view banner();
