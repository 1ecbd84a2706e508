/*
 * Checks the pieces of a ZIP archive's bookkeeping: the UTF-8 name flag, the DOS date and time,
 * and the local, central and end records. The central and end records are built from known values,
 * handed to the matching reader and compared with what comes back, so writer and reader must agree
 * on the layout. Everything stays in memory, so an offset of many gigabytes needs no such file.
 */
#include "zip_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zip_bytes.h"
#include "zip_layout.h"

namespace {

struct NameCase {
    const char* name;
    std::string bytes;
    bool flag;
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

class Utf8Flag : public testing::TestWithParam<NameCase> {};

TEST_P(Utf8Flag, OnlyForUtf8NamesThatAreNotAscii) {
    EXPECT_EQ(needs_utf8_flag(GetParam().bytes), GetParam().flag);
}

// C0 AF and E0 80 AF are overlong spellings of '/', ED A0 80 would be U+D800, and F4 90 80 80
// would be U+110000, one past the last code point. The literal before "b" is split because a hex
// escape takes in every hex digit that follows, and b is one.
INSTANTIATE_TEST_SUITE_P(ZipRecords, Utf8Flag,
                         testing::Values(NameCase{"ascii", "readme.txt", false}, NameCase{"empty", "", false},
                                         NameCase{"two_bytes", "caf\xC3\xA9.txt", true},
                                         NameCase{"four_bytes", "\xF0\x9F\x93\x84.txt", true},
                                         NameCase{"code_page_437", "caf\x82.txt", false},
                                         NameCase{"overlong_slash",
                                                  "a\xC0\xAF"
                                                  "b",
                                                  false},
                                         NameCase{"overlong_three_bytes", "\xE0\x80\xAF", false},
                                         NameCase{"surrogate", "\xED\xA0\x80", false},
                                         NameCase{"beyond_unicode", "\xF4\x90\x80\x80", false},
                                         NameCase{"cut_short", "ab\xE2\x82", false},
                                         NameCase{"lone_continuation", "\x80", false}),
                         [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

std::tm local(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return tm;
}

TEST(ZipRecords, DosTimeKeepsWithinItsYears) {
    struct Case {
        std::tm time;
        std::uint16_t date;
        std::uint16_t clock;
    };
    // The date packs years since 1980, month and day: 40, 5 and 17 give 0x50B1. The clock packs
    // hours, minutes and half the seconds: 12, 30 and 22 give 0x63D6, and second 45 halves to 22
    // as well. Times out of range become the nearest end, 1980-01-01 00:00:00 or 2107-12-31
    // 23:59:58.
    for (const Case& c : {Case{local(2020, 5, 17, 12, 30, 44), 0x50B1, 0x63D6},
                          Case{local(2020, 5, 17, 12, 30, 45), 0x50B1, 0x63D6},  // two-second steps
                          Case{local(1970, 1, 1, 0, 0, 0), 0x0021, 0},           // before 1980
                          Case{local(2200, 6, 1, 8, 0, 0), 0xFF9F, 0xBF7D}}) {   // after 2107
        NewEntry entry;
        set_dos_time(entry, c.time);
        EXPECT_EQ(entry.dos_date, c.date) << c.time.tm_year;
        EXPECT_EQ(entry.dos_time, c.clock) << c.time.tm_year;
    }
}

// The new central record read back by the layout check, at the edges where ZIP64 begins.
TEST(ZipRecords, CentralRecordUsesZip64ExactlyWhereNeeded) {
    struct Case {
        std::uint64_t size;
        std::uint64_t offset;
        bool zip64_extra;
    };
    for (const Case& c : {Case{0xFFFFFFFE, 0xFFFFFFFE, false}, Case{0xFFFFFFFF, 0, true}, Case{10, 0xFFFFFFFF, true},
                          Case{5ULL << 32, 7ULL << 32, true}}) {
        NewEntry entry;
        entry.name = "big.bin";
        entry.size = entry.compressed = c.size;
        // Set from the size alone, so the case of size 10 at offset 0xFFFFFFFF shows that
        // central_record adds the ZIP64 field for the offset by itself.
        entry.zip64 = c.size >= kUse64;
        entry.offset = c.offset;
        entry.method = kStored;
        const std::string record = central_record(entry);
        // 46 fixed bytes and the 7 of "big.bin" precede the extra field, so its ZIP64 id, low byte
        // first, must stand at 53. The length 2 keeps the zero byte.
        EXPECT_EQ(record.find(std::string("\x01\x00", 2), 46 + 7) == 46 + 7, c.zip64_extra) << c.size;
        EndRecords end;
        end.entries = 1;
        end.directory_offset = c.offset + c.size + 100;
        end.directory_size = record.size();
        std::vector<Entry> entries;
        ASSERT_EQ(read_entries(record, end, entries), "") << c.size;
        EXPECT_EQ(entries[0].size, c.size);
        EXPECT_EQ(entries[0].compressed, c.size);
        EXPECT_EQ(entries[0].offset, c.offset);
    }
}

// Because the length is constant, a header can be overwritten in place once sizes and CRC are
// known. Setting zip64 does change it, so that must be settled beforehand.
TEST(ZipRecords, LocalHeaderLengthDoesNotDependOnItsValues) {
    NewEntry entry;
    entry.name = "comment.txt";
    entry.mtime = 1700000000;
    const std::size_t placeholder = local_header(entry).size();
    entry.method = kDeflated;
    entry.crc = 0xDEADBEEF;
    entry.size = 123456;
    entry.compressed = 4567;
    EXPECT_EQ(local_header(entry).size(), placeholder);
    entry.zip64 = true;
    EXPECT_EQ(local_header(entry).size(), placeholder + 20);
}

TEST(ZipRecords, EndRecordsAreZip64ExactlyWhereNeeded) {
    struct Case {
        std::uint64_t entries;
        std::uint64_t offset;
        std::string directory;
        bool zip64;
    };
    const std::string plain(46, 'c');
    // A name at the end of the directory that would pass for a ZIP64 locator before a plain end record.
    const std::string locator_like = std::string(30, 'c') + std::string(kZip64LocatorSignature) + std::string(16, '\0');
    for (const Case& c :
         {Case{0xFFFE, 100, plain, false}, Case{0xFFFF, 100, plain, true}, Case{70000, 100, plain, true},
          Case{3, 0xFFFFFFFE, plain, false}, Case{3, 0xFFFFFFFF, plain, true}, Case{1, 100, locator_like, true}}) {
        const std::string comment = "the archive comment";
        const std::string records = end_records(c.entries, c.offset, c.directory, comment).value_or("");
        // ZIP64 puts a 56-byte end record and a 20-byte locator before the plain 22 bytes. A
        // nullopt has become an empty string and fails here instead of throwing.
        EXPECT_EQ(records.size(), (c.zip64 ? 56 + 20 : 0) + 22 + comment.size()) << c.entries << " " << c.offset;
        EndRecords end;
        const std::string tail = c.directory + records;
        // The second argument is the length the whole file would have, of which only the tail
        // exists.
        ASSERT_EQ(read_end_records(tail, c.offset + tail.size(), end), "");
        EXPECT_EQ(end.entries, c.entries);
        EXPECT_EQ(end.directory_offset, c.offset);
        EXPECT_EQ(end.directory_size, c.directory.size());
        EXPECT_EQ(end.comment, comment);
    }
}

TEST(ZipRecords, NoEndRecordsThatWouldReadBackOtherwise) {
    // The comment ends in what passes for an end record of its own: a reader would take that one.
    const std::string comment = std::string("xPK\x05\x06", 5) + std::string(18, '\0');
    // The signature's 4 bytes and 18 zeros make 22, the size of an end record whose own comment
    // length is 0.
    EXPECT_EQ(end_records(1, 100, std::string(46, 'c'), comment), std::nullopt);
    // A signature anywhere in it: readers that look back from the end differ on it.
    EXPECT_EQ(end_records(1, 100, std::string(46, 'c'), comment.substr(0, 10)), std::nullopt);
    EXPECT_NE(end_records(1, 100, std::string(46, 'c'), "a plain comment"), std::nullopt);
}

}  // namespace
