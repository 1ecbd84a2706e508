// What a RAR archive holds, as its headers say: read from an upload before
// the RAR archiver updates it, and again from the archiver's result, so that
// the two can be compared entry by entry (rar_check.h). Each header's CRC is
// checked before any field of it is believed; the data between headers is
// never read.
//
// Formats: RAR 5, and the format of RAR 1.5 to 4, as their technical notes
// describe them. An archive may follow a self-extracting program, and must
// then begin where the program's image ends (executable_image.h).
#pragma once

#include <cstdint>
#include <string>

#include "rar_entries.h"

// Reads the listing of the archive in a file of `size` bytes, read through
// `read`. Returns why it cannot be read (the first words say what kind of
// fault: "it is not a RAR archive", "it is not a RAR archive of a kind
// zipadd can keep whole: …", "it is damaged: …", "its headers are …", or
// the system's reason), or an empty string.
[[nodiscard]] std::string read_rar_listing(const ReadAt& read, std::uint64_t size, RarListing& listing);
