// Runs another program for zipadd and waits for it to end.
#pragma once

#include <string>
#include <vector>

// Runs `program` with `arguments` in the directory open as `directory`: in a
// session of its own (no terminal to ask questions on), standard input,
// output and error on /dev/null, every signal's disposition the default and
// none blocked, the environment as it is; of zipadd's descriptors it gets
// only `lent`, as descriptor 3. Returns its exit status, or -1 with `problem`
// set when it could not be started or did not exit.
int run_program(const std::string& program, const std::vector<std::string>& arguments, int directory, int lent,
                std::string& problem);
