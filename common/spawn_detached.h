// Starting another program on POSIX systems, as pelnok starts the archiver
// and pelnok-watch starts the upload hook.
#pragma once

#include <sys/types.h>

// Starts `program` with `argv` and the environment `envp`, detached from
// the caller: a session of its own, standard streams on /dev/null, no other
// descriptor of the caller, default signal dispositions and an empty signal
// mask. With `search`, a bare name is looked for along the search path.
// Returns 0 with `pid` set, the error number of what failed, or -1 when
// the start could not even be prepared.
int spawn_detached(const char* program, char* const argv[], char* const envp[], bool search, pid_t* pid);
