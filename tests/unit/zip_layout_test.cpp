/*
 * Checks the reading of a ZIP archive's end: first the end records, then the size of the central
 * directory, then its entries. Small builders write each record field by field, so a case can
 * break one number and leave the rest right. Each function under test returns a problem text,
 * empty on success, and the cases compare it word for word. Many of the refused archives are ones
 * that readers would take in different ways.
 */
#include "zip_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zip_bytes.h"

namespace {

// An end record; `on_disk`, the entries on this disk, is `entries` unless given.
std::string end_record(std::uint64_t entries, std::uint64_t size, std::uint64_t offset, const std::string& comment = "",
                       std::uint64_t disk = 0, std::uint64_t on_disk = ~0ULL) {
    // The default of `on_disk` can't clash with a real count, since the field has two bytes. The
    // record is 22 bytes long plus its comment.
    return std::string(kEndSignature) + le_bytes(disk, 2) + le_bytes(0, 2) +
           le_bytes(on_disk == ~0ULL ? entries : on_disk, 2) + le_bytes(entries, 2) + le_bytes(size, 4) +
           le_bytes(offset, 4) + le_bytes(comment.size(), 2) + comment;
}

// A classic field at its greatest value says that the real one is in the ZIP64 end record, so this
// record leaves the count, the size and the offset to that one.
const std::string kSaturated = end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);

std::string zip64_end(std::uint64_t entries, std::uint64_t size, std::uint64_t offset, std::uint64_t on_disk = ~0ULL) {
    // The 44 is the length of what follows the size field: 2 + 2 + 4 + 4 and four numbers of 8.
    // With the signature and the size field itself the record takes 56 bytes.
    return std::string(kZip64EndSignature) + le_bytes(44, 8) + le_bytes(45, 2) + le_bytes(45, 2) + le_bytes(0, 4) +
           le_bytes(0, 4) + le_bytes(on_disk == ~0ULL ? entries : on_disk, 8) + le_bytes(entries, 8) +
           le_bytes(size, 8) + le_bytes(offset, 8);
}

std::string zip64_locator(std::uint64_t record, std::uint64_t disks = 1) {
    // `record` is the file offset at which the ZIP64 end record should start. The locator takes 20
    // bytes and stands between that record and the classic one.
    return std::string(kZip64LocatorSignature) + le_bytes(0, 4) + le_bytes(record, 8) + le_bytes(disks, 4);
}

// A central directory entry; `extra` is its extra field.
std::string entry(const std::string& name, std::uint64_t compressed, std::uint64_t offset,
                  const std::string& extra = "") {
    // The fixed part is 46 bytes, and the same number serves as compressed and uncompressed size.
    // Passing 0xFFFFFFFF for a size or the offset says that the value is in the ZIP64 extra field.
    return std::string(kCentralSignature) + le_bytes(20, 2) + le_bytes(20, 2) + le_bytes(0, 2) + le_bytes(0, 2) +
           le_bytes(0, 4) + le_bytes(0, 4) + le_bytes(compressed, 4) + le_bytes(compressed, 4) +
           le_bytes(name.size(), 2) + le_bytes(extra.size(), 2) + le_bytes(0, 2) + le_bytes(0, 2) + le_bytes(0, 2) +
           le_bytes(0, 4) + le_bytes(offset, 4) + name + extra;
}

struct EndCase {
    const char* name;
    std::string file;  // the whole archive; only its end records matter
    // Empty when the records should be accepted; only then are the three numbers below compared.
    std::string problem;
    std::uint64_t directory_offset = 0;
    std::uint64_t directory_size = 0;
    std::uint64_t entries = 0;
};

void PrintTo(const EndCase& c, std::ostream* out) {
    *out << c.name;
}

class EndRecordCases : public testing::TestWithParam<EndCase> {};

TEST_P(EndRecordCases, Read) {
    const EndCase& c = GetParam();
    EndRecords end;
    EXPECT_EQ(read_end_records(c.file, c.file.size(), end), c.problem);
    if (!c.problem.empty()) return;
    EXPECT_EQ(end.directory_offset, c.directory_offset);
    EXPECT_EQ(end.directory_size, c.directory_size);
    EXPECT_EQ(end.entries, c.entries);
    // Only the tail is needed.
    const std::string tail = c.file.substr(c.file.size() - std::min<std::size_t>(c.file.size(), 200));
    // The file's full size goes along with the tail, because the offsets in the records count from
    // the start of the file. The longest records accepted here take 56 + 20 + 22 = 98 bytes, so
    // 200 hold them.
    EXPECT_EQ(read_end_records(tail, c.file.size(), end), "");
}

// These lengths set the numbers in the cases: the directory starts at 100 and ends at 146, where
// the next record must start.
const std::string kBody(100, 'd');  // entries' data, as far as the end records go
// Not a real central record; reading the end records doesn't look into the directory.
const std::string kDirectory(46, 'c');

// In "plain" the directory ends at 100 + 46 = 146, just where the end record starts. A size of 60
// would reach 160, into the record, and "gap" moves the record to 149, which leaves three bytes
// unexplained. With ZIP64 the classic fields may be saturated or equal, but one that is neither is
// refused: "zip64_counts_other_entries" differs by its count of 2 alone. In
// "zip64_locator_past_the_end" the offset is 2^64 - 21, and adding the record's 56 bytes in 64
// bits would give 35, a place inside the file.
INSTANTIATE_TEST_SUITE_P(
    ZipLayout, EndRecordCases,
    testing::Values(
        EndCase{"plain", kBody + kDirectory + end_record(1, 46, 100), "", 100, 46, 1},
        EndCase{"comment", kBody + kDirectory + end_record(1, 46, 100, "a comment"), "", 100, 46, 1},
        // A reader that looks back from the end would take it for the end record.
        EndCase{"signature_in_comment", kBody + kDirectory + end_record(1, 46, 100, std::string("xPK\x05\x06y", 6)),
                "its comment holds another end record: readers differ on which is the archive's"},
        EndCase{"entry_counts_disagree", kBody + kDirectory + end_record(2, 46, 100, "", 0, 1),
                "its end record's entry counts disagree"},
        EndCase{"empty_archive", end_record(0, 0, 0), "", 0, 0, 0},
        EndCase{"zip64",
                kBody + kDirectory + zip64_end(70000, 46, 100) + zip64_locator(146) +
                    end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF),
                "", 100, 46, 70000},
        // Readers that take the classic fields and readers that take the ZIP64 ones read alike.
        EndCase{"zip64_with_equal_classic_fields",
                kBody + kDirectory + zip64_end(1, 46, 100) + zip64_locator(146) + end_record(1, 46, 100), "", 100, 46,
                1},
        EndCase{"zip64_names_another_directory",
                kBody + kDirectory + zip64_end(1, 46, 100) + zip64_locator(146) + end_record(1, 46, 54),
                "its end record and its ZIP64 end record name different central directories: readers "
                "differ on which is the archive"},
        EndCase{"zip64_counts_other_entries",
                kBody + kDirectory + zip64_end(1, 46, 100) + zip64_locator(146) + end_record(2, 0xFFFFFFFF, 0xFFFFFFFF),
                "its end record and its ZIP64 end record name different central directories: readers "
                "differ on which is the archive"},
        EndCase{"zip64_entry_counts_disagree",
                kBody + kDirectory + zip64_end(2, 46, 100, 1) + zip64_locator(146) + kSaturated,
                "its ZIP64 end record's entry counts disagree"},
        EndCase{"zip64_locator_counts_no_disk",
                kBody + kDirectory + zip64_end(1, 46, 100) + zip64_locator(146, 0) + kSaturated,
                "its ZIP64 locator counts no disk: readers differ on whether it counts"},
        EndCase{"data_after_the_end", kBody + kDirectory + end_record(1, 46, 100) + "junk",
                "no end record at the end of the file: not a ZIP archive, or data after its end"},
        EndCase{"no_archive", std::string(300, 'x'),
                "no end record at the end of the file: not a ZIP archive, or data after its end"},
        EndCase{"too_short", "PK", "not a ZIP archive (too short)"},
        EndCase{"data_before_the_end_record", kBody + kDirectory + "gap" + end_record(1, 46, 100),
                "its central directory is not where its end record says: data between the two, or a "
                "self-extracting archive whose offsets were not adjusted"},
        EndCase{"directory_overlaps_the_end", kBody + kDirectory + end_record(1, 60, 100),
                "its central directory overlaps its end record"},
        EndCase{"directory_after_the_end", kBody + kDirectory + end_record(1, 46, 500),
                "its central directory overlaps its end record"},
        EndCase{"several_disks", kBody + kDirectory + end_record(1, 46, 100, "", 1), "spans several disks"},
        EndCase{"gap_in_zip64_records",
                kBody + kDirectory + zip64_end(1, 46, 100) + "gap" + zip64_locator(146) +
                    end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF),
                "data between its ZIP64 end records"},
        EndCase{"zip64_record_missing", kBody + kDirectory + zip64_locator(10) + end_record(1, 46, 100),
                "its ZIP64 end record is not where its locator says"},
        // Offsets near 2^64 must not wrap around into the file.
        EndCase{"zip64_locator_past_the_end",
                kBody + kDirectory + zip64_end(1, 46, 100) + zip64_locator(~0ULL - 20) +
                    end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF),
                "its ZIP64 end record is not where its locator says"}),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

struct EntriesCase {
    const char* name;
    std::vector<std::string> entries;
    std::uint64_t directory_offset;
    std::string problem;
    // The lowest local header offset, or the directory's own offset if there are no entries.
    std::uint64_t first_entry = 0;
};

void PrintTo(const EntriesCase& c, std::ostream* out) {
    *out << c.name;
}

class EntriesCases : public testing::TestWithParam<EntriesCase> {};

TEST_P(EntriesCases, Check) {
    const EntriesCase& c = GetParam();
    std::string directory;
    for (const std::string& one : c.entries) directory += one;
    EndRecords end;
    // Count, offset and size are taken from the directory just built, so a reported problem comes
    // from the entries themselves. A record cut short still counts as one, which is how
    // "cut_short" comes to hold fewer than stated.
    end.entries = c.entries.size();
    end.directory_offset = c.directory_offset;
    end.directory_size = directory.size();
    std::vector<Entry> entries;
    EXPECT_EQ(read_entries(directory, end, entries), c.problem);
    if (c.problem.empty()) {
        ASSERT_EQ(entries.size(), c.entries.size());
        // Starting from the directory's offset gives the "none" case its 64 without a special
        // branch.
        std::uint64_t first_entry = c.directory_offset;
        for (const Entry& one : entries) first_entry = std::min(first_entry, one.offset);
        EXPECT_EQ(first_entry, c.first_entry);
    }
}

// A ZIP64 extra field holding a size, a compressed size and an offset.
const std::string kZip64Extra = le_bytes(1, 2) + le_bytes(24, 2) + le_bytes(40, 8) + le_bytes(40, 8) + le_bytes(200, 8);

// An entry with a one-letter name takes at least 30 + 1 bytes of local header and name plus its
// data. With 10 bytes of data that is 41, so "b" may start at 41 and ends at 82, before the
// directory at 100. In "inside_another" the first entry reaches 81 while the second starts at 20,
// and in "into_the_directory" the end is 30 + 1 + 80 = 111, past 100. "huge_size" has a compressed
// size of 2^64 - 1, whose sum with the offset must not wrap to a small number.
INSTANTIATE_TEST_SUITE_P(
    ZipLayout, EntriesCases,
    testing::Values(
        EntriesCase{"in_order", {entry("a", 10, 0), entry("b", 10, 41)}, 100, "", 0},
        EntriesCase{"after_a_stub", {entry("a", 10, 27), entry("b", 10, 68)}, 110, "", 27},
        EntriesCase{"out_of_order", {entry("b", 10, 41), entry("a", 10, 0)}, 100, "", 0},
        EntriesCase{"none", {}, 64, "", 64},
        EntriesCase{"zip64_sizes", {entry("a", 0xFFFFFFFF, 0xFFFFFFFF, kZip64Extra)}, 300, "", 200},
        EntriesCase{"one_data_for_all", {entry("a", 10, 0), entry("b", 10, 0)}, 100, "its entries overlap each other"},
        EntriesCase{"inside_another", {entry("a", 50, 0), entry("b", 5, 20)}, 100, "its entries overlap each other"},
        EntriesCase{"into_the_directory", {entry("a", 80, 0)}, 100, "an entry's data overlaps the central directory"},
        EntriesCase{"huge_size",
                    {entry("a", 0xFFFFFFFF, 0xFFFFFFFF,
                           le_bytes(1, 2) + le_bytes(24, 2) + le_bytes(1, 8) + le_bytes(~0ULL, 8) + le_bytes(0, 8))},
                    100,
                    "an entry's data overlaps the central directory"},
        EntriesCase{"zip64_sizes_missing", {entry("a", 0xFFFFFFFF, 0)}, 100, "an entry lacks its ZIP64 sizes"},
        // Python's zipfile and libarchive refuse these, unzip and 7z read on.
        EntriesCase{"extra_field_runs_past_its_end",
                    {entry("a", 10, 0, le_bytes(0x6d6d, 2) + le_bytes(5, 2) + "abcd")},
                    100,
                    "an entry's extra field runs past its end: readers differ on it"},
        EntriesCase{"bytes_too_few_for_a_field_at_its_end", {entry("a", 10, 0, "xyz")}, 100, "", 0},
        // unzip lists an empty name, 7z one made from the archive's.
        EntriesCase{"no_name", {entry("", 10, 0)}, 100, "an entry has no name: readers differ on what to call it"},
        EntriesCase{"cut_short",
                    {entry("a", 10, 0).substr(0, 40)},
                    100,
                    "its central directory holds fewer entries than its end record says"}),
    [](const testing::TestParamInfo<EntriesCase>& info) { return std::string(info.param.name); });

TEST(ZipLayout, DirectoryLongerThanItsEntries) {
    // The four extra bytes are counted in directory_size but belong to no entry, so they are left
    // over once the one stated entry is read.
    const std::string directory = entry("a", 10, 0) + "more";
    EndRecords end;
    end.entries = 1;
    end.directory_offset = 100;
    end.directory_size = directory.size();
    std::vector<Entry> entries;
    EXPECT_EQ(read_entries(directory, end, entries), "its central directory holds more than its end record says");
}

// A directory's size against the entries counted, before it is read: from
// 46 bytes a record to 46 + 3 * 65535.
TEST(ZipLayout, DirectorySizeForItsEntries) {
    struct Case {
        const char* name;
        std::uint64_t entries;
        std::uint64_t size;
        std::string problem;
    };
    const std::string fewer = "its central directory holds fewer entries than its end record says";
    const std::string more = "its central directory holds more than its end record says";
    // Three records need at least 138 bytes, so 137 are too few; two can take at most 2 * 196651 =
    // 393302, so one more is too many. For a count of 2^64 - 1 the product with 46 doesn't fit in
    // 64 bits, and the answer must still be that entries are missing.
    for (const Case& c :
         {Case{"empty", 0, 0, ""}, Case{"shortest_records", 3, 3 * 46ULL, ""},
          Case{"longest_records", 2, 2 * (46 + 3 * 0xFFFFULL), ""},
          Case{"too_small_by_a_byte", 3, 3 * 46ULL - 1, fewer},
          Case{"too_large_by_a_byte", 2, 2 * (46 + 3 * 0xFFFFULL) + 1, more}, Case{"bytes_but_no_entries", 0, 1, more},
          Case{"zip64_count_past_any_size", ~0ULL, 100 << 20, fewer},
          Case{"a_hundred_megabytes_for_one_entry", 1, 100 << 20, more}}) {
        EndRecords end;
        end.entries = c.entries;
        end.directory_size = c.size;
        // The case's name is added because all cases share this one line, and a failure would not
        // show which it was.
        EXPECT_EQ(check_directory_size(end), c.problem) << c.name;
    }
}

}  // namespace
