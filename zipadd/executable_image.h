// Where a program's image ends in its file, by its own headers: how a
// self-extracting archive's program is told from other bytes before an
// archive. The archive of a self-extracting program begins right where the
// program ends, as the RAR archiver makes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The end of the Windows (PE) or ELF program that `file` begins with: the
// end of its last section, header table or signature. None where `file` is
// no such program, or its headers reach beyond `file`.
std::optional<std::uint64_t> executable_image_end(std::string_view file);
