#include "rar_traits.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Format = RarTraits::Format;

const std::string kRar5("Rar!\x1a\x07\x01\x00", 8);
const std::string kRar4("Rar!\x1a\x07\x00", 7);
const std::string kCrc("\x8a\x73\x53\x4f", 4);

// A RAR 5 main header as the RAR archiver writes it: size, type 1, flags
// "extra area present", the extra area's size, then the archive flags.
std::string main_header(const std::string& archive_flags) {
    return kCrc + std::string("\x0c\x01\x05\x08", 4) + archive_flags + std::string("\x07\x01\x01", 3);
}

struct TraitsCase {
    const char* name;
    std::string start;
    Format format;
    bool encrypted_headers, volume, locked, recovery_record;
};

void PrintTo(const TraitsCase& c, std::ostream* out) {
    *out << c.name;
}

class Traits : public testing::TestWithParam<TraitsCase> {};

TEST_P(Traits, ComeFromTheSignatureAndTheMainHeader) {
    const TraitsCase& c = GetParam();
    const RarTraits traits = rar_traits(c.start);
    EXPECT_EQ(traits.format, c.format);
    EXPECT_EQ(traits.encrypted_headers, c.encrypted_headers);
    EXPECT_EQ(traits.volume, c.volume);
    EXPECT_EQ(traits.locked, c.locked);
    EXPECT_EQ(traits.recovery_record, c.recovery_record);
}

INSTANTIATE_TEST_SUITE_P(
    RarTraits, Traits,
    testing::Values(
        TraitsCase{"plain", kRar5 + main_header(std::string(1, '\0')), Format::Rar5, false, false, false, false},
        TraitsCase{"solid", kRar5 + main_header("\x04"), Format::Rar5, false, false, false, false},
        TraitsCase{"volume", kRar5 + main_header("\x01"), Format::Rar5, false, true, false, false},
        TraitsCase{"recovery_record", kRar5 + main_header("\x08"), Format::Rar5, false, false, false, true},
        TraitsCase{"locked", kRar5 + main_header("\x10"), Format::Rar5, false, false, true, false},
        TraitsCase{"locked_volume_with_record", kRar5 + main_header("\x19"), Format::Rar5, false, true, true, true},
        // A number may take more bytes than it needs.
        TraitsCase{"flags_in_two_bytes", kRar5 + main_header("\x88") + std::string(1, '\0'), Format::Rar5, false, false,
                   false, true},
        // Extra area and data area both present: both sizes come before the flags.
        TraitsCase{"data_area_too", kRar5 + kCrc + std::string("\x0d\x01\x07\x08\x05\x10", 6), Format::Rar5, false,
                   false, true, false},
        TraitsCase{"encrypted_headers", kRar5 + kCrc + std::string("\x21\x04\x00", 3), Format::Rar5, true, false, false,
                   false},
        // Another header type first: nothing known, the archiver judges.
        TraitsCase{"not_a_main_header", kRar5 + kCrc + std::string("\x0c\x02\x05\x08\x10", 5), Format::Rar5, false,
                   false, false, false},
        TraitsCase{"cut_after_the_signature", kRar5 + "\x8a\x73", Format::Rar5, false, false, false, false},
        TraitsCase{"cut_in_a_number", kRar5 + kCrc + "\x0c\x01\x85", Format::Rar5, false, false, false, false},
        TraitsCase{"rar4", kRar4 + std::string("\xcf\x90\x73\x00\x00\x0d\x00", 7), Format::Rar4, false, false, false,
                   false},
        TraitsCase{"after_a_stub", "MZ self-extractor" + kRar5 + main_header("\x08"), Format::Rar5, false, false, false,
                   true},
        // Six bytes alike but not a signature, in the stub: the real one follows.
        TraitsCase{"lookalike_in_the_stub", std::string("MZ Rar!\x1a\x07\x05", 10) + kRar5 + main_header("\x10"),
                   Format::Rar5, false, false, true, false},
        TraitsCase{"no_signature", "PK\x03\x04 a zip archive", Format::None, false, false, false, false},
        TraitsCase{"empty", "", Format::None, false, false, false, false}),
    [](const testing::TestParamInfo<TraitsCase>& info) { return std::string(info.param.name); });

// What comes before the signature: nothing, a self-extracting program, or
// anything else (which the RAR archiver would keep while it drops the rest).
TEST(Traits, WhatComesBeforeTheSignatureIsAProgramOrForeign) {
    const std::string archive = kRar5 + main_header(std::string(1, '\0'));
    EXPECT_FALSE(rar_traits(archive).foreign_start);
    EXPECT_FALSE(rar_traits("MZ\x90" + archive).foreign_start);  // a Windows self-extractor
    EXPECT_FALSE(rar_traits("\x7f"
                            "ELF\x02\x01" +
                            archive)
                     .foreign_start);                                               // a Linux one
    EXPECT_TRUE(rar_traits(std::string("PK\x03\x04", 4) + archive).foreign_start);  // a ZIP archive holding one
    EXPECT_TRUE(rar_traits("junk" + kRar4).foreign_start);
    EXPECT_FALSE(rar_traits("PK\x03\x04 and no RAR signature").foreign_start);  // not a RAR archive at all
}

}  // namespace
