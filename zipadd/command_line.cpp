#include "command_line.h"

const char* const kUsage =
    "usage: zipadd [-ibck] [-o+|-o-] a <archive.zip|archive.rar> <file>...\n"
    "  a      add the files to the archive, each under its own file name\n"
    "  -ibck  no output, lower priority\n"
    "  -o+    replace an entry of the same name (the default)\n"
    "  -o-    keep an existing entry of the same name\n";

Request parse_command_line(const std::vector<std::string>& words) {
    Request request;
    std::size_t i = 0;
    for (; i < words.size() && words[i].size() > 1 && words[i].front() == '-'; ++i) {
        const std::string& word = words[i];
        if (word == "-ibck") {
            request.background = true;
        } else if (word == "-o+") {
            request.replace = true;
        } else if (word == "-o-") {
            request.replace = false;
        } else if (request.error.empty()) {
            request.error = "unknown switch " + word;
        }
    }
    if (!request.error.empty()) return request;
    if (i == words.size()) {
        request.error = "no command";
    } else if (words[i] != "a") {
        request.error = "unknown command " + words[i];
    } else if (i + 1 == words.size()) {
        request.error = "no archive name";
    } else if (i + 2 == words.size()) {
        request.error = "no file to add";
    } else {
        request.archive = words[i + 1];
        request.files.assign(words.begin() + static_cast<std::ptrdiff_t>(i + 2), words.end());
    }
    return request;
}
