// The command line of zipadd, the project's archiver for Linux:
//   zipadd [-ibck] [-o+|-o-] a <archive.zip|archive.rar> <file>...
#pragma once

#include <string>
#include <vector>

struct Request {
    // --help or --version, alone: the usage or the version, on standard
    // output, and nothing else.
    enum class Ask { Nothing, Help, Version } ask = Ask::Nothing;
    bool background = false;  // -ibck: no output at all, lower priority
    bool replace = true;      // -o+ (the default) replaces an entry of the same name; -o- keeps it
    std::string archive;
    std::vector<std::string> files;
};

// Switches come before the command; everything after the command is the
// archive and the files, whatever they look like. Returns how the command
// line is wrong, or an empty string; `request` holds the switches read
// either way (-ibck decides where a wrong command line is told).
[[nodiscard]] std::string parse_command_line(const std::vector<std::string>& words, Request& request);

// How the command line goes.
extern const char* const kUsage;
