// zipadd confines itself before it reads a byte of an upload: a fault in
// its parsing, reached by a crafted upload, then finds little to use. Once
// the archive's directory, the archive, the files to add (and, for a RAR
// archive, the archiver) are open, in this order, once a run:
//   1. the capabilities beyond kept_capabilities() leave, from the bounding
//      set too (no program it could start would get them back);
//   2. no new privileges, ever (PR_SET_NO_NEW_PRIVS);
//   3. a Landlock domain: files only in the archive's directory (and what
//      the RAR archiver needs to run), no TCP, no signal to a process
//      outside the domain, where the kernel has them;
//   4. a seccomp filter: for a ZIP archive, which it parses all of, only
//      the calls the update makes (no process, no signal, no socket made,
//      no mount); for a RAR archive, which the archiver parses (within all
//      of this, and under a filter and a domain of its own), what the
//      archiver's forbids but for starting it, and no connection made.
// What the kernel cannot do is said once in the system log, and the update
// goes on; a step that the kernel offers but refuses fails the update.
#pragma once

#include "problem.h"

// Confines zipadd for the update of the archive open as `archive` (-1 when
// it is yet to be made) in the directory open as `directory`, by the RAR
// archiver open as `archiver` (-1: a ZIP archive). Returns what went wrong.
// Once confined, a further call does nothing.
Problem confine_update(int directory, int archive, int archiver);
