/*
 * Builds the wording for failures and successes: standard error gets names and reasons byte for
 * byte, while both log lines pass them through printable first.
 */
#include "messages.h"

#include "ascii.h"

std::string error_text(std::string_view archive, std::string_view problem) {
    std::string text = "zipadd: ";
    if (!archive.empty()) {
        text += archive;
        text += ": ";
    }
    text += problem;
    // main appends the usage text directly after this line end.
    text += '\n';
    return text;
}

std::string failure_line(std::string_view archive, std::string_view problem) {
    return archive.empty() ? printable(problem) : printable(archive) + ": " + printable(problem);
}

std::string added_line(std::string_view archive, const std::vector<std::string>& files, std::int64_t milliseconds) {
    std::string line = printable(archive) + ": added ";
    // Files a and b added to x.zip in 12 ms give "x.zip: added a, b in 12 ms".
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i > 0) line += ", ";
        line += printable(files[i]);
    }
    return line + " in " + std::to_string(milliseconds) + " ms";
}
