// What the start of a RAR archive says about it: which format it is in, and
// whether it is something that an update must leave alone or carry over.
#pragma once

#include <string_view>

struct RarTraits {
    enum class Format {
        None,  // no RAR signature: not a RAR archive
        Rar4,  // the format of RAR 1.5 to 4
        Rar5,
    };
    Format format = Format::None;
    bool encrypted_headers = false;  // nothing can be read without the password
    bool volume = false;             // a part of a multi-volume set
    bool locked = false;             // locked against changes
    bool recovery_record = false;
    // Bytes before the signature that are no self-extracting program (one
    // begins as a Windows or an ELF program does): a ZIP archive holding a
    // RAR one, say. The RAR archiver would keep only that prefix and the
    // archive, and drop the rest of the file.
    bool foreign_start = false;
};

// The traits of the archive whose first bytes are `start`. The archive is
// found where its signature first appears (after a self-extracting stub, if
// there is one); a main header that cannot be read leaves the flags false,
// for the RAR archiver to judge.
RarTraits rar_traits(std::string_view start);
