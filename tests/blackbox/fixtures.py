#!/usr/bin/env python3
"""Writes the uploaded archives that zipadd's tests need, crafted byte by byte
where the point is a shape no ordinary archiver writes.

Usage: fixtures.py KIND PATH
"""
import io
import struct
import sys
import zipfile
import zlib


def local_header(name, data, extra=b""):
    return struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", 20, 0, 0, 0, 0x21, zlib.crc32(data), len(data), len(data),
                       len(name), len(extra)) + name + extra


def directory_entry(name, data, offset):
    return struct.pack("<4sHHHHHHIIIHHHHHII", b"PK\x01\x02", 20, 20, 0, 0, 0, 0x21, zlib.crc32(data), len(data),
                       len(data), len(name), 0, 0, 0, 0, 0, offset) + name


def end_record(count, directory_size, directory_offset):
    return struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, count, count, directory_size, directory_offset, 0)


def assemble(body, directory, count):
    return body + directory + end_record(count, len(directory), len(body))


def shared_data():
    """65,535 directory entries that all point at one 64 KiB entry: copied
    entry by entry, 3.4 MB would become 4.3 GB. The first is named
    comment.txt, so that adding the comment file rewrites them all."""
    data = bytes((i * 7919) % 251 for i in range(64 * 1024))
    body = local_header(b"comment.txt", data) + data
    names = [b"comment.txt"] + [b"f%05d.bin" % i for i in range(1, 0xFFFF)]
    directory = b"".join(directory_entry(name, data, 0) for name in names)
    return assemble(body, directory, len(names))


def shared_headers():
    """2,000 empty entries 36 bytes apart, each of whose local headers claims
    a 60,000-byte extra field that runs over the entries after it: no data is
    shared, but copied entry by entry, 250 KB would become 120 MB."""
    extra_length = 60000
    names = [b"comment.txt"] + [b"%02x" % (i % 256) + b"/%04d" % i for i in range(1, 2000)]
    body = b""
    offsets = []
    for name in names:
        offsets.append(len(body))
        # The extra field's own header; its data is whatever follows.
        body += struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", 20, 0, 0, 0, 0x21, 0, 0, 0, len(name),
                            4 + extra_length) + name + struct.pack("<HH", 0xCAFE, extra_length)
    body += b"\0" * extra_length
    directory = b"".join(directory_entry(name, b"", offset) for name, offset in zip(names, offsets))
    return assemble(body, directory, len(names))


def ordinary(prefix=b"", suffix=b"", duplicate=False):
    out = io.BytesIO()
    out.write(prefix)
    # Appending to a file that holds no archive keeps what is there and counts
    # the offsets from the start of the file, as a self-extracting archive does.
    with zipfile.ZipFile(out, "a") as archive:
        archive.writestr("readme.txt", "the release\n")
        if duplicate:
            archive.writestr("other.txt", "another file\n")
            archive.writestr("readme.txt", "the uploader's readme\n")
    return out.getvalue() + suffix


KINDS = {
    "shared-data": shared_data,
    "shared-headers": shared_headers,
    "self-extracting": lambda: ordinary(prefix=b"#!/bin/sh\necho a self-extracting stub\nexit 0\n"),
    "trailing-data": lambda: ordinary(suffix=b"data after the end record"),
    "duplicate-names": lambda: ordinary(duplicate=True),
}

if __name__ == "__main__":
    import warnings

    warnings.simplefilter("ignore")  # zipfile warns about the duplicate name, which is the point
    with open(sys.argv[2], "wb") as out:
        out.write(KINDS[sys.argv[1]]())
