#!/usr/bin/python3
"""Real RAR archives, each added to as a site adds to an upload: zipadd as
root, the archive a user's with mode 0644, `-o+` and then `-o-`. Each ends
either added to, with every entry that was there as it was and the comment
there once, as the RAR archiver's own listing and test and python-rarfile (a
reader of its own) see it; or refused, the archive byte for byte as it was.
What becomes of each archive is pinned in EXPECTED; one not named there (a
newer package's) only has to end one of those two ways.

    rar_corpus.py ZIPADD RAR_DIR CORPUS_DIR

RAR_DIR is what fetch-rar.sh fetched, CORPUS_DIR what fetch-rar-corpus.sh
fetched. Needs root. Exit status 77 (skipped) where either could not be
had, or without root."""

import os
import shutil
import subprocess
import sys
import tempfile

ADDED = "added"
# Why each archive of python-rarfile's (plain names) and libarchive's is
# refused, by the start of zipadd's reason; the rest are added to.
VOLUME = "it is one part of a multi-volume archive"
DAMAGED = "it is damaged"
ENCRYPTED_HEADERS = "its headers are encrypted"
ARCHIVER_REFUSED = "the RAR archiver found it damaged"
CHANGED_BY_THE_ARCHIVER = "the RAR archiver's result is not the archive with the files added"
EXPECTED = {
    "rar3-vols.part1.rar": VOLUME, "rar3-vols.part2.rar": VOLUME, "rar3-vols.part3.rar": VOLUME,
    "rar5-vols.part1.rar": VOLUME, "rar5-vols.part2.rar": VOLUME, "rar5-vols.part3.rar": VOLUME,
    "rar3-comment-hpsw.rar": ENCRYPTED_HEADERS, "rar5-hpsw.rar": ENCRYPTED_HEADERS,
    "libarchive-test_read_format_rar_encryption_header.rar": ENCRYPTED_HEADERS,
    "rar15-comment-lock.rar": "it is locked against changes",
    # Comments in the format of RAR 1.5 and 2, which the archiver cannot read.
    "rar15-comment.rar": ARCHIVER_REFUSED, "rar202-comment-nopsw.rar": ARCHIVER_REFUSED,
    "rar202-comment-psw.rar": ARCHIVER_REFUSED,
    # Names outside Unicode's first plane, which the archiver rewrites as other names.
    "unicode.rar": CHANGED_BY_THE_ARCHIVER,
}
# libarchive's fuzzed and damaged archives, and its volume sets.
for name in ["rar5_arm_filter_on_window_boundary", "rar5_bad_window_sz_in_mltarc_file", "rar5_block_size_is_too_small",
             "rar5_decode_number_out_of_bounds_read", "rar5_different_solid_window_size",
             "rar5_different_window_size", "rar5_different_winsize_on_merge", "rar5_distance_overflow",
             "rar5_invalid_dict_reference", "rar5_leftshift1", "rar5_leftshift2", "rar5_nonempty_dir_stream",
             "rar5_readtables_overflow", "rar5_truncated_huff", "rar5_window_buf_and_size_desync",
             "rar_invalid1", "rar_ppmd_use_after_free", "rar_ppmd_use_after_free2"]:
    EXPECTED["libarchive-test_read_format_%s.rar" % name] = DAMAGED
for name in ["rar5_multiarchive.part0%d" % i for i in range(1, 9)] + \
            ["rar5_multiarchive_solid.part0%d" % i for i in range(1, 5)] + \
            ["rar_multivolume.part000%d" % i for i in range(1, 5)]:
    EXPECTED["libarchive-test_read_format_%s.rar" % name] = VOLUME
for i in range(1, 11):
    EXPECTED["libarchive-test_rar_multivolume_uncompressed_files.part%02d.rar" % i] = VOLUME
for i in range(1, 7):
    EXPECTED["libarchive-test_rar_multivolume_multiple_files.part%d.rar" % i] = VOLUME
for i in range(1, 4):
    EXPECTED["libarchive-test_rar_multivolume_single_file.part%d.rar" % i] = VOLUME

COMMENT = b"uploaded to our site\n"
UPLOADER = 1234         # who owns the uploads
ARCHIVER_USER = "1003"  # whom the archiver runs as


def run(command, **kw):
    return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)


def read(path):
    with open(path, "rb") as f:
        return f.read()


# What the archiver's technical listing says of an entry that an update may
# rightly change: how its data is packed.
PACKING = ("Packed size", "Ratio", "Compression")


class Judge:
    """The two readers: the RAR archiver's technical listing, and python-rarfile."""

    def __init__(self, rar, rarfile):
        self.rar = rar
        self.rarfile = rarfile

    def listing(self, path):
        """The archiver's technical listing: its details line, the archive
        comment, and each entry's fields but how it is packed."""
        lines = run([self.rar, "lt", "-cfg-", "-p-", path]).stdout.decode(errors="replace").split("\n")
        comment = "\n".join(lines[lines.index("Archive comment:") + 1:]).split("\nArchive: ")[0] \
            if "Archive comment:" in lines else None
        details = [line for line in lines if line.startswith("Details: ")]
        entries, entry = [], None
        for line in lines:
            key, _, value = line.strip().partition(": ")
            if key == "Name":
                entry = {}
                entries.append(entry)
            if entry is not None and value and key not in PACKING:
                entry[key] = value
            if not line.strip():
                entry = None
        for e in entries:
            # A directory's CRC, or an empty file's or link's, says nothing; an update may leave it out.
            if e.get("Type") == "Directory" or (e.get("Size", "0") == "0" and e.get("CRC32") == "00000000"):
                e.pop("CRC32", None)
        return details, comment, sorted(sorted(e.items()) for e in entries)

    def entries(self, path):
        """What python-rarfile reads of each entry and the archive comment;
        None where it cannot read the archive."""
        try:
            with self.rarfile.RarFile(path) as archive:
                # A directory's CRC, or an empty file's, says nothing.
                listed = sorted((i.filename, i.file_size, None if i.is_dir() or i.file_size == 0 else i.CRC,
                                 str(i.mtime), str(i.ctime), str(i.atime), i.is_dir(), i.needs_password(), i.host_os,
                                 i.mode) for i in archive.infolist())
                return listed, archive.comment
        except self.rarfile.Error:
            return None

    def tested(self, path):
        """Whether the RAR archiver's own test passes."""
        return run([self.rar, "t", "-cfg-", "-p-", "-inul", path]).returncode == 0

    def added(self, before_path, path, tested_before):
        """The archive at `path` is the one at `before_path` with the comment added."""
        details, comment, entries = self.listing(before_path)
        details_after, comment_after, entries_after = self.listing(path)
        assert details_after == details, "the archiver's details changed: %r" % details_after
        assert comment_after == comment, "the archive comment changed, as the archiver reads it"
        assert [e for e in entries if e not in entries_after] == [], "an entry changed, as the archiver lists it"
        new = [dict(e)["Name"] for e in entries_after if e not in entries]
        assert new == ["comment.txt"], "entries that were not there, as the archiver lists them: %r" % new

        read = self.entries(before_path)
        if read is not None:
            before, comment_before = read
            after, comment_after = self.entries(path)
            assert [e for e in before if e not in after] == [], "an entry changed, as rarfile reads it"
            new = [e[0] for e in after if e not in before]
            assert new == ["comment.txt"], "entries that were not there, as rarfile reads them: %r" % new
            assert comment_after == comment_before, "the archive comment changed, as rarfile reads it"
        shown = run([self.rar, "p", "-cfg-", "-inul", path, "comment.txt"]).stdout
        assert shown == COMMENT, "the comment reads %r" % shown
        assert not tested_before or self.tested(path), "the RAR archiver's test fails on the result"


def zipadd(tool, switch, archive, comment):
    result = run([tool, switch, "a", archive, comment])
    return result.returncode, result.stdout.decode(errors="replace")


def outcome_of(tool, judge, original, site):
    """Adds the comment to a copy of `original`; returns what became of it."""
    name = os.path.basename(original)
    archive = os.path.join(site, "ftp", name if name.endswith(".rar") else name + ".rar")
    shutil.copyfile(original, archive)
    os.chown(archive, UPLOADER, UPLOADER)
    os.chmod(archive, 0o644)
    before = read(archive)
    tested_before = judge.tested(archive)
    comment = os.path.join(site, "comment.txt")
    status, output = zipadd(tool, "-o+", archive, comment)
    left = sorted(os.listdir(os.path.join(site, "ftp")))
    assert left == [os.path.basename(archive)], "left beside it: %r" % left
    if status != 0:
        assert status == 2, output
        assert read(archive) == before, "a refused archive changed"
        return output.strip().split(archive + ": ", 1)[-1]
    judge.added(original, archive, tested_before)
    assert os.stat(archive).st_uid == UPLOADER, "the archive changed hands"
    # -o- keeps the comment there: nothing to write.
    after = read(archive)
    status, output = zipadd(tool, "-o-", archive, comment)
    assert status == 0 and read(archive) == after, "-o- changed it: " + output
    return ADDED


def main(tool, rar_dir, corpus):
    if os.geteuid() != 0:
        print("SKIPPED: needs root, to add to uploads that a user owns, as a site does")
        return 77
    for why in (os.path.join(rar_dir, "unavailable"), os.path.join(corpus, "unavailable")):
        if os.path.exists(why):
            print("SKIPPED: " + read(why).decode().strip())
            return 77
    sys.path.insert(0, os.path.join(corpus, "rarfile"))
    import rarfile
    originals = sorted(os.path.join(corpus, "archives", n) for n in os.listdir(os.path.join(corpus, "archives")))
    counts = {}
    failed = 0
    with tempfile.TemporaryDirectory(prefix="pelnok-rar-corpus-") as site:
        os.chmod(site, 0o755)
        rar = os.path.join(site, "rar")
        shutil.copy(os.path.join(rar_dir, "root", "usr", "bin", "rar"), rar)
        with open(os.path.join(site, "comment.txt"), "wb") as f:
            f.write(COMMENT)
        os.environ.update(ZIPADD_RAR=rar, ZIPADD_RAR_USER=ARCHIVER_USER)
        judge = Judge(rar, rarfile)
        for original in originals:
            name = os.path.basename(original)
            os.makedirs(os.path.join(site, "ftp"))
            try:
                outcome = outcome_of(tool, judge, original, site)
                expected = EXPECTED.get(name, ADDED)
                if name in EXPECTED or outcome == ADDED:
                    assert outcome.startswith(expected), "expected %s" % expected
                verdict = outcome
            except AssertionError as failure:
                verdict = "FAILED: %s" % failure
                failed += 1
            finally:
                shutil.rmtree(os.path.join(site, "ftp"))
            kind = verdict.split(":")[0] if verdict != ADDED else ADDED
            counts[kind] = counts.get(kind, 0) + 1
            print("%s: %s" % (name, verdict))
    print("%d archives: %s; %d failed" % (len(originals), ", ".join("%s %d" % c for c in sorted(counts.items())),
                                          failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
