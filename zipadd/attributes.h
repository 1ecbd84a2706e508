// Gives a new version of a file the attributes of the old one: owner, group,
// mode, and every extended attribute (access control lists among them). All
// through descriptors, never by path, so a name swapped in meanwhile can
// never redirect them.
#pragma once

#include <sys/stat.h>

#include "problem.h"

// Copies the attributes of the file open as `from`, whose status is `status`,
// to the file open as `to`. Returns what could not be copied. The owner is
// never changed silently: if it cannot be kept, that is an error, and
// set-user-ID and set-group-ID bits are never given to another owner.
Problem copy_attributes(int from, const struct stat& status, int to);

// Removes from the file open as `fd` the extended attributes that its owner
// may set (user attributes, an access control list): what a program that
// made the file, under a user of its own, may have put on it. Returns what
// could not be removed.
Problem remove_owner_attributes(int fd);
