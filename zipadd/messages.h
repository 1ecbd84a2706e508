// What zipadd says of an addition: of one that failed, on standard error
// when run by hand, and in the system log when run in the background, where
// nobody reads its standard error; of one that worked, a line in the system
// log either way, so that the log shows a site at work.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// "zipadd: <archive>: <what went wrong>" and a line end; without an archive
// (a wrong command line), "zipadd: <what went wrong>".
std::string error_text(std::string_view archive, std::string_view problem);

// The system log's line: "<archive>: <what went wrong>", with control bytes
// written out, since both may hold names from outside.
std::string failure_line(std::string_view archive, std::string_view problem);

// The system log's line for an addition that worked: "<archive>: added
// <file>[, <file>...] in <n> ms", with control bytes written out.
std::string added_line(std::string_view archive, const std::vector<std::string>& files, std::int64_t milliseconds);
