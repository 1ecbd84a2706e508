// Any bytes as a RAR upload, two ways. Taken as they are, the listing reader
// ends with a listing or a reason, within its bounds. Taken as a recipe (the
// first byte's low bit set), they describe entries that a literal writer of
// the formats (rar_bytes.h) lays out as a RAR 5 or RAR 4 archive: the
// reader must then list exactly those entries; and with one bit of a RAR 5
// header's fields flipped, it must call the archive damaged.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/rar_bytes.h"
#include "rar_listing.h"

namespace {

using namespace rar_bytes;

void require(bool holds, const char* what) {
    if (holds) return;
    (void)std::fprintf(stderr, "%s\n", what);
    std::abort();
}

std::string list(const std::string& archive, RarListing& listing) {
    const ReadAt read = [&](std::uint64_t offset, std::size_t length, std::string& bytes) -> std::string {
        require(offset <= archive.size(), "a read past the end");
        bytes = archive.substr(offset, length);
        return {};
    };
    return read_rar_listing(read, archive.size(), listing);
}

// Takes the next byte of the recipe, 0 once it ends.
struct Recipe {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    unsigned next() { return at < size ? data[at++] : 0; }
    std::string text(unsigned length) {
        std::string out;
        for (unsigned i = 0; i < length; ++i) out += static_cast<char>('a' + next() % 26);
        return out;
    }
};

struct Model {
    std::string name;
    std::string data;
    bool directory;
};

// Where the fields of each RAR 5 header lie in the archive: after its CRC
// and size, before its data.
struct Span {
    std::size_t from, to;
};

void check_recipe(Recipe recipe) {
    const bool rar5 = (recipe.next() & 1) != 0;
    const unsigned count = recipe.next() % 6;
    const unsigned flip = recipe.next();
    std::vector<Model> models;
    std::vector<Span> fields;
    std::string archive = rar5 ? kRar5Signature + rar5_main(0) : kRar4Signature + rar4_main(0);
    for (unsigned i = 0; i < count; ++i) {
        const unsigned shape = recipe.next();
        Model model{recipe.text(1 + shape % 8), recipe.text(recipe.next() % 40), (shape & 0x80) != 0};
        // Names are unique: the reader keeps duplicates too, but the model is simpler without.
        model.name += std::to_string(i);
        if (model.directory) model.data.clear();
        std::string header;
        if (rar5) {
            header = rar5_file(Rar5File(model.name)
                                   .data(model.data)
                                   .file_flags((model.directory ? 0x01U : 0x04U) | ((shape & 0x40) != 0 ? 0x02U : 0U))
                                   .unix_time(recipe.next()));
            std::size_t size_bytes = 1;
            while ((static_cast<unsigned char>(header[4 + size_bytes - 1]) & 0x80) != 0) ++size_bytes;
            fields.push_back({archive.size() + 4 + size_bytes, archive.size() + header.size() - model.data.size()});
        } else {
            header = rar4_file(Rar4File(model.name).data(model.data).flags(model.directory ? 0xe0U : 0U));
        }
        archive += header;
        models.push_back(model);
    }
    archive += rar5 ? rar5_end() : rar4_end();

    RarListing listing;
    const std::string problem = list(archive, listing);
    require(problem.empty(), "an archive as the formats lay it out is refused");
    require(listing.format == (rar5 ? RarListing::Format::Rar5 : RarListing::Format::Rar4), "another format");
    require(listing.entries.size() == models.size(), "another number of entries");
    for (std::size_t i = 0; i < models.size(); ++i) {
        const RarEntry& entry = listing.entries[i];
        require(entry.name == models[i].name && entry.size == models[i].data.size() &&
                    entry.directory == models[i].directory && !entry.service && !entry.encrypted,
                "an entry read otherwise than written");
        require(entry.crc ==
                    (models[i].directory || models[i].data.empty() ? std::nullopt : std::optional(crc(models[i].data))),
                "a CRC read otherwise than written");
    }
    if (!fields.empty()) {
        const Span& span = fields[flip % fields.size()];
        std::string spoiled = archive;
        const std::size_t at = span.from + (flip / fields.size()) % (span.to - span.from);
        spoiled[at] = static_cast<char>(spoiled[at] ^ (1U << (flip % 8)));
        require(!list(spoiled, listing).empty(), "a flipped bit in a RAR 5 header's fields is not seen");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    if ((data[0] & 1) != 0) {
        check_recipe(Recipe{data + 1, size - 1});
        return 0;
    }
    const std::string archive(reinterpret_cast<const char*>(data) + 1, size - 1);
    RarListing listing;
    const std::string problem = list(archive, listing);
    std::size_t bytes = 0;
    for (const RarEntry& entry : listing.entries) bytes += entry.name.size() + entry.details.size();
    require(bytes <= kMostRarHeaderBytes, "a listing larger than the headers it was read from may be");
    return 0;
}
