#!/usr/bin/env python3
"""Command-line tests of what the POSIX build of pdbprep refuses to touch,
and of files and folders that other users or the system could turn against
it: a backslash in a name, a read-only book sent by root, devices, what
`show` opens a file for, a file-size limit, and a temporary folder that
other users may write to. The run is in a fresh temporary folder that is
removed afterwards. (A database past 4 GB is tested on both builds in
tests/unit/plugin_test.cpp.)

The databases come from pdbprep_host_test.py's builders and the sample book.
"""

import os
import random
import resource
import shutil
import signal
import stat
import subprocess
import sys
import time

import pdbprep_host_test as host

BAD_DATABASE = "0x80210110"
ACCESS_DENIED = "0x80080005"
FILE_NOT_FOUND = "0x80080002"
FILE_TOO_LARGE = "0x800800DF"
SHARING_VIOLATION = "0x80080020"

# The user that plays the other user: "nobody" exists on every Debian system.
OTHER_UID = 65534


def send(runner, tmp, name, env=None, limit=None):
    """pdbprep send NAME: exit status, output and errors, the status seen.
    `limit` is a file-size limit in bytes for the run."""
    command = runner.runner + [runner.args.pdbprep, "send", name]

    def set_limit():
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    done = subprocess.run(command, cwd=tmp, env=env or runner.env, capture_output=True,
                          timeout=300, preexec_fn=set_limit)
    out = host.latin1(done.stdout).replace("\r\n", "\n")
    err = host.latin1(done.stderr).replace("\r\n", "\n")
    return done.returncode, out, err, host.status_of(out, err)


# ---------------------------------------------------------------------------
# 1. The cases
# ---------------------------------------------------------------------------

def backslash_case(args, runner, checks, tmp):
    """'inbox/..\\victim.pdb' names a file called '..\\victim.pdb' in inbox/,
    which is not there; victim.pdb beside inbox/ is another file."""
    os.mkdir(os.path.join(tmp, "inbox"))
    sample = host.sample_bytes(args)
    host.write(tmp, "victim.pdb", sample)
    rc, out, err, status = send(runner, tmp, "inbox/..\\victim.pdb")
    checks.expect(rc == 1 and status == FILE_NOT_FOUND,
                  "backslash: the name is taken as it is spelled", out + err)
    checks.expect(host.read(tmp, "victim.pdb") == sample, "backslash: victim.pdb unchanged")

    # A name that does hold a backslash is a name like any other.
    host.write(tmp, os.path.join("inbox", "odd\\name.pdb"), sample)
    rc, out, err, status = send(runner, tmp, "inbox/odd\\name.pdb")
    checks.expect(rc == 0 and host.read(tmp, os.path.join("inbox", "odd\\name.pdb")) != sample,
                  "backslash: a name holding one is prepared", out + err)
    checks.expect(sorted(os.listdir(os.path.join(tmp, "inbox"))) == ["odd\\name.pdb"],
                  "backslash: nothing else appears in inbox/")


def read_only_case(args, runner, checks, tmp):
    """A book with no write bit is read-only, for root too."""
    sample = host.sample_bytes(args)
    host.write(tmp, "locked.pdb", sample)
    os.chmod(os.path.join(tmp, "locked.pdb"), 0o444)
    rc, out, err, status = send(runner, tmp, "locked.pdb")
    who = "root" if os.geteuid() == 0 else "its owner"
    checks.expect(rc == 1 and status == ACCESS_DENIED,
                  "read-only book sent by %s: access denied" % who, out + err)
    checks.expect(host.read(tmp, "locked.pdb") == sample, "read-only book: unchanged")


def device_cases(runner, checks, tmp):
    """Only regular files are read or prepared: /dev/zero would never end."""
    for command in ("send", "show"):
        rc, out, err = runner.pdbprep([command, "/dev/zero"], tmp)
        checks.expect(rc == 1 and ACCESS_DENIED in err,
                      "%s /dev/zero: refused with access denied" % command, out + err)


def show_open_flags_case(args, runner, checks, tmp):
    """show looks at a file through a descriptor that cannot write it, so
    file watchers see no write; traced with strace where it is installed."""
    strace = shutil.which("strace")
    if strace is None:
        print("show's open flags: strace is not installed, not traced")
        return
    host.write(tmp, "looked-at.pdb", host.sample_bytes(args))
    trace = os.path.join(tmp, "opens.trace")
    # LeakSanitizer (the asan build) cannot work under a tracer.
    options = runner.env.get("ASAN_OPTIONS", "")
    env = dict(runner.env, ASAN_OPTIONS=(options + ":" if options else "") + "detect_leaks=0")
    done = subprocess.run([strace, "-f", "-e", "trace=open,openat", "-o", trace,
                           args.pdbprep, "show", "looked-at.pdb"],
                          cwd=tmp, env=env, capture_output=True, timeout=300)
    with open(trace) as f:
        opens = [line for line in f if "looked-at.pdb" in line]
    checks.expect(done.returncode == 0 and opens != [], "show under strace opens the book",
                  host.latin1(done.stderr))
    checks.expect(all("O_RDONLY" in line and "O_RDWR" not in line for line in opens),
                  "show opens the book read-only", "".join(opens))


def size_limit_case(args, runner, checks, tmp):
    """A file-size limit reached mid-rewrite fails the write, and the book is
    put back, instead of SIGXFSZ ending pdbprep half-way."""
    sample = host.sample_bytes(args)
    host.write(tmp, "limited.pdb", sample)
    rc, out, err, status = send(runner, tmp, "limited.pdb", limit=len(sample) // 2)
    checks.expect(rc == 1 and status == FILE_TOO_LARGE,
                  "file-size limit: the write fails with its error (exit %d)" % rc, out + err)
    checks.expect(rc != -signal.SIGXFSZ, "file-size limit: pdbprep is not killed")
    checks.expect(host.read(tmp, "limited.pdb") == sample, "file-size limit: book unchanged")


def shared_temporary_folder_cases(args, runner, checks, tmp):
    """A temporary folder that others may write to without the sticky bit is
    not used as it is: what goes there goes into a folder of this user's own
    inside it. Where another user has taken that name, nothing of the book
    goes there; a PalmDOC send, which makes no scratch file and keeps its
    journal beside the book, needs nothing of it."""
    shared = os.path.join(tmp, "shared")
    os.mkdir(shared)
    os.chmod(shared, 0o777)
    os.chmod(tmp, 0o755)  # so that the other user can reach it
    private = os.path.join(shared, "MorvatchWordPlugin-%d" % os.geteuid())
    env = dict(runner.env, TMPDIR=shared)
    sample = host.sample_bytes(args)

    host.write(tmp, "book.pdb", sample)
    rc, out, err, status = send(runner, tmp, "book.pdb", env=env)
    checks.expect(rc == 0 and host.read(tmp, "book.pdb") != sample,
                  "shared temporary folder: the book is prepared", out + err)
    checks.expect(os.listdir(shared) == [os.path.basename(private)],
                  "shared temporary folder: nothing but the private folder in it",
                  str(os.listdir(shared)))
    info = os.lstat(private)
    checks.expect(stat.S_ISDIR(info.st_mode) and stat.S_IMODE(info.st_mode) == 0o700
                  and os.listdir(private) == [],
                  "shared temporary folder: the private folder is 0700 and left empty")

    # Another user was there first: the name is theirs (a folder of theirs, or
    # a link to one), so nothing of the book may go there.
    if os.geteuid() != 0:
        print("a private folder taken by another user: needs root to play that user")
        return
    shutil.rmtree(private)
    taken = os.path.join(shared, "theirs")
    for what, take in (("a folder of theirs", lambda: os.mkdir(private, 0o700)),
                       ("a link to a folder of theirs", lambda: os.symlink(taken, private))):
        os.mkdir(taken, 0o777)
        take()
        os.lchown(private, OTHER_UID, OTHER_UID)
        os.chown(taken, OTHER_UID, OTHER_UID)
        host.write(tmp, "book.pdb", sample)
        rc, out, err, status = send(runner, tmp, "book.pdb", env=env)
        checks.expect(rc == 0 and status == "0x00000000",
                      "private folder taken as %s: the send needs nothing of it" % what,
                      out + err)
        checks.expect(host.read(tmp, "book.pdb") != sample and os.listdir(taken) == [],
                      "private folder taken as %s: book prepared, nothing of it there" % what)
        if os.path.islink(private):
            os.remove(private)
        else:
            os.rmdir(private)
        os.rmdir(taken)


def no_journal_place_cases(args, runner, checks, tmp):
    """A titled document in a folder that takes no new file, so its journal
    must go to the private folder, which cannot be had: the failure keeps
    its status and says which folder and why. Root writes every folder, so
    as root the send runs as another user who may not."""
    root = os.geteuid() == 0
    os.chmod(tmp, 0o755)  # so that the other user can reach it
    locked = os.path.join(tmp, "locked-folder")
    os.mkdir(locked)
    host.write(locked, "doc.pdb", host.titled())
    if root:
        os.chown(locked, OTHER_UID, OTHER_UID)
        os.chown(os.path.join(locked, "doc.pdb"), OTHER_UID, OTHER_UID)
    os.chmod(locked, 0o555)
    # Someone else's folder with no write bit, and a state folder under a
    # plain file: one that cannot be made for want of rights, one that names
    # no folder at all.
    theirs = os.path.join(tmp, "not-yours")
    os.mkdir(theirs, 0o555)
    host.write(tmp, "a-file", b"x")
    cases = ((os.path.join(theirs, "state"), ACCESS_DENIED, "access denied"),
             (os.path.join(tmp, "a-file", "state"), "0x80080003", "path not found"))

    def as_the_user():
        if root:
            os.setgid(OTHER_UID)
            os.setuid(OTHER_UID)

    for state, status, reason in cases:
        before = host.read(locked, "doc.pdb")
        done = subprocess.run(runner.runner + [args.pdbprep, "send", "locked-folder/doc.pdb",
                                               "--title", "New"],
                              cwd=tmp, env=dict(runner.env, XDG_STATE_HOME=state),
                              capture_output=True, timeout=300, preexec_fn=as_the_user)
        err = host.latin1(done.stderr)
        folder = os.path.join(state, "MorvatchWordPlugin") + "/"
        checks.expect(done.returncode == 1 and
                      "locked-folder/doc.pdb: failed: %s HERR_FROM_OS: %s, unchanged" %
                      (status, reason) in err and
                      "its journal could be made neither beside it, where its folder takes no "
                      "new file, nor in the private folder %s: %s HERR_FROM_OS: %s" %
                      (folder, status, reason) in err,
                      "no place for a journal (%s): the status kept, the folder and reason "
                      "named" % reason, err)
        checks.expect(host.read(locked, "doc.pdb") == before and
                      os.listdir(locked) == ["doc.pdb"],
                      "no place for a journal (%s): the document unchanged" % reason)
    os.chmod(locked, 0o755)
    os.chmod(theirs, 0o755)


def another_writer_case(args, runner, checks, tmp):
    """Another program cuts the book while a send rewrites it (nothing stops
    it on POSIX). A send that meets it stops with the sharing violation and
    says that the file was changed and how to have the book back; the user's
    word then puts the original back. The cut lands at a random moment, so a
    round may also fall before or after the send: only the rounds the send
    met are judged, and each of them must be said."""
    text = b"".join(b"Line %06d of a long book that another program cuts.\n" % i
                    for i in range(120000))
    original = host.plain_palmdoc(text)
    path = os.path.join(tmp, "cut.pdb")
    rng = random.Random(20270102)
    met = 0
    for _ in range(40):
        for name in os.listdir(tmp):
            if name.startswith("cut.pdb"):
                os.remove(os.path.join(tmp, name))
        host.write(tmp, "cut.pdb", original)
        command = runner.runner + [runner.args.pdbprep, "send", "cut.pdb"]
        running = subprocess.Popen(command, cwd=tmp, env=runner.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        time.sleep(rng.uniform(0.0, 0.012))
        os.truncate(path, len(original) // 2)
        out, err = running.communicate(timeout=300)
        out = host.latin1(out)
        err = host.latin1(err)
        if host.status_of(out, err) != SHARING_VIOLATION or running.returncode != 1:
            continue
        met += 1
        said = "another program changed the file while the send rewrote it" in err
        checks.expect(said and "unchanged" not in out,
                      "another writer: the send says the file was changed", out + err)
        if not said:
            continue
        number = err.split("aside as number ")[1].split(".")[0]
        done = subprocess.run(runner.runner + [runner.args.pdbprep, "recover", "--apply",
                                               number, "--force", "cut.pdb"],
                              cwd=tmp, env=runner.env, capture_output=True, timeout=300)
        with open(path, "rb") as book:
            checks.expect(done.returncode == 0 and book.read() == original,
                          "another writer: the user's word puts the book back",
                          host.latin1(done.stdout) + host.latin1(done.stderr))
    print("another writer: the send met the cut in %d of 40 rounds" % met)


def group_posix(args, runner, checks, tmp):
    if args.platform != "native":
        print("posix: the POSIX build only")
        return
    backslash_case(args, runner, checks, tmp)
    read_only_case(args, runner, checks, tmp)
    device_cases(runner, checks, tmp)
    show_open_flags_case(args, runner, checks, tmp)
    size_limit_case(args, runner, checks, tmp)
    shared_temporary_folder_cases(args, runner, checks, tmp)
    no_journal_place_cases(args, runner, checks, tmp)
    another_writer_case(args, runner, checks, tmp)


# ---------------------------------------------------------------------------
# 2. main
# ---------------------------------------------------------------------------

GROUPS = {"posix": group_posix}


def make_removable(tmp):
    """What the cases made read-only or gave away must not stop the folder's
    removal."""
    for folder, _, names in os.walk(tmp):
        for name in names:
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                os.chmod(path, 0o644)


def main():
    return host.run_groups(GROUPS, ["pdbprep"], ["samples"], "pdbprep-safety-",
                           clean_up=make_removable)


if __name__ == "__main__":
    sys.exit(main())
