/*
 * Gives access to header bytes and helps turn them into comparable fields. RarBytes::get answers
 * from a cached window and returns a view into it, and Fields moves a cursor over such a view,
 * reading fixed-width and variable-length numbers. Faults in the file come back as text, with an
 * empty string for success, while the cursor reports by bool.
 */
#include "rar_headers.h"

#include <zlib.h>

#include <algorithm>

namespace {

// How far the window reads ahead.
constexpr std::uint64_t kWindow = 64UL * 1024;

}  // namespace

std::string RarBytes::get(std::uint64_t offset, std::uint64_t length, std::string_view& bytes) {
    // Tested in this order, the subtraction cannot wrap, as offset + length could.
    if (offset > size_ || size_ - offset < length) {
        return "it is damaged: it ends inside the header at byte " + std::to_string(offset);
    }
    // The budget counts bytes handed out, whether or not the window already held them; the
    // signature search draws on it too.
    if (length > kMostRarHeaderBytes - std::min(served_, kMostRarHeaderBytes)) {
        return "its headers are larger than zipadd checks (" + std::to_string(kMostRarHeaderBytes >> 20) + " MiB)";
    }
    served_ += length;
    // With 65536 bytes cached from 0, a request for 10 bytes at 65530 would need 65540, so the
    // window is read anew from 65530.
    if (offset < window_at_ || offset - window_at_ + length > window_.size()) {
        window_at_ = offset;
        const std::uint64_t wanted = std::min(std::max(length, kWindow), size_ - offset);
        if (std::string problem = read_(offset, static_cast<std::size_t>(wanted), window_); !problem.empty()) {
            // Emptied so that a later call cannot be served from a failed read.
            window_.clear();
            return problem;
        }
        // Reached when the file turns out shorter than `size_` says.
        if (window_.size() < length) {
            window_.clear();
            return "it is damaged: it ends inside the header at byte " + std::to_string(offset);
        }
    }
    bytes = std::string_view(window_).substr(static_cast<std::size_t>(offset - window_at_),
                                             static_cast<std::size_t>(length));
    return {};
}

bool Fields::take(std::size_t length, std::string_view& piece) {
    if (bytes_.size() - at_ < length) {
        at_ = bytes_.size() + 1;  // and every later take fails
        return false;
    }
    piece = bytes_.substr(at_, length);
    at_ += length;
    return true;
}

bool Fields::number(int width, std::uint64_t& value) {
    std::string_view piece;
    if (at_ > bytes_.size() || !take(static_cast<std::size_t>(width), piece)) return false;
    // Starts from the last byte, the most significant: 34 12 in hex gives 0x12, then 0x1234.
    value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(piece[static_cast<std::size_t>(i)]);
    return true;
}

bool Fields::vint(std::uint64_t& value) {
    value = 0;
    // Low groups come first: 0x96 0x01 gives 22 + (1 << 7) = 150. Ten bytes at most are taken, and
    // of the tenth only the lowest bit fits in the value.
    for (int shift = 0; shift < 70 && at_ < bytes_.size(); shift += 7) {
        const auto byte = static_cast<unsigned char>(bytes_[at_++]);
        if (shift < 64) value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) return true;
    }
    at_ = bytes_.size() + 1;
    return false;
}

std::uint32_t rar_crc32(std::string_view bytes) {
    uLong crc = crc32(0, nullptr, 0);
    // zlib takes at most 4 GiB at once; a header is far smaller.
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
    return static_cast<std::uint32_t>(crc);
}

// "ab", "c" gives 2:ab1:c and "a", "bc" gives 1:a2:bc, where plain joining would make both abc.
void append_piece(std::string& to, std::string_view piece) {
    to += std::to_string(piece.size());
    to += ':';
    to += piece;
}

// Entries are compared with their CRC, so one stored as 0 before and left out after would look
// like a change. An empty file with a CRC other than 0 keeps it.
void forget_empty_crc(RarEntry& entry) {
    if (entry.directory || (entry.size == 0 && entry.crc == 0U)) entry.crc.reset();
}

std::string damaged_header(std::uint64_t at, const char* what) {
    return "it is damaged: the header at byte " + std::to_string(at) + " " + what;
}

std::string unknown_header(std::uint64_t at, std::uint64_t type) {
    return "it is not a RAR archive of a kind zipadd can keep whole: the header at byte " + std::to_string(at) +
           " is of a kind zipadd does not know (" + std::to_string(type) + ")";
}

std::string more_after_end(std::uint64_t end) {
    return "it is not a RAR archive of a kind zipadd can keep whole: the file goes on after the archive's end, at "
           "byte " +
           std::to_string(end) + ", and the RAR archiver would drop what follows";
}

std::string unfinished() {
    return "it is unfinished: it ends before the archive's end header, as an upload cut short does";
}
