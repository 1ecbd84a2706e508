// What zipadd says of an addition that failed: on standard error when run by
// hand, and in the system log when run in the background, where nobody
// reads its standard error.
#pragma once

#include <string>
#include <string_view>

// "zipadd: <archive>: <what went wrong>" and a line end; without an archive
// (a wrong command line), "zipadd: <what went wrong>".
std::string error_text(std::string_view archive, std::string_view problem);

// The system log's line: "<archive>: <what went wrong>", with control bytes
// written out, since both may hold names from outside.
std::string log_line(std::string_view archive, std::string_view problem);
