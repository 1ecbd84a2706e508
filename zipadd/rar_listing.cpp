/*
 * Finds where the archive begins, at the file's first byte or right after a program image, and
 * passes the same RarBytes on to the reader of that format. The signature, and any program before
 * it, must lie within the first kRarSignatureSearch bytes.
 */
#include "rar_listing.h"

#include <algorithm>

#include "executable_image.h"
#include "rar_headers.h"

namespace {

// The lengths are given because a signature holds a NUL, where a plain C string would end.
constexpr std::string_view kRar4Signature("Rar!\x1a\x07\x00", 7);
constexpr std::string_view kRar5Signature("Rar!\x1a\x07\x01\x00", 8);

RarListing::Format signature_at(std::string_view start, std::uint64_t at) {
    // An image may end beyond the bytes at hand, and substr would throw there.
    if (at > start.size()) return RarListing::Format::None;
    const std::string_view rest = start.substr(at);
    if (rest.starts_with(kRar5Signature)) return RarListing::Format::Rar5;
    if (rest.starts_with(kRar4Signature)) return RarListing::Format::Rar4;
    return RarListing::Format::None;
}

}  // namespace

std::string read_rar_listing(const ReadAt& read, std::uint64_t size, RarListing& listing) {
    listing = RarListing{};
    RarBytes bytes(read, size);
    std::string_view start;
    // Capped at the file's size, as get refuses a range that passes the end.
    if (std::string problem = bytes.get(0, std::min(size, kRarSignatureSearch), start); !problem.empty()) {
        return problem;
    }
    std::uint64_t at = 0;
    listing.format = signature_at(start, 0);
    if (listing.format == RarListing::Format::None) {
        // A self-extracting program, whose archive begins where its image ends.
        const std::optional<std::uint64_t> end = executable_image_end(start);
        if (end) listing.format = signature_at(start, *end);
        if (listing.format != RarListing::Format::None) {
            // `end` is set here, since the format could only change under it.
            at = *end;
            // Copied, because `start` views the window that the header readers will refill.
            listing.program = std::string(start.substr(0, static_cast<std::size_t>(at)));
        } else if (start.find(kRar4Signature.substr(0, 6)) != std::string_view::npos) {
            return "it is not a RAR archive of a kind zipadd can keep whole: what comes before its RAR signature is no "
                   "self-extracting program (a ZIP archive holding a RAR one, say)";
        } else {
            return "it is not a RAR archive";
        }
    }
    if (listing.format == RarListing::Format::Rar5)
        return read_rar5_headers(bytes, at + kRar5Signature.size(), listing);
    return read_rar4_headers(bytes, at + kRar4Signature.size(), listing);
}
