#!/usr/bin/env python3
"""zipadd on archives that other programs wrote, one shape at a time.

Each shape is an archive made here by Info-ZIP zip, 7-Zip, bsdtar or Python
(or crafted byte by byte where no archiver writes it). zipadd adds a file of
a new name to it, replaces an entry with -o+ and keeps it with -o-. Every
reader that reads the original (unzip -t, Python's zipfile, 7z t, and bsdtar
reading from a pipe, as a download piped into an extractor does) must read
the result; every kept entry's bytes (local header, data, data descriptor)
and central record must be the original's, but for a moved offset. The
archive is read here by a parser of this script's own, never by zipadd.

Crafted archives that mainstream readers read differently (two central
directories in one file, of which each reader picks its own) must first be
shown to be read differently here, then be refused untouched: an update
would make one reading everybody's. So must one whose entry to replace lies
inside a kept entry's local header, which an update would cut apart.

Names: an entry that some reader lists as the name of the file added (its
stored name ends at a NUL, or a Unicode Path extra field names it) is
replaced by -o+ and kept by -o-; a replacement is listed by every reader
under the name it lists the replaced entry under.

Usage: zip_shapes.py ZIPADD SHAPE     (or --list)
       zip_shapes.py ZIPADD --memory
       zip_shapes.py ZIPADD --real CACHE
The second form does the same for the ZIP files that Debian packages ship as
test data (Go's archive/zip, Python's zipfile and importlib, ClamAV), fetched
with apt-get into CACHE, never installed; it exits with 77 when they cannot
be had here.
"""
import io
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

SECRET = "secret"
STUB = b"#!/bin/sh\necho a self-extracting stub\nexit 0\n" + bytes(range(256)) * 8


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False, **kwargs)


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


# ---- A parser of the central directory, for the checks.

def parse(data):
    """(entries, directory offset, comment); each entry a dict with name,
    offset, record (its central record's bytes) and where in the record its
    offset is stored."""
    end = data.rfind(b"PK\x05\x06")
    assert end >= 0, "no end record"
    count, size, offset, comment_length = struct.unpack_from("<HIIH", data, end + 10)
    comment = data[end + 22:end + 22 + comment_length]
    if data[end - 20:end - 16] == b"PK\x06\x07":
        (record,) = struct.unpack_from("<Q", data, end - 12)
        count, _, size, offset = struct.unpack_from("<QQQQ", data, record + 24)
    entries = []
    at = offset
    for _ in range(count):
        assert data[at:at + 4] == b"PK\x01\x02", "not a central record at %d" % at
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, at + 28)
        compressed, size32 = struct.unpack_from("<II", data, at + 20)
        (local,) = struct.unpack_from("<I", data, at + 42)
        length = 46 + name_length + extra_length + comment_length
        name = data[at + 46:at + 46 + name_length]
        field = 42
        if local == 0xFFFFFFFF:
            extra_at = at + 46 + name_length
            extra = data[extra_at:extra_at + extra_length]
            k = 0
            while k + 4 <= len(extra):
                kind, n = struct.unpack_from("<HH", extra, k)
                if kind == 1:
                    skip = 8 * ((size32 == 0xFFFFFFFF) + (compressed == 0xFFFFFFFF))
                    (local,) = struct.unpack_from("<Q", extra, k + 4 + skip)
                    field = 46 + name_length + k + 4 + skip
                    break
                k += 4 + n
        entries.append({"name": name, "offset": local, "record": data[at:at + length], "field": field,
                        "width": 4 if field == 42 else 8})
        at += length
    return entries, offset, comment


def without_offset(entry):
    record = entry["record"]
    return record[:entry["field"]] + record[entry["field"] + entry["width"]:]


def spans(entries, directory_offset):
    """Each entry's bytes: from its local header to the next local header or
    the central directory."""
    starts = sorted({e["offset"] for e in entries} | {directory_offset})
    return dict(zip(starts, starts[1:]))


# ---- The readers.

def zipfile_reads(path, password):
    """Whether Python's zipfile reads every entry of the archive at `path`
    (CRCs checked), and what failed. In this process: the same reader as in
    a Python of its own, without the start of one for each archive."""
    try:
        with zipfile.ZipFile(path) as archive:
            if password is None:
                bad = archive.testzip()
                return bad is None, "bad entry: %r" % bad
            for name in archive.namelist():
                archive.read(name, pwd=password.encode())
            return True, ""
    except Exception as failure:  # whatever zipfile raises on the bytes is its verdict
        return False, "%s: %s" % (type(failure).__name__, failure)


def readers(path, password):
    """Each reader: a command, or a function of this process, that reads the
    whole archive at `path`."""
    pw = [] if password is None else ["-P", password]
    seven = [] if password is None else ["-p" + password]
    phrase = [] if password is None else ["--passphrase", password]
    return {
        "unzip -t": ["unzip", "-tqq"] + pw + [path],
        "zipfile": lambda: zipfile_reads(path, password),
        "7z t": ["7z", "t", "-bd"] + seven + [path],
        "bsdtar from a pipe": ["sh", "-c", 'bsdtar -xOf - "$@" >/dev/null <"$0"', path] + phrase,
    }


def reads(reader):
    """Whether `reader` (of readers()) reads its archive, and its output."""
    if callable(reader):
        return reader()
    result = run(reader)
    return result.returncode == 0, result.stdout.decode(errors="replace")


def readers_of(path, password):
    """The readers that read the archive at `path`."""
    return [name for name, reader in readers(path, password).items() if reads(reader)[0]]


def check_read(path, password, expected_readers):
    failed = []
    for name in expected_readers:
        ok, output = reads(readers(path, password)[name])
        if not ok:
            failed.append("%s: %s" % (name, output[-600:]))
    assert not failed, "readers fail on the result:\n" + "\n".join(failed)


def check_kept(before, after, leaving, added):
    """Every entry but those named in `leaving` keeps its bytes and its
    central record; the added names follow, once each."""
    old, old_directory, old_comment = parse(before)
    new, new_directory, new_comment = parse(after)
    assert new_comment == old_comment, "the archive comment changed"
    kept = [e for e in old if e["name"] not in leaving]
    assert [e["name"] for e in new] == [e["name"] for e in kept] + added, \
        "entries: %s" % [e["name"] for e in new]
    old_spans = spans(old, old_directory)
    for was, now in zip(kept, new):
        assert without_offset(was) == without_offset(now), "central record of %r changed" % was["name"]
        length = old_spans[was["offset"]] - was["offset"]
        assert after[now["offset"]:now["offset"] + length] == before[was["offset"]:was["offset"] + length], \
            "bytes of %r changed" % was["name"]
    if not leaving:
        assert after[:old_directory] == before[:old_directory], "bytes before the central directory changed"


def check_begins_as(before, after):
    """An archive that began with a local header still does, for readers
    that start at its first byte (streaming ones, Java's ZipInputStream)."""
    if before.startswith(b"PK\x03\x04"):
        assert after.startswith(b"PK\x03\x04"), "it no longer begins with a local header: %r" % after[:8]


def entry_mode(path, name):
    for info in zipfile.ZipFile(path).infolist():
        if info.filename == name:
            return info.external_attr >> 16
    raise AssertionError("no entry " + name)


# ---- The shapes.

def files(work, names):
    paths = []
    for i, name in enumerate(names):
        path = os.path.join(work, "in", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        write(path, (("%s: line %d\n" % (name, i)) * (40 + 300 * i)).encode())
        paths.append(path)
    return paths


def in_dir(work, command):
    result = run(command, cwd=os.path.join(work, "in"))
    assert result.returncode == 0, result.stdout.decode(errors="replace")


def infozip(options):
    def make(work, path):
        files(work, ["a.txt", "b.txt", "c.txt"])
        in_dir(work, ["zip", "-q"] + options + [path, "a.txt", "b.txt", "c.txt"])
    return make


def infozip_symlink(work, path):
    files(work, ["a.txt", "target.txt"])
    os.symlink("target.txt", os.path.join(work, "in", "comment.txt"))
    in_dir(work, ["zip", "-q", "-y", path, "a.txt", "comment.txt", "target.txt"])


def sevenzip(options):
    def make(work, path):
        files(work, ["a.txt", "b.txt", "c.txt"])
        in_dir(work, ["7z", "a", "-tzip", "-bd", "-bso0"] + options + [path, "a.txt", "b.txt", "c.txt"])
    return make


def bsdtar(options, piped):
    def make(work, path):
        files(work, ["a.txt", "b.txt", "c.txt"])
        args = ["bsdtar", "-cf", "-", "--format", "zip"] + options + ["a.txt", "b.txt", "c.txt"]
        result = subprocess.run(args, cwd=os.path.join(work, "in"), stdout=subprocess.PIPE, check=True)
        if piped:
            write(path, result.stdout)
        else:
            in_dir(work, ["bsdtar", "-cf", path, "--format", "zip"] + options + ["a.txt", "b.txt", "c.txt"])
    return make


class Unseekable(io.RawIOBase):
    """A stream that cannot seek back, as a pipe: zipfile then writes data descriptors."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def python_zip(entries, stream=False, force_zip64=False, flag_bits=0, comment=b"", prefix=b"",
               compression=zipfile.ZIP_DEFLATED):
    """An archive of (name, data, date_time) entries written by Python's zipfile."""
    def make(work, path):
        out = Unseekable() if stream else io.BytesIO()
        out.write(prefix)
        with zipfile.ZipFile(out, "a" if prefix else "w", compression) as archive:
            for name, data, date_time in entries:
                info = zipfile.ZipInfo(name, date_time=date_time)
                info.compress_type = compression
                info.flag_bits |= flag_bits
                with archive.open(info, "w", force_zip64=force_zip64) as entry:
                    entry.write(data)
            archive.comment = comment
        write(path, bytes(out.data) if stream else out.getvalue())
    return make


def python_entries(count=3):
    return [("%s.txt" % n, ("data of %s\n" % n).encode() * 50, (2020, 5, 17, 12, 30, 44))
            for n in ["a", "b", "c", "d"][:count]]


def cp437_names(work, path):
    python_zip([("cafX.txt", b"a name in code page 437\n" * 20, (2021, 1, 1, 0, 0, 0))] + python_entries(2))(work, path)
    write(path, read(path).replace(b"cafX.txt", b"caf\x82.txt"))


def between_entries_and_directory(work, path):
    """Bytes between the last entry and the central directory, as an APK's
    signing block lies there."""
    python_zip(python_entries())(work, path)
    data = read(path)
    entries, directory, _ = parse(data)
    block = b"APK Sig Block 42" + bytes(range(256)) * 16
    end = data.rfind(b"PK\x05\x06")
    data = data[:directory] + block + data[directory:end + 16] + struct.pack("<I", directory + len(block)) + \
        data[end + 20:]
    write(path, data)


def unadjusted_stub(work, path):
    """A stub put before an archive whose offsets still count from the
    archive's own start."""
    python_zip(python_entries())(work, path)
    write(path, STUB + read(path))


def hidden_directory(work, path):
    """A second central directory and end record in an entry comment, naming
    other entries, with the same count."""
    inner = io.BytesIO()
    with zipfile.ZipFile(inner, "w") as archive:
        archive.writestr("evil.txt", b"hidden\n")
        archive.writestr("c.txt", b"hidden too\n")
    hidden = inner.getvalue()
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        archive.writestr("a.txt", b"a\n")
        info = zipfile.ZipInfo("b.txt")
        info.comment = hidden[hidden.find(b"PK\x01\x02"):]
        archive.writestr(info, b"b\n")
    write(path, out.getvalue())


def end_record_lookalikes(work, path):
    """Entry comments that look like end records."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        for i in range(400):
            info = zipfile.ZipInfo("f%03d.txt" % i)
            info.comment = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, 400, 400, 46, 0, 0) * 20
            archive.writestr(info, b"x")
    write(path, out.getvalue())


def many_entries(work, path):
    """More entries than an end record can count: ZIP64 end records."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
        for i in range(70000):
            archive.writestr("f%05d.txt" % i, b"%d\n" % i)


def empty_archive(work, path):
    with zipfile.ZipFile(path, "w"):
        pass


# ---- Archives that readers read differently: crafted byte by byte, two
# directories in one file, of which each reader picks one.

def local_header(name, data):
    return struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", 20, 0, 0, 0, 0x21, zlib.crc32(data), len(data), len(data),
                       len(name), 0) + name + data


def central_record(name, data, offset):
    return struct.pack("<4sHHHHHHIIIHHHHHII", b"PK\x01\x02", 20, 20, 0, 0, 0, 0x21, zlib.crc32(data), len(data),
                       len(data), len(name), 0, 0, 0, 0, 0o100644 << 16, offset) + name


def end_record(on_disk, entries, size, offset, comment=b"", comment_length=None):
    return struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, on_disk, entries, size, offset,
                       len(comment) if comment_length is None else comment_length) + comment


def gap_after_the_first_entry(work, path):
    """100 zero bytes between the first entry and the second, as in CPython's
    test data: replacing the first, the archive must still begin with a local
    header, for a reader that starts at its first byte (bsdtar from a pipe)."""
    entries = [(b"one.txt", b"one\n"), (b"two.txt", b"two\n"), (b"three.txt", b"three\n")]
    body, directory = b"", b""
    for i, (name, data) in enumerate(entries):
        directory += central_record(name, data, len(body))
        body += local_header(name, data) + (b"\0" * 100 if i == 0 else b"")
    write(path, body + directory + end_record(len(entries), len(entries), len(directory), len(body)))


VISIBLE = (b"a.txt", b"the release\n")
HIDDEN = (b"evil.txt", b"ATTACKER TEXT\n")


def two_directories(saturated, disks):
    """a.txt's directory named by the end record, evil.txt's by the ZIP64 one."""
    def make(work, path):
        body = local_header(*VISIBLE) + local_header(*HIDDEN)
        visible = central_record(*VISIBLE, 0)
        hidden = central_record(*HIDDEN, len(local_header(*VISIBLE)))
        record = len(body) + len(visible) + len(hidden)
        zip64 = struct.pack("<4sQHHIIQQQQ", b"PK\x06\x06", 44, 45, 45, 0, 0, 1, 1, len(hidden),
                            len(body) + len(visible))
        locator = struct.pack("<4sIQI", b"PK\x06\x07", 0, record, disks)
        end = end_record(0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF) if saturated else \
            end_record(1, 1, len(visible), len(body))
        write(path, body + visible + hidden + zip64 + locator + end)
    return make


def end_record_in_comment(work, path):
    """The comment holds evil.txt's directory and an end record naming it,
    whose own comment does not reach the end of the file."""
    body = local_header(*VISIBLE) + local_header(*HIDDEN)
    visible = central_record(*VISIBLE, 0)
    hidden = central_record(*HIDDEN, len(local_header(*VISIBLE)))
    hidden_at = len(body) + len(visible) + 22
    comment = hidden + end_record(1, 1, len(hidden), hidden_at, comment_length=5) + b"xx"
    write(path, body + visible + end_record(1, 1, len(visible), len(body), comment))


def counts_disagree(work, path):
    """The end record counts one entry on this disk, and two in all."""
    body = local_header(*VISIBLE) + local_header(*HIDDEN)
    directory = central_record(*VISIBLE, 0) + central_record(*HIDDEN, len(local_header(*VISIBLE)))
    write(path, body + directory + end_record(1, 2, len(directory), len(body)))


def replaced_inside_a_kept_header(work, path):
    """comment.txt's local header and data lie inside k.txt's local extra
    field, past where k.txt's header would end without it: cutting
    comment.txt out cuts k.txt apart."""
    inner = local_header(b"comment.txt", b"the uploader's comment\n")
    k_data = b"the release\n"
    k = struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", 20, 0, 0, 0, 0x21, zlib.crc32(k_data), len(k_data),
                    len(k_data), 5, 4 + 20 + len(inner)) + b"k.txt" + struct.pack("<HH", 0xCAFE, 20 + len(inner)) + b"\0" * 20 + inner + k_data
    inner_at = 30 + 5 + 4 + 20
    directory = central_record(b"k.txt", k_data, 0) + central_record(b"comment.txt", b"the uploader's comment\n",
                                                                       inner_at)
    write(path, k + directory + end_record(2, 2, len(directory), len(k)))


# name: (maker, the file added with -o+, refusal message, what the readers at
# hand do with it: "differ" in what they list, or read it "alike")
REFUSED = {
    "zip64_record_names_another_directory": (two_directories(False, 1), "added.txt",
                                             "name different central directories", "differ"),
    "zip64_locator_counts_no_disk": (two_directories(True, 0), "added.txt", "locator counts no disk", "differ"),
    "end_record_in_the_comment": (end_record_in_comment, "added.txt", "comment holds another end record", "differ"),
    # unzip, zipfile and bsdtar take the total; 7z fails on it.
    "entry_counts_disagree": (counts_disagree, "added.txt", "entry counts disagree", "differ"),
    # Read alike, but an update would cut k.txt apart.
    "replaced_inside_a_kept_header": (replaced_inside_a_kept_header, "comment.txt",
                                      "the entry before the one to replace runs into it", "alike"),
}


def check_refused(tool, name, work):
    maker, added_name, refusal, readers = REFUSED[name]
    archive = os.path.join(work, "upload.zip")
    maker(work, archive)
    before = read(archive)
    seen = listings(archive)
    print("%s: %s" % (name, seen))
    if readers == "differ":
        assert len(set(map(repr, seen.values()))) > 1, "the readers read it alike, so it is no test: %s" % seen
    else:
        assert all(found is not None for found in seen.values()), "a reader fails on it: %s" % seen
    added = os.path.join(work, added_name)
    write(added, b"uploaded to our site\n")
    status, output = zipadd(tool, ["-o+", "a", archive, added])
    assert status == 2 and refusal in output, "not refused as it should be: %d %s" % (status, output)
    assert read(archive) == before, "a refused archive changed"


# ---- Names that readers show otherwise than they are stored, and names
# whose decoding depends on the entry's host and UTF-8 flag.

def crafted(entries):
    """An archive of stored entries, each (stored name, data, host, flags,
    central extra field), crafted byte by byte."""
    body = directory = b""
    for name, data, host, flags, extra in entries:
        directory += struct.pack("<4sBBHHHHHIIIHHHHHII", b"PK\x01\x02", 20, host, 20, flags, 0, 0x21, 0x21,
                                 zlib.crc32(data), len(data), len(data), len(name), len(extra), 0, 0, 0,
                                 0o100644 << 16, len(body)) + name + extra
        body += struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", 20, flags, 0, 0x21, 0x21, zlib.crc32(data), len(data),
                            len(data), len(name), 0) + name + data
    return body + directory + end_record(len(entries), len(entries), len(directory), len(body))


def unicode_path(stored, shown):
    """An Info-ZIP Unicode Path extra field that names the entry `shown`."""
    data = struct.pack("<BI", 1, zlib.crc32(stored)) + shown
    return struct.pack("<HH", 0x7075, len(data)) + data


FAT, UNIX = 0, 3
UTF8 = 0x800
KEPT = (b"a.txt", b"kept\n", UNIX, 0, b"")


def named_archive(*entries):
    def make(work, path):
        write(path, crafted([KEPT] + list(entries)))
    return make


def listings(path, locale="C.UTF-8"):
    """What each reader lists of the archive at `path`, in `locale`: sorted
    names (bytes), or None where it fails."""
    env = dict(os.environ, LANG=locale, LC_ALL=locale)
    commands = {
        "unzip": ["unzip", "-Z1", path],
        "bsdtar": ["bsdtar", "-tf", path],
        "7z": ["bash", "-c", 'set -o pipefail; 7z l -slt "$0" | sed -n "s/^Path = //p" | tail -n +2', path],
    }
    found = {}
    for name, command in commands.items():
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, check=False)
        found[name] = sorted(filter(None, result.stdout.split(b"\n"))) if result.returncode == 0 else None
    # zipfile, in this process (its names do not depend on the locale), a
    # line each as the others list them.
    try:
        with zipfile.ZipFile(path) as archive:
            lines = b"\n".join(n.encode("utf-8", "surrogateescape") for n in archive.namelist())
        found["zipfile"] = sorted(filter(None, lines.split(b"\n")))
    except Exception:  # whatever zipfile raises on the bytes: it cannot list them
        found["zipfile"] = None
    return found


# name: (maker, the name of the site's file (bytes), the locale the readers
# list in, what the readers must list after -o+: "the same" names as before,
# or "one comment.txt" beside a.txt, where some reader showed the entry as
# comment.txt before). -o- must leave each untouched.
NAMED = {
    "name_ended_by_a_nul": (named_archive((b"comment.txt\0junk", b"uploader's\n", UNIX, 0, b"")),
                            b"comment.txt", "C.UTF-8", "one comment.txt"),
    "unicode_path_names_it": (named_archive((b"junk.txt", b"uploader's\n", UNIX, 0,
                                             unicode_path(b"junk.txt", b"comment.txt"))),
                              b"comment.txt", "C.UTF-8", "one comment.txt"),
    "dos_code_page_name_from_fat": (named_archive((b"b\x84r.txt", b"old\n", FAT, 0, b"")), b"b\x84r.txt",
                                    "C.UTF-8", "the same"),
    "utf8_name_from_a_jar_writer": (named_archive((b"b\xc3\xa4r.txt", b"old\n", FAT, UTF8, b"")),
                                    b"b\xc3\xa4r.txt", "C", "the same"),
}


def check_named(tool, name, work):
    maker, site_name, locale, expected = NAMED[name]
    archive = os.path.join(work, "upload.zip")
    maker(work, archive)
    before = read(archive)
    seen = listings(archive, locale)
    print("%s: %s" % (name, seen))
    # bsdtar cannot list a UTF-8 name in the C locale.
    assert sum(found is not None for found in seen.values()) >= 3, "readers fail on it: %s" % seen
    site = os.path.join(os.fsencode(work), b"site")
    os.makedirs(site)
    added = os.path.join(site, site_name)
    write(added, b"uploaded to our site\n")

    status, output = zipadd(tool, ["-o-", "a", archive, os.fsdecode(added)])
    assert status == 0 and read(archive) == before, "-o- changed the archive: %d %s" % (status, output)

    status, output = zipadd(tool, ["-o+", "a", archive, os.fsdecode(added)])
    assert status == 0, output
    after = listings(archive, locale)
    print("after -o+: %s" % after)
    if expected == "the same":
        assert after == seen, "the replacement is listed otherwise than what it replaced"
    else:
        assert any(b"comment.txt" in found for found in seen.values()), "no reader shows comment.txt: no test"
        assert all(found == [b"a.txt", b"comment.txt"] for found in after.values()), "readers list: %s" % after
    assert run(["unzip", "-p", archive, "a.txt"]).stdout == b"kept\n", "a.txt changed"
    assert len(parse(read(archive))[0]) == 2, "not one entry for the site's file beside a.txt"


# name: (maker, entry to replace, password, refusal message or None)
SHAPES = {
    "infozip_deflated": (infozip([]), "b.txt", None, None),
    "infozip_stored": (infozip(["-0"]), "a.txt", None, None),
    "infozip_bzip2": (infozip(["-Z", "bzip2"]), "c.txt", None, None),
    "infozip_zipcrypto": (infozip(["-P", SECRET]), "b.txt", SECRET, None),
    "infozip_link_entry": (infozip_symlink, "comment.txt", None, None),
    "sevenzip_deflated": (sevenzip([]), "a.txt", None, None),
    "sevenzip_aes": (sevenzip(["-p" + SECRET, "-mem=AES256"]), "b.txt", SECRET, None),
    "sevenzip_deflate64": (sevenzip(["-mm=Deflate64"]), "c.txt", None, None),
    "sevenzip_lzma": (sevenzip(["-mm=LZMA"]), "a.txt", None, None),
    "sevenzip_ppmd": (sevenzip(["-mm=PPMd"]), "b.txt", None, None),
    "bsdtar": (bsdtar([], False), "b.txt", None, None),
    "bsdtar_zip64_descriptors": (bsdtar(["--options", "zip:zip64"], False), "c.txt", None, None),
    # Written to a pipe, bsdtar pads the archive with zeros to a whole block.
    "bsdtar_padded_from_a_pipe": (bsdtar([], True), "b.txt", None, "data after its end"),
    "python_descriptors": (python_zip(python_entries(), stream=True), "a.txt", None, None),
    "python_zip64_descriptors": (python_zip(python_entries(), stream=True, force_zip64=True), "c.txt", None, None),
    "python_zip64_sizes": (python_zip(python_entries(), force_zip64=True), "b.txt", None, None),
    "utf8_flag_on_ascii_names": (python_zip(python_entries(), flag_bits=0x800), "b.txt", None, None),
    "utf8_names": (python_zip([("caf\u00e9.txt", b"\u00e9\n" * 9, (2022, 2, 2, 2, 2, 2))] + python_entries(2)),
                   "a.txt", None, None),
    "cp437_names": (cp437_names, "b.txt", None, None),
    "dos_date_zero": (python_zip([(n, d, (1980, 0, 0, 0, 0, 0)) for n, d, _ in python_entries()]), "b.txt", None,
                      None),
    "longest_archive_comment": (python_zip(python_entries(), comment=b"c" * 0xFFFF), "a.txt", None, None),
    "stub_before_entries": (python_zip(python_entries(), prefix=STUB), "a.txt", None, None),
    "bytes_between_entries_and_directory": (between_entries_and_directory, "c.txt", None, None),
    "gap_after_the_first_entry": (gap_after_the_first_entry, "one.txt", None, None),
    "hidden_second_directory": (hidden_directory, "a.txt", None, None),
    "end_record_lookalikes": (end_record_lookalikes, "f200.txt", None, None),
    "many_entries": (many_entries, "f35050.txt", None, None),
    "empty_archive": (empty_archive, None, None, None),
    "stub_with_unadjusted_offsets": (unadjusted_stub, "a.txt", None, "offsets were not adjusted"),
}


def zipadd(tool, args):
    result = run([tool] + args)
    return result.returncode, result.stdout.decode(errors="replace")


def check_shape(tool, name, work):
    maker, target, password, refusal = SHAPES[name]
    original = os.path.join(work, "original.zip")
    maker(work, original)
    before = read(original)
    expected_readers = readers_of(original, password)
    print("%s: %d bytes, read by %s" % (name, len(before), ", ".join(expected_readers) or "none"))
    archive = os.path.join(work, "upload.zip")
    added = os.path.join(work, "site", "added.txt")
    os.makedirs(os.path.dirname(added))
    write(added, b"uploaded to our site\n" * 3)

    shutil.copyfile(original, archive)
    status, output = zipadd(tool, ["a", archive, added])
    if refusal is not None:
        assert status == 2 and refusal in output, "not refused as it should be: %d %s" % (status, output)
        assert read(archive) == before, "a refused archive changed"
        return
    assert status == 0, output
    check_read(archive, password, expected_readers)
    check_kept(before, read(archive), set(), [b"added.txt"])
    assert run(["unzip", "-p", archive, "added.txt"]).stdout == read(added)
    if target is None:
        return

    # -o- keeps the entry: nothing to write.
    replacement = os.path.join(work, "site", os.path.basename(target))
    write(replacement, b"the site's own " + target.encode() + b"\n")
    shutil.copyfile(original, archive)
    status, output = zipadd(tool, ["-o-", "a", archive, replacement])
    assert status == 0, output
    assert read(archive) == before, "-o- changed the archive"

    # -o+ replaces it; everything else stays.
    status, output = zipadd(tool, ["-o+", "a", archive, replacement])
    assert status == 0, output
    check_read(archive, password, expected_readers)
    check_kept(before, read(archive), {target.encode()}, [target.encode()])
    check_begins_as(before, read(archive))
    assert run(["unzip", "-p", archive, target]).stdout == read(replacement)
    assert stat.S_ISREG(entry_mode(archive, target)), "the new entry is not a regular file"


# Packages whose test data holds ZIP files that other programs wrote.
REAL_PACKAGES = ["golang-1.19-src", "libpython3.11-testsuite", "clamav-testfiles"]
REAL_SUFFIXES = (".zip", ".jar", ".whl", ".egg", ".apk", ".docx", ".xlsx", ".odt", ".epub")
# Why an archive that the readers read may still be refused, untouched.
ACCEPTED_REFUSALS = ("data after its end", "offsets were not adjusted")


def fetch_real(cache):
    """The ZIP files of REAL_PACKAGES, unpacked under `cache`; None, with why,
    when they cannot be had."""
    unpacked = os.path.join(cache, "unpacked")
    if not os.path.isdir(unpacked):
        os.makedirs(cache, exist_ok=True)
        result = run(["apt-get", "download"] + REAL_PACKAGES, cwd=cache)
        if result.returncode != 0:
            return None, "apt-get download failed: " + result.stdout.decode(errors="replace")[-300:]
        os.makedirs(unpacked + ".part", exist_ok=True)
        for deb in sorted(f for f in os.listdir(cache) if f.endswith(".deb")):
            if run(["dpkg-deb", "-x", os.path.join(cache, deb), unpacked + ".part"]).returncode != 0:
                return None, "cannot unpack " + deb
        os.rename(unpacked + ".part", unpacked)
    found = []
    for root, _, names in os.walk(unpacked):
        found += [os.path.join(root, n) for n in sorted(names) if n.lower().endswith(REAL_SUFFIXES)]
    return sorted(found), ""


def check_real(tool, path, work):
    """One real archive: updated with every check passed, or refused untouched."""
    archive = os.path.join(work, "upload.zip")
    shutil.copyfile(path, archive)
    before = read(archive)
    expected_readers = readers_of(archive, None)
    added = os.path.join(work, "comment-%d.txt" % os.getpid())
    write(added, b"uploaded to our site\n")
    status, output = zipadd(tool, ["a", archive, added])
    if status != 0:
        assert status == 2, output
        assert read(archive) == before, "a refused archive changed"
        all_read = {"unzip -t", "zipfile", "7z t"} <= set(expected_readers)
        assert not all_read or any(reason in output for reason in ACCEPTED_REFUSALS), \
            "refused, though unzip, 7z and Python read it: " + output
        return "refused: " + output.strip().split(": ", 2)[-1]
    check_read(archive, None, expected_readers)
    check_kept(before, read(archive), set(), [os.path.basename(added).encode()])
    # Replacing an entry that has a plain name, if there is one.
    names = [e["name"] for e in parse(before)[0] if b"/" not in e["name"] and e["name"]]
    if names:
        target = names[0]
        replacement = os.path.join(work, os.fsdecode(target))
        write(replacement, b"the site's own file\n")
        shutil.copyfile(path, archive)
        status, output = zipadd(tool, ["-o+", "a", archive, replacement])
        assert status == 0, output
        check_read(archive, None, expected_readers)
        check_kept(before, read(archive), {target}, [target])
        check_begins_as(before, read(archive))
        os.remove(replacement)
    return "updated; read by " + (", ".join(expected_readers) or "none of the readers")


def main_real(tool, cache):
    archives, why = fetch_real(cache)
    if archives is None:
        print("SKIPPED: no real archives here: " + why)
        return 77
    failed = 0
    for path in archives:
        with tempfile.TemporaryDirectory(prefix="zip-real-", dir=os.getcwd()) as work:
            try:
                outcome = check_real(tool, path, work)
            except AssertionError as failure:
                outcome = "FAILED: %s" % failure
                failed += 1
        print("%s: %s" % (os.path.relpath(path, cache), outcome))
    print("%d archives, %d failed" % (len(archives), failed))
    return 1 if failed else 0


def check_memory(tool, work):
    """The central directory is held once: an archive whose directory is 600
    entry comments of 64 KiB (38 MB) takes an addition and a replacement in
    an address space of the directory and 16 MiB (three copies of it did not
    fit); with less than the directory, it is refused untouched, not a crash."""
    import resource
    archive = os.path.join(work, "comments.zip")
    with zipfile.ZipFile(archive, "w") as out:
        for i in range(600):
            info = zipfile.ZipInfo("f%03d.txt" % i)
            info.comment = b"c" * 0xFFFF
            out.writestr(info, b"%d\n" % i)
    directory = parse(read(archive))[1]
    limit = os.path.getsize(archive) - directory + (16 << 20)
    added = os.path.join(work, "f300.txt")
    write(added, b"uploaded to our site\n")
    for option in ("-o+", "-o-"):
        result = subprocess.run([tool, option, "a", archive, added], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)),
                                check=False)
        assert result.returncode == 0, "zipadd %s within %d bytes: %s" % (option, limit, result.stdout)
    assert run(["unzip", "-tqq", archive]).returncode == 0, "the archive is damaged"
    assert run(["unzip", "-p", archive, "f300.txt"]).stdout == read(added), "f300.txt was not replaced"
    # Less than the directory: refused as an update it cannot make, the archive as it was.
    before = read(archive)
    small = limit - (32 << 20)
    result = subprocess.run([tool, "-o+", "a", archive, added], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (small, small)), check=False)
    assert result.returncode == 2 and b"not enough memory" in result.stdout, \
        "within %d bytes: %d %s" % (small, result.returncode, result.stdout)
    assert read(archive) == before, "a refused archive changed"
    assert not [n for n in os.listdir(work) if n.startswith(".zipadd-work-")], "a working directory was left"

    # A 100 MB "directory" of zeros for 600 entries is refused for what it
    # is, in 32 MiB: without being read whole first.
    bogus = os.path.join(work, "bogus.zip")
    size = 100 << 20
    with open(bogus, "wb") as out:
        out.truncate(size)
        out.seek(size)
        out.write(end_record(600, 600, size, 0))
    before = read(bogus)
    small = 32 << 20
    result = subprocess.run([tool, "a", bogus, added], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (small, small)), check=False)
    assert result.returncode == 2 and b"fewer entries than its end record says" in result.stdout, \
        "a bogus directory within %d bytes: %d %s" % (small, result.returncode, result.stdout)
    assert read(bogus) == before, "a refused archive changed"


def check_agreement(tool, inputs, work):
    """The fuzzer's inputs (an options byte, then the archive) as uploads:
    whatever zipadd accepts, the readers that read it agree on how many
    entries it holds, and each of them lists, afterwards, what it listed
    before and the added file. (How each shows a name that is not UTF-8 is
    its own affair: they are compared with themselves.) The fuzzer's own
    oracle checks the bytes; this one, what readers make of them. Returns
    how many inputs zipadd accepted."""
    added = os.path.join(work, "added.txt")
    write(added, b"uploaded to our site\n")
    archive = os.path.join(work, "upload.zip")
    accepted = 0
    for path in inputs:
        write(archive, read(path)[1:])
        before = {reader: names for reader, names in listings(archive).items() if names is not None}
        status, output = zipadd(tool, ["a", archive, added])
        if status != 0:
            continue
        accepted += 1
        name = os.path.basename(path)
        assert len({len(names) for names in before.values()}) <= 1, \
            "%s: accepted, but the readers differ on it: %s" % (name, before)
        after = listings(archive)
        for reader, names in before.items():
            assert after[reader] == sorted(names + [b"added.txt"]), \
                "%s: %s lists %s after the addition, %s before" % (name, reader, after[reader], names)
    return accepted


def main():
    if len(sys.argv) >= 4 and sys.argv[2] == "--agree":
        inputs = sorted(os.path.join(d, n) for d in sys.argv[3:] for n in os.listdir(d))
        with tempfile.TemporaryDirectory(prefix="zip-agree-", dir=os.getcwd()) as work:
            try:
                accepted = check_agreement(sys.argv[1], inputs, work)
            except AssertionError as failure:
                print("FAILED: %s" % failure)
                return 1
        print("passed: %d inputs, %d accepted" % (len(inputs), accepted))
        return 0
    if len(sys.argv) == 3 and sys.argv[2] == "--memory":
        with tempfile.TemporaryDirectory(prefix="zip-memory-", dir=os.getcwd()) as work:
            try:
                check_memory(sys.argv[1], work)
            except AssertionError as failure:
                print("FAILED: %s" % failure)
                return 1
        print("passed")
        return 0
    if len(sys.argv) == 4 and sys.argv[2] == "--real":
        return main_real(sys.argv[1], os.path.abspath(sys.argv[3]))
    if sys.argv[1:] == ["--list"]:
        print(";".join(list(SHAPES) + list(REFUSED) + list(NAMED)))
        return 0
    tool, name = sys.argv[1:3]
    with tempfile.TemporaryDirectory(prefix="zip-shape-", dir=os.getcwd()) as work:
        try:
            checks = {**{shape: check_refused for shape in REFUSED}, **{shape: check_named for shape in NAMED}}
            checks.get(name, check_shape)(tool, name, work)
        except AssertionError as failure:
            print("FAILED: %s: %s" % (name, failure))
            return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
