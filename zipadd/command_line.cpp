/*
 * Reads the words in one pass, left to right: switches, the command, the archive, the files. A
 * refusal leaves `archive` and `files` untouched; success without `ask` means at least one file.
 */
#include "command_line.h"

const char* const kUsage =
    "usage: zipadd [-ibck] [-o+|-o-] a <archive.zip|archive.rar> <file>...\n"
    "       zipadd --help | --version\n"
    "  a      add the files to the archive, each under its own file name\n"
    "  -ibck  no output, lower priority\n"
    "  -o+    replace an entry of the same name (the default)\n"
    "  -o-    keep an existing entry of the same name\n";

std::string parse_command_line(const std::vector<std::string>& words, Request& request) {
    if (words.size() == 1 && words[0] == "--help") {
        request.ask = Request::Ask::Help;
        return {};
    }
    if (words.size() == 1 && words[0] == "--version") {
        request.ask = Request::Ask::Version;
        return {};
    }
    std::string wrong;
    std::size_t i = 0;
    // A lone "-" or an empty word ends the switches and is then refused as an unknown command.
    for (; i < words.size() && words[i].size() > 1 && words[i].front() == '-'; ++i) {
        const std::string& word = words[i];
        if (word == "-ibck") {
            request.background = true;
        } else if (word == "-o+") {
            request.replace = true;
        } else if (word == "-o-") {
            // The last of several wins: "-o- -o+" replaces.
            request.replace = false;
        } else if (wrong.empty()) {
            // Only the first is reported, but the loop goes on, so a later -ibck still counts.
            wrong = "unknown switch " + word;
        }
    }
    if (!wrong.empty()) return wrong;
    if (i == words.size()) return "no command";
    if (words[i] != "a") return "unknown command " + words[i];
    if (i + 1 == words.size()) return "no archive name";
    if (i + 2 == words.size()) return "no file to add";
    request.archive = words[i + 1];
    // For "-o- a x.zip f g", i is 1: the archive is word 2, the files start at word 3.
    request.files.assign(words.begin() + static_cast<std::ptrdiff_t>(i + 2), words.end());
    return {};
}
