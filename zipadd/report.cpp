/*
 * Joins an archive's name and a problem into one message, unchanged for standard error, each part
 * passed through printable() for the system log.
 */
#include "report.h"

#include "ascii.h"

std::string error_text(std::string_view archive, std::string_view problem) {
    std::string text = "zipadd: ";
    if (!archive.empty()) {
        text += archive;
        text += ": ";
    }
    text += problem;
    text += '\n';
    return text;
}

std::string log_line(std::string_view archive, std::string_view problem) {
    return archive.empty() ? printable(problem) : printable(archive) + ": " + printable(problem);
}
