// Any bytes as a command line, and as the tool's two arguments: splitting
// never crashes and never yields a word with a quote or an unquoted
// separator; the archive is always exactly one of the archiver's words.
// Input: the command line; the arguments are its two halves around the
// first 0xFF byte.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "archiver_command.h"
#include "command_line_split.h"

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        (void)std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);

    const bool has_quote = line.find('"') != std::string_view::npos;
    for (const std::string& word : split_command_line(line)) {
        check(!word.empty(), "an empty word");
        check(word.find('"') == std::string::npos, "a quote in a word");
        check(word.find('\0') == std::string::npos, "a NUL in a word");
        // Without quotes, no separator can be inside a word.
        if (!has_quote) {
            for (const char c : word) check(static_cast<unsigned char>(c) > ' ', "an unquoted separator in a word");
        }
    }

    const std::size_t cut = line.find('\xFF');
    const std::string_view archive = line.substr(0, cut);
    const std::string_view addition = cut == std::string_view::npos ? std::string_view{} : line.substr(cut + 1);
    const auto words = archiver_arguments(archive, addition);
    check(words.size() >= 4 && words[3] == archive, "the archive is not exactly one word");

    // Where the archive holds no quote, the archiver reads the same words
    // from the parameter string as the Linux launch hands it.
    const bool plain = !archive.empty() && archive.find('"') == std::string_view::npos &&
                       archive.find('\0') == std::string_view::npos && addition.find('\0') == std::string_view::npos;
    if (plain) {
        check(split_command_line(parameter_string(archive, addition)) == words,
              "the parameter string and the words disagree");
    }
    return 0;
}
