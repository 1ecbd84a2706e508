// zipadd confines itself before it reads a byte of a ZIP upload, which it
// parses itself: a fault in that parsing, reached by a crafted upload, then
// finds little to use. Once the archive's directory, the archive and the
// files to add are open, in this order:
//   1. the capabilities beyond kept_capabilities() leave, from the bounding
//      set too (no program it could start would get them back);
//   2. no new privileges, ever (PR_SET_NO_NEW_PRIVS);
//   3. a Landlock domain: files only in the archive's directory, no TCP,
//      no signal to a process outside the domain, where the kernel has them;
//   4. a seccomp filter that allows only the calls the update makes (no
//      process, no signal, no socket but the system log's, no mount).
// What the kernel cannot do is said once in the system log, and the update
// goes on; a step that the kernel offers but refuses fails the update.
#pragma once

#include <string>

// Confines zipadd for the update of the archive open as `archive` (-1 when
// it is yet to be made) in the directory open as `directory`. Returns what
// went wrong, or an empty string.
std::string confine_update(int directory, int archive);
