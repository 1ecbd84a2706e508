// Directory part and extension of file names, as byte strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// How a platform writes paths: which bytes separate directories, and which
// bytes start a double-byte character (so the byte after one is never taken
// for a delimiter).
struct PathRules {
    std::string_view delimiters;
    bool (*is_lead_byte)(unsigned char byte);
};

// Never a lead byte: paths of a system without double-byte code pages.
inline bool no_lead_bytes(unsigned char /*byte*/) {
    return false;
}

// Paths on Linux: '/' separates directories.
inline constexpr PathRules kPosixPathRules{"/", no_lead_bytes};

// The text up to and including the last delimiter; empty when there is none.
std::string_view directory_part(std::string_view path, const PathRules& rules);

// The file name after the directory part.
std::string_view file_name_part(std::string_view path, const PathRules& rules);

// From the last '.' to the end, when that '.' follows the last delimiter;
// otherwise empty.
std::string_view extension(std::string_view path, const PathRules& rules);

// Whether `path` names a ZIP or a RAR archive: its extension is ".zip" or
// ".rar", in any letter case. pelnok hands such a path to its archiver, and
// pelnok-watch takes such a file for an upload.
bool archive_name(std::string_view path, const PathRules& rules);

// What of `path` lies below the directory `top`, by their text ("" for `top`
// itself); none when `path` is neither `top` nor below it. `top` is written
// without a trailing '/' (the root directory as "").
std::optional<std::string_view> below(std::string_view path, std::string_view top);
