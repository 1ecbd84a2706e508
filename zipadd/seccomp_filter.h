// The seccomp filters. For the RAR archiver: the system calls a program that
// updates one archive never needs, and that a taken-over one would use to
// reach beyond it, fail. It may make threads, not processes; open local
// sockets only; signal only itself; and never trace, mount, load code into
// the kernel, enter other namespaces or cut a file short by its name. For
// zipadd's own update of a ZIP archive: only the calls that update takes; of
// a RAR archive: the archiver's forbidden calls, and no connection made.
#pragma once

#include <sys/types.h>

// Whether the running kernel and this build can filter system calls.
bool seccomp_available();

// Installs the archiver's filter in the calling process, whose ID is `self`
// (no new privileges must be set first). False, with errno set, when it cannot.
[[nodiscard]] bool seccomp_confine(pid_t self);

// Installs zipadd's own filter for the update of a ZIP archive, or (`rar`)
// of a RAR archive, under which it starts the archiver (no new privileges
// must be set first). False, with errno set, when it cannot.
[[nodiscard]] bool seccomp_confine_update(bool rar);
