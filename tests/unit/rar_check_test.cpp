/*
 * Compares a listing taken before an archive was changed with one taken after, and checks the
 * message that tells the first unwanted difference. Small builders make entries and listings in
 * memory, so no RAR program and no archive bytes take part. A table row holds both listings, the
 * replace choice and the end of the expected message, and one parameterised test passes them to
 * first_difference with comment.txt as the only added file. An empty message means the result may
 * stand.
 */
#include "rar_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Format = RarListing::Format;

// Entries made here share the time text m1, so two calls with the same name, size and crc give
// entries that differ in nothing, and a case that wants another time has to set it itself.
RarEntry file(const std::string& name, std::uint64_t size, std::uint32_t crc) {
    RarEntry entry;
    entry.name = name;
    entry.size = size;
    entry.crc = crc;
    entry.times = "m1";
    return entry;
}

// A service entry belongs to the file named by owner and carries its own kind, such as STM, as its
// name. Size 3 and crc 7 are fixed, so two with the same owner and name match.
RarEntry service(const std::string& owner, const std::string& name) {
    RarEntry entry = file(name, 3, 7);
    entry.service = true;
    entry.owner = owner;
    return entry;
}

RarListing listing(std::vector<RarEntry> entries, Format format = Format::Rar5) {
    RarListing out;
    out.format = format;
    out.entries = std::move(entries);
    return out;
}

// The size and crc here must stay the same as those of kAdded below, 21 and 0x1234, since the
// check compares the added entry with them; altering one side alone would make the passing cases
// fail.
const AddedFile kComment{"comment.txt", 21, 0x1234};
const RarEntry kAdded = file("comment.txt", 21, 0x1234);
const RarEntry kReadme = file("readme.txt", 100, 0xabcd);
const RarEntry kBig = file("big.bin", 100000, 0x5678);

// Takes the entry by value, so a case can alter one field of a shared constant such as kReadme and
// leave the constant as it was for the other rows.
template <typename Change>
RarEntry changed(RarEntry entry, Change change) {
    change(entry);
    return entry;
}

template <typename Change>
RarListing changed(RarListing archive, Change change) {
    change(archive);
    return archive;
}

struct CheckCase {
    const char* name;
    RarListing before;
    RarListing after;
    bool replace;
    const char* difference;  // what the message ends with; empty: it is the archive with the file added
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures in
// place of a dump of its bytes.
void PrintTo(const CheckCase& c, std::ostream* out) {
    *out << c.name;
}

class Check : public testing::TestWithParam<CheckCase> {};

TEST_P(Check, PublishesOnlyTheArchiveWithTheFileAdded) {
    const CheckCase& c = GetParam();
    const std::string difference = first_difference(&c.before, c.after, {kComment}, c.replace);
    if (*c.difference == '\0') {
        EXPECT_EQ(difference, "");
    } else {
        EXPECT_EQ(difference.rfind("the RAR archiver's result is not the archive with the files added: ", 0), 0U)
            << difference;
        EXPECT_TRUE(difference.ends_with(c.difference)) << difference;
    }
}

// Defined after kReadme and kBig because it copies them: namespace-scope objects with run-time
// initialisers are set up in the order they stand in one source file.
const RarListing kBefore = listing({kReadme, kBig, service("big.bin", "STM")});

// Entries are matched without regard to order. With replace set, an old comment.txt of size 5 goes
// together with its STM entry and kAdded takes its place; if the old one stays beside the new one,
// the file counts as held twice. Without replace, the old comment.txt must stay as it is, so
// kAdded in its place is reported as a changed entry.
INSTANTIATE_TEST_SUITE_P(
    RarCheck, Check,
    testing::Values(
        CheckCase{"added", kBefore, listing({kReadme, kBig, service("big.bin", "STM"), kAdded}), true, ""},
        CheckCase{"added_in_another_order", kBefore, listing({kAdded, service("big.bin", "STM"), kBig, kReadme}), true,
                  ""},
        // The entries that stay, each field of them.
        CheckCase{"renamed", kBefore,
                  listing({changed(kReadme, [](RarEntry& e) { e.name = "readmE.txt"; }), kBig,
                           service("big.bin", "STM"), kAdded}),
                  true, "it holds an entry that was not there: readmE.txt"},
        CheckCase{
            "time_changed", kBefore,
            listing({changed(kReadme, [](RarEntry& e) { e.times = "m2"; }), kBig, service("big.bin", "STM"), kAdded}),
            true, "the entry readme.txt changed"},
        CheckCase{"attributes_changed", kBefore,
                  listing({kReadme, changed(kBig, [](RarEntry& e) { e.attributes = 0755; }), service("big.bin", "STM"),
                           kAdded}),
                  true, "the entry big.bin changed"},
        CheckCase{"crc_changed", kBefore,
                  listing({kReadme, changed(kBig, [](RarEntry& e) { e.crc = 1; }), service("big.bin", "STM"), kAdded}),
                  true, "the entry big.bin changed"},
        CheckCase{"became_encrypted", kBefore,
                  listing({changed(kReadme, [](RarEntry& e) { e.encrypted = true; }), kBig, service("big.bin", "STM"),
                           kAdded}),
                  true, "the entry readme.txt changed"},
        CheckCase{"lost", kBefore, listing({kReadme, service("big.bin", "STM"), kAdded}), true,
                  "the entry big.bin is gone"},
        CheckCase{"its_stream_lost", kBefore, listing({kReadme, kBig, kAdded}), true,
                  "the entry big.bin (STM) is gone"},
        CheckCase{"one_more", kBefore,
                  listing({kReadme, kBig, service("big.bin", "STM"), kAdded, file("planted", 1, 1)}), true,
                  "it holds an entry that was not there: planted"},
        // The added file: once, under its name, as it was handed over.
        CheckCase{"not_added", kBefore, listing({kReadme, kBig, service("big.bin", "STM")}), true,
                  "it does not hold the added file comment.txt"},
        CheckCase{"added_twice", kBefore, listing({kReadme, kBig, service("big.bin", "STM"), kAdded, kAdded}), true,
                  "it holds the added file comment.txt twice"},
        CheckCase{"added_encrypted", kBefore,
                  listing({kReadme, kBig, service("big.bin", "STM"),
                           changed(kAdded, [](RarEntry& e) { e.encrypted = true; })}),
                  true, "the added file comment.txt is not as it was handed over"},
        CheckCase{"added_other_bytes", kBefore,
                  listing({kReadme, kBig, service("big.bin", "STM"), changed(kAdded, [](RarEntry& e) { e.crc = 9; })}),
                  true, "the added file comment.txt is not as it was handed over"},
        CheckCase{"added_with_more", kBefore,
                  listing({kReadme, kBig, service("big.bin", "STM"), kAdded, service("comment.txt", "STM")}), true,
                  "it holds something more of comment.txt than was added"},
        // An entry of the added file's name: replaced, or kept.
        CheckCase{"replaced", listing({kReadme, file("comment.txt", 5, 5), service("comment.txt", "STM")}),
                  listing({kReadme, kAdded}), true, ""},
        CheckCase{"not_replaced", listing({kReadme, file("comment.txt", 5, 5)}),
                  listing({kReadme, file("comment.txt", 5, 5), kAdded}), true,
                  "it holds the added file comment.txt twice"},
        CheckCase{"kept_without_replace", listing({kReadme, file("comment.txt", 5, 5)}),
                  listing({kReadme, file("comment.txt", 5, 5), file("other.txt", 1, 1)}), false,
                  "it holds an entry that was not there: other.txt"},
        CheckCase{"replaced_without_replace", listing({kReadme, file("comment.txt", 5, 5)}), listing({kReadme, kAdded}),
                  false, "the entry comment.txt changed"},
        // The archive's own.
        CheckCase{"format_changed", listing({kReadme}, Format::Rar4), listing({kReadme, kAdded}), true,
                  "its format changed"},
        CheckCase{"solid_lost", changed(listing({kReadme}), [](RarListing& l) { l.solid = true; }),
                  listing({kReadme, kAdded}), true, "it became solid, or stopped being so"},
        CheckCase{"recovery_record_lost", changed(listing({kReadme}), [](RarListing& l) { l.recovery_record = true; }),
                  listing({kReadme, kAdded}), true, "its recovery record is gone"},
        CheckCase{"comment_changed",
                  changed(listing({kReadme}),
                          [](RarListing& l) {
                              // Both listings have a comment, so it is the value, 1:2 against 1:3,
                              // that must give the difference and not the flag.
                              l.has_comment = true;
                              l.comment = "1:2";
                          }),
                  changed(listing({kReadme, kAdded}),
                          [](RarListing& l) {
                              l.has_comment = true;
                              l.comment = "1:3";
                          }),
                  true, "its archive comment changed"},
        CheckCase{"program_changed", changed(listing({kReadme}), [](RarListing& l) { l.program = "MZ..."; }),
                  listing({kReadme, kAdded}), true, "its self-extracting program changed"},
        CheckCase{"locked", listing({kReadme}),
                  changed(listing({kReadme, kAdded}), [](RarListing& l) { l.locked = true; }), true,
                  "it is locked, encrypted or a volume"}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// A null before-listing stands for an archive that did not exist yet, so there is nothing to keep:
// an entry besides the added files is a difference, and the format has to be RAR 5.
TEST(RarCheck, NewArchiveHoldsTheAddedFilesAlone) {
    EXPECT_EQ(first_difference(nullptr, listing({kAdded}), {kComment}, true), "");
    EXPECT_TRUE(first_difference(nullptr, listing({kAdded, kReadme}), {kComment}, true)
                    .ends_with("it holds an entry that was not there: readme.txt"));
    EXPECT_TRUE(first_difference(nullptr, listing({kAdded}, Format::Rar4), {kComment}, true)
                    .ends_with("it is not a new archive in the RAR 5 format"));
}

}  // namespace
