/*
 * Works out the first way a result listing departs from the expected one and words it as a
 * message, or returns an empty string. Archive-wide properties come first, then each file that
 * goes in is looked up in the result. What remains on both sides is sorted and compared entry by
 * entry, so the order of entries in the archive plays no part.
 */
#include "rar_check.h"

#include <algorithm>

namespace {

// A name as a message shows it: in RAR 4, the part before any Unicode form.
std::string shown(const std::string& name) {
    // Without a NUL, find gives npos and substr keeps the whole name.
    return name.substr(0, name.find('\0'));
}

std::string shown_entry(const RarEntry& entry) {
    return entry.service ? shown(entry.owner) + " (" + shown(entry.name) + ")" : shown(entry.name);
}

// A service block matches through its owner, so the blocks of a replaced file leave together with
// it.
bool named(const RarEntry& entry, const std::string& name) {
    return entry.service ? entry.owner == name : entry.name == name;
}

// The archive-wide differences: the format, the program before it, the flags, the comment.
std::string archive_difference(const RarListing* before, const RarListing& after) {
    if (after.encrypted_headers || after.volume || after.locked) return "it is locked, encrypted or a volume";
    if (before == nullptr) {
        if (after.format != RarListing::Format::Rar5 || !after.program.empty() || after.has_comment) {
            return "it is not a new archive in the RAR 5 format";
        }
        return {};
    }
    if (after.format != before->format) return "its format changed";
    if (after.program != before->program) return "its self-extracting program changed";
    if (after.solid != before->solid) return "it became solid, or stopped being so";
    // One way on purpose: a recovery record that newly appears is no difference.
    if (before->recovery_record && !after.recovery_record) return "its recovery record is gone";
    if (after.has_comment != before->has_comment || after.comment != before->comment) {
        return "its archive comment changed";
    }
    return {};
}

}  // namespace

std::string first_difference(const RarListing* before, const RarListing& after, const std::vector<AddedFile>& added,
                             bool replace) {
    const std::string prefix = "the RAR archiver's result is not the archive with the files added: ";
    if (std::string difference = archive_difference(before, after); !difference.empty()) return prefix + difference;

    // `old` refers to this empty vector when there is no earlier archive, so it must live as long
    // as `old`.
    const std::vector<RarEntry> none;
    const std::vector<RarEntry>& old = before != nullptr ? before->entries : none;
    auto present = [&](const std::string& name) {
        return std::any_of(old.begin(), old.end(), [&](const RarEntry& e) { return !e.service && e.name == name; });
    };
    // The files that go in: all under `replace`, else those whose names are new.
    std::vector<const AddedFile*> going_in;
    // Without `replace`, a file passed over here leaves its old entry in `kept`, which must then
    // come back unchanged.
    for (const AddedFile& file : added) {
        if (replace || !present(file.name)) going_in.push_back(&file);
    }
    auto going = [&](const RarEntry& entry) {
        return std::any_of(going_in.begin(), going_in.end(), [&](const AddedFile* f) { return named(entry, f->name); });
    };

    std::vector<RarEntry> kept;
    for (const RarEntry& entry : old) {
        if (!going(entry)) kept.push_back(entry);
    }
    for (const AddedFile* file : going_in) {
        std::vector<const RarEntry*> found;
        for (const RarEntry& entry : after.entries) {
            if (!entry.service && entry.name == file->name) found.push_back(&entry);
        }
        if (found.empty()) return prefix + "it does not hold the added file " + file->name;
        if (found.size() > 1) return prefix + "it holds the added file " + file->name + " twice";
        const RarEntry& entry = *found[0];
        if (entry.directory || entry.encrypted || entry.size != file->size || entry.crc != file->crc) {
            return prefix + "the added file " + file->name + " is not as it was handed over";
        }
    }
    std::vector<RarEntry> rest;
    for (const RarEntry& entry : after.entries) {
        if (!going(entry)) {
            // A plain entry of an added name was checked in the loop above and needs no more; a
            // service block under that name was never handed over.
            rest.push_back(entry);
        } else if (entry.service) {
            return prefix + "it holds something more of " + shown(entry.owner) + " than was added";
        }
    }

    // The defaulted comparison goes by the order of RarEntry's fields: service, owner, name, then
    // the rest. Changing that order changes which difference is reported first.
    std::sort(kept.begin(), kept.end());
    std::sort(rest.begin(), rest.end());
    // Stops at the shorter side's end, so either iterator may be an end and is tested before it is
    // dereferenced.
    const auto [left, right] = std::mismatch(kept.begin(), kept.end(), rest.begin(), rest.end());
    if (left == kept.end() && right == rest.end()) return {};
    // The first entry, in order, that is on one side only.
    if (left != kept.end() && right != rest.end() && left->service == right->service && left->owner == right->owner &&
        left->name == right->name) {
        return prefix + "the entry " + shown_entry(*left) + " changed";
    }
    // The smaller entry is the one the other side lacks. With a, b, c kept and a, c in the result,
    // it stops at b against c, and b is gone; the other way round, b was not there.
    if (right == rest.end() || (left != kept.end() && *left < *right)) {
        return prefix + "the entry " + shown_entry(*left) + " is gone";
    }
    return prefix + "it holds an entry that was not there: " + shown_entry(*right);
}
