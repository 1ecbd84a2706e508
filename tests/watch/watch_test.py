#!/usr/bin/env python3
"""pelnok-watch against a real file system: one row of the table at a time.

Each row starts the watcher on a fresh directory with a recording hook (a
shell script that writes the path it was given to a file of its own, outside
the watched directory), does what an upload server or a site does there,
and checks which paths the hook was run for. A row ends with a sentinel
upload: once its record is there and no hook runs, every record that the
row's events could have made has been made.

Usage: watch_test.py WATCHER ZIPADD ROW     (or --list)
"""
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HOOK = """#!/bin/sh
record=$(mktemp "$RECORDS/record.XXXXXX")
printf '%s' "$1" >"$record"
if [ -n "${HOOK_SLEEP:-}" ]; then
  date +%s.%N >"$record.start"
  sleep "$HOOK_SLEEP"
  date +%s.%N >"$record.end"
fi
if [ -n "${ZIPADD:-}" ]; then "$ZIPADD" a "$1" "$COMMENT"; fi
"""


class Skip(Exception):
    pass


def write(path, data=b"PK\x05\x06" + b"\0" * 18):
    with open(path, "wb") as out:
        out.write(data)


def wait_for(condition, what, seconds=30, poll=0.05):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(poll)
    raise AssertionError("after %d s, still not: %s" % (seconds, what))


class Site:
    def __init__(self, work, watcher, env=None):
        self.up = os.path.join(work, "up")
        self.records = os.path.join(work, "records")
        self.hook = os.path.join(work, "hook.sh")
        os.makedirs(self.up)
        os.makedirs(self.records)
        write(self.hook, HOOK.encode())
        os.chmod(self.hook, 0o755)
        environment = dict(os.environ, RECORDS=self.records, **(env or {}))
        self.process = subprocess.Popen([watcher, self.hook, self.up], env=environment)
        try:
            self.wait_until_watching()
        except AssertionError:
            self.stop()
            raise

    def wait_until_watching(self):
        self.sentinel("probe")

    def paths(self):
        found = []
        for record in glob.glob(os.path.join(self.records, "record.*")):
            if record.endswith((".start", ".end")):
                continue
            with open(record, "rb") as f:
                found.append(f.read())
        return sorted(found)

    def hooks_running(self):
        for pid in os.listdir("/proc"):
            if pid == str(self.process.pid):  # the watcher names the hook too
                continue
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    if self.hook.encode() in f.read():
                        return True
            except OSError:
                pass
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
            write(path)
            return False
        wait_for(seen, "the hook ran for " + path, poll=1.5)
        wait_for(lambda: not self.hooks_running(), "no hook runs")

    def uploads(self):
        """The paths recorded, but for the sentinels', relative to the watched directory."""
        top = self.up.encode() + b"/"
        return sorted(p[len(top):] for p in self.paths() if not p.endswith((b"/probe.zip", b"/done.zip")))

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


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


ROWS = {
    "closed_upload": (closed_upload, {}),
    "repeated_closes": (repeated_closes, {}),
    "new_subdirectories": (new_subdirectories, {}),
    "renamed_directory": (renamed_directory, {}),
    "removed_directory": (removed_directory, {}),
    "moved_out_and_in": (moved_out_and_in, {}),
    "temporary_name_renamed": (temporary_name_renamed, {}),
    "rename_from_zipadds_directory": (rename_from_zipadds_directory, {}),
    "odd_names": (odd_names, {}),
    "queue_overflow": (queue_overflow, {}),
    "twenty_at_once": (twenty_at_once, {"HOOK_SLEEP": "0.3"}),
    "zipadd_adds_once": (zipadd_adds_once, {"ZIPADD": "zipadd"}),
}
MOST_AT_ONCE = 4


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
    if sys.argv[1:] == ["--list"]:
        print(";".join(ROWS))
        return 0
    watcher, zipadd, name = sys.argv[1:4]
    row, env = ROWS[name]
    env = {k: (zipadd if v == "zipadd" else v) for k, v in env.items()}
    with tempfile.TemporaryDirectory(prefix="watch-", dir=os.getcwd()) as work:
        if "ZIPADD" in env:
            env["COMMENT"] = os.path.join(work, "comment.txt")
            write(env["COMMENT"], b"Uploaded to our site.\n")
        site = Site(work, watcher, env)
        try:
            expected = row(site)
            site.sentinel("done")
            found = site.uploads()
            if name == "queue_overflow":
                # After the overflow, what was added shortly before it is added again.
                found = sorted(set(found))
            assert found == sorted(expected), "the hook ran for %s, not %s" % (found, sorted(expected))
            assert site.process.poll() is None, "the watcher ended"
            if name == "odd_names":
                assert not glob.glob(os.path.join(work, "**", "PWNED"), recursive=True), "a name ran as a command"
            if name == "twenty_at_once":
                most = most_at_once(site.records)
                assert 1 < most <= MOST_AT_ONCE, "%d hooks ran at once" % most
            if name == "zipadd_adds_once":
                listing = subprocess.run(["unzip", "-Z1", os.path.join(site.up, "Set.zip")], stdout=subprocess.PIPE,
                                         check=True).stdout.split()
                assert listing.count(b"comment.txt") == 1, "the archive lists %s" % listing
        except AssertionError as failure:
            print("FAILED: %s: %s" % (name, failure))
            return 1
        except Skip as reason:
            print("SKIPPED: %s" % reason)
            return 77
        finally:
            site.stop()
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
