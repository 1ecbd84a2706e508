// Whether the RAR archiver's result is the archive that went in with the
// files added, and nothing else: compared entry by entry, as both their
// headers say (rar_listing.h). The RAR side's counterpart of the ZIP side's
// "one reading, or a refusal": the archiver is trusted with the format, not
// with the upload.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rar_entries.h"

// A file as it was handed to the archiver.
struct AddedFile {
    std::string name;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};

// The first way in which `after`, the archiver's result, is not `before`
// (none, for a new archive) with `added` added: every entry that stays, as
// it was; each added file once, under its own name, in the clear, of its
// size and CRC; the format, a self-extracting program, the solid flag, the
// recovery record and the archive comment kept. Under `replace`, every
// entry of an added file's name leaves (and what belongs to it); without,
// a file whose name is there already is not added. Empty when it is all that.
[[nodiscard]] std::string first_difference(const RarListing* before, const RarListing& after,
                                           const std::vector<AddedFile>& added, bool replace);
