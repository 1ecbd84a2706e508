#include "executable_image.h"

#include <algorithm>
#include <limits>

namespace {

// a + b, or the largest number where that would not fit: an ELF program's
// offsets are 64 bits, whatever it says.
std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A little-endian number of `width` bytes at `at`; false where `file` ends first.
bool number_at(std::string_view file, std::uint64_t at, int width, std::uint64_t& value) {
    if (at > file.size() || file.size() - at < static_cast<std::uint64_t>(width)) return false;
    value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(file[at + static_cast<std::uint64_t>(i)]);
    }
    return true;
}

// A Windows program: the DOS header names the PE header; after it come the
// section table, whose sections' raw data lie in the file, and the data
// directories, whose fourth (the signature) lies after them.
std::optional<std::uint64_t> windows_image_end(std::string_view file) {
    std::uint64_t pe = 0;
    std::uint64_t sections = 0;
    std::uint64_t optional_size = 0;
    std::uint64_t magic = 0;
    if (!number_at(file, 0x3c, 4, pe) || pe > file.size() || file.substr(pe, 4) != std::string_view("PE\0\0", 4) ||
        !number_at(file, pe + 6, 2, sections) || !number_at(file, pe + 20, 2, optional_size) ||
        !number_at(file, pe + 24, 2, magic)) {
        return std::nullopt;
    }
    const std::uint64_t optional_header = pe + 24;
    const std::uint64_t table = optional_header + optional_size;
    std::uint64_t end = table + sections * 40;
    for (std::uint64_t i = 0; i < sections; ++i) {
        std::uint64_t raw_size = 0;
        std::uint64_t raw_offset = 0;
        if (!number_at(file, table + i * 40 + 16, 4, raw_size) || !number_at(file, table + i * 40 + 20, 4, raw_offset))
            return std::nullopt;
        if (raw_size != 0) end = std::max(end, raw_offset + raw_size);
    }
    // The data directories: at 96 bytes into a 32-bit optional header, 112 into a 64-bit one.
    const std::uint64_t directories = optional_header + (magic == 0x20b ? 112 : 96);
    std::uint64_t count = 0;
    std::uint64_t signature_offset = 0;
    std::uint64_t signature_size = 0;
    if (number_at(file, directories - 4, 4, count) && count > 4 && directories + 40 <= table &&
        number_at(file, directories + 32, 4, signature_offset) &&
        number_at(file, directories + 36, 4, signature_size) && signature_size != 0) {
        end = std::max(end, signature_offset + signature_size);
    }
    if (end > file.size()) return std::nullopt;
    return end;
}

// An ELF program: its header names the program and section header tables;
// every segment and every section that takes room in the file lies within.
std::optional<std::uint64_t> elf_image_end(std::string_view file) {
    const bool wide = file.size() > 4 && file[4] == 2;
    if (file.size() < 6 || file[5] != 1) return std::nullopt;  // little-endian only, as every SFX program is
    const int word = wide ? 8 : 4;
    const std::uint64_t tables = wide ? 0x20 : 0x1c;  // e_phoff, then e_shoff
    const std::uint64_t sizes = wide ? 0x34 : 0x28;   // e_ehsize, e_phentsize, e_phnum, e_shentsize, e_shnum
    std::uint64_t header_size = 0;
    std::uint64_t program_table = 0;
    std::uint64_t section_table = 0;
    std::uint64_t program_entry = 0;
    std::uint64_t programs = 0;
    std::uint64_t section_entry = 0;
    std::uint64_t sections = 0;
    if (!number_at(file, tables, word, program_table) || !number_at(file, tables + word, word, section_table) ||
        !number_at(file, sizes, 2, header_size) || !number_at(file, sizes + 2, 2, program_entry) ||
        !number_at(file, sizes + 4, 2, programs) || !number_at(file, sizes + 6, 2, section_entry) ||
        !number_at(file, sizes + 8, 2, sections)) {
        return std::nullopt;
    }
    std::uint64_t end = std::max(
        {header_size, plus(program_table, programs * program_entry), plus(section_table, sections * section_entry)});
    if (end > file.size()) return std::nullopt;
    for (std::uint64_t i = 0; i < programs; ++i) {
        // p_offset and p_filesz
        const std::uint64_t at = program_table + i * program_entry;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
        if (!number_at(file, at + (wide ? 8 : 4), word, offset) || !number_at(file, at + (wide ? 32 : 16), word, size))
            return std::nullopt;
        end = std::max(end, plus(offset, size));
    }
    constexpr std::uint64_t kNoBits = 8;  // a section that takes no room in the file
    for (std::uint64_t i = 0; i < sections; ++i) {
        // sh_type, sh_offset and sh_size
        const std::uint64_t at = section_table + i * section_entry;
        std::uint64_t type = 0;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
        if (!number_at(file, at + 4, 4, type) || !number_at(file, at + (wide ? 24 : 16), word, offset) ||
            !number_at(file, at + (wide ? 32 : 20), word, size))
            return std::nullopt;
        if (type != kNoBits) end = std::max(end, plus(offset, size));
    }
    if (end > file.size()) return std::nullopt;
    return end;
}

}  // namespace

std::optional<std::uint64_t> executable_image_end(std::string_view file) {
    if (file.starts_with("MZ")) return windows_image_end(file);
    if (file.starts_with("\x7f"
                         "ELF"))
        return elf_image_end(file);
    return std::nullopt;
}
