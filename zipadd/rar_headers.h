// What the RAR listing's two readers (rar5_headers.cpp, rar4_headers.cpp)
// share: the file read through a window, a cursor over one header's fields,
// the CRC, and the words of a fault (rar_headers.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rar_entries.h"

// The archive's bytes, served from a window read ahead: headers are small
// and close together, data between them is skipped unread. Counts the bytes
// served, and refuses more than kMostRarHeaderBytes.
class RarBytes {
public:
    RarBytes(const ReadAt& read, std::uint64_t size) : read_(read), size_(size) {}

    // `bytes` views the `length` bytes at `offset`, until the next call.
    // Returns why it cannot (the file ends first, a header names more than
    // is checked, the system's reason), or an empty string.
    [[nodiscard]] std::string get(std::uint64_t offset, std::uint64_t length, std::string_view& bytes);
    std::uint64_t size() const { return size_; }

private:
    const ReadAt& read_;
    std::uint64_t size_;
    std::uint64_t window_at_ = 0;
    std::string window_;
    std::uint64_t served_ = 0;
};

// A cursor over the fields of one header: each take fails, and every later
// one with it, where the header ends first.
class Fields {
public:
    explicit Fields(std::string_view bytes) : bytes_(bytes) {}
    bool take(std::size_t length, std::string_view& piece);
    bool number(int width, std::uint64_t& value);  // little-endian, of `width` bytes
    bool vint(std::uint64_t& value);               // RAR 5's numbers of 7 bits a byte
    std::size_t at() const { return at_; }
    std::string_view rest() const { return at_ < bytes_.size() ? bytes_.substr(at_) : std::string_view(); }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

std::uint32_t rar_crc32(std::string_view bytes);

// Appends `piece` to `to` with its length: pieces joined so that no two
// different sequences of pieces read the same.
void append_piece(std::string& to, std::string_view piece);

// A directory's CRC, and an empty file's (0), say nothing: an update may
// write them or leave them out.
void forget_empty_crc(RarEntry& entry);

// The words of a fault in the header at `at`.
std::string damaged_header(std::uint64_t at, const char* what);
std::string unknown_header(std::uint64_t at, std::uint64_t type);
std::string more_after_end(std::uint64_t end);
std::string unfinished();

// Reads the headers of each format, from the one after the signature at
// `at` to the end; the listing's error convention.
[[nodiscard]] std::string read_rar5_headers(RarBytes& bytes, std::uint64_t at, RarListing& listing);
[[nodiscard]] std::string read_rar4_headers(RarBytes& bytes, std::uint64_t at, RarListing& listing);
