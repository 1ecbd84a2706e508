// Runs the RAR archiver, which parses hostile uploads, with nothing to lose:
// as a user of its own when zipadd is root, confined to its working
// directory, without network, without a way to start processes or reach
// zipadd, with a clean environment, within limits of time, CPU, memory, file
// size and open files, and never longer than zipadd lives. What the kernel
// cannot do is said once in the system log.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "confinement_rules.h"
#include "problem.h"

struct ConfinedProgram {
    int program = -1;  // the program file, open for reading
    std::string name;  // its path, for its argv[0] and for messages
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    int directory = -1;                // where it works: its current directory, the only one it may write
    int lent = -1;                     // a descriptor it holds as 3 while it runs (a lock)
    std::optional<Identity> identity;  // the user to run as; none: zipadd's own
    ArchiverLimits limits;
};

// Runs `run` and waits for it to end, or stops it at its wall-clock limit;
// `end` then says how it ended. Returns what went wrong when it could not be
// started confined (it is then not run at all).
Problem run_confined(const ConfinedProgram& run, ArchiverEnd& end);
