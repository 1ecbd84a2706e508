/*
 * Builds RAR 4 and RAR 5 archives in memory and checks what read_rar_listing makes of them. The
 * tests go through list(), which supplies a read callback over a string, so a case needs no file
 * and can count reads. One group checks the entries, names, times and archive flags that come out;
 * the other damages, cuts or extends archives and checks the start of the message returned. An
 * empty message means success.
 */
#include "rar_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/rar_bytes.h"

namespace {

using namespace rar_bytes;
using Format = RarListing::Format;

// The listing of `archive`, read from memory; `reads` counts the reads.
std::string list(const std::string& archive, RarListing& listing, int* reads = nullptr) {
    // Stands in for reading a file: it returns an empty string for success and hands the bytes
    // over through the reference. Near the end of the archive substr gives fewer bytes than asked,
    // as a short read would; an offset past the end would throw std::out_of_range.
    const ReadAt read = [&](std::uint64_t offset, std::size_t length, std::string& bytes) -> std::string {
        if (reads != nullptr) ++*reads;
        bytes = archive.substr(offset, length);
        return {};
    };
    return read_rar_listing(read, archive.size(), listing);
}

std::string rar5(std::uint64_t archive_flags, const std::string& headers) {
    return kRar5Signature + rar5_main(archive_flags) + headers + rar5_end();
}

std::string rar4(std::uint64_t flags, const std::string& headers) {
    return kRar4Signature + rar4_main(flags) + headers + rar4_end();
}

// ---- What the headers say.

TEST(RarListing, Rar5EntriesAreReadWithWhatMustStay) {
    Rar5File file = Rar5File("dir/readme.txt").data("hello\n");
    // File flag 0x01 marks a directory, and 0x41ed is octal 040755, the Unix mode of a directory
    // with rwxr-xr-x.
    Rar5File directory = Rar5File("dir").file_flags(0x01).attributes(0x41ed);
    RarListing listing;
    ASSERT_EQ(list(rar5(0x04, rar5_file(directory) + rar5_file(file)), listing), "");
    EXPECT_EQ(listing.format, Format::Rar5);
    EXPECT_TRUE(listing.solid);
    ASSERT_EQ(listing.entries.size(), 2U);
    EXPECT_EQ(listing.entries[0].name, "dir");
    EXPECT_TRUE(listing.entries[0].directory);
    EXPECT_EQ(listing.entries[0].crc, std::nullopt);
    EXPECT_EQ(listing.entries[1].name, "dir/readme.txt");
    EXPECT_EQ(listing.entries[1].size, 6U);
    EXPECT_EQ(listing.entries[1].crc, crc("hello\n"));
    EXPECT_EQ(listing.entries[1].attributes, 0x1a4U);
    EXPECT_FALSE(listing.entries[1].directory || listing.entries[1].encrypted || listing.entries[1].service);
}

TEST(RarListing, Rar5ServiceHeadersBelongToTheFileBeforeOrAreTheArchivesOwn) {
    Rar5File file = Rar5File("a.txt").data("a");
    // Header type 3 is a service header. Of the three here, STM belongs to the file before it,
    // while CMT and QO concern the whole archive, so four headers give just two entries and the
    // remark shows up as the listing's comment.
    Rar5File stream = Rar5File("STM").data("stream").type(3);
    Rar5File comment = Rar5File("CMT").data("the uploader's remark").type(3);
    Rar5File quick_open = Rar5File("QO").data("index").type(3);
    RarListing listing;
    ASSERT_EQ(list(rar5(0, rar5_file(file) + rar5_file(stream) + rar5_file(comment) + rar5_file(quick_open)), listing),
              "");
    ASSERT_EQ(listing.entries.size(), 2U);
    EXPECT_TRUE(listing.entries[1].service);
    EXPECT_EQ(listing.entries[1].owner, "a.txt");
    EXPECT_EQ(listing.entries[1].name, "STM");
    EXPECT_TRUE(listing.has_comment);
    RarListing other;
    comment.data("another remark");
    ASSERT_EQ(list(rar5(0, rar5_file(file) + rar5_file(comment)), other), "");
    EXPECT_NE(other.comment, listing.comment);
}

TEST(RarListing, Rar5TimesCompareByTheirValueNotTheirForm) {
    // 2011-06-12 09:53:33 UTC, as a Unix time in the header, as a Unix time
    // record, as a Windows time record; and a second later.
    const std::uint64_t unix_time = 1307872413;
    // A Windows time counts 100 ns steps from 1601, and 11644473600 is the number of seconds from
    // there to 1970. 1307872413 becomes 12952346013 seconds, then 129523460130000000 steps.
    const std::uint64_t windows_time = (unix_time + 11644473600ULL) * 10000000ULL;
    // Extra record 3 holds times. Its flags say what follows: 0x03 a Unix modification time of 4
    // bytes, 0x02 a Windows one of 8 bytes, and 0x13 a Unix one with a nanosecond field, here
    // zero. In the first form, file flag 0x02 puts the time in the header itself and 0x04 stands
    // for the CRC.
    const std::vector<Rar5File> forms = {
        Rar5File("t").data("x").file_flags(0x06).unix_time(unix_time),
        Rar5File("t").data("x").extra(rar5_record(3, vint(0x03) + le(unix_time, 4))),
        Rar5File("t").data("x").extra(rar5_record(3, vint(0x02) + le(windows_time, 8))),
        Rar5File("t").data("x").extra(rar5_record(3, vint(0x13) + le(unix_time, 4) + le(0, 4))),
    };
    std::vector<RarEntry> read;
    for (const Rar5File& form : forms) {
        RarListing listing;
        ASSERT_EQ(list(rar5(0, rar5_file(form)), listing), "");
        ASSERT_EQ(listing.entries.size(), 1U);
        read.push_back(listing.entries[0]);
    }
    for (const RarEntry& entry : read) EXPECT_EQ(entry, read[0]);

    RarListing later;
    ASSERT_EQ(list(rar5(0, rar5_file(Rar5File("t").data("x").file_flags(0x06).unix_time(unix_time + 1))), later), "");
    EXPECT_NE(later.entries[0], read[0]);
    RarListing finer;  // 100 ns more, which a Windows time holds
    ASSERT_EQ(
        list(rar5(0, rar5_file(Rar5File("t").data("x").extra(rar5_record(3, vint(0x02) + le(windows_time + 1, 8))))),
             finer),
        "");
    EXPECT_NE(finer.entries[0], read[0]);
}

TEST(RarListing, Rar4EntriesAndTheirUnicodeNamesAreReadAsReadersShowThem) {
    // "𝐀.txt": a high byte 0, codes 2 (two bytes given) for each half of
    // the surrogate pair, then code 3 (a run of 4 from the single-byte name).
    const std::string coded = std::string("\x00\xac\x35\xd8\x00\xdc\x02", 7);
    // The single-byte name comes first, then a zero byte, then the coded one. The two question
    // marks hold the places of the surrogate halves, so the run of 4 picks up at index 2 and
    // copies .txt.
    const std::string plain = "??.txt";
    Rar4File file = Rar4File("a.txt").data("hello");
    Rar4File unicode = Rar4File(plain + std::string(1, '\0') + coded).data("x").flags(0x200);
    Rar4File directory = Rar4File("dir").flags(0xe0);
    RarListing listing;
    ASSERT_EQ(list(rar4(0x08, rar4_file(file) + rar4_file(unicode) + rar4_file(directory)), listing), "");
    EXPECT_EQ(listing.format, Format::Rar4);
    EXPECT_TRUE(listing.solid);
    ASSERT_EQ(listing.entries.size(), 3U);
    EXPECT_EQ(listing.entries[0].name, "a.txt");
    EXPECT_EQ(listing.entries[0].crc, crc("hello"));
    EXPECT_EQ(listing.entries[0].size, 5U);
    // The coded units 0xd835 and 0xdc00 form U+1D400, which takes the four UTF-8 bytes f0 9d 90
    // 80; the name must not keep the halves as separate characters.
    EXPECT_EQ(listing.entries[1].name, "\xf0\x9d\x90\x80.txt");
    EXPECT_TRUE(listing.entries[2].directory);

    // The same name, as UTF-8 with the Unicode flag, reads the same.
    RarListing utf8;
    ASSERT_EQ(list(rar4(0x08, rar4_file(Rar4File("\xf0\x9d\x90\x80.txt").data("x").flags(0x200))), utf8), "");
    EXPECT_EQ(utf8.entries[0].name, listing.entries[1].name);
}

TEST(RarListing, Rar4TimesCompareByTheirValueNotTheirForm) {
    // The modification time's fraction in one byte and in three, and none at all against a zero fraction.
    const std::vector<std::pair<std::string, std::string>> same = {
        {le(0x9000, 2) + std::string("\x12"), le(0xb000, 2) + std::string("\x00\x00\x12", 3)},
        {"", le(0x8000, 2)},
    };
    // The first two bytes are the time flags, with the modification time in the top four bits: 8
    // for present plus the number of fraction bytes. 0x9000 has one byte and 0xb000 three, and as
    // missing low bytes count as zero, 12 and 00 00 12 are both 0x120000.
    for (const auto& [one, other] : same) {
        RarListing a;
        RarListing b;
        // Flag 0x1000 says that extended times follow the name, so it has to stay off in the case
        // where nothing is appended.
        ASSERT_EQ(list(rar4(0, rar4_file(Rar4File("t").flags(one.empty() ? 0 : 0x1000U).after_name(one))), a), "");
        ASSERT_EQ(list(rar4(0, rar4_file(Rar4File("t").flags(0x1000).after_name(other))), b), "");
        EXPECT_EQ(a.entries.at(0), b.entries.at(0)) << testing::PrintToString(other);
    }
    RarListing with_creation;
    RarListing without;
    // 0x8800 marks a creation time as well as a modification time, and the 4 bytes after it are
    // that creation time. It must make the entry differ, or a lost creation time would go unseen.
    ASSERT_EQ(list(rar4(0, rar4_file(Rar4File("t").flags(0x1000).after_name(le(0x8800, 2) + le(0x5a21'4c3d, 4)))),
                   with_creation),
              "");
    ASSERT_EQ(list(rar4(0, rar4_file(Rar4File("t").flags(0x1000).after_name(le(0x8000, 2)))), without), "");
    EXPECT_NE(with_creation.entries.at(0), without.entries.at(0));
}

struct FlagsCase {
    const char* name;
    std::string archive;
    bool encrypted_headers, volume, locked, recovery_record;
};

void PrintTo(const FlagsCase& c, std::ostream* out) {
    *out << c.name;
}

class Flags : public testing::TestWithParam<FlagsCase> {};

TEST_P(Flags, ComeFromTheMainHeader) {
    const FlagsCase& c = GetParam();
    RarListing listing;
    ASSERT_EQ(list(c.archive, listing), "");
    EXPECT_EQ(listing.encrypted_headers, c.encrypted_headers);
    EXPECT_EQ(listing.volume, c.volume);
    EXPECT_EQ(listing.locked, c.locked);
    EXPECT_EQ(listing.recovery_record, c.recovery_record);
}

// The volume, locked and encrypted-header rows end right after the header that tells so and still
// read without a message, whereas the Fault cases refuse an unmarked RAR 5 archive with no end
// header. In the later volume, flags 0x03 are 0x01 for a volume and 0x02 for a volume number, here
// 2.
INSTANTIATE_TEST_SUITE_P(
    RarListing, Flags,
    testing::Values(FlagsCase{"rar5_plain", rar5(0, ""), false, false, false, false},
                    FlagsCase{"rar5_volume", kRar5Signature + rar5_main(0x01), false, true, false, false},
                    FlagsCase{"rar5_later_volume", kRar5Signature + rar5_header(1, 0, vint(0x03) + vint(2)), false,
                              true, false, false},
                    FlagsCase{"rar5_locked", kRar5Signature + rar5_main(0x10), false, false, true, false},
                    FlagsCase{"rar5_recovery_record", rar5(0x08, ""), false, false, false, true},
                    FlagsCase{"rar5_encrypted_headers", kRar5Signature + rar5_header(4, 0, vint(0) + vint(0)), true,
                              false, false, false},
                    FlagsCase{"rar4_plain", rar4(0, ""), false, false, false, false},
                    FlagsCase{"rar4_volume", kRar4Signature + rar4_main(0x01), false, true, false, false},
                    FlagsCase{"rar4_locked", kRar4Signature + rar4_main(0x04), false, false, true, false},
                    FlagsCase{"rar4_recovery_record", rar4(0x40, ""), false, false, false, true},
                    FlagsCase{"rar4_encrypted_headers", kRar4Signature + rar4_main(0x80), true, false, false, false},
                    // RAR 1.5 to 2 wrote no end header.
                    FlagsCase{"rar4_without_end", kRar4Signature + rar4_main(0) + rar4_file(Rar4File("a").version(20)),
                              false, false, false, false}),
    [](const testing::TestParamInfo<FlagsCase>& info) { return std::string(info.param.name); });

// ---- What is refused, and how it is told.

// `archive` with the byte at `at` changed.
std::string spoiled(std::string archive, std::size_t at) {
    archive[at] = static_cast<char>(archive[at] ^ 0x01);
    return archive;
}

struct FaultCase {
    const char* name;
    std::string archive;
    const char* problem;  // the start of the message
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

class Fault : public testing::TestWithParam<FaultCase> {};

TEST_P(Fault, IsToldForWhatItIs) {
    const FaultCase& c = GetParam();
    RarListing listing;
    const std::string problem = list(c.archive, listing);
    // Only as many characters are compared as the row gives, so a row can leave out the byte
    // offset where it depends on the builders.
    EXPECT_EQ(problem.substr(0, std::string(c.problem).size()), c.problem) << problem;
}

const std::string kFile5 = rar5_file(Rar5File("a.txt").data("hello"));
const std::string kArchive5 = rar5(0, kFile5);
const std::string kArchive4 = rar4(0, rar4_file(Rar4File("a.txt").data("hello")));
// Where the file header begins: after the signature and the main header.
const std::size_t kFileAt5 = kRar5Signature.size() + rar5_main(0).size();
// For RAR 4 this is byte 20, 7 of signature and 13 of main header, which the
// rar4_file_header_changed row repeats in its message; a change in the main header's size has to
// be made there too.
const std::size_t kFileAt4 = kRar4Signature.size() + rar4_main(0).size();

// Cutting off exactly the RAR 4 end header gives an unfinished archive, and one byte more cuts
// into the data, which is damage. In rar5_no_size the four 0x80 bytes each announce another byte,
// so the size never ends. In rar4_size_too_small the size field is 3, less than the 7 bytes a
// header takes at the least.
INSTANTIATE_TEST_SUITE_P(
    RarListing, Fault,
    testing::Values(
        FaultCase{"nothing", "", "it is not a RAR archive"},
        FaultCase{"text", "Rar! but nothing more", "it is not a RAR archive"},
        FaultCase{"zip_holding_a_rar", std::string("PK\x03\x04", 4) + "...." + kArchive5,
                  "it is not a RAR archive of a kind zipadd can keep whole: what comes before"},
        // A DOS header naming a PE header far beyond the file.
        FaultCase{"windows_start_no_program", "MZ" + std::string(0x3a, '\0') + le(0x7fffffff, 4) + kArchive5,
                  "it is not a RAR archive of a kind zipadd can keep whole: what comes before"},
        FaultCase{"elf_start_no_program",
                  "\x7f"
                  "ELF\x02\x01\x01" +
                      kArchive5,
                  "it is not a RAR archive of a kind zipadd can keep whole: what comes before"},
        // The main header's archive flags changed to a volume's: the CRC tells.
        FaultCase{"rar5_main_header_changed", spoiled(kArchive5, 15),
                  "it is damaged: the header at byte 8 fails its check"},
        FaultCase{"rar5_file_header_changed", spoiled(kArchive5, kFileAt5 + 8), "it is damaged: the header at byte"},
        FaultCase{"rar5_main_header_missing", kRar5Signature + kFile5 + rar5_end(),
                  "it is damaged: the header at byte 8 is no main header"},
        FaultCase{"rar5_second_main_header", rar5(0, rar5_main(0)), "it is damaged: the header at byte"},
        FaultCase{"rar5_no_size", kRar5Signature + std::string(4, '\0') + std::string("\x80\x80\x80\x80", 4),
                  "it is damaged: the header at byte 8 has no size"},
        FaultCase{"rar5_fields_beyond_the_header", kRar5Signature + rar5_header(1, 0, ""),
                  "it is damaged: the header at byte 8 is shorter than its fields"},
        FaultCase{"rar5_truncated_in_data", kArchive5.substr(0, kFileAt5 + kFile5.size() - 2),
                  "it is damaged: it ends inside the data"},
        FaultCase{"rar5_truncated_in_a_header", kArchive5.substr(0, kFileAt5 + 5),
                  "it is damaged: it ends inside the header"},
        FaultCase{"rar5_without_end", kRar5Signature + rar5_main(0) + kFile5,
                  "it is unfinished: it ends before the archive's end header"},
        FaultCase{"rar5_after_the_end", kArchive5 + "trailer",
                  "it is not a RAR archive of a kind zipadd can keep whole: the file goes on after the archive's end"},
        FaultCase{"rar5_unknown_header", rar5(0, rar5_header(9, 0, "")),
                  "it is not a RAR archive of a kind zipadd can keep whole: the header at byte"},
        FaultCase{"rar4_main_header_changed", spoiled(kArchive4, 10),
                  "it is damaged: the header at byte 7 fails its check"},
        FaultCase{"rar4_file_header_changed", spoiled(kArchive4, kFileAt4 + 12),
                  "it is damaged: the header at byte 20 fails its check"},
        FaultCase{"rar4_main_header_missing", kRar4Signature + rar4_end(),
                  "it is damaged: the header at byte 7 is no main header"},
        FaultCase{"rar4_size_too_small", kRar4Signature + std::string("\0\0\x73\0\0\x03\0", 7),
                  "it is damaged: the header at byte 7 has no size"},
        FaultCase{"rar4_truncated_in_data", kArchive4.substr(0, kArchive4.size() - rar4_end().size() - 1),
                  "it is damaged: it ends inside the data"},
        // RAR 3 and later end every archive with an end header.
        FaultCase{"rar4_cut_before_its_end", kArchive4.substr(0, kArchive4.size() - rar4_end().size()),
                  "it is unfinished: it ends before the archive's end header"},
        FaultCase{"rar4_after_the_end", kArchive4 + "trailer",
                  "it is not a RAR archive of a kind zipadd can keep whole: the file goes on after the archive's end"},
        FaultCase{"rar4_unknown_header", rar4(0, rar4_header(0x7f, 0, "")),
                  "it is not a RAR archive of a kind zipadd can keep whole: the header at byte"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The types 9 and 0x7f are refused in the table above when they come without flags. Here flag 0x04
// in RAR 5 and 0x4000 in RAR 4 allow a reader to pass over a type it does not know.
TEST(RarListing, HeadersThatMaySkipAreSkipped) {
    RarListing listing;
    EXPECT_EQ(list(rar5(0, rar5_header(9, 0x04, "") + kFile5), listing), "");
    EXPECT_EQ(listing.entries.size(), 1U);
    EXPECT_EQ(list(rar4(0, rar4_header(0x7f, 0x4000, "")), listing), "");
}

TEST(RarListing, DataBetweenHeadersIsSkippedUnread) {
    // A megabyte of data in each of two entries: three reads (the start, and each header after a data area).
    const std::string big(1024UL * 1024, 'x');
    const std::string archive = rar5(0, rar5_file(Rar5File("a").data(big)) + rar5_file(Rar5File("b").data(big)));
    RarListing listing;
    int reads = 0;
    ASSERT_EQ(list(archive, listing, &reads), "");
    EXPECT_EQ(listing.entries.size(), 2U);
    EXPECT_LE(reads, 3);
}

TEST(RarListing, HeadersBeyondTheBoundAreRefused) {
    // Headers of 1 MiB each (a long name), more of them than the bound allows.
    const std::string header = rar5_file(Rar5File(std::string(1024UL * 1024, 'n')));
    std::string headers;
    // The sum runs until it passes the bound, so the last header added takes it over by at most
    // one header's size.
    for (std::uint64_t size = 0; size <= kMostRarHeaderBytes; size += header.size()) headers += header;
    RarListing listing;
    // The comparison covers the first 40 characters, exactly the length of the expected text, so a
    // longer text needs the number changed too.
    EXPECT_EQ(list(rar5(0, headers), listing).substr(0, 40), "its headers are larger than zipadd check");
}

TEST(RarListing, SelfExtractingProgramComesBeforeTheArchiveWhereItsImageEnds) {
    // An ELF program of its header alone (64 bytes, no tables).
    std::string elf =
        "\x7f"
        "ELF" +
        std::string("\x02\x01\x01", 3) + std::string(57, '\0');
    // The 4, 3 and 57 bytes above make 64, and the table offsets and counts among them stay zero,
    // so the image ends where this header does.
    elf.replace(0x34, 2, le(64, 2));  // e_ehsize
    RarListing listing;
    ASSERT_EQ(list(elf + kArchive5, listing), "");
    EXPECT_EQ(listing.program, elf);
    EXPECT_EQ(listing.entries.size(), 1U);
    // The same archive one byte later is no longer where the program ends.
    EXPECT_NE(list(elf + "x" + kArchive5, listing), "");

    // A Windows program: the DOS header naming the PE header at 0x40, one
    // section of 0x200 bytes at 0x200, a 32-bit optional header of 0xe0 bytes.
    std::string pe(0x400, '\0');
    pe.replace(0, 2, "MZ");
    pe.replace(0x3c, 4, le(0x40, 4));
    pe.replace(0x40, 4, std::string("PE\0\0", 4));
    pe.replace(0x46, 2, le(1, 2));      // sections
    pe.replace(0x54, 2, le(0xe0, 2));   // the optional header's size
    pe.replace(0x58, 2, le(0x10b, 2));  // its magic: 32 bits
    // The section table follows the optional header. That one starts at 0x58, after the 4-byte
    // signature at 0x40 and the 20-byte file header, and takes 0xe0 bytes, so the table is at
    // 0x138.
    const std::size_t section = 0x58 + 0xe0;
    pe.replace(section + 16, 4, le(0x200, 4));  // raw size
    // Raw offset 0x200 plus raw size 0x200 gives 0x400, the size of pe, so the image ends just
    // where the archive is appended.
    pe.replace(section + 20, 4, le(0x200, 4));  // raw offset
    ASSERT_EQ(list(pe + kArchive5, listing), "");
    EXPECT_EQ(listing.program, pe);
    // With one byte less the archive starts at 0x3ff, inside what the section claims, so the
    // listing is refused.
    EXPECT_NE(list(pe.substr(0, 0x3ff) + kArchive5, listing), "");
}

}  // namespace
