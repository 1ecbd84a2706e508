#include "rar_traits.h"

#include <cstdint>

namespace {

constexpr std::string_view kRar4Signature("Rar!\x1a\x07\x00", 7);
constexpr std::string_view kRar5Signature("Rar!\x1a\x07\x01\x00", 8);

// How the self-extracting programs that may come before an archive begin.
constexpr std::string_view kWindowsProgram("MZ");
constexpr std::string_view kElfProgram(
    "\x7f"
    "ELF");

// RAR 5 header types and flags.
constexpr std::uint64_t kMainHeader = 1;
constexpr std::uint64_t kEncryptionHeader = 4;
constexpr std::uint64_t kHasExtraArea = 0x01;
constexpr std::uint64_t kHasData = 0x02;
constexpr std::uint64_t kVolume = 0x01;
constexpr std::uint64_t kRecoveryRecord = 0x08;
constexpr std::uint64_t kLocked = 0x10;

// Reads a RAR 5 variable-length number at `at`, moving `at` past it; false
// where the bytes end first or it is longer than ten bytes.
bool take_vint(std::string_view bytes, std::size_t& at, std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 70 && at < bytes.size(); shift += 7) {
        const auto byte = static_cast<unsigned char>(bytes[at++]);
        if (shift < 64) value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

// Fills the flags from the RAR 5 header that follows the signature at `at`.
void read_rar5_main_header(std::string_view bytes, std::size_t at, RarTraits& traits) {
    at += 4;  // the header's CRC
    std::uint64_t size = 0;
    std::uint64_t type = 0;
    std::uint64_t flags = 0;
    std::uint64_t skipped = 0;
    std::uint64_t archive_flags = 0;
    if (!take_vint(bytes, at, size) || !take_vint(bytes, at, type)) return;
    if (type == kEncryptionHeader) {
        traits.encrypted_headers = true;
        return;
    }
    if (type != kMainHeader || !take_vint(bytes, at, flags)) return;
    if ((flags & kHasExtraArea) != 0 && !take_vint(bytes, at, skipped)) return;
    if ((flags & kHasData) != 0 && !take_vint(bytes, at, skipped)) return;
    if (!take_vint(bytes, at, archive_flags)) return;
    traits.volume = (archive_flags & kVolume) != 0;
    traits.recovery_record = (archive_flags & kRecoveryRecord) != 0;
    traits.locked = (archive_flags & kLocked) != 0;
}

}  // namespace

RarTraits rar_traits(std::string_view start) {
    RarTraits traits;
    // Both signatures begin with these six bytes; the next ones tell them apart.
    const std::string_view common = kRar5Signature.substr(0, 6);
    for (std::size_t at = start.find(common); at != std::string_view::npos; at = start.find(common, at + 1)) {
        const std::string_view rest = start.substr(at);
        const std::string_view before = start.substr(0, at);
        traits.foreign_start =
            !before.empty() && !before.starts_with(kWindowsProgram) && !before.starts_with(kElfProgram);
        if (rest.substr(0, kRar5Signature.size()) == kRar5Signature) {
            traits.format = RarTraits::Format::Rar5;
            read_rar5_main_header(start, at + kRar5Signature.size(), traits);
            break;
        }
        if (rest.substr(0, kRar4Signature.size()) == kRar4Signature) {
            traits.format = RarTraits::Format::Rar4;
            break;
        }
    }
    if (traits.format == RarTraits::Format::None) traits.foreign_start = false;
    return traits;
}
