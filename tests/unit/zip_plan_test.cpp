#include "zip_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "zip_bytes.h"

namespace {

struct DescriptorCase {
    const char* name;
    std::string bytes;  // what follows the entry's data
    // How many bytes the descriptor takes, or 0 if none that fits the entry is found.
    std::uint64_t length;
};

void PrintTo(const DescriptorCase& c, std::ostream* out) {
    *out << c.name;
}

class Descriptor : public testing::TestWithParam<DescriptorCase> {};

TEST_P(Descriptor, IsFoundByItsCrcAndSizes) {
    Entry entry;
    // The three values differ from each other, so a mix-up of compressed and uncompressed size
    // would show.
    entry.crc = 0x11223344;
    entry.compressed = 700;
    entry.size = 2000;
    EXPECT_EQ(descriptor_length(GetParam().bytes, entry), GetParam().length);
}

// Stands right behind the descriptor in some cases and must not be counted in its length.
const std::string kNext = std::string(kLocalSignature) + " the next entry";

// A descriptor is a CRC and two sizes, with or without a signature: 4 + 4 + 4 = 12 bytes or 16,
// and with sizes of 8 bytes 20 or 24. Read with short sizes, "signed_zip64" would give 700 and
// then 0, the upper half of the first number, which isn't 2000; so only the long form fits.
// "cut_short" ends before the second size and must give 0 without a read past the end.
INSTANTIATE_TEST_SUITE_P(
    ZipPlan, Descriptor,
    testing::Values(
        DescriptorCase{
            "signed",
            std::string(kDescriptorSignature) + le_bytes(0x11223344, 4) + le_bytes(700, 4) + le_bytes(2000, 4) + kNext,
            16},
        DescriptorCase{"unsigned", le_bytes(0x11223344, 4) + le_bytes(700, 4) + le_bytes(2000, 4) + kNext, 12},
        DescriptorCase{
            "signed_zip64",
            std::string(kDescriptorSignature) + le_bytes(0x11223344, 4) + le_bytes(700, 8) + le_bytes(2000, 8), 24},
        DescriptorCase{"unsigned_zip64", le_bytes(0x11223344, 4) + le_bytes(700, 8) + le_bytes(2000, 8) + kNext, 20},
        DescriptorCase{
            "other_crc",
            std::string(kDescriptorSignature) + le_bytes(0x11223345, 4) + le_bytes(700, 4) + le_bytes(2000, 4), 0},
        DescriptorCase{
            "other_size",
            std::string(kDescriptorSignature) + le_bytes(0x11223344, 4) + le_bytes(700, 4) + le_bytes(2001, 4), 0},
        DescriptorCase{"cut_short", std::string(kDescriptorSignature) + le_bytes(0x11223344, 4) + le_bytes(700, 4), 0}),
    [](const testing::TestParamInfo<DescriptorCase>& info) { return std::string(info.param.name); });

// A local header with `name` and `extra`, for `data_length` bytes of data.
std::string local(const std::string& name, std::uint64_t data_length, const std::string& extra = "") {
    // The fixed part is 30 bytes. The 14 zero bytes cover the flags and the CRC too, so in these
    // tests both come from the Entry, not from the local header.
    return std::string(kLocalSignature) + std::string(14, '\0') + le_bytes(data_length, 4) + le_bytes(data_length, 4) +
           le_bytes(name.size(), 2) + le_bytes(extra.size(), 2) + name + extra;
}

// Reads from `archive`, as zipadd reads the archive file.
ReadAt reader(const std::string& archive) {
    // The lambda keeps a reference, so the string must outlive the reader; the callers pass a
    // named local, never a temporary.
    return [&archive](std::uint64_t offset, std::uint64_t length, std::string& bytes) -> std::string {
        // A read past the end gives a problem text and leaves `bytes` alone. The offsets here are
        // small, so the sum can't overflow.
        if (offset + length > archive.size()) return "cut short";
        bytes = archive.substr(offset, length);
        return {};
    };
}

TEST(ZipPlan, LeavingEntryTakesItsHeaderDataAndDescriptor) {
    const std::string first = local("a.txt", 10, "xx") + std::string(10, 'd');
    const std::string descriptor =
        std::string(kDescriptorSignature) + le_bytes(7, 4) + le_bytes(10, 4) + le_bytes(10, 4);
    const std::string archive = first + descriptor + "between" + local("b.txt", 0);
    Entry entry;
    // Bit 3 says that a data descriptor follows the entry's data.
    entry.flags = 1U << 3;
    entry.crc = 7;
    entry.compressed = entry.size = 10;
    Extent extent;
    // The entry takes 30 + 5 + 2 + 10 = 47 bytes and its descriptor 16; with the 7 of "between"
    // the next header is at 70.
    const std::uint64_t next = first.size() + descriptor.size() + 7;
    EXPECT_EQ(leaving_extent(reader(archive), entry, next, extent), "");
    EXPECT_EQ(extent.offset, 0U);
    EXPECT_EQ(extent.length, first.size() + descriptor.size()) << "the bytes between stay";

    // The descriptor in the archive holds CRC 7, so none fits the entry any more.
    entry.crc = 8;
    EXPECT_EQ(leaving_extent(reader(archive), entry, next, extent),
              "the data descriptor of the entry to replace is not where it belongs");
    // Without bit 3 no descriptor is looked for, and the entry ends at 47. The next one is now
    // said to start at 46, one byte too early.
    entry.flags = 0;
    EXPECT_EQ(leaving_extent(reader(archive), entry, first.size() - 1, extent),
              "the entry to replace runs into the next one");
    // One byte further on there is no local header signature.
    entry.offset = 1;
    EXPECT_EQ(leaving_extent(reader(archive), entry, next, extent),
              "the entry to replace has no local header where its central directory says");
}

// ---- The kept entries where the archive changes: before an entry that leaves, and before the central directory.

struct BoundaryCase {
    const char* name;
    std::uint64_t kept_extra;  // the length of the kept entry's local extra field
    bool leaving;              // whether the second entry leaves (else only the directory follows new bytes)
    std::string problem;
};

void PrintTo(const BoundaryCase& c, std::ostream* out) {
    *out << c.name;
}

class Boundaries : public testing::TestWithParam<BoundaryCase> {};

// k.txt, with 10 bytes of data, at 0; then at 100 leave.txt, 5 bytes; the
// central directory at 200.
TEST_P(Boundaries, KeptEntriesEndBeforeWhatChanges) {
    const BoundaryCase& c = GetParam();
    std::string archive = local("k.txt", 10, std::string(c.kept_extra, 'e')) + std::string(10, 'k');
    // Grows the archive to 100 bytes with filler when k.txt is shorter and changes nothing when it
    // is longer.
    archive.resize(std::max<std::size_t>(archive.size(), 100), 'g');  // what the extra field spans, or a gap
    // Cuts a longer k.txt at 100, so that leave.txt's header lies where k.txt's own header says
    // its bytes still are.
    archive.resize(100);
    archive += local("leave.txt", 5) + "lllll";
    archive.resize(200, 'g');
    archive += std::string(46, 'c');  // where the central directory is
    std::vector<Entry> entries(2);
    entries[0].offset = 0;
    entries[0].compressed = entries[0].size = 10;
    entries[1].offset = 100;
    entries[1].compressed = entries[1].size = 5;
    std::vector<std::pair<std::size_t, Extent>> dropped;
    // The 44 bytes are leave.txt's whole entry: 30 of header, 9 of name and 5 of data.
    if (c.leaving) dropped.emplace_back(1, Extent{100, 44});
    if (!c.leaving) entries.resize(1);  // the entry last before the directory is k.txt
    // With nothing leaving, the directory is taken to start at 100, right where k.txt must have
    // ended.
    const std::uint64_t directory_offset = c.leaving ? 200 : 100;
    EXPECT_EQ(
        check_boundaries(reader(archive), entries, next_starts(entries, directory_offset), dropped, directory_offset),
        c.problem);
}

// k.txt ends at 30 + 5 + 10 plus its extra field. With an extra field of 55 that is exactly 100,
// which is allowed; 56 gives 101, one byte into leave.txt. With 80 the header alone reaches 115,
// and with 90 it reaches 125, past the directory's start at 100. The length of the local extra
// field stands only in the local header, so the check has to read it there.
INSTANTIATE_TEST_SUITE_P(
    ZipPlan, Boundaries,
    testing::Values(
        BoundaryCase{"apart", 0, true, ""}, BoundaryCase{"last_apart", 0, false, ""},
        BoundaryCase{"just_before", 100 - 30 - 5 - 10, true, ""},
        // The entry to replace lies inside the kept entry's extra field: cutting it out cuts k.txt apart.
        BoundaryCase{"leaving_inside_a_kept_header", 80, true, "the entry before the one to replace runs into it"},
        BoundaryCase{"kept_data_runs_into_the_leaving", 100 - 30 - 5 - 9, true,
                     "the entry before the one to replace runs into it"},
        // New bytes would follow in the new archive where the old directory was.
        BoundaryCase{"last_header_spans_the_directory", 90, false, "the last entry runs into the central directory"}),
    [](const testing::TestParamInfo<BoundaryCase>& info) { return std::string(info.param.name); });

// A central record for `name` at `offset`; with `zip64`, the offset in a ZIP64 extra field.
std::string record(const std::string& name, std::uint64_t offset, bool zip64 = false) {
    // The field holds the offset alone, because a ZIP64 field carries only the values whose
    // classic fields are saturated, and the sizes here are plain zeros.
    const std::string extra = zip64 ? le_bytes(1, 2) + le_bytes(8, 2) + le_bytes(offset, 8) : "";
    return std::string(kCentralSignature) + std::string(24, '\0') + le_bytes(name.size(), 2) +
           le_bytes(extra.size(), 2) + std::string(10, '\0') + le_bytes(zip64 ? 0xFFFFFFFF : offset, 4) + name + extra;
}

TEST(ZipPlan, WhatLeavesTakesItsBytesAndMovesWhatFollows) {
    // a at 0, b at 100 (leaving, 60 bytes long, 40 bytes after it stay), c at 200 (ZIP64), central directory at 300.
    const std::string directory = record("a", 0) + record("b", 100) + record("c", 200, true);
    EndRecords end;
    end.entries = 3;
    end.directory_offset = 300;
    end.directory_size = directory.size();
    std::vector<Entry> entries;
    ASSERT_EQ(read_entries(directory, end, entries), "");
    // For each entry this is the next higher offset, or the directory's start for the last.
    EXPECT_EQ(next_starts(entries, 300), (std::vector<std::uint64_t>{100, 200, 300}));

    // Only 100 to 160 goes. The bytes from 160 to 200 belong to no entry, yet they stay.
    const Kept kept = what_stays(directory, entries, 300, {{1, Extent{100, 60}}});
    ASSERT_EQ(kept.extents.size(), 2U);
    EXPECT_EQ(kept.extents[0].offset, 0U);
    EXPECT_EQ(kept.extents[0].length, 100U);
    EXPECT_EQ(kept.extents[1].offset, 160U);
    EXPECT_EQ(kept.extents[1].length, 140U);
    // 100 + 140, which is also the old 300 less the 60 that leave.
    EXPECT_EQ(kept.length, 240U);
    EXPECT_EQ(kept.entries, 2U);
    // c moves from 200 to 140. The new offset goes into its ZIP64 field, while the classic one
    // stays saturated.
    EXPECT_EQ(kept.directory, record("a", 0) + record("c", 140, true));
}

TEST(ZipPlan, AnArchiveThatBeganWithALeavingEntryStillBeginsWithOne) {
    // a at 0 (leaving, 52 bytes), a gap of 100 bytes, b at 152, then the central directory at 200.
    const std::string directory = record("a", 0) + record("b", 152);
    EndRecords end;
    end.entries = 2;
    end.directory_offset = 200;
    end.directory_size = directory.size();
    std::vector<Entry> entries;
    ASSERT_EQ(read_entries(directory, end, entries), "");
    const Kept kept = what_stays(directory, entries, 200, {{0, Extent{0, 52}}});
    ASSERT_EQ(kept.extents.size(), 1U);
    EXPECT_EQ(kept.extents[0].offset, 152U);  // the gap left with a: b comes first
    EXPECT_EQ(kept.extents[0].length, 48U);
    EXPECT_EQ(kept.length, 48U);
    EXPECT_EQ(kept.directory, record("b", 0));

    // After a self-extracting stub (a first entry further on), every byte but the entry's stays.
    const std::string stubbed = record("a", 30) + record("b", 182);
    end.directory_offset = 230;
    end.directory_size = stubbed.size();
    ASSERT_EQ(read_entries(stubbed, end, entries), "");
    const Kept after_stub = what_stays(stubbed, entries, 230, {{0, Extent{30, 52}}});
    EXPECT_EQ(after_stub.length, 178U);
    EXPECT_EQ(after_stub.directory, record("b", 130));
}

TEST(ZipPlan, NothingLeavingKeepsEverything) {
    const std::string directory = record("b", 50) + record("a", 7);  // not in the archive's order
    EndRecords end;
    end.entries = 2;
    end.directory_offset = 90;
    end.directory_size = directory.size();
    std::vector<Entry> entries;
    ASSERT_EQ(read_entries(directory, end, entries), "");
    // The results keep the directory's order, not that of the offsets: b at 50 runs up to 90, and
    // a at 7 runs up to b.
    EXPECT_EQ(next_starts(entries, 90), (std::vector<std::uint64_t>{90, 50}));
    const Kept kept = what_stays(directory, entries, 90, {});
    ASSERT_EQ(kept.extents.size(), 1U);
    // All 90 bytes stay, with the 7 before the first entry among them.
    EXPECT_EQ(kept.extents[0].length, 90U);
    EXPECT_EQ(kept.directory, directory);
}

struct ChoiceCase {
    const char* name;
    std::vector<std::string> files;
    bool replace;
    // One flag for each of `files`, in the same order.
    std::vector<bool> added;
    // Positions in the central directory of the entries that are taken out.
    std::vector<std::size_t> leaving;
};

void PrintTo(const ChoiceCase& c, std::ostream* out) {
    *out << c.name;
}

class Choose : public testing::TestWithParam<ChoiceCase> {};

TEST_P(Choose, FilesAndEntriesOfOneName) {
    const ChoiceCase& c = GetParam();
    // readme.txt twice, as an uploaded archive may hold it.
    const std::string directory = record("readme.txt", 0) + record("other.txt", 40) + record("readme.txt", 80);
    EndRecords end;
    end.entries = 3;
    end.directory_offset = 200;
    end.directory_size = directory.size();
    std::vector<Entry> entries;
    ASSERT_EQ(read_entries(directory, end, entries), "");
    const Choice choice = choose_additions(directory, entries, c.files, c.replace);
    EXPECT_EQ(choice.added, c.added);
    EXPECT_EQ(choice.leaving, c.leaving);
}

// With `replace`, every entry of the name leaves and the last file of that name goes in. Without
// it, the entry already there wins, and among files of one name the first. "README.TXT" matches
// neither readme.txt, since names are compared byte by byte.
INSTANTIATE_TEST_SUITE_P(
    ZipPlan, Choose,
    testing::Values(ChoiceCase{"new_name", {"comment.txt"}, true, {true}, {}},
                    ChoiceCase{"replace_every_entry_of_the_name", {"readme.txt"}, true, {true}, {0, 2}},
                    ChoiceCase{"keep_the_entries", {"readme.txt", "comment.txt"}, false, {false, true}, {}},
                    ChoiceCase{"last_file_of_a_name_replaces", {"c.txt", "c.txt"}, true, {false, true}, {}},
                    ChoiceCase{"first_file_of_a_name_is_kept", {"c.txt", "c.txt"}, false, {true, false}, {}},
                    ChoiceCase{"names_are_bytes", {"README.TXT"}, true, {true}, {}}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

// A central record of `name` with the extra field `extra`, made on `host`
// with the general-purpose bits `flags`, its local header at `offset`.
std::string named_record(const std::string& name, const std::string& extra, int host = 3, int flags = 0,
                         std::uint64_t offset = 0) {
    // The host is the upper byte of the "version made by" field, and readers use it to choose how
    // to decode a name.
    return std::string(kCentralSignature) + le_bytes(20, 1) + le_bytes(host, 1) + le_bytes(20, 2) + le_bytes(flags, 2) +
           std::string(18, '\0') + le_bytes(name.size(), 2) + le_bytes(extra.size(), 2) + std::string(10, '\0') +
           le_bytes(offset, 4) + name + extra;
}

// An Info-ZIP Unicode Path extra field of `version` naming `name`.
std::string unicode_path(const std::string& name, int version = 1) {
    // The 5 counts the version byte and the four of the checksum. That checksum is the same for
    // every name, so no case rests on it fitting the stored one.
    return le_bytes(0x7075, 2) + le_bytes(5 + name.size(), 2) + le_bytes(version, 1) + le_bytes(0x12345678, 4) + name;
}

struct ShownCase {
    const char* name;
    std::string stored;
    std::string extra;
    bool shown;  // as comment.txt
};

void PrintTo(const ShownCase& c, std::ostream* out) {
    *out << c.name;
}

class ShownAs : public testing::TestWithParam<ShownCase> {};

TEST_P(ShownAs, WhatReadersList) {
    const ShownCase& c = GetParam();
    EXPECT_EQ(shown_as(named_record(c.stored, c.extra), c.stored, "comment.txt"), c.shown);
}

// Nine bytes in all, which a search for the Unicode Path field has to step over by the stated
// length.
const std::string kOtherField = le_bytes(0x5455, 2) + le_bytes(5, 2) + std::string(5, '\1');

// A stored name ends at its first NUL, so "x\0comment.txt" is listed as x. A Unicode Path field of
// version 1 takes the place of the stored name, and another version is ignored. In
// "unicode_path_cut_short" the field states 5 + 11 = 16 bytes, but only 8 are left after its
// four-byte head.
INSTANTIATE_TEST_SUITE_P(
    ZipPlan, ShownAs,
    testing::Values(
        ShownCase{"stored_name", "comment.txt", "", true}, ShownCase{"other_name", "comment.txt.bak", "", false},
        ShownCase{"ended_by_a_nul", std::string("comment.txt\0junk", 16), "", true},
        ShownCase{"a_nul_before_it", std::string("x\0comment.txt", 13), "", false},
        ShownCase{"unicode_path", "junk.txt", unicode_path("comment.txt"), true},
        ShownCase{"unicode_path_after_another_field", "junk.txt", kOtherField + unicode_path("comment.txt"), true},
        ShownCase{"unicode_path_of_another_version", "junk.txt", unicode_path("comment.txt", 2), false},
        ShownCase{"unicode_path_of_another_name", "comment.txt.bak", unicode_path("comment.txt.bak"), false},
        ShownCase{"unicode_path_cut_short", "junk.txt", unicode_path("comment.txt").substr(0, 12), false}),
    [](const testing::TestParamInfo<ShownCase>& info) { return std::string(info.param.name); });

TEST(ZipPlan, ReplacementTakesOverHowTheReplacedNameIsDecoded) {
    // b\x84r.txt in a DOS code page, from a FAT host; l.txt in UTF-8 from a FAT host, as a jar writer makes it.
    const std::string dos("b\x84r.txt", 7);
    // Bit 11 marks a name as UTF-8. Only l.txt has it, though its host is the same as that of the
    // first record, so host and flag must be taken over separately.
    const std::string directory = named_record(dos, "", 0) + named_record("l.txt", "", 0, 1 << 11, 40) +
                                  named_record("u.txt", kOtherField, 3, 0, 80);
    EndRecords end;
    end.entries = 3;
    end.directory_offset = 120;
    end.directory_size = directory.size();
    std::vector<Entry> entries;
    ASSERT_EQ(read_entries(directory, end, entries), "");
    const Choice choice = choose_additions(directory, entries, {dos, "l.txt", "u.txt", "new.txt"}, true);
    // There is one element for each file, in the order given.
    ASSERT_EQ(choice.decoding.size(), 4U);
    ASSERT_TRUE(choice.decoding[0].has_value());
    EXPECT_EQ(choice.decoding[0]->host, 0);
    EXPECT_FALSE(choice.decoding[0]->utf8);
    ASSERT_TRUE(choice.decoding[1].has_value());
    EXPECT_EQ(choice.decoding[1]->host, 0);
    EXPECT_TRUE(choice.decoding[1]->utf8);
    EXPECT_FALSE(choice.decoding[1]->extra_field);
    ASSERT_TRUE(choice.decoding[2].has_value());
    EXPECT_EQ(choice.decoding[2]->host, 3);
    // u.txt's record carries an extra field and l.txt's has none.
    EXPECT_TRUE(choice.decoding[2]->extra_field);
    // No entry is called new.txt, so there is no decoding to take over.
    EXPECT_FALSE(choice.decoding[3].has_value());
}

}  // namespace
