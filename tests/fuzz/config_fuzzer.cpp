// Any bytes as pelnok.ini, looked up with any section and key name: the
// tool's lookup must agree with the literal model of the format.
// Input: one byte for the section name's length, one for the key's, the
// section name, the key, then the file.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "config.h"
#include "ini_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t section_length = data[0] % 32;
    const std::size_t key_length = data[1] % 32;
    if (size < 2 + section_length + key_length) return 0;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::string_view section = all.substr(2, section_length);
    const std::string_view key = all.substr(2 + section_length, key_length);
    const std::string_view file = all.substr(2 + section_length + key_length);
    constexpr std::string_view kFallback = "\x01 fallback";

    const std::string expected = reference::read_string(reference::load(file), section, key, kFallback);
    const std::string whole = config_value(file, section, key, kFallback);
    if (whole != expected) {
        (void)std::fprintf(stderr, "lookup disagrees with the model: got [%s], expected [%s]\n", whole.c_str(),
                           expected.c_str());
        std::abort();
    }
    // The same text in small pieces, as a file is read through a buffer.
    const std::size_t piece_size = 1 + data[0] / 32;
    ConfigLookup lookup(section, key, kFallback);
    for (std::size_t at = 0; at < file.size() && lookup.feed(file.substr(at, piece_size)); at += piece_size) {
    }
    const std::string pieces = lookup.finish();
    if (pieces != expected) {
        (void)std::fprintf(stderr, "lookup in pieces of %zu disagrees: got [%s], expected [%s]\n", piece_size,
                           pieces.c_str(), expected.c_str());
        std::abort();
    }
    return 0;
}
