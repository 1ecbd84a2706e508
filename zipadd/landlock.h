// Landlock, the kernel's file-system (and, on newer kernels, network and
// signal) confinement for unprivileged programs: the RAR archiver may read
// and run what a program needs from the system, read and write its working
// directory, and nothing else; zipadd, updating an archive, may work in the
// archive's directory and, for a RAR archive, run the archiver.
#pragma once

#include "io.h"
#include "problem.h"

// The Landlock ABI version the running kernel offers; 0 when it has none.
int landlock_abi();

// Makes the rules for an archiver that works in the directory open as
// `work` and is the program open as `program`, using what ABI `abi` offers:
// `ruleset` is then the descriptor to enforce. Returns what went wrong.
Problem landlock_rules(int abi, int work, int program, Fd& ruleset);

// Makes the rules for zipadd's own update of an archive in the directory
// open as `directory`, using what ABI `abi` offers; with the RAR archiver
// open as `archiver` (-1: none), what it needs to run too, since it runs
// within. `ruleset` is then the descriptor to enforce. Returns what went
// wrong.
Problem landlock_update_rules(int abi, int directory, int archiver, Fd& ruleset);

// Confines the calling process to `ruleset` for good (no new privileges must
// be set first). False, with errno set, when it cannot.
[[nodiscard]] bool landlock_enforce(int ruleset);
