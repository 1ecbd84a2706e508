// Any bytes as an uploaded archive, with a file added (under a new name, or
// replacing or keeping the first entry's): zipadd either refuses it, or
// publishes an archive whose bytes before the new entry are exactly the
// input's without the leaving entries (and, where it began with one, without
// what lay before the first entry that stays; checked byte by byte against a
// literal model), whose central directory holds exactly the kept records (moved
// offsets aside) and the new one, and in which every kept entry starts with
// the input's bytes for it.
// Input: one byte of options, then the archive.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "zip_layout.h"
#include "zip_plan.h"
#include "zip_records.h"

namespace {

void require(bool holds, const char* what) {
    if (holds) return;
    (void)std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The central record without its offset field.
std::string without_offset(std::string_view directory, const Entry& entry) {
    std::string record(directory.substr(entry.record, entry.record_length));
    record.erase(entry.offset_field - entry.record, static_cast<std::size_t>(entry.offset_width));
    return record;
}

// Reads the end records and central directory of `archive`: false when it is refused.
bool read_layout(std::string_view archive, EndRecords& end, std::string& directory, std::vector<Entry>& entries) {
    const std::size_t tail = std::min<std::size_t>(archive.size(), kEndRecordsSpan);
    if (!read_end_records(archive.substr(archive.size() - tail), archive.size(), end).empty()) return false;
    directory = archive.substr(end.directory_offset, end.directory_size);
    return read_entries(directory, end, entries).empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t options = data[0];
    const std::string archive(reinterpret_cast<const char*>(data) + 1, size - 1);
    EndRecords end;
    std::string directory;
    std::vector<Entry> entries;
    if (!read_layout(archive, end, directory, entries)) return 0;  // refused

    const bool replace = (options & 1) != 0;
    const std::string name = (options & 2) != 0 && !entries.empty()
                                 ? directory.substr(entries[0].name_at, entries[0].name_length)
                                 : std::string("comment.txt");
    const Choice choice = choose_additions(directory, entries, {name}, replace);
    const std::vector<std::uint64_t> next = next_starts(entries, end.directory_offset);
    const ReadAt read = [&](std::uint64_t offset, std::uint64_t length, std::string& bytes) -> std::string {
        if (offset > archive.size() || length > archive.size() - offset) return "cut short";
        bytes = archive.substr(offset, length);
        return {};
    };
    std::vector<std::pair<std::size_t, Extent>> dropped;
    for (const std::size_t e : choice.leaving) {
        Extent extent;
        if (!leaving_extent(read, entries[e], next[e], extent).empty()) return 0;  // refused
        dropped.emplace_back(e, extent);
    }
    if (!check_boundaries(read, entries, next, dropped, end.directory_offset).empty()) return 0;  // refused
    const Kept kept = what_stays(directory, entries, end.directory_offset, dropped);

    // The literal model: every byte before the central directory that no
    // leaving entry takes; where the archive began with a leaving entry, none
    // before the first entry that stays.
    std::uint64_t first_kept = 0;
    bool begins_leaving = false;
    for (const auto& [index, extent] : dropped) begins_leaving = begins_leaving || extent.offset == 0;
    if (begins_leaving) {
        first_kept = end.directory_offset;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            bool leaves = false;
            for (const std::size_t e : choice.leaving) leaves = leaves || e == i;
            if (!leaves) first_kept = std::min(first_kept, entries[i].offset);
        }
    }
    std::string model;
    for (std::uint64_t at = first_kept; at < end.directory_offset; ++at) {
        bool taken = false;
        for (const auto& [index, extent] : dropped)
            taken = taken || (at >= extent.offset && at - extent.offset < extent.length);
        if (!taken) model += archive[at];
    }
    std::string out;
    for (const Extent& extent : kept.extents) out += archive.substr(extent.offset, extent.length);
    require(out == model, "the kept bytes are not the input's without the leaving entries");
    require(out.size() == kept.length, "the kept length is wrong");

    std::string directory_out = kept.directory;
    std::uint64_t count = kept.entries;
    if (choice.added[0]) {
        NewEntry entry;
        entry.name = name;
        entry.size = entry.compressed = 6;
        entry.offset = out.size();
        out += local_header(entry) + "added\n";
        directory_out += central_record(entry);
        ++count;
    }
    const std::uint64_t directory_offset = out.size();
    const std::optional<std::string> records = end_records(count, directory_offset, directory_out, end.comment);
    if (!records) return 0;  // refused: the comment would pass for the end records
    out += directory_out + *records;

    EndRecords end_out;
    std::string read_back;
    std::vector<Entry> entries_out;
    require(read_layout(out, end_out, read_back, entries_out), "the new archive is refused");
    require(read_back == directory_out, "the new archive does not read back");
    require(end_out.comment == end.comment, "the archive comment changed");
    std::vector<const Entry*> stayed;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        bool leaves = false;
        for (const std::size_t e : choice.leaving) leaves = leaves || e == i;
        if (!leaves) stayed.push_back(&entries[i]);
    }
    require(entries_out.size() == stayed.size() + (choice.added[0] ? 1 : 0), "the entries are not those kept");
    for (std::size_t i = 0; i < stayed.size(); ++i) {
        const Entry& was = *stayed[i];
        const Entry& now = entries_out[i];
        require(without_offset(directory, was) == without_offset(read_back, now), "a kept record changed");
        const std::uint64_t length =
            std::min<std::uint64_t>(next[static_cast<std::size_t>(&was - entries.data())] - was.offset, 64);
        require(out.compare(now.offset, length, archive, was.offset, length) == 0,
                "a kept entry's bytes moved wrongly");
    }
    return 0;
}
