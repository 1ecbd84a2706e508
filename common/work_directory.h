// The name that begins every working directory zipadd makes beside an
// archive: zipadd removes its own leftovers by it, and pelnok-watch does not
// watch such directories.
#pragma once

inline constexpr char kPrivateDirectoryPrefix[] = ".zipadd-work-";
