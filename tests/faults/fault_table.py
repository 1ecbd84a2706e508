#!/usr/bin/env python3
"""zipadd under a fault at every step of an update.

strace's --inject fails or kills chosen system calls of zipadd (by name and
count, each run in its own process: nothing is built for it). After every
fault the archive must be the old one byte for byte, or the complete new one
(judged by Python's zipfile or the RAR archiver itself), with an exit status
that says which: 0 or 1 (in place, not known to be on disk) for the new one,
2 or 6 for the old one; a killed run may leave either. The next run, without
a fault, must then add the file and leave nothing else beside the archive.

Two parts: named rows for faults found before (each fails on a zipadd that
has the fault), and a sweep over every system call zipadd makes in each
update (a ZIP update, a new ZIP archive, a RAR update), each step with one
fault, the faults taken in turn, so that every step meets a fault and every
fault many steps. A full disk is a small tmpfs in a private mount namespace.

    fault_table.py ZIPADD RAR_DIR
Exit status 77 (skipped), saying why, without strace or root.
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

ZIPADD = sys.argv[1]
RAR_DIR = sys.argv[2]
ARCHIVER_USER = "1003"  # the RAR archiver's user for a root run: needs no account
FAULTS = ["signal=KILL", "error=EIO", "error=ENOSPC", "error=EDQUOT", "error=EINTR"]
TIMEOUT = 60

failures = []
outcomes = {}  # (kind, call, fault) -> the exit statuses the sweep saw
# The RAR archive a site starts with, by its size (big or not), made by the
# archiver once: a run of it costs more than the rest of a step.
rar_made = {}


def fail(what):
    failures.append(what)
    print("FAILED: " + what, flush=True)


def rar_program():
    if os.path.exists(os.path.join(RAR_DIR, "unavailable")):
        return None, open(os.path.join(RAR_DIR, "unavailable")).read().strip()
    program = os.path.join(RAR_DIR, "root/usr/bin/rar")
    if not os.access(program, os.X_OK):
        return None, "it was not fetched into " + RAR_DIR
    return program, ""


def holds(pid, inside):
    """Whether process `pid` (not this one) has a descriptor open on a path
    that begins with `inside`."""
    if int(pid) == os.getpid():
        return False
    descriptors = "/proc/%s/fd" % pid
    for fd in os.listdir(descriptors):
        try:
            if os.readlink(os.path.join(descriptors, fd)).startswith(inside):
                return True
        except OSError:
            pass  # closed since the listing
    return False


class Site:
    """A sandbox: ftp/ holding the archive (or not), and the comment file."""

    def __init__(self, kind, rar, big=False):
        self.kind = kind
        self.dir = tempfile.mkdtemp(prefix="pelnok-faults-")
        os.chmod(self.dir, 0o755)
        self.ftp = os.path.join(self.dir, "ftp")
        os.mkdir(self.ftp)
        self.comment = os.path.join(self.dir, "comment.txt")
        with open(self.comment, "w") as out:
            out.write("uploaded to our site\n")
        # A fault may make it wait for the lock or for a writer: not for long.
        self.env = dict(os.environ, ZIPADD_LOCK_WAIT="3")
        name = "Set.rar" if kind == "rar_update" else "Set.zip"
        self.archive = os.path.join(self.ftp, name)
        if kind == "rar_update":
            self.rar = os.path.join(self.dir, "rar")
            shutil.copy(rar, self.rar)
            self.env.update(ZIPADD_RAR=self.rar, ZIPADD_RAR_USER=ARCHIVER_USER)
            if big not in rar_made:
                readme = os.path.join(self.dir, "readme.txt")
                with open(readme, "wb") as out:
                    out.write(os.urandom(1 << 20) if big else b"the release\n")
                subprocess.run([self.rar, "a", "-ep", "-m0", "-idq", self.archive, readme],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
                rar_made[big] = self.read()
            with open(self.archive, "wb") as out:
                out.write(rar_made[big])
        elif kind == "zip_update":
            with zipfile.ZipFile(self.archive, "w", zipfile.ZIP_DEFLATED) as made:
                made.writestr("readme.txt", os.urandom(1 << 20) if big else b"the release\n" * 100)
        self.old = self.read()

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def read(self):
        try:
            with open(self.archive, "rb") as archive:
                return archive.read()
        except FileNotFoundError:
            return None

    def is_new(self):
        """Whether the archive is complete and holds the comment file."""
        if self.kind == "rar_update":
            listed = subprocess.run([self.rar, "lb", "-cfg-", self.archive], capture_output=True, text=True)
            tested = subprocess.run([self.rar, "t", "-cfg-", self.archive], capture_output=True, stdin=subprocess.DEVNULL)
            return listed.returncode == 0 and "comment.txt" in listed.stdout.split("\n") and tested.returncode == 0
        try:
            with zipfile.ZipFile(self.archive) as archive:
                return archive.testzip() is None and archive.read("comment.txt") == b"uploaded to our site\n"
        except (OSError, zipfile.BadZipFile, KeyError):
            return False

    def zipadd(self, inject=None, strace_options=()):
        command = [ZIPADD, "a", self.archive, self.comment]
        if inject:
            command = ["strace", "-qq", "-o", "/dev/null", *strace_options, "--inject=" + inject] + command
        try:
            run = subprocess.run(command, capture_output=True, text=True, env=self.env, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            return None, "still running after %d s" % TIMEOUT
        return run.returncode, run.stderr.strip()

    def archiver_gone(self, seconds=10):
        """Whether no RAR archiver this site's zipadd started still runs,
        waiting up to `seconds` for one to end: a killed zipadd takes its
        archiver with it, but the kernel ends that process a moment later,
        not at once. The archiver is known by its program, or, before it
        starts it, by the environment it has from this site's zipadd; and
        while the kernel ends it, by a descriptor it holds in the site (its
        memory, with its program and environment, goes before its
        descriptors, which may still lock zipadd's working directory)."""
        if self.kind != "rar_update":
            return True
        program = os.path.realpath(self.rar)
        marker = ("ZIPADD_RAR=%s\0" % self.rar).encode()
        inside = os.path.realpath(self.dir) + "/"
        deadline = time.monotonic() + seconds
        while True:
            running = []
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    if os.path.realpath("/proc/%s/exe" % pid) == program or \
                            marker in open("/proc/%s/environ" % pid, "rb").read() or holds(pid, inside):
                        running.append(pid)
                except OSError:
                    pass
            if not running:
                return True
            if time.monotonic() > deadline:
                return False
            time.sleep(0.01)

    def leftovers(self):
        return sorted(set(os.listdir(self.ftp)) - {os.path.basename(self.archive)})


def judge(site, where, status, message, expect_status=None, expect_message=None):
    """The archive after a run: old or new as the status says; then the next run clears up."""
    now = site.read()
    old_kept = now == site.old
    if status is None:
        fail("%s: %s" % (where, message))
        return
    if expect_status is not None and status != expect_status:
        fail("%s: exit status %s, not %s (%s)" % (where, status, expect_status, message))
    if expect_message is not None and expect_message not in message:
        fail("%s: the message %r does not say %r" % (where, message, expect_message))
    if status in (0, 1):
        if not site.is_new():
            fail("%s: exit status %d, but the archive is not the complete new one" % (where, status))
    elif status in (2, 6, 127):  # 127: the loader failed, zipadd never ran
        if not old_kept:
            fail("%s: exit status %d (%s), but the archive changed" % (where, status, message))
        if not message:
            fail("%s: exit status %d without a message" % (where, status))
    elif status < 0:
        if not old_kept and not site.is_new():
            fail("%s: killed, and the archive is neither the old one nor the complete new one" % where)
    else:
        fail("%s: exit status %d (%s)" % (where, status, message))
    # The next run must not meet the lock that the killed run's archiver
    # still holds while the kernel ends it.
    if not site.archiver_gone():
        fail("%s: the RAR archiver still runs 10 s after zipadd ended" % where)
    after, said = site.zipadd()
    if after != 0 or not site.is_new():
        fail("%s: the next run ended with %d (%s)" % (where, after, said))
    if site.leftovers():
        fail("%s: after the next run, left beside the archive: %s" % (where, site.leftovers()))


def steps(kind, rar):
    """The system calls zipadd makes in one update of `kind`, with their counts."""
    site = Site(kind, rar)
    try:
        counts = os.path.join(site.dir, "counts")
        subprocess.run(["strace", "-qq", "-c", "-o", counts, ZIPADD, "a", site.archive, site.comment],
                       env=site.env, check=True, capture_output=True, timeout=TIMEOUT)
        found = []
        for line in open(counts):
            match = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)$", line)
            if match and match.group(2) != "total":
                found.append((match.group(2), int(match.group(1))))
        return sorted(found)
    finally:
        site.remove()


def openat_after_mkdirat(kind, rar):
    """Which openat zipadd makes right after making its working directory,
    counted from 1: the one that opens it."""
    site = Site(kind, rar)
    try:
        trace = os.path.join(site.dir, "trace")
        subprocess.run(["strace", "-qq", "-e", "trace=openat,mkdirat", "-o", trace, ZIPADD, "a", site.archive,
                        site.comment], env=site.env, check=True, capture_output=True, timeout=TIMEOUT)
        opens = 0
        made = False
        for line in open(trace):
            if line.startswith("mkdirat("):
                made = True
            elif line.startswith("openat("):
                opens += 1
                if made:
                    return opens
        raise AssertionError("no openat after mkdirat in " + open(trace).read())
    finally:
        site.remove()


def one(kind, rar, where, inject, **expect):
    site = Site(kind, rar)
    try:
        # An extended attribute of the site's on the archive, for the new one to get.
        if expect.pop("attribute", False):
            os.setxattr(site.archive, b"user.site", b"kept")
            site.old = site.read()
        status, message = site.zipadd(inject, expect.pop("strace_options", ()))
        judge(site, where, status, message, **expect)
        return status
    finally:
        site.remove()


def describe(status):
    return {0: "0", 1: "1", 2: "2", 6: "6", 127: "127 (never ran)", -9: "killed"}.get(status, str(status))


def full_disk(kind, rar, size, expect_message):
    """zipadd on a tmpfs of `size` that holds the archive (1 MiB) but not what the update needs."""
    site = Site(kind, rar, big=True)
    try:
        script = """set -e
mount -t tmpfs -o size={size},mode=755 tmpfs {small}
cp -p {archive} {small}/
set +e
ZIPADD_RAR={rar} {zipadd} a {small}/{name} {comment} 2>{small_dir}/err
echo "$?"
cmp -s {archive} {small}/{name} && echo same || echo changed
ls -A {small}
""".format(size=size, small=site.ftp + "/small", small_dir=site.dir, archive=site.archive,
           name=os.path.basename(site.archive), zipadd=ZIPADD, comment=site.comment,
           rar=site.env.get("ZIPADD_RAR", ""))
        os.mkdir(site.ftp + "/small")
        run = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script],
                             capture_output=True, text=True, env=site.env, timeout=TIMEOUT)
        lines = run.stdout.split("\n")
        message = open(site.dir + "/err").read().strip() if os.path.exists(site.dir + "/err") else run.stderr
        where = "%s on a full disk" % kind
        if run.returncode != 0 or len(lines) < 2:
            fail("%s: the test could not run: %s %s" % (where, run.stdout, run.stderr))
        elif lines[0] != "2" or lines[1] != "same" or expect_message not in message:
            fail("%s: exit status %s, archive %s, message %r" % (where, lines[0], lines[1], message))
        elif lines[2:] != [os.path.basename(site.archive), ""]:
            fail("%s: left beside the archive: %s" % (where, lines[2:]))
    finally:
        site.remove()


def main():
    if os.geteuid() != 0:
        print("SKIPPED: faults are injected as root (strace, mounts)")
        return 77
    if shutil.which("strace") is None:
        print("SKIPPED: strace is not installed")
        return 77
    rar, why = rar_program()
    kinds = ["zip_update", "new_zip"] + (["rar_update"] if rar else [])
    if not rar:
        print("no RAR archiver here, so no RAR rows: " + why)

    # Named rows: each fault found before, at its step.
    one("zip_update", rar, "killed between naming the new archive and the rename", "renameat:signal=KILL:when=1")
    one("zip_update", rar, "the directory cannot be flushed after the rename", "fsync:error=EIO:when=2",
        expect_status=1, expect_message="the new archive is in place, but the directory cannot be flushed")
    one("new_zip", rar, "the directory cannot be flushed after naming a new archive", "fsync:error=EIO:when=2",
        expect_status=1, expect_message="the new archive is in place, but the directory cannot be flushed")
    for call in ["openat", "fsync", "renameat", "copy_file_range", "linkat", "mkdirat", "flock"]:
        one("zip_update", rar, "EINTR from the first %s is retried" % call, call + ":error=EINTR:when=1",
            expect_status=0)
    # The error told is the failed copy's, not that of the look at what it left.
    one("zip_update", rar, "an extended attribute that cannot be copied", "fsetxattr:error=EDQUOT:when=1",
        attribute=True, expect_status=2, expect_message="cannot copy extended attribute user.site: Disk quota exceeded")
    one("zip_update", rar, "EAGAIN from the archive's non-blocking open is retried once",
        "openat:error=EAGAIN:when=1", expect_status=0)
    # Another addition in the same directory may take a working directory
    # just made (empty, not yet marked) for a leftover and remove it.
    one("zip_update", rar, "the working directory removed by another run before it is opened",
        "openat:error=ENOENT:when=%d" % openat_after_mkdirat("zip_update", rar), expect_status=0)
    if rar:
        one("rar_update", rar, "killed between making the working directory and marking it",
            "fsetxattr:signal=KILL:when=1")
        one("rar_update", rar, "the working directory cannot be opened once made", "flock:error=EIO:when=2")
        # The archiver is traced too, to be killed at its own rename, in the middle of its update.
        one("rar_update", rar, "the RAR archiver killed in its update", "rename:signal=KILL:when=1",
            strace_options=("-f",), expect_status=2, expect_message="ended by signal 9")
        # And at other steps of its own (a call zipadd makes that often first ends zipadd instead).
        for call, n in [("write", 1), ("rename", 2), ("unlink", 1), ("ftruncate", 1), ("openat", 12)]:
            one("rar_update", rar, "the RAR archiver, or zipadd, killed at %s %d" % (call, n),
                "%s:signal=KILL:when=%d" % (call, n), strace_options=("-f",))
        # Room for zipadd's copy, not for the archiver's new archive.
        # The archiver's words, its glued system error parted from its message.
        full_disk("rar_update", rar, "2600k", "there is no space left on the disk for the new archive (it said: ")
        full_disk("rar_update", rar, "2600k", "; Write error in the file")
    # Room for the archive, not for a new one beside it.
    full_disk("zip_update", rar, "1600k", "No space left on device")

    # The sweep: every step of every update, one fault each, in turn.
    runs = 0
    for kind in kinds:
        turn = 0
        for call, count in steps(kind, rar):
            if call in ("execve", "exit_group"):
                continue  # before zipadd runs, and after it has ended
            for n in range(1, count + 1):
                fault = FAULTS[turn % len(FAULTS)]
                turn += 1
                # The kernel releases a descriptor whatever close says, and
                # brk answers a refusal with the old break, never an error:
                # an injected error would keep the descriptor open, or hand
                # the C library a break at an error number's address.
                if call in ("close", "brk"):
                    fault = FAULTS[0]
                status = one(kind, rar, "%s: %s:%s:when=%d" % (kind, call, fault, n),
                             "%s:%s:when=%d" % (call, fault, n))
                outcomes.setdefault((kind, call, fault.split("=")[1]), set()).add(describe(status))
                runs += 1
    print("what each fault at each step came to (exit statuses):")
    for (kind, call, fault), seen in sorted(outcomes.items()):
        print("  %-10s %-18s %-6s %s" % (kind, call, fault, ", ".join(sorted(seen))))
    print("%d runs of the sweep, %d failures" % (runs, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
