// Descriptors whose last close is bookkeeping that nobody should wait for:
// the last close of an inotify instance waits for the kernel's grace period
// (5 to 20 ms), and the last of an archive that a new one replaced frees its
// blocks (about 0.4 s a GiB). A process of its own, forked before zipadd
// confines itself, holds copies of them and closes them once zipadd has
// ended; zipadd's own closes are then cheap, and nobody waits for that
// process. It holds nothing else: no lock, no lease (zipadd gives those up
// itself), no standard output, which a caller may be reading to its end.
//
// The legal sequence: hold_for_late_release(fds) once the descriptors are
// open, before confinement; then close them as ever. A failure to fork costs
// the wait, nothing else.
#pragma once

#include <sys/types.h>

#include <initializer_list>

// The holder's process ID, or -1 where none could be made.
pid_t hold_for_late_release(std::initializer_list<int> fds);
