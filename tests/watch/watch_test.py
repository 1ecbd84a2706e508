#!/usr/bin/env python3
"""pelnok-watch against a real file system: one row of the table at a time.

Each row starts the watcher on a fresh directory with a recording hook (a
shell script that writes the path it was given to a file of its own, outside
the watched directory), does what an upload server or a site does there,
and checks which paths the hook was run for. A row ends with a sentinel
upload: once its record is there and no hook runs, every record that the
row's events could have made has been made.

The rows after the first ones play hostile site users: the watched
directory is a shared one (mode 1777, root's) holding the homes of two
users, uid 1001 and 1002, who act through processes of their own; races are
made certain by stopping the watcher (SIGSTOP) or holding a hook at a gate
while the user acts. Limits are lowered for the watcher alone: a user
namespace of its own for the watch limit, its own file limit, and a private
/dev/log that the row reads.

Usage: watch_test.py WATCHER ZIPADD PELNOK HOOK ROW     (or --list)
"""
import ctypes
import fcntl
import glob
import io
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import zipfile

HOOK = """#!/bin/sh
record=$(mktemp "$RECORDS/record.XXXXXX")
printf '%s' "$1" >"$record"
date +%s.%N >"$record.start"
if [ -n "${HOOK_SLEEP:-}" ]; then
  sleep "$HOOK_SLEEP"
fi
case "$1" in *"${HOOK_HANG_FOR:-/nothing/}"*) sleep 600 ;; esac
case "$1" in *"${HOOK_GATE_FOR:-/nothing/}"*) while [ ! -e "$RECORDS/gate" ]; do sleep 0.05; done ;; esac
date +%s.%N >"$record.end"
if [ -n "${ZIPADD:-}" ]; then "$ZIPADD" a "$1" "$COMMENT"; fi
"""

ALICE = 1001
BOB = 1002
libc = ctypes.CDLL(None, use_errno=True)


class Skip(Exception):
    pass


def write(path, data=b"PK\x05\x06" + b"\0" * 18):
    with open(path, "wb") as out:
        out.write(data)


def real_zip():
    """A ZIP archive that zipadd can add to."""
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w") as archive:
        archive.writestr("readme.txt", "uploaded\n")
    return data.getvalue()


def listed(path):
    """The entries of the ZIP archive at PATH, as unzip lists them."""
    return subprocess.run(["unzip", "-Z1", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          check=False).stdout.split()


def as_user(uid, action):
    """Runs ACTION() in a child process of user UID (its group the same)."""
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            os.setgroups([])
            os.setresgid(uid, uid, uid)
            os.setresuid(uid, uid, uid)
            action()
            code = 0
        except BaseException as failure:  # the parent sees the status
            print("as user %d: %r" % (uid, failure), file=sys.stderr)
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    assert status == 0, "the action of user %d failed" % uid


def processes_naming(text):
    """The processes, other than this one, whose command line holds TEXT."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if text.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


def wait_for(condition, what, seconds=30, poll=0.05):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(poll)
    raise AssertionError("after %d s, still not: %s" % (seconds, what))


CLONE_NEWNS = 0x00020000
CLONE_NEWUSER = 0x10000000
MS_BIND = 4096
MS_REC = 16384
MS_PRIVATE = 1 << 18


def checked(result, what):
    if result != 0:
        raise OSError(ctypes.get_errno(), what)


def private_system_log(work, log_socket):
    """In the watcher's child: a mount namespace of its own whose /dev/log is
    LOG_SOCKET; /dev is a tmpfs there holding that and the devices a hook uses."""
    real_dev = os.path.join(work, "dev")
    os.mkdir(real_dev)
    checked(libc.unshare(CLONE_NEWNS), "unshare")
    checked(libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None), "private /")
    checked(libc.mount(b"/dev", real_dev.encode(), None, MS_BIND, None), "bind /dev")
    checked(libc.mount(b"tmpfs", b"/dev", b"tmpfs", 0, b"mode=755"), "tmpfs /dev")
    for source, target in ((real_dev + "/null", "/dev/null"), (real_dev + "/zero", "/dev/zero"),
                           (real_dev + "/urandom", "/dev/urandom"), (log_socket, "/dev/log")):
        open(target, "wb").close()
        checked(libc.mount(source.encode(), target.encode(), None, MS_BIND, None), "bind " + target)


class Site:
    """The watched directory `up`, the hook's records beside it, and the
    watcher. Options: env (for the watcher and its hooks), hostile (up is a
    shared directory holding the homes of ALICE and BOB), watches (the watch
    limit of the watcher's own user namespace), files (its file limit), log
    (read the lines it logs), pelnok (the hook is the project's, running
    pelnok and zipadd), before (called with the site before the watcher starts)."""

    def __init__(self, work, programs, env=None, hostile=False, watches=None, files=None, log=False, pelnok=False,
                 before=None):
        self.work = work
        self.up = os.path.join(work, "up")
        self.records = os.path.join(work, "records")
        self.hook = os.path.join(work, "hook.sh")
        os.makedirs(self.up)
        os.makedirs(self.records)
        self.log_socket = None
        if log:
            self.log_socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            self.log_socket.bind(os.path.join(work, "log"))
            self.log_socket.setblocking(False)
        self.log_lines = []
        if hostile:
            os.chmod(self.up, 0o1777)
            for uid, name in ((ALICE, "alice"), (BOB, "bob")):
                os.mkdir(os.path.join(self.up, name))
                os.chown(os.path.join(self.up, name), uid, uid)
            os.chmod(work, 0o755)
        write(self.hook, HOOK.encode())
        os.chmod(self.hook, 0o755)
        environment = dict(os.environ, RECORDS=self.records, **(env or {}))
        # Only renames end an upload: a sentinel is renamed into place.
        self.renamed_only = environment.get("PELNOK_WATCH_UPLOADS") == "renamed"
        if pelnok:
            self.use_pelnok(programs, environment)
        if watches is not None and not os.path.exists("/proc/sys/user/max_inotify_watches"):
            raise Skip("the kernel has no watch limit of a user namespace's own")
        if before:
            before(self)
        self.argv = [programs["watcher"], self.hook, self.up]
        self.environment = environment
        self.process = self.launch(self.argv, environment, watches, files)
        try:
            self.wait_until_watching()
        except AssertionError:
            self.stop()
            raise

    def restart_with(self, action):
        """Stops the watcher, as systemd does, calls `action`, and starts it again."""
        self.stop()
        action()
        self.process = self.launch(self.argv, self.environment, None, None)

    def use_pelnok(self, programs, environment):
        """The project's hook runs pelnok, which starts zipadd, as on a site;
        the hook's own record is kept by a wrapper that runs it."""
        bin_dir = os.path.join(self.work, "bin")
        os.mkdir(bin_dir)
        shutil.copy(programs["pelnok"], os.path.join(bin_dir, "pelnok"))
        write(os.path.join(bin_dir, "pelnok.ini"), b"[ThereIsNoCowLevel]\nRARInfo=%s\n" % programs["zipadd"].encode())
        shutil.copy(programs["hook"], os.path.join(bin_dir, "upload-hook.sh"))
        comment = os.path.join(self.work, "comment.txt")
        write(comment, b"Uploaded to our site.\n")
        environment.update(PELNOK=os.path.join(bin_dir, "pelnok"), PELNOK_COMMENT=comment)
        write(self.hook, (HOOK.replace('if [ -n "${ZIPADD:-}" ]; then "$ZIPADD" a "$1" "$COMMENT"; fi',
                                       'exec "%s" "$1"' % os.path.join(bin_dir, "upload-hook.sh"))).encode())
        for directory in (self.work, bin_dir):
            os.chmod(directory, 0o755)

    def launch(self, argv, environment, watches, files):
        ready_read, ready_write = os.pipe()
        mapped_read, mapped_write = os.pipe()
        pid = os.fork()
        if pid == 0:
            try:
                os.close(ready_read)
                os.close(mapped_write)
                if self.log_socket:
                    private_system_log(self.work, self.log_socket.getsockname())
                if watches is not None:
                    checked(libc.unshare(CLONE_NEWUSER), "unshare a user namespace")
                    os.write(ready_write, b"x")
                    os.read(mapped_read, 1)
                    with open("/proc/sys/user/max_inotify_watches", "w") as f:
                        f.write(str(watches))
                if files is not None:
                    resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))
                os.execve(argv[0], argv, environment)
            finally:
                os._exit(127)
        os.close(ready_write)
        os.close(mapped_read)
        if watches is not None:
            assert os.read(ready_read, 1) == b"x", "no user namespace for the watcher"
            # The same users inside: root stays root, and the users' files stay theirs.
            for name in ("uid_map", "gid_map"):
                with open("/proc/%d/%s" % (pid, name), "w") as f:
                    f.write("0 0 4294967295")
            os.write(mapped_write, b"x")  # the child waits for it, before its exec
        os.close(ready_read)
        os.close(mapped_write)
        return Watched(pid)

    def wait_until_watching(self):
        self.sentinel("probe")

    def logged(self):
        """Every line the watcher has logged so far."""
        while self.log_socket:
            try:
                self.log_lines.append(self.log_socket.recv(65536).decode(errors="replace"))
            except BlockingIOError:
                break
        return self.log_lines

    def home(self, uid):
        return os.path.join(self.up, "alice" if uid == ALICE else "bob")

    def paths(self):
        found = []
        for record in glob.glob(os.path.join(self.records, "record.*")):
            if record.endswith((".start", ".end")):
                continue
            with open(record, "rb") as f:
                found.append(f.read())
        return sorted(found)

    def started(self):
        """The recorded paths, in the order their hooks started."""
        runs = []
        for start in glob.glob(os.path.join(self.records, "record.*.start")):
            with open(start) as f:
                at = float(f.read() or "0")
            with open(start[:-len(".start")], "rb") as f:
                runs.append((at, f.read()))
        return [path for _, path in sorted(runs)]

    def hooks_running(self):
        for pid in processes_naming(self.hook):
            if pid != self.process.pid:  # the watcher names the hook too
                return True
        return False

    def sentinel(self, name):
        """Uploads NAME.zip and waits until its hook has run and no hook runs.
        It is written again every 1.5 s (longer than the watcher's quiet
        spell) until it is seen: one written before the watcher began, or
        into a directory that has just come, may not be seen."""
        path = os.path.join(self.up, name + ".zip")
        def seen():
            if path.encode() in self.paths():
                return True
            if self.renamed_only:
                write(path + ".part")
                os.rename(path + ".part", path)
            else:
                write(path)
            return False
        wait_for(seen, "the hook ran for " + path, poll=1.5)
        wait_for(lambda: not self.hooks_running(), "no hook runs")

    def uploads(self):
        """The paths recorded, but for the sentinels', relative to the watched directory."""
        top = self.up.encode() + b"/"
        return sorted(p[len(top):] for p in self.paths() if not p.endswith((b"/probe.zip", b"/done.zip")))

    def stop(self):
        """As systemd stops a unit: SIGTERM, then SIGCONT for a stopped process.
        Here only a watcher stopped by SIGSTOP gets the SIGCONT: one that is
        ending may be in a sanitizer build's leak check at exit, which holds
        it still by a stop that a SIGCONT throws away, and then waits for
        ever (systemd's SIGCONT meets no such check)."""
        stopped = self.process.stopped
        self.process.terminate()
        if stopped:
            self.process.send_signal(signal.SIGCONT)
        try:
            self.process.wait(10)
        except AssertionError:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait(10)
            raise


class Watched:
    """The watcher, started by fork and exec (Popen cannot set up the namespaces)."""

    def __init__(self, pid):
        self.pid = pid
        self.status = None
        self.stopped = False  # by a SIGSTOP of ours, not yet continued

    def poll(self):
        if self.status is None:
            done, status = os.waitpid(self.pid, os.WNOHANG)
            if done:
                self.status = status
        return self.status

    def send_signal(self, number):
        if self.poll() is None:
            os.kill(self.pid, number)
            if number in (signal.SIGSTOP, signal.SIGCONT):
                self.stopped = number == signal.SIGSTOP

    def terminate(self):
        self.send_signal(signal.SIGTERM)

    def wait(self, seconds):
        wait_for(lambda: self.poll() is not None, "the watcher ended", seconds)
        return self.status


def closed_upload(site):
    write(os.path.join(site.up, "a.zip"))
    write(os.path.join(site.up, "notes.txt"), b"not an archive")
    write(os.path.join(site.up, "b c.RAR"))
    return [b"a.zip", b"b c.RAR"]


def repeated_closes(site):
    path = os.path.join(site.up, "resumed.zip")
    for i in range(5):
        with open(path, "ab") as out:
            out.write(b"part %d\n" % i)
    return [b"resumed.zip"]


def new_subdirectories(site):
    """Made after the watch began, and written at once, before their own watch can come."""
    os.makedirs(os.path.join(site.up, "new", "deeper", "deepest"))
    write(os.path.join(site.up, "new", "deeper", "deepest", "fast.zip"))
    return [b"new/deeper/deepest/fast.zip"]


def renamed_directory(site):
    os.makedirs(os.path.join(site.up, "old", "inner"))
    site.sentinel("old/inner/before")
    os.rename(os.path.join(site.up, "old"), os.path.join(site.up, "renamed"))
    write(os.path.join(site.up, "renamed", "inner", "after.zip"))
    return [b"old/inner/before.zip", b"renamed/inner/after.zip"]


def removed_directory(site):
    os.makedirs(os.path.join(site.up, "gone"))
    site.sentinel("gone/before")
    shutil.rmtree(os.path.join(site.up, "gone"))
    os.makedirs(os.path.join(site.up, "gone"))
    write(os.path.join(site.up, "gone", "again.zip"))
    return [b"gone/again.zip", b"gone/before.zip"]


def moved_out_and_in(site):
    """A directory moved out of the watched ones is no longer watched under
    its old path; moved back in, it is watched again."""
    os.makedirs(os.path.join(site.up, "travels"))
    site.sentinel("travels/before")
    outside = os.path.join(os.path.dirname(site.up), "outside")
    os.rename(os.path.join(site.up, "travels"), outside)
    write(os.path.join(outside, "away.zip"))
    site.sentinel("between")
    os.rename(outside, os.path.join(site.up, "back"))
    site.sentinel("back/returned")
    write(os.path.join(site.up, "back", "home.zip"))
    return [b"back/home.zip", b"back/returned.zip", b"between.zip", b"travels/before.zip"]


def temporary_name_renamed(site):
    """An SFTP client that uploads under a name of its own, then renames."""
    part = os.path.join(site.up, "Release.zip.filepart")
    write(part)
    os.rename(part, os.path.join(site.up, "Release.zip"))
    return [b"Release.zip"]


def temporary_name_linked(site):
    """OpenSSH's sftp-server renames by a link and an unlink (lftp over
    sftp:// with a temporary name): the new name is the upload, and the
    temporary one, gone at once, none."""
    part = os.path.join(site.up, ".in.Release.zip")
    write(part)
    os.link(part, os.path.join(site.up, "Release.zip"))
    os.unlink(part)
    return [b"Release.zip"]


def renamed_only(site):
    """Beside a server whose own hook runs after each write (pure-ftpd): a
    file closed after writing is the server's, only a rename the watcher's."""
    write(os.path.join(site.up, "closed.zip"))
    part = os.path.join(site.up, "Renamed.zip.filepart")
    write(part)
    os.rename(part, os.path.join(site.up, "Renamed.zip"))
    linked = os.path.join(site.up, ".in.Linked.zip")
    write(linked)
    os.link(linked, os.path.join(site.up, "Linked.zip"))
    os.unlink(linked)
    return [b"Linked.zip", b"Renamed.zip"]


def caught_up_after_a_stop(site):
    """An upload that ends while the watcher is stopped (an upgrade, a
    restart) gets the comment when it starts again; what ended before it
    stopped does not get it again."""
    write(os.path.join(site.up, "before.zip"))
    site.sentinel("between")
    # Past the margin of two seconds that a file's time in whole seconds takes.
    time.sleep(3)
    site.restart_with(lambda: write(os.path.join(site.up, "while_stopped.zip")))
    return [b"before.zip", b"between.zip", b"while_stopped.zip"]


def stopped_with_uploads_waiting(site):
    """The watcher stops while two of Alice's uploads wait their turn behind
    two of hers whose additions run: when it starts again, it hands them on."""
    home = site.home(ALICE)
    gated = [os.path.join(home, "gated%d.zip" % i) for i in range(2)]
    as_user(ALICE, lambda: [write(path) for path in gated])
    wait_for(lambda: all(path.encode() in site.paths() for path in gated), "both gated additions started")
    as_user(ALICE, lambda: [write(os.path.join(home, "waiting%d.zip" % i)) for i in range(2)])
    # Bob's upload, after hers: once its hook has run, the watcher has seen hers.
    bobs = os.path.join(site.home(BOB), "b.zip")
    as_user(BOB, lambda: write(bobs))
    wait_for(lambda: bobs.encode() in site.paths(), "Bob's upload was handed on")
    # Past the margin of two seconds that a file's time in whole seconds takes.
    time.sleep(3)
    site.restart_with(lambda: write(os.path.join(site.records, "gate"), b""))
    return [b"alice/gated0.zip", b"alice/gated1.zip", b"alice/waiting0.zip", b"alice/waiting1.zip", b"bob/b.zip"]


def stopped_with_events_unread(site):
    """Systemd stops the watcher (SIGTERM, then SIGCONT) while it is stopped
    itself, an upload's end not yet read: when it starts again, it hands the
    upload on."""
    site.sentinel("between")
    site.process.send_signal(signal.SIGSTOP)
    write(os.path.join(site.up, "unread.zip"))
    # Past the margin of two seconds that a file's time in whole seconds takes.
    time.sleep(3)
    site.restart_with(lambda: None)
    return [b"between.zip", b"unread.zip"]


def rename_from_zipadds_directory(site):
    """The new archive comes from zipadd's working directory, which is not
    watched: its rename over the upload is no upload."""
    write(os.path.join(site.up, "x.zip"))
    site.sentinel("settled")
    work = os.path.join(site.up, ".zipadd-work-Ab3dEf9hIj0k")
    os.mkdir(work)
    write(os.path.join(work, "x.zip"))
    os.rename(os.path.join(work, "x.zip"), os.path.join(site.up, "x.zip"))
    os.rmdir(work)
    return [b"settled.zip", b"x.zip"]


def odd_names(site):
    name = b"it's a \"release\" $(touch PWNED);\nnew line.zip"
    write(os.path.join(site.up.encode(), name))
    return [name]


def queue_overflow(site):
    """Events the kernel drops while the watcher is stopped: it looks through
    the directories and finds the upload whose end it missed."""
    with open("/proc/sys/fs/inotify/max_queued_events") as f:
        limit = int(f.read())
    if limit > 100000:
        raise Skip("the kernel queues %d events: too many files to make for an overflow" % limit)
    crowd = os.path.join(site.up, "crowd")
    os.mkdir(crowd)
    site.sentinel("crowd/watched")
    site.process.send_signal(signal.SIGSTOP)
    try:
        for i in range(limit // 2 + 100):  # a creation and a close each
            write(os.path.join(crowd, "f%d.txt" % i), b"")
        write(os.path.join(site.up, "lost.zip"))
    finally:
        site.process.send_signal(signal.SIGCONT)
    return [b"crowd/watched.zip", b"lost.zip"]


def twenty_at_once(site):
    for i in range(20):
        write(os.path.join(site.up, "Parallel%d.zip" % i))
    return sorted(b"Parallel%d.zip" % i for i in range(20))


def zipadd_adds_once(site):
    """The real archiver: its addition renames a new archive into place,
    which starts no second addition."""
    subprocess.run(["zip", "-q", os.path.join(site.up, "..", "Set.zip"), site.hook], check=True)
    shutil.copyfile(os.path.join(site.up, "..", "Set.zip"), os.path.join(site.up, "Set.zip"))
    return [b"Set.zip"]


def watched_inodes(pid):
    """The inodes that the watcher's inotify instance watches (its fdinfo)."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)) != "anon_inode:inotify":
                continue
            with open("/proc/%d/fdinfo/%s" % (pid, fd)) as f:
                for line in f:
                    if line.startswith("inotify "):
                        inodes.add(int(line.split("ino:")[1].split()[0], 16))
        except OSError:
            pass
    return inodes


def stopped(site, action):
    """Runs ACTION() while the watcher is stopped: it sees what ACTION did
    only afterwards, all at once, as it would after a busy moment."""
    site.process.send_signal(signal.SIGSTOP)
    try:
        action()
    finally:
        site.process.send_signal(signal.SIGCONT)


def no_addition_runs(site):
    wait_for(lambda: not [pid for pid in processes_naming(site.up) if pid != site.process.pid], "no addition runs")


# ---- Hostile users: root never acts outside the trees.

def link_swapped_before_watch(site):
    """Alice makes a directory and, before the watcher comes to it, swaps it
    for a link to root's own directory: that directory is not watched."""
    secret = os.path.join(site.work, "root-only")
    os.mkdir(secret, 0o700)
    home = site.home(ALICE)
    def swap():
        os.mkdir(os.path.join(home, "d"))
        os.rmdir(os.path.join(home, "d"))
        os.symlink(secret, os.path.join(home, "d"))
    stopped(site, lambda: as_user(ALICE, swap))
    site.sentinel("settled")
    write(os.path.join(secret, "x.zip"))  # root writes there later
    assert os.stat(secret).st_ino not in watched_inodes(site.process.pid), "root's directory is watched"
    return [b"settled.zip"]


def outside_the_tree(site):
    """A directory of Alice's beside the watched one, outside every tree."""
    outside = os.path.join(site.work, "outside")
    os.mkdir(outside)
    os.chown(outside, ALICE, ALICE)
    return outside


def watched_subdirectory(site):
    """Alice's directory sub, once it is watched."""
    sub = os.path.join(site.home(ALICE), "sub")
    as_user(ALICE, lambda: os.mkdir(sub))
    site.sentinel("alice/sub/watched")
    return sub


def swap_for_a_link(sub, outside):
    """Moves SUB out of the tree, into OUTSIDE, and puts a link to it in its place."""
    os.rename(sub, os.path.join(outside, "sub"))
    os.symlink(os.path.join(outside, "sub"), sub)


def queued_directory_swapped(site):
    """Alice uploads, then moves the directory out of the tree and puts a
    link to it in its place, before the watcher takes her upload up."""
    outside = outside_the_tree(site)
    sub = watched_subdirectory(site)
    def swap():
        write(os.path.join(sub, "q.zip"), real_zip())
        swap_for_a_link(sub, outside)
    stopped(site, lambda: as_user(ALICE, swap))
    site.sentinel("settled")
    assert listed(os.path.join(outside, "sub", "q.zip")) == [b"readme.txt"], "root added outside the tree"
    return [b"alice/sub/watched.zip", b"settled.zip"]


def addition_gated_then_swapped(site):
    """The same swap made after the hook has begun and before its zipadd
    opens the archive: zipadd, told the tree, refuses the link."""
    outside = outside_the_tree(site)
    sub = watched_subdirectory(site)
    as_user(ALICE, lambda: write(os.path.join(sub, "gated.zip"), real_zip()))
    target = os.path.join(sub, "gated.zip").encode()
    wait_for(lambda: target in site.paths(), "the hook began for the upload")
    as_user(ALICE, lambda: swap_for_a_link(sub, outside))
    write(os.path.join(site.records, "gate"), b"")
    wait_for(lambda: not site.hooks_running(), "the hook ended")
    assert listed(os.path.join(outside, "sub", "gated.zip")) == [b"readme.txt"], "root added outside the tree"
    return [b"alice/sub/gated.zip", b"alice/sub/watched.zip"]


def gone_before_its_addition(site):
    """Uploads renamed or deleted before their addition leave nothing: no
    archive of the old name, which root would own in a shared directory."""
    def race():
        write(os.path.join(site.up, "r1.zip"), real_zip())
        os.rename(os.path.join(site.up, "r1.zip"), os.path.join(site.up, "r2.zip"))
        write(os.path.join(site.up, "d1.zip"), real_zip())
        os.unlink(os.path.join(site.up, "d1.zip"))
    stopped(site, lambda: as_user(ALICE, race))
    # And in the quiet spell of a watcher that has seen the upload's end.
    def quick():
        write(os.path.join(site.up, "r3.zip"), real_zip())
        time.sleep(0.2)
        os.rename(os.path.join(site.up, "r3.zip"), os.path.join(site.up, "r4.zip"))
    as_user(ALICE, quick)
    site.sentinel("settled")
    no_addition_runs(site)
    left = sorted(name for name in os.listdir(site.up) if name.endswith(".zip"))
    assert left == ["probe.zip", "r2.zip", "r4.zip", "settled.zip"], "left: %s" % left
    for name in ("r2.zip", "r4.zip"):
        path = os.path.join(site.up, name)
        assert sorted(listed(path)) == [b"comment.txt", b"readme.txt"], "%s lists %s" % (name, listed(path))
        assert os.stat(path).st_uid == ALICE
    return [b"r2.zip", b"r4.zip", b"settled.zip"]


# ---- No tree shape blinds or stops it.

def watch_limit_recovers(site):
    """Alice's many directories use up the watches; Bob's new directory waits,
    and is watched, with the upload written meanwhile, once there is room.
    The failures make one line in the log, not one each."""
    many = os.path.join(site.home(ALICE), "many")
    def fill():
        os.mkdir(many)
        for i in range(30):
            os.mkdir(os.path.join(many, "d%d" % i))
    as_user(ALICE, fill)
    site.sentinel("filled")
    late = os.path.join(site.home(BOB), "new", "late.zip")
    as_user(BOB, lambda: (os.mkdir(os.path.dirname(late)), write(late)))
    site.sentinel("full")
    assert late.encode() not in site.paths(), "the watch limit was never reached"
    as_user(ALICE, lambda: shutil.rmtree(many))
    wait_for(lambda: late.encode() in site.paths(), "the upload made while the watches ran out was found")
    site.sentinel("bob/new/after")
    complaints = [line for line in site.logged() if "cannot watch" in line]
    assert 1 <= len(complaints) <= 2, "the log says: %s" % complaints
    return [b"bob/new/after.zip", b"bob/new/late.zip", b"filled.zip", b"full.zip"]


def wide_tree(site):
    """A directory with 1,500 subdirectories, there at the start and moved in
    later, under a limit of 64 open files: every subdirectory is watched."""
    as_user(ALICE, lambda: make_wide(os.path.join(site.work, "outside", "wide2")))
    as_user(ALICE, lambda: os.rename(os.path.join(site.work, "outside", "wide2"),
                                     os.path.join(site.home(ALICE), "wide2")))
    site.sentinel("moved_in")
    for tree in ("wide", "wide2"):
        for i in (0, 749, 1499):
            site.sentinel("alice/%s/d%d/x" % (tree, i))
    return [b"alice/%s/d%d/x.zip" % (tree, i) for tree in (b"wide", b"wide2") for i in (0, 749, 1499)] + [
        b"moved_in.zip"]


def make_wide(top):
    os.makedirs(top)
    for i in range(1500):
        os.mkdir(os.path.join(top, "d%d" % i))


def before_wide_tree(site):
    outside_the_tree(site)
    as_user(ALICE, lambda: make_wide(os.path.join(site.home(ALICE), "wide")))


def nested(top, depth, name_length):
    """Makes DEPTH directories, each in the one before, below TOP, one by one;
    returns the path of the deepest."""
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    path = top
    try:
        for i in range(depth):
            name = ("%d-" % i).ljust(name_length, "n")
            os.mkdir(name, dir_fd=fd)
            below = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = below
            path += "/" + name
    finally:
        os.close(fd)
    return path


def write_deep(path, data=b"PK\x05\x06" + b"\0" * 18):
    """Writes the file PATH, longer than the system takes in one call."""
    directory, name = path.rsplit("/", 1)
    fd = walk_down(directory)
    out = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=fd)
    os.write(out, data)
    os.close(out)
    os.close(fd)


def deep_tree(site):
    """Forty directories with 200-byte names, each made once the one above
    is watched: each is watched, and an upload in the deepest (an 8 KiB
    path) is seen."""
    for depth in range(1, 41):
        as_user(ALICE, lambda: write_nested(site.home(ALICE), depth))
        inode = deep_inode(nested_path(site.home(ALICE), depth, 200))
        wait_for(lambda: inode in watched_inodes(site.process.pid), "directory %d is watched" % depth)
    upload = nested_path(site.home(ALICE), 40, 200) + "/x.zip"
    site.sentinel("made")
    as_user(ALICE, lambda: write_deep(upload))
    site.sentinel("settled")
    return [upload[len(site.up) + 1:].encode(), b"made.zip", b"settled.zip"]


def write_nested(home, depth):
    """Makes the directory of depth DEPTH below HOME, in the one above it."""
    directory = walk_down(nested_path(home, depth - 1, 200))
    try:
        os.mkdir(("%d-" % (depth - 1)).ljust(200, "n"), dir_fd=directory)
    finally:
        os.close(directory)


def walk_down(path):
    """A descriptor of the directory PATH, longer than the system takes in one call."""
    fd = os.open("/", os.O_RDONLY | os.O_DIRECTORY)
    for part in path.strip("/").split("/"):
        below = os.open(part, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = below
    return fd


def deep_inode(path):
    directory = walk_down(path)
    try:
        return os.fstat(directory).st_ino
    finally:
        os.close(directory)


def nested_path(top, depth, name_length):
    return top + "".join("/" + ("%d-" % i).ljust(name_length, "n") for i in range(depth))


def too_deep(site):
    """1,500 directories with 250-byte names, one in the other, moved in:
    those whose path would pass 32 KiB are not watched, with one line in the
    log; the watcher's memory stays small, and an upload higher up is seen."""
    outside = outside_the_tree(site)
    as_user(ALICE, lambda: (os.mkdir(outside + "/deep"), nested(outside + "/deep", 1500, 250),
                            os.rename(outside + "/deep", site.home(ALICE) + "/deep")))
    upload = nested_path(site.home(ALICE) + "/deep", 100, 250) + "/x.zip"
    site.sentinel("made")
    as_user(ALICE, lambda: write_deep(upload))
    site.sentinel("settled")
    with open("/proc/%d/status" % site.process.pid) as f:
        peak = [int(line.split()[1]) for line in f if line.startswith("VmHWM:")][0]
    assert peak < 64 * 1024, "the watcher took %d KiB" % peak
    refusals = [line for line in site.logged() if "longer than" in line]
    assert len(refusals) == 1 and len(refusals[0]) < 2000, "the log says: %s" % refusals
    return [upload[len(site.up) + 1:].encode(), b"made.zip", b"settled.zip"]


def event_storm(site):
    """Three of Alice's processes rename her directories back and forth for
    two seconds: the log stays short, and Bob's upload after it is seen."""
    home = site.home(ALICE)
    def storm(me):
        end = time.monotonic() + 2
        names = ["s%d" % i for i in range(6)]
        for name in names:
            try:
                os.makedirs(os.path.join(home, name, "inner"))
            except FileExistsError:
                pass
        i = 0
        while time.monotonic() < end:
            try:
                os.rename(os.path.join(home, names[(i + me) % 6]), os.path.join(home, "t%d-%d" % (me, i)))
                os.rename(os.path.join(home, "t%d-%d" % (me, i)), os.path.join(home, names[(i + me) % 6]))
            except OSError:
                pass
            i += 1
    children = []
    for me in range(3):
        pid = os.fork()
        if pid == 0:
            try:
                os.setresuid(ALICE, ALICE, ALICE)
                storm(me)
            finally:
                os._exit(0)
        children.append(pid)
    for pid in children:
        os.waitpid(pid, 0)
    site.sentinel("bob/after")
    lines = site.logged()
    assert len(lines) <= 10, "%d lines in the log, the first: %s" % (len(lines), lines[:3])
    return [b"bob/after.zip"]


# ---- Fair and bounded.

def flood_is_served_in_turns(site):
    """Alice uploads 60 archives at once, then Bob one: Bob's turn comes
    before most of hers, not after all of them."""
    def flood():
        for i in range(60):
            write(os.path.join(site.home(ALICE), "f%02d.zip" % i))
    as_user(ALICE, flood)
    bobs = os.path.join(site.home(BOB), "b.zip")
    as_user(BOB, lambda: write(bobs))
    wait_for(lambda: bobs.encode() in site.paths(), "Bob's upload was handed on", 120)
    order = site.started()
    before_bob = order.index(bobs.encode())
    assert before_bob <= 30, "%d of Alice's uploads came before Bob's" % before_bob
    site.sentinel("settled")
    return sorted([b"alice/f%02d.zip" % i for i in range(60)] + [b"bob/b.zip", b"settled.zip"])


def locked_archives_hold_only_their_owner(site):
    """Alice holds her uploads locked: at most two of her additions wait at
    once, and Bob's upload gets its comment meanwhile."""
    paths = [os.path.join(site.home(ALICE), "locked%d.zip" % i) for i in range(6)]
    held_read, held_write = os.pipe()
    release_read, release_write = os.pipe()
    holder = os.fork()
    if holder == 0:
        try:
            os.setresgid(ALICE, ALICE, ALICE)
            os.setresuid(ALICE, ALICE, ALICE)
            held = []
            for path in paths:
                write(path, real_zip())
                fd = os.open(path, os.O_RDONLY)
                fcntl.flock(fd, fcntl.LOCK_SH)
                held.append(fd)
            os.write(held_write, b"x")
            os.read(release_read, 1)
        finally:
            os._exit(0)
    try:
        assert os.read(held_read, 1) == b"x"
        waiting = lambda: [pid for path in paths for pid in processes_naming(path)]
        wait_for(lambda: len(waiting()) == 2, "two of Alice's additions wait for their locks")
        bobs = os.path.join(site.home(BOB), "b.zip")
        as_user(BOB, lambda: write(bobs, real_zip()))
        wait_for(lambda: b"comment.txt" in listed(bobs), "Bob's upload got its comment")
        assert len(waiting()) == 2, "%d of Alice's additions run at once" % len(waiting())
    finally:
        os.write(release_write, b"x")
        os.waitpid(holder, 0)
    wait_for(lambda: all(b"comment.txt" in listed(path) for path in paths), "Alice's uploads got their comment", 60)
    no_addition_runs(site)
    return sorted([p[len(site.up) + 1:].encode() for p in paths] + [b"bob/b.zip"])


def hook_past_its_time_limit(site):
    """A hook that never returns is ended after the limit (here 1 s), and
    the uploads after it are served."""
    write(os.path.join(site.up, "hang.zip"))
    hung = os.path.join(site.up, "hang.zip").encode()
    wait_for(lambda: hung in site.paths(), "the hook began")
    wait_for(lambda: not site.hooks_running(), "the hook was ended")
    assert any("ran longer than 1 s" in line for line in site.logged()), "the log says: %s" % site.logged()
    return [b"hang.zip"]


ROWS = {
    "closed_upload": (closed_upload, {}),
    "repeated_closes": (repeated_closes, {}),
    "new_subdirectories": (new_subdirectories, {}),
    "renamed_directory": (renamed_directory, {}),
    "removed_directory": (removed_directory, {}),
    "moved_out_and_in": (moved_out_and_in, {}),
    "temporary_name_renamed": (temporary_name_renamed, {}),
    "temporary_name_linked": (temporary_name_linked, {}),
    "renamed_only": (renamed_only, {"env": {"PELNOK_WATCH_UPLOADS": "renamed"}}),
    "caught_up_after_a_stop": (caught_up_after_a_stop, {"env": {"STATE_DIRECTORY": "state"}}),
    "stopped_with_uploads_waiting": (stopped_with_uploads_waiting, {
        "hostile": True, "env": {"STATE_DIRECTORY": "state", "HOOK_GATE_FOR": "/gated"}}),
    "stopped_with_events_unread": (stopped_with_events_unread, {"env": {"STATE_DIRECTORY": "state"}}),
    "rename_from_zipadds_directory": (rename_from_zipadds_directory, {}),
    "odd_names": (odd_names, {}),
    "queue_overflow": (queue_overflow, {}),
    "twenty_at_once": (twenty_at_once, {"env": {"HOOK_SLEEP": "0.3"}}),
    "zipadd_adds_once": (zipadd_adds_once, {"env": {"ZIPADD": "zipadd"}}),
    "link_swapped_before_watch": (link_swapped_before_watch, {"hostile": True}),
    "queued_directory_swapped": (queued_directory_swapped, {"hostile": True, "env": {"ZIPADD": "zipadd"}}),
    "addition_gated_then_swapped": (addition_gated_then_swapped, {
        "hostile": True, "env": {"ZIPADD": "zipadd", "HOOK_GATE_FOR": "/gated.zip"}}),
    "gone_before_its_addition": (gone_before_its_addition, {"hostile": True, "pelnok": True}),
    "watch_limit_recovers": (watch_limit_recovers, {"hostile": True, "watches": 30, "log": True}),
    "wide_tree": (wide_tree, {"hostile": True, "files": 64, "before": before_wide_tree}),
    "deep_tree": (deep_tree, {"hostile": True}),
    "too_deep": (too_deep, {"hostile": True, "log": True}),
    "event_storm": (event_storm, {"hostile": True, "log": True}),
    "flood_is_served_in_turns": (flood_is_served_in_turns, {"hostile": True, "env": {"HOOK_SLEEP": "0.2"}}),
    "locked_archives_hold_only_their_owner": (locked_archives_hold_only_their_owner, {
        "hostile": True, "pelnok": True, "env": {"ZIPADD_LOCK_WAIT": "120"}}),
    "hook_past_its_time_limit": (hook_past_its_time_limit, {
        "log": True, "env": {"HOOK_HANG_FOR": "/hang.zip", "PELNOK_WATCH_HOOK_TIME_LIMIT": "1"}}),
}
MOST_PER_OWNER = 2


def most_at_once(records):
    """The most hooks that ran at one time, from their start and end times."""
    moments = []
    for start in glob.glob(os.path.join(records, "record.*.start")):
        with open(start) as f:
            moments.append((float(f.read()), 1))
        with open(start[:-len(".start")] + ".end") as f:
            moments.append((float(f.read()), -1))
    running = most = 0
    for _, change in sorted(moments):
        running += change
        most = max(most, running)
    return most


def main():
    sys.setrecursionlimit(10000)  # the deep rows' trees are removed at the end
    if sys.argv[1:] == ["--list"]:
        print(";".join(ROWS))
        return 0
    watcher, zipadd, pelnok, hook, name = sys.argv[1:6]
    programs = {"watcher": watcher, "zipadd": zipadd, "pelnok": pelnok, "hook": hook}
    row, options = ROWS[name]
    options = dict(options)
    env = {k: (zipadd if v == "zipadd" else v) for k, v in options.pop("env", {}).items()}
    # In the system's temporary directory, not the build tree: the site
    # users of the hostile rows must reach it, and a clone under /root (mode
    # 0700) is out of their reach. It goes at the end of the row.
    with tempfile.TemporaryDirectory(prefix="pelnok-watch-") as work:
        if "STATE_DIRECTORY" in env:
            env["STATE_DIRECTORY"] = os.path.join(work, env["STATE_DIRECTORY"])
            os.mkdir(env["STATE_DIRECTORY"])
        if "ZIPADD" in env:
            env["COMMENT"] = os.path.join(work, "comment.txt")
            write(env["COMMENT"], b"Uploaded to our site.\n")
        try:
            site = Site(work, programs, env, **options)
        except Skip as reason:
            print("SKIPPED: %s" % reason)
            return 77
        try:
            expected = row(site)
            # An upload the row expects may still wait its owner's turn (two
            # at once each), which the sentinel does not: it says only that
            # no hook runs at one moment, and one may start the next.
            awaited = set(expected)
            try:
                wait_for(lambda: awaited <= set(site.uploads()), "the hook ran for every upload the row expects", 120)
            except AssertionError:
                pass  # the comparison below says which
            site.sentinel("done")
            found = site.uploads()
            if name in ("queue_overflow", "event_storm", "stopped_with_uploads_waiting", "stopped_with_events_unread"):
                # After an overflow (a storm of renames makes one too), or a
                # stop with uploads waiting, what was added shortly before is
                # added again.
                found = sorted(set(found))
            assert found == sorted(expected), "the hook ran for %s, not %s" % (found, sorted(expected))
            assert site.process.poll() is None, "the watcher ended"
            if name == "odd_names":
                assert not glob.glob(os.path.join(work, "**", "PWNED"), recursive=True), "a name ran as a command"
            if name == "twenty_at_once":
                most = most_at_once(site.records)
                assert 1 < most <= MOST_PER_OWNER, "%d hooks ran at once" % most
            if name == "zipadd_adds_once":
                listing = listed(os.path.join(site.up, "Set.zip"))
                assert listing.count(b"comment.txt") == 1, "the archive lists %s" % listing
        except AssertionError as failure:
            print("FAILED: %s: %s" % (name, failure))
            return 1
        except Skip as reason:
            print("SKIPPED: %s" % reason)
            return 77
        finally:
            site.stop()
            # What the additions of a row may still do, they do in its directory.
            wait_for(lambda: not processes_naming(work), "no process works in the row's directory")
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
