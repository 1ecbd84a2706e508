// Splitting a raw command line into words, the way the tool's arguments
// are read on Windows and the way the archiver reads the words it is given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Every word of `line`, in order. Words are separated by runs of bytes 1 to
// 32. A double quote opens a quoted stretch that runs to the next double
// quote or the end of the line; its blanks belong to the word and the quotes
// are dropped. There is no escape character. Two double quotes at the start
// of a word are skipped, so an empty quoted word never becomes a word. A NUL
// byte ends the line.
std::vector<std::string> split_command_line(std::string_view line);
