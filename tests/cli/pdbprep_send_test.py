#!/usr/bin/env python3
"""Command-line tests of `pdbprep send` over a shelf of files, both builds.

Each group runs the real pdbprep (under Wine on win32) in a fresh temporary
folder that is removed afterwards:

  shelf      a folder of mixed files: the line for each file, the summary
             and the exit status, -r, --json, --dry-run, a batch against
             sends one by one, patterns, a book whose last send was cut off,
             a book of over 4 GiB under a memory limit (native), a folder
             where a file is expected
  titles     titles in the handheld's character set, and send's warnings
  interrupt  Ctrl-C lets the file in hand finish and stops (native); the
             progress line appears only on a terminal
  bookmarks  bookmarks told before they are missing: show's preview of what
             a send adds, --dry-run's list, and the warnings of show and send;
             the declaration rule as the README states it; Shift-JIS names
             under code page 932 (win32)

The databases come from pdbprep_host_test.py's builders, the sample book and
the PalmDOC fixtures (written by txt2pdbdoc).
"""

import json
import os
import random
import re
import resource
import shutil
import signal
import stat
import struct
import time
import subprocess
import sys
import tempfile

import pdbprep_host_test as host

# ---------------------------------------------------------------------------
# 1. The shelf
# ---------------------------------------------------------------------------

# The line each file of the shelf gets, as (name, stream, words). Counts of
# prepared books are filled in from their reference preparation.
PREPARED = "prepared: size table of %d %s, %d %s"


def counted(count, one, many):
    return count, one if count == 1 else many


def shelf_files(args):
    """The files of the mixed shelf: {name: bytes}, without the held one."""
    sample = host.sample_bytes(args)
    with open(os.path.join(args.fixtures, "keepers.pdb"), "rb") as f:
        keepers = f.read()  # written by txt2pdbdoc
    return {
        "a-fresh.pdb": sample,
        "b-keepers.pdb": keepers,
        "d-titled.pdb": host.titled(),
        "e-other.PRC": host.pdb([b"abc", b"def"], db_type=b"DATA"),
        "f-damaged.pdb": host.patch(sample, 86, b"\x00\x01\x00\x00"),
        "g-held.pdb": sample,
        "notes.txt": b"not a database, and not named like one\n",
        os.path.join("sub", "h-inner.pdb"): keepers,
    }


def reference(runner, tmp, data, extra=()):
    """The bytes a lone send of `data` leaves."""
    write_path = os.path.join(tmp, "ref.pdb")
    with open(write_path, "wb") as f:
        f.write(data)
    runner.pdbprep(["send", "ref.pdb"] + list(extra), tmp)
    return host.read(tmp, "ref.pdb")


def prepared_words(data):
    table, _, _, bookmarks = host.independent_view(data)
    return PREPARED % (counted(len(table), "entry", "entries") +
                       counted(len(bookmarks), "bookmark", "bookmarks"))


def lay_out_shelf(args, runner, tmp, name):
    """A fresh copy of the shelf in tmp/name, with one book already prepared."""
    folder = os.path.join(tmp, name)
    os.makedirs(os.path.join(folder, "sub"))
    for file_name, data in shelf_files(args).items():
        with open(os.path.join(folder, file_name), "wb") as f:
            f.write(data)
    prepared = reference(runner, tmp, host.sample_bytes(args))
    with open(os.path.join(folder, "c-prepared.pdb"), "wb") as f:
        f.write(prepared)
    return folder


def snapshot(folder):
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files


class Holder:
    """fileholder keeping a file open, sharing nothing, while in a with block."""

    def __init__(self, runner, path, cwd):
        self.command = runner.runner + [runner.args.fileholder, path]
        self.cwd = cwd
        self.env = runner.env

    def __enter__(self):
        self.process = subprocess.Popen(self.command, cwd=self.cwd, env=self.env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.answer = self.process.stdout.readline().decode("latin-1").strip()
        return self

    def __exit__(self, *exc):
        self.process.stdin.close()
        self.process.wait(timeout=120)


def portable(path):
    """A path as this script writes it: pdbprep on Windows joins with '\\'."""
    return path.replace("\\", "/")


def lines_by_path(text):
    """{path: words} of the per-file lines; the summary line under None."""
    lines = {}
    for line in text.splitlines():
        if line.startswith("summary: "):
            lines[None] = line
        elif line.startswith("pdbprep: warning: ") or line.startswith("    bookmark at "):
            continue
        else:
            if line.startswith("pdbprep: "):
                line = line[len("pdbprep: "):]
            path, _, words = line.partition(": ")
            lines[portable(path)] = words
    return lines


def expected_lines(args, runner, tmp, name):
    """{path: (stream, start of words)} for a send of the shelf and the missing path."""
    sample = host.sample_bytes(args)
    files = shelf_files(args)
    j = lambda file_name: os.path.join(name, file_name)
    return {
        j("a-fresh.pdb"): ("out", prepared_words(reference(runner, tmp, sample))),
        j("b-keepers.pdb"): ("out", prepared_words(reference(runner, tmp,
                                                             files["b-keepers.pdb"]))),
        j("c-prepared.pdb"): ("out", "already prepared, unchanged"),
        j("d-titled.pdb"): ("out", "titled document: title kept, flag kept (clear), unchanged"),
        j("e-other.PRC"): ("out", "not a PalmDOC book or titled document, unchanged"),
        j("f-damaged.pdb"): ("err", "damaged: "),
        j("g-held.pdb"): ("err", "failed: 0x80080020 HERR_FROM_OS: "),
        "missing.pdb": ("err", "failed: 0x80080002 HERR_FROM_OS: "),
    }


def check_lines(checks, what, out, err, expected):
    got_out, got_err = lines_by_path(out), lines_by_path(err)
    for path, (stream, words) in expected.items():
        got = (got_out if stream == "out" else got_err).get(path)
        checks.expect(got is not None and got.startswith(words),
                      "%s: %s says \"%s\"" % (what, path, words), "got %r\n%s%s" % (got, out, err))
    listed = set(got_out) | set(got_err)
    listed.discard(None)
    checks.expect(listed == set(expected), "%s: a line for each file and no other" % what,
                  "%s\nvs %s" % (sorted(listed), sorted(expected)))


def show_of_a_folder(runner, checks, tmp, name):
    """show of a folder shows each of its databases; the exit status is 1 as
    one of them is damaged. JSON Lines and the listing agree with the files."""
    rc, out, err = runner.pdbprep(["show", name], tmp)
    reports = [line for line in out.splitlines() if line.startswith("file        ")]
    checks.expect(rc == 1 and len(reports) == 7 and "f-damaged.pdb is damaged" in err,
                  "show of a folder: a report per database, exit 1 for the damaged one",
                  out[-300:] + err)
    rc, out, err = runner.pdbprep(["show", name, "-r", "--json"], tmp)
    documents = []
    for line in out.splitlines():
        try:
            documents.append(json.loads(line))
        except ValueError:
            checks.expect(False, "show --json of a folder: every line is a document", line)
    paths = sorted(portable(d["file"]) for d in documents)
    checks.expect(rc == 1 and len(documents) == 8 and
                  os.path.join(name, "sub", "h-inner.pdb") in paths,
                  "show -r --json: one document per line, the subfolder's too", str(paths))
    rc, out, err = runner.pdbprep(["show", name, "--list"], tmp)
    listing = lines_by_path(out)
    titled = listing.get(os.path.join(name, "d-titled.pdb"), "")
    prepared = listing.get(os.path.join(name, "c-prepared.pdb"), "")
    checks.expect(rc == 1 and len(listing) == 7 and titled.startswith("titled document, title ")
                  and prepared.startswith("PalmDOC book, prepared, ") and " bookmarks" in prepared,
                  "show --list: a line per database", out + err)
    rc, out, err = runner.pdbprep(["show", name, "--list", "--json"], tmp)
    rows = [json.loads(line) for line in out.splitlines() if line.startswith("{")]
    kinds = sorted(r["kind"] for r in rows if r["kind"])
    checks.expect(len(rows) == 7 and kinds.count("palmdoc") == 5 and kinds.count("titled") == 1
                  and all("textSize" in r and "title" in r for r in rows),
                  "show --list --json: a line per database", out + err)
    os.mkdir(os.path.join(tmp, "folders"))
    os.mkdir(os.path.join(tmp, "folders", "inner"))
    rc, out, err = runner.pdbprep(["show", "folders"], tmp)
    checks.expect(rc == 0 and "-r looks in subfolders" in err,
                  "show of a folder of folders: a hint about -r", err)


def group_shelf(args, runner, checks, tmp):
    name = "shelf"
    folder = lay_out_shelf(args, runner, tmp, name)
    originals = snapshot(folder)
    expected = expected_lines(args, runner, tmp, name)

    # The dry run first: what a send would do, with every file left alone.
    with Holder(runner, os.path.join(name, "g-held.pdb"), tmp) as held:
        checks.expect(held.answer == "held", "the holder has the file", held.answer)
        rc, out, err = runner.pdbprep(["send", name, "missing.pdb", "--dry-run"], tmp)
    check_lines(checks, "dry run", out, err, expected)
    checks.expect(snapshot(folder) == originals, "dry run: every file byte-identical")
    checks.expect(rc == 1 and "dry run" in lines_by_path(out).get(None, ""),
                  "dry run: exit 1 and the summary says it was a dry run", out + err)
    if args.platform == "native":
        checks.expect(os.listdir(runner.env["TMPDIR"]) == [],
                      "dry run: nothing left in the temporary folder",
                      str(os.listdir(runner.env["TMPDIR"])))

    # The send itself.
    with Holder(runner, os.path.join(name, "g-held.pdb"), tmp):
        rc, out, err = runner.pdbprep(["send", name, "missing.pdb"], tmp)
    check_lines(checks, "send", out, err, expected)
    checks.expect("beyond the end" in lines_by_path(err).get(os.path.join(name, "f-damaged.pdb"),
                                                              ""),
                  "send: the damaged file's first fault is named", err)
    checks.expect(lines_by_path(out).get(None) ==
                  "summary: 8 files, 2 prepared, 3 unchanged, 3 failed",
                  "send: the summary", out)
    checks.expect(rc == 1, "send: exit 1 when any failed", "%d\n%s" % (rc, err))
    checks.expect("d-titled.pdb" not in err, "send: a titled document sent plainly is no warning",
                  err)
    after = snapshot(folder)
    for file_name in ("c-prepared.pdb", "e-other.PRC", "f-damaged.pdb", "g-held.pdb",
                      "notes.txt", os.path.join("sub", "h-inner.pdb")):
        checks.expect(after[file_name] == originals[file_name],
                      "send: %s unchanged" % file_name)

    # A batch leaves the bytes that sending the files one by one leaves.
    for file_name in ("a-fresh.pdb", "b-keepers.pdb", "d-titled.pdb"):
        one = reference(runner, tmp, originals[file_name])
        checks.expect(after[file_name] == one, "batch = one by one: %s" % file_name)

    # -r takes the subfolder too; everything else is prepared by now.
    rc, out, err = runner.pdbprep(["send", "-r", name], tmp)
    inner = lines_by_path(out).get(os.path.join(name, "sub", "h-inner.pdb"), "")
    checks.expect(inner.startswith("prepared: ") and
                  lines_by_path(out).get(os.path.join(name, "c-prepared.pdb")) ==
                  "already prepared, unchanged",
                  "-r: the subfolder's book is prepared", out + err)
    checks.expect(rc == 1 and lines_by_path(out).get(None) ==
                  "summary: 8 files, 2 prepared, 5 unchanged, 1 failed",
                  "-r: the summary", out + err)
    checks.expect("notes.txt" not in out + err, "a folder gives only .pdb and .prc files")

    # A read-only book (native: Wine lets root write it all the same).
    if args.platform == "native":
        host.write(tmp, "readonly.pdb", host.sample_bytes(args))
        os.chmod(os.path.join(tmp, "readonly.pdb"), 0o444)
        for extra in (["--dry-run"], []):
            rc, out, err = runner.pdbprep(["send", "readonly.pdb"] + extra, tmp)
            checks.expect(rc == 1 and "readonly.pdb: failed: 0x80080005 HERR_FROM_OS: " in err and
                          err.rstrip().endswith(", unchanged") and
                          host.read(tmp, "readonly.pdb") == host.sample_bytes(args),
                          "a read-only book %s: access denied, unchanged" % (extra or "sent"),
                          out + err)
        os.chmod(os.path.join(tmp, "readonly.pdb"), 0o644)

    # A file named is always taken, whatever its name.
    rc, out, err = runner.pdbprep(["send", os.path.join(name, "notes.txt")], tmp)
    checks.expect(rc == 0 and "notes.txt: not a PalmDOC book or titled document, unchanged "
                  "(0x00000000 success)" in out, "a file named is taken; a lone line keeps "
                  "its status value", out + err)

    # --json: one object per line, agreeing with the files.
    json_folder = lay_out_shelf(args, runner, tmp, "json")
    with Holder(runner, os.path.join("json", "g-held.pdb"), tmp):
        rc, out, err = runner.pdbprep(["send", "json", "missing.pdb", "--json"], tmp)
    objects = []
    for line in out.splitlines():
        try:
            objects.append(json.loads(line))
        except ValueError:
            checks.expect(False, "--json: every line parses", line)
    checks.expect(rc == 1 and len(objects) == len(expected) + 1,
                  "--json: a line per file and the summary", out + err)
    files = {portable(o["path"]): o for o in objects if "path" in o}
    for path in expected:
        checks.expect(path.replace("shelf", "json", 1) in files, "--json: %s listed" % path)
    for o in files.values():
        if o["result"] != "prepared":
            continue
        with open(os.path.join(tmp, portable(o["path"])), "rb") as f:
            table, _, _, bookmarks = host.independent_view(f.read())
        checks.expect(o["sizeTableEntries"] == len(table) and o["bookmarks"] == len(bookmarks)
                      and o["status"] == "0x00000000" and o["unchanged"] is False,
                      "--json: %s's counts are the file's" % o["path"], json.dumps(o))
    held = files.get(os.path.join("json", "g-held.pdb"), {})
    checks.expect(held.get("result") == "failed" and held.get("status") == "0x80080020" and
                  held.get("statusName") == "HERR_FROM_OS" and held.get("unchanged") is True,
                  "--json: the held file failed with the sharing violation", json.dumps(held))
    damaged = files.get(os.path.join("json", "f-damaged.pdb"), {})
    checks.expect(damaged.get("result") == "damaged" and "beyond the end" in
                  (damaged.get("fault") or ""), "--json: the damaged file's fault",
                  json.dumps(damaged))
    summary = objects[-1].get("summary") if objects else None
    checks.expect(summary == {"files": 8, "prepared": 2, "unchanged": 3, "failed": 3,
                              "notSent": 0, "interrupted": False, "dryRun": False},
                  "--json: the summary object", json.dumps(summary))
    checks.expect(snapshot(json_folder)["a-fresh.pdb"] == after["a-fresh.pdb"],
                  "--json: the same preparation")

    # Patterns: expanded by pdbprep on Windows, by the shell elsewhere.
    lay_out_shelf(args, runner, tmp, "pattern")
    rc, out, err = runner.pdbprep(["send", os.path.join("pattern", "?-*.pdb")], tmp)
    got = lines_by_path(out + err)
    if args.platform == "win32":
        names = sorted(n for n in shelf_files(args) if n.endswith(".pdb") and os.sep not in n)
        names = sorted(names + ["c-prepared.pdb"])
        checks.expect(sorted(p for p in got if p) ==
                      [os.path.join("pattern", n) for n in names],
                      "win32: the pattern is expanded to the matching files", out + err)
        checks.expect(got.get(os.path.join("pattern", "a-fresh.pdb"), "").startswith(
            "prepared: "), "win32: the matches are sent", out + err)
    else:
        checks.expect(rc == 1 and "failed: 0x80080002" in err, "native: a quoted pattern is a "
                      "name like any other", out + err)

    # A book whose last send was cut off half-way, with the journal it left.
    # The cut-off runs keep their scratch files in a folder of the test's own
    # (never the system's temporary folder): a round whose journal is thrown
    # away leaves its scratch file there, and the folder is cleared with it.
    sample = host.sample_bytes(args)
    cut_temp = os.path.join(tmp, "cut-temp")
    os.mkdir(cut_temp)

    def cutoff(arguments):
        return runner.run(args.cutoff, ["--temp", "cut-temp"] + arguments, tmp)

    found = None
    for writes in range(1, 200):
        for leftover in os.listdir(tmp):
            if leftover.startswith("cut.pdb") and leftover != "cut.pdb":
                os.remove(os.path.join(tmp, leftover))
        for leftover in os.listdir(cut_temp):
            os.remove(os.path.join(cut_temp, leftover))
        host.write(tmp, "cut.pdb", sample)
        rc, _, _ = cutoff(["cut.pdb", str(writes)])
        if rc != 3:
            break
        rc, look, _ = cutoff(["--look", "cut.pdb"])
        if "in-between" in look:
            found = writes
            break
    checks.expect(found is not None, "a send cut off half-way leaves the book in between")
    if found is not None:
        half = host.read(tmp, "cut.pdb")
        # show reports the interrupted preparation and what the next send does.
        rc, out, err = runner.pdbprep(["show", "cut.pdb"], tmp)
        checks.expect(rc == 1 and "journal: an interrupted preparation; the file is "
                      "neither the original nor the prepared one" in out and
                      "the next send puts the original back, then prepares it" in out and
                      "was interrupted" in err and host.read(tmp, "cut.pdb") == half,
                      "show of an interrupted book: says so and what a send will do", out + err)
        rc, document, text = host.show_json(runner, tmp, "cut.pdb")
        journals = document["journals"] if document else []
        checks.expect(rc == 1 and len(journals) == 1 and journals[0]["finding"] == "in-between" and
                      journals[0]["interrupted"] and journals[0]["place"] == "beside the file" and
                      journals[0]["nextSend"] == "puts the original back, then prepares it" and
                      host.read(tmp, "cut.pdb") == half,
                      "show --json of an interrupted book", text)
        checks.expect(document is not None and document.get("keptJournals") == [],
                      "show --json of a book with no journal kept aside: an empty list", text)
        rc, out, err = runner.pdbprep(["recover", "cut.pdb"], tmp)
        checks.expect(rc == 0 and "journal beside the file: cut.pdb-journal" in out and
                      "the next send puts the original back, then prepares it" in out and
                      "no journal is kept aside for cut.pdb" in out and
                      host.read(tmp, "cut.pdb") == half,
                      "recover right after a kill: what the next send does, nothing kept",
                      out + err)
        rc, out, err = runner.pdbprep(["send", "cut.pdb", "--dry-run"], tmp)
        checks.expect(rc == 0 and "cut.pdb: an interrupted preparation would be put back, then "
                      "prepared" in out and host.read(tmp, "cut.pdb") == half,
                      "dry run of an interrupted book: says what a send would do", out + err)
        rc, out, err = runner.pdbprep(["send", "cut.pdb", "--json"], tmp)
        lines = [json.loads(line) for line in out.splitlines()]
        checks.expect(rc == 0 and len(lines) == 2 and lines[0]["result"] == "recovered" and
                      lines[1]["summary"]["prepared"] == 1 and
                      lines[0]["text"] == "an interrupted preparation was put back, then prepared",
                      "send of an interrupted book: put back, then prepared", out + err)
        checks.expect(host.read(tmp, "cut.pdb") == reference(runner, tmp, sample) and
                      [n for n in os.listdir(tmp) if n.startswith("cut.pdb")] == ["cut.pdb"] and
                      os.listdir(cut_temp) == [],
                      "send of an interrupted book: the prepared original, no journal or "
                      "scratch file left", str(os.listdir(cut_temp)))
    if found is not None:
        # The same cut, then another book put in its place: the journal is
        # the user's own but not of this book, so the send prepares the new
        # book and keeps the journal aside; show names it in both forms.
        host.write(tmp, "cut.pdb", sample)
        cutoff(["cut.pdb", str(found)])
        other_book = bytearray(sample)
        other_book[0] = ord("Z") if other_book[0] != ord("Z") else ord("Y")
        host.write(tmp, "cut.pdb", bytes(other_book))
        rc, out, err = runner.pdbprep(["send", "cut.pdb"], tmp)
        checks.expect(rc == 0 and "cut.pdb-journal.kept-1" in os.listdir(tmp) and
                      "cut.pdb-journal" not in os.listdir(tmp) and "was kept aside" in err and
                      host.read(tmp, "cut.pdb") == reference(runner, tmp, bytes(other_book)),
                      "send of another book over a cut: prepared, the journal kept aside",
                      out + err)
        rc, out, err = runner.pdbprep(["show", "cut.pdb"], tmp)
        prepared_other = reference(runner, tmp, bytes(other_book))
        checks.expect("kept journal 1: cut.pdb-journal.kept-1" in out and
                      "sealed with your key" in out and
                      "the file now there (%d bytes) is another book" % len(prepared_other)
                      in out and "`pdbprep recover --apply 1 --force cut.pdb`" in out,
                      "show names the user's own journal of another book", out + err)
        rc, document, text = host.show_json(runner, tmp, "cut.pdb")
        kept = document.get("keptJournals") if document else None
        checks.expect(rc == 0 and kept is not None and len(kept) == 1 and
                      kept[0]["number"] == 1 and
                      kept[0]["name"].endswith("cut.pdb-journal.kept-1") and
                      kept[0]["owner"] == "own" and
                      kept[0]["whose"].startswith("sealed with your key") and
                      kept[0]["holds"] == "the whole original, %d bytes, of a preparation "
                      "whose result is %d bytes" % (len(sample),
                                                    len(reference(runner, tmp, sample))) and
                      kept[0]["applicable"] is True and document["journals"] == [],
                      "show --json lists the kept journal: number, name, whose, what it holds",
                      text)
        checks.expect(kept is not None and kept[0]["file"] == "another-book",
                      "show --json: the file now there is another book", text)
        # Applying it would cost the new book: refused, and with --force the
        # new book is saved beside it first, under a name no host sends.
        rc, out, err = runner.pdbprep(["recover", "--apply", "1", "cut.pdb"], tmp)
        checks.expect(rc == 1 and host.read(tmp, "cut.pdb") == prepared_other and
                      "cut.pdb is now a prepared PalmDOC book of %d bytes" % len(prepared_other)
                      in err and "would replace it" in err and "--force" in err and
                      "cut.pdb-journal.kept-1" in os.listdir(tmp),
                      "recover --apply over another book: refused, the book untouched", out + err)
        rc, out, err = runner.pdbprep(["recover", "--apply", "1", "--force", "cut.pdb"], tmp)
        names = sorted(n for n in os.listdir(tmp) if n.startswith("cut.pdb"))
        checks.expect(rc == 0 and host.read(tmp, "cut.pdb") == sample and
                      names == ["cut.pdb", "cut.pdb.saved-1"] and
                      host.read(tmp, "cut.pdb.saved-1") == prepared_other and
                      "saved as cut.pdb.saved-1" in out,
                      "recover --apply --force: the original back, the other book saved beside "
                      "it", out + err + str(names))
        os.remove(os.path.join(tmp, "cut.pdb.saved-1"))
    if found is not None and args.platform == "native":
        # The same cut, made by another user (another state folder, another
        # key): the journal is kept aside, never applied; show names it and
        # recover applies or removes it on the user's word.
        host.write(tmp, "cut.pdb", sample)
        other = dict(runner.env, XDG_STATE_HOME=os.path.join(tmp, "other-state"))
        subprocess.run([args.cutoff, "--temp", "cut-temp", "cut.pdb", str(found)], cwd=tmp,
                       env=other, capture_output=True, timeout=300)
        checks.expect("cut.pdb-journal" in os.listdir(tmp), "another user's cut leaves a journal")
        rc, out, err = runner.pdbprep(["send", "cut.pdb"], tmp)
        checks.expect("cut.pdb-journal.kept-1" in os.listdir(tmp) and
                      "cut.pdb-journal" not in os.listdir(tmp) and "was kept aside" in err,
                      "send beside another user's journal: kept aside, and said", out + err)
        rc, out, err = runner.pdbprep(["show", "cut.pdb"], tmp)
        checks.expect("kept journal 1: cut.pdb-journal.kept-1" in out and
                      "not sealed with your key" in out and
                      "`pdbprep recover --apply 1 cut.pdb` puts that original back" in out,
                      "show names the kept journal and how to apply or remove it", out + err)
        rc, document, text = host.show_json(runner, tmp, "cut.pdb")
        kept = document.get("keptJournals") if document else None
        checks.expect(kept is not None and len(kept) == 1 and kept[0]["owner"] == "foreign" and
                      kept[0]["whose"].startswith("not sealed with your key") and
                      kept[0]["applicable"] is True,
                      "show --json calls another user's kept journal foreign", text)
        rc, out, err = runner.pdbprep(["recover", "cut.pdb"], tmp)
        checks.expect(rc == 0 and out.startswith("kept journal 1:"), "recover lists it", out + err)
        rc, out, err = runner.pdbprep(["recover", "--apply", "x", "cut.pdb"], tmp)
        checks.expect(rc == 2, "recover --apply takes a number", out + err)
        rc, out, err = runner.pdbprep(["recover", "--apply", "1", "cut.pdb"], tmp)
        checks.expect(rc == 0 and host.read(tmp, "cut.pdb") == sample and
                      [n for n in os.listdir(tmp) if n.startswith("cut.pdb")] == ["cut.pdb"],
                      "recover --apply puts the original back and removes the journal", out + err)
        rc, out, err = runner.pdbprep(["recover", "--discard", "1", "cut.pdb"], tmp)
        checks.expect(rc == 1 and "file not found" in err, "no journal 1 is kept now", out + err)
    if found is not None and args.platform == "win32":
        # Another user's cut under Wine: a run whose state folder (and so its
        # key) is another's. Its journal is kept aside, never applied, and
        # show names it; only the user's word applies it.
        host.write(tmp, "cut.pdb", sample)
        other_state = os.path.join(tmp, "other-state")
        os.makedirs(other_state, exist_ok=True)
        # The other user's key is made by a first run of theirs that goes to
        # its end (its writes count among a run's, so the cut is made after).
        host.write(tmp, "spare.pdb", sample)
        runner.run(args.cutoff, ["--state", host.wine_path(other_state), "--temp", "cut-temp",
                                 "spare.pdb", "100000"], tmp)
        os.remove(os.path.join(tmp, "spare.pdb"))
        # Wine keeps rights as the Unix mode: the folder and the key it made
        # are the user's alone, as on POSIX.
        ours = os.path.join(other_state, "MorvatchWordPlugin")
        key = os.path.join(ours, "journal-key")
        modes = [stat.S_IMODE(os.stat(p).st_mode) if os.path.exists(p) else None
                 for p in (ours, key)]
        checks.expect(modes == [0o700, 0o600],
                      "win32 under Wine: the private folder 0700 and the key 0600",
                      str([oct(m) if m is not None else None for m in modes]))
        runner.run(args.cutoff, ["--state", host.wine_path(other_state), "--temp", "cut-temp",
                                 "cut.pdb", str(found)], tmp)
        journal = os.path.join(tmp, "cut.pdb-journal")
        checks.expect(os.path.exists(journal) and
                      stat.S_IMODE(os.stat(journal).st_mode) == 0o600,
                      "win32 under Wine: a journal is its user's alone (0600)",
                      str(os.listdir(tmp)))
        left = host.read(tmp, "cut.pdb")
        checks.expect("cut.pdb-journal" in os.listdir(tmp) and left != sample and
                      os.listdir(other_state) != [],
                      "win32: another user's cut leaves a journal, sealed with its own key",
                      str(os.listdir(tmp)))
        rc, out, err = runner.pdbprep(["send", "cut.pdb"], tmp)
        checks.expect("cut.pdb-journal.kept-1" in os.listdir(tmp) and
                      "cut.pdb-journal" not in os.listdir(tmp) and "was kept aside" in err and
                      host.read(tmp, "cut.pdb") == left,
                      "win32: send beside another user's journal: kept aside, never applied, "
                      "the book as the other run left it", out + err)
        rc, document, text = host.show_json(runner, tmp, "cut.pdb")
        kept = document.get("keptJournals") if document else None
        checks.expect(kept is not None and len(kept) == 1 and kept[0]["owner"] == "foreign",
                      "win32: show --json calls another user's kept journal foreign", text)
        rc, out, err = runner.pdbprep(["recover", "--apply", "1", "cut.pdb"], tmp)
        checks.expect(rc == 0 and host.read(tmp, "cut.pdb") == sample and
                      [n for n in os.listdir(tmp) if n.startswith("cut.pdb")] == ["cut.pdb"],
                      "win32: recover --apply puts another user's original back on the "
                      "user's word", out + err)
        shutil.rmtree(other_state)
    for leftover in os.listdir(cut_temp):
        os.remove(os.path.join(cut_temp, leftover))
    os.rmdir(cut_temp)

    send_beyond_reach(args, runner, checks, tmp)

    show_of_a_folder(runner, checks, tmp, name)

    # A folder where a file is expected.
    rc, out, err = runner.pdbprep(["send", "--plugin", name, os.path.join(name, "a-fresh.pdb")],
                                  tmp)
    checks.expect(rc == 1 and "is a folder" in err, "--plugin naming a folder", err)


# Room enough for pdbprep and the plug-in, and far too little for any whole
# copy of the file sent.
MEMORY_LIMIT = 256 * 1024 * 1024
BEYOND_REACH = 4 * 1024 * 1024 * 1024 + 5


def sanitized(program):
    """Whether the program carries AddressSanitizer, which reserves more
    address space at start than any memory limit here allows."""
    with open(program, "rb") as f:
        return b"__asan_init" in f.read()


def send_beyond_reach(args, runner, checks, tmp):
    """A book of 4 GiB and a few bytes, sparse, under a memory limit far
    below its size: refused as damaged, unchanged, and pdbprep never needs
    the file in memory to say so (native)."""
    if args.platform != "native":
        return
    sample = host.sample_bytes(args)
    path = os.path.join(tmp, "beyond-reach.pdb")
    with open(path, "wb") as f:
        f.write(sample)
        f.truncate(BEYOND_REACH)
    if os.stat(path).st_blocks * 512 > len(sample) + (1 << 20):
        print("a file beyond reach: the file system keeps no sparse files, not sent")
        os.remove(path)
        return
    limit = None
    if not sanitized(args.pdbprep):
        limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))
    done = subprocess.run([args.pdbprep, "send", "--json", "beyond-reach.pdb"], cwd=tmp,
                          env=runner.env, capture_output=True, timeout=300, preexec_fn=limit)
    out = host.latin1(done.stdout)
    lines = [json.loads(line) for line in out.splitlines() if line.startswith("{")]
    line = lines[0] if lines else {}
    with open(path, "rb") as f:
        head = f.read(len(sample))
    checks.expect(done.returncode == 1 and line.get("result") == "damaged" and
                  line.get("statusName") == "HERR_BAD_DATABASE" and line.get("unchanged") is True,
                  "a file beyond reach under a memory limit: damaged, unchanged",
                  out + host.latin1(done.stderr))
    checks.expect(os.path.getsize(path) == BEYOND_REACH and head == sample,
                  "a file beyond reach: left as it was")
    os.remove(path)


# ---------------------------------------------------------------------------
# 2. Titles and warnings
# ---------------------------------------------------------------------------

def record0_title(data):
    record0 = host.records_of(data)[0]
    return record0[30:94].split(b"\0")[0]


def appinfo_title(data):
    appinfo_id = struct.unpack(">I", data[52:56])[0]
    return data[appinfo_id + 2:appinfo_id + 66].split(b"\0")[0]


def titled_json(runner, tmp, arguments):
    """pdbprep send ... --json of one titled document: its object, or {}."""
    rc, out, err = runner.pdbprep(arguments + ["--json"], tmp)
    lines = out.splitlines()
    return rc, (json.loads(lines[0]) if lines else {}), out + err


def flag_of(data):
    """The flag word of host.titled()'s block, at offset 92 of it."""
    appinfo = int.from_bytes(data[52:56], "big")
    return int.from_bytes(data[appinfo + 92:appinfo + 94], "big")


def titled_cases(runner, checks, tmp):
    """A titled document keeps what the user does not change, and each line
    says what became of the title and the flag."""
    cases = [
        # what, database, arguments, record 0's title after, flag word after (None: as
        # before), words of the line, JSON title, JSON flag, counted unchanged
        ("sent plainly", host.titled(flag_word=0x8001), [], b"Old title", 0x8001,
         "titled document: title kept, flag kept (set), unchanged", "kept", "kept", True),
        ("--flag alone", host.titled(flag_word=0x8000), ["--flag", "1"], b"Old title", 0x8001,
         "titled document: title kept, flag set", "kept", "set", False),
        ("--flag 0 alone", host.titled(flag_word=0x8001), ["--flag", "0"], b"Old title", 0x8000,
         "titled document: title kept, flag cleared", "kept", "cleared", False),
        ("--title alone", host.titled(flag_word=0x8001), ["--title", "Quay"], b"Quay", 0x8001,
         'titled document: title set to "Quay", flag kept (set)', "set", "kept", False),
        ("--title \"\" empties it", host.titled(), ["--title", ""], b"", 0x8000,
         "titled document: title emptied, flag kept (clear)", "cleared", "kept", False),
        ("a block too short for the flag", host.titled(length_word=90), ["--flag", "1"],
         b"Old title", None,
         "titled document: title kept, the flag cannot be set: the block holds no flag word, "
         "unchanged", "kept", "cannot-be-set", True),
    ]
    for what, data, arguments, title, flag, words, json_title, json_flag, same in cases:
        host.write(tmp, "t.pdb", data)
        rc, out, err = runner.pdbprep(["send", "t.pdb"] + arguments, tmp)
        after = host.read(tmp, "t.pdb")
        checks.expect(rc == 0 and record0_title(after) == title and appinfo_title(after) == title
                      and "warning" not in err,
                      "titled document %s: title %r" % (what, title),
                      "got %r\n%s%s" % (record0_title(after), out, err))
        if flag is not None:
            checks.expect(flag_of(after) == flag, "titled document %s: flag word 0x%04X" %
                          (what, flag), "got 0x%04X" % flag_of(after))
        checks.expect(out.startswith("t.pdb: " + words + " (0x00000000 success)"),
                      "titled document %s: the line says %r" % (what, words), out + err)
        host.write(tmp, "t.pdb", data)
        rc, report, output = titled_json(runner, tmp, ["send", "t.pdb"] + arguments)
        checks.expect(report.get("result") == "titled" and report.get("title") == json_title and
                      report.get("flag") == json_flag and report.get("unchanged") == same,
                      "titled document %s: JSON title %s, flag %s" % (what, json_title, json_flag),
                      output)
        summary = json.loads(output.splitlines()[1])["summary"] if rc == 0 else {}
        checks.expect(summary.get("unchanged") == (1 if same else 0) and
                      summary.get("prepared") == (0 if same else 1),
                      "titled document %s: counted %s" % (what, "unchanged" if same else
                                                          "prepared"), output)

    # Where the block's title differs from record 0's, the send makes them
    # the same and says so.
    data = bytearray(host.titled(title=b"Record title"))
    appinfo = int.from_bytes(data[52:56], "big")
    data[appinfo + 2:appinfo + 2 + 64] = b"Block title".ljust(64, b"\0")
    host.write(tmp, "t.pdb", bytes(data))
    rc, out, err = runner.pdbprep(["send", "t.pdb"], tmp)
    after = host.read(tmp, "t.pdb")
    checks.expect(rc == 0 and appinfo_title(after) == b"Record title" and
                  "title kept (the block's title was \"Block title\", now the same as record 0's)"
                  in out, "the block's differing title is made record 0's, and said", out + err)

    # A shelf of titled documents sent plainly keeps every title and flag.
    os.mkdir(os.path.join(tmp, "titled-shelf"))
    shelf = {"a.pdb": host.titled(title=b"Alpha", flag_word=0x8001),
             "b.pdb": host.titled(title=b"Beta", flag_word=0x0000),
             "c.pdb": host.titled(title=b"Gamma", flag_word=0xFFFF)}
    for name, data in shelf.items():
        host.write(tmp, os.path.join("titled-shelf", name), data)
    rc, out, err = runner.pdbprep(["send", "titled-shelf"], tmp)
    checks.expect(rc == 0 and all(host.read(tmp, os.path.join("titled-shelf", name)) == data
                                  for name, data in shelf.items()) and
                  "summary: 3 files, 0 prepared, 3 unchanged, 0 failed" in out,
                  "a shelf of titled documents sent plainly: every byte kept", out + err)


def group_titles(args, runner, checks, tmp):
    """Titles, file names and the warnings of send."""
    japanese = "\u65e5\u672c\u306e\u6e2f"  # four characters
    cases = [
        # title, --title-charset, bytes written, words the warning must hold (or None)
        ("Caf\u00e9 cr\u00e8me \u20ac5", None, "Caf\u00e9 cr\u00e8me \u20ac5".encode("cp1252"),
         None),
        ("Caf\u00e9", "windows-1252", b"Caf\xe9", None),
        (japanese, "shift-jis", japanese.encode("cp932"), None),
        ("\uff8a\uff70\uff8a\uff9e\uff70", "shift-jis", "\uff8a\uff70\uff8a\uff9e\uff70"
         .encode("cp932"), None),  # half-width katakana, one byte each
        ("Caf\u00e9", "shift-jis", b"Caf?", "U+00E9"),
        (japanese, None, b"????", "U+65E5"),
        ("Quay \u03a9", None, b"Quay ?", "U+03A9"),
        ("\u65e5" * 40, "shift-jis", "\u65e5".encode("cp932") * 31, "only the first 62 are sent"),
        ("\u00e9" * 70, None, b"\xe9" * 63, "only the first 63 are sent"),
    ]
    for title, charset, written, warning in cases:
        host.write(tmp, "t.pdb", host.titled())
        arguments = ["send", "t.pdb", "--title", title, "--flag", "1"]
        if charset:
            arguments += ["--title-charset", charset]
        rc, out, err = runner.pdbprep(arguments, tmp)
        data = host.read(tmp, "t.pdb")
        what = "title %r in %s" % (title[:12], charset or "the default set")
        checks.expect(rc == 0 and record0_title(data) == written and appinfo_title(data) == written,
                      "%s: written as %r" % (what, written),
                      "got %r\n%s%s" % (record0_title(data), out, err))
        if warning:
            checks.expect("warning" in err and warning in err, "%s: warns %s" % (what, warning),
                          err)
        else:
            checks.expect("warning" not in err, "%s: no warning" % what, err)

    # --title-from-name: each titled document's own name.
    os.mkdir(os.path.join(tmp, "two"))
    named = host.titled()
    host.write(tmp, os.path.join("two", "a.pdb"), b"Quay Lamps".ljust(32, b"\0") + named[32:])
    host.write(tmp, os.path.join("two", "b.pdb"), host.titled())
    host.write(tmp, os.path.join("two", "c.pdb"), host.sample_bytes(args))
    rc, out, err = runner.pdbprep(["send", "two", "--title-from-name", "--flag", "1"], tmp)
    checks.expect(rc == 0 and record0_title(host.read(tmp, os.path.join("two", "a.pdb"))) ==
                  b"Quay Lamps" and record0_title(host.read(tmp, os.path.join("two", "b.pdb")))
                  == b"fixture", "--title-from-name: each title is the database's name",
                  out + err)
    checks.expect(host.read(tmp, os.path.join("two", "c.pdb")) ==
                  reference(runner, tmp, host.sample_bytes(args)),
                  "--title-from-name: the PalmDOC book is prepared as ever")

    # --title for every titled document of a batch.
    rc, out, err = runner.pdbprep(["send", "two", "--title", "Shelf"], tmp)
    checks.expect(rc == 0 and all(record0_title(host.read(tmp, os.path.join("two", n))) ==
                                  b"Shelf" for n in ("a.pdb", "b.pdb")),
                  "--title: every titled document of the batch", out + err)

    # Warnings of send.
    host.write(tmp, "book.pdb", host.sample_bytes(args))
    rc, out, err = runner.pdbprep(["send", "book.pdb", "--title", "X"], tmp)
    checks.expect(rc == 0 and "book.pdb is not a titled document" in err,
                  "--title for a PalmDOC book: warned", err)
    rc, out, err = runner.pdbprep(["send", "book.pdb", "--flag", "1"], tmp)
    checks.expect("book.pdb is not a titled document" in err and "--flag" in err,
                  "--flag for a PalmDOC book: warned", err)
    os.mkdir(os.path.join(tmp, "books"))
    host.write(tmp, os.path.join("books", "one.pdb"), host.sample_bytes(args))
    rc, out, err = runner.pdbprep(["send", "books", "--title", "X"], tmp)
    checks.expect(rc == 0 and "none of the files sent is a titled document" in err,
                  "--title for a batch without titled documents: warned once", err)
    titled_cases(runner, checks, tmp)

    # File names: UTF-8 in JSON on both builds, escaped on the terminal.
    os.mkdir(os.path.join(tmp, "names"))
    accented = "Caf\u00e9 \u00e0 l'aube.pdb"
    with open(os.path.join(tmp, "names", accented), "wb") as f:
        f.write(host.sample_bytes(args))
    rc, out, err = runner.pdbprep(["send", "names", "--json"], tmp)
    first = json.loads(out.splitlines()[0]) if rc == 0 and out else {}
    checks.expect(portable(first.get("path", "")) == "names/" + accented and
                  first.get("result") == "prepared", "an accented file name in JSON",
                  out + err)
    if args.platform == "native":
        # Windows keeps control characters out of file names.
        with open(os.path.join(tmp, "names", "red\x1b[31m.pdb"), "wb") as f:
            f.write(host.sample_bytes(args))
        rc, out, err = runner.pdbprep(["send", "names"], tmp)
        checks.expect(rc == 0 and "\x1b" not in out + err and "red\\x1B[31m.pdb: prepared" in out,
                      "an escape sequence in a file name is shown escaped", repr(out + err))

    rc, out, err = runner.pdbprep(["--version"], tmp)
    checks.expect(rc == 0 and out.startswith("pdbprep ") and out.strip() != "pdbprep unknown",
                  "--version", out + err)
    japanese_name_cases(args, runner, checks, tmp)
    if args.platform == "native":
        long_path_cases(args, runner, checks, tmp)


def japanese_name_cases(args, runner, checks, tmp):
    """Names no ANSI code page of the West can hold (win32 runs under code
    page 1252): pdbprep hands them over by their short names and shows them
    by their own; natively they are bytes like any others."""
    folder = "\u65e5\u672c\u8a9e"                      # 日本語
    book = os.path.join(folder, "\u30e1\u30e2.pdb")        # メモ.pdb
    titled = os.path.join(folder, "\u984c.pdb")             # 題.pdb
    os.mkdir(os.path.join(tmp, folder))
    sample = host.sample_bytes(args)
    prepared = reference(runner, tmp, sample)
    host.write(tmp, book, sample)
    host.write(tmp, titled, host.titled(flag_word=0x8001))
    rc, out, err = runner.pdbprep(["send", folder], tmp)
    lines = lines_by_path(out)
    checks.expect(rc == 0 and lines.get(portable(book), "").startswith("prepared: ") and
                  lines.get(portable(titled), "").startswith("titled document: title kept, flag "
                                                             "kept (set)"),
                  "a folder of Japanese names: each file sent, named as it is", out + err)
    checks.expect(host.read(tmp, book) == prepared, "a Japanese name: prepared as any book")
    host.write(tmp, book, sample)
    for arguments in (["send", book, "--json"], ["show", book, "--json"]):
        rc, out, err = runner.pdbprep(arguments, tmp)
        first = json.loads(out.splitlines()[0]) if rc == 0 and arguments[0] == "send" else None
        if arguments[0] == "send":
            checks.expect(first is not None and portable(first["path"]) == portable(book) and
                          first["result"] == "prepared",
                          "send of a Japanese name on the command line", out + err)
        else:
            document = json.loads(out) if rc == 0 else {}
            checks.expect(document.get("file") == book and document.get("palmDoc") is not None,
                          "show of a Japanese name on the command line", out[-300:] + err)


def long_path_cases(args, runner, checks, tmp):
    """A path of 300 bytes, beyond the library's 259: pdbprep hands the file
    over by its own name from its folder, and names it by the full path."""
    folder = os.path.join(*(["f" * 50] * 5))
    os.makedirs(os.path.join(tmp, folder))
    book = os.path.join(folder, "a-book-with-a-long-path-name.pdb")
    book = book[:-4] + "x" * (300 - len(book)) + ".pdb"
    checks.expect(len(book) == 300, "the long path is 300 bytes", str(len(book)))
    sample = host.sample_bytes(args)
    host.write(tmp, book, sample)
    prepared = reference(runner, tmp, sample)
    for arguments in (["send", book, "--dry-run"], ["send", book]):
        rc, out, err = runner.pdbprep(arguments, tmp)
        checks.expect(rc == 0 and out.startswith(book + ": prepared: "),
                      "%s of a 300-byte path: prepared, named in full" % arguments[-1], out + err)
    checks.expect(host.read(tmp, book) == prepared, "the 300-byte path: prepared as any book")
    checks.expect(os.listdir(os.path.join(tmp, folder)) == [os.path.basename(book)],
                  "the 300-byte path: nothing left beside it")
    host.write(tmp, book, sample)
    top = folder.split(os.sep)[0]
    rc, out, err = runner.pdbprep(["send", "-r", top, "--json"], tmp)
    first = json.loads(out.splitlines()[0]) if rc == 0 and out else {}
    checks.expect(first.get("path") == book and first.get("result") == "prepared",
                  "send -r reaching a 300-byte path: its JSON path in full", out + err)
    rc, document, output = host.show_json(runner, tmp, book)
    checks.expect(rc == 0 and document and document.get("file") == book and
                  len(document["palmDoc"]["bookmarks"]) == 12,
                  "show of a 300-byte path", output[-300:])
    rc, out, err = runner.pdbprep(["show", "-r", top, "--list"], tmp)
    checks.expect(rc == 0 and out.startswith(book + ": PalmDOC book, prepared"),
                  "show -r --list reaching a 300-byte path", out + err)


# ---------------------------------------------------------------------------
# 3. Interrupts and progress
# ---------------------------------------------------------------------------

def group_interrupt(args, runner, checks, tmp):
    if args.platform != "native":
        # Wine gives no way to send a console's Ctrl-C to a program started
        # from here, nor a console for standard error.
        print("interrupt: native only")
        return
    with open(os.path.join(args.fixtures, "keepers.pdb"), "rb") as f:
        book = f.read()
    prepared = reference(runner, tmp, book)
    shelf = os.path.join(tmp, "many")
    os.mkdir(shelf)
    count = 400
    # Ctrl-C, a request to end and a lost terminal alike let the file in
    # hand finish, then stop with the summary; the exit status names which.
    for number, exit_status in ((signal.SIGINT, 130), (signal.SIGTERM, 143),
                                (signal.SIGHUP, 129)):
        name = signal.Signals(number).name
        for i in range(count):
            host.write(shelf, "book%03d.pdb" % i, book)
        process = subprocess.Popen([args.pdbprep, "send", "many"], cwd=tmp, env=runner.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = process.stdout.readline()
        process.send_signal(number)
        # communicate() reads on through the same buffer: what readline took
        # in beyond the first line is still in it.
        rest, err = process.communicate(timeout=120)
        out = host.latin1(first + rest)
        lines = [line for line in out.splitlines() if not line.startswith("summary: ")]
        summary = [line for line in out.splitlines() if line.startswith("summary: ")]
        done = len(lines)
        checks.expect(process.returncode == exit_status, "%s: exit %d" % (name, exit_status),
                      "%d\n%s" % (process.returncode, host.latin1(err)[-400:]))
        checks.expect(0 < done < count and summary == [
            "summary: %d %s, %d prepared, 0 unchanged, 0 failed; interrupted, %d %s not sent"
            % (counted(done, "file", "files") + (done,) + counted(count - done, "file", "files"))],
            "%s: the summary of what was done" % name, "%d lines\n%s" % (done, summary))
        states = [host.read(shelf, "book%03d.pdb" % i) for i in range(count)]
        checks.expect(all(s == prepared for s in states[:done]) and
                      all(s == book for s in states[done:]),
                      "%s: the files reported are prepared, the rest untouched" % name)
        checks.expect(sorted(os.listdir(shelf)) == ["book%03d.pdb" % i for i in range(count)],
                      "%s: no journal left beside the books" % name,
                      str([n for n in os.listdir(shelf) if not n.endswith(".pdb")]))

    # Progress: never when standard error is not a terminal ...
    rc, out, err = runner.pdbprep(["send", "many"], tmp)
    others = [line for line in err.splitlines() if not line.startswith("pdbprep: warning: ")]
    checks.expect(rc == 0 and "\r" not in err and others == [], "no progress line into a pipe",
                  err)
    # ... and one line rewritten in place when it is.
    for i in range(count):
        host.write(shelf, "book%03d.pdb" % i, book)
    _, text = host.on_a_terminal([args.pdbprep, "send", "many"], tmp, runner.env,
                                 stdout_too=False)
    checks.expect("\r" in text and "1/%d  many" % count in text,
                  "a progress line on a terminal", text[:300])
    rc, out, err = runner.pdbprep(["send", "many", "--json"], tmp)
    checks.expect(rc == 0 and "\r" not in err, "no progress line with --json", err)
    progress_clears_before_each_line(args, runner, checks, tmp)


def on_a_terminal(args, runner, tmp, arguments):
    """What `pdbprep ARGUMENTS` writes to a terminal that is both its
    standard output and its standard error, as one screen."""
    return host.on_a_terminal([args.pdbprep] + arguments, tmp, runner.env)


def progress_clears_before_each_line(args, runner, checks, tmp):
    """Warnings and results said while the progress line is shown start at
    the left edge: the line is cleared first, in send and in make."""
    shelf = os.path.join(tmp, "warned")
    os.mkdir(shelf)
    # A declared marker found nowhere: send warns of each book.
    book = host.plain_palmdoc(b"Front.\nOne\nwords words\n<##>\r\n")
    for i in range(6):
        host.write(shelf, "p%d.pdb" % i, book)
        host.write(shelf, "t%d.txt" % i, b"Front.\nOne\nwords words\n")
    texts = [os.path.join("warned", "t%d.txt" % i) for i in range(6)]
    runs = [("send", ["send", "warned"], "occurs nowhere"),
            # No line matches: make warns of each text.
            ("make", ["make"] + texts + ["--mark", "^NOTHING$"], "no line matches")]
    for what, arguments, word in runs:
        rc, screen = on_a_terminal(args, runner, tmp, arguments)
        # What the terminal shows between two returns or line ends: a
        # progress line ("3/6  warned/p3.pdb") never has more on it.
        run_into = [piece for piece in re.split("[\r\n]", screen)
                    if re.match(r"\d+/6  ", piece) and ": " in piece]
        checks.expect(rc == 0 and "\r" in screen and screen.count(word) == 6 and not run_into,
                      "%s: the progress line is cleared before each warning and result" % what,
                      repr(run_into[:2] or screen[:400]))


# ---------------------------------------------------------------------------
# 4. main
# ---------------------------------------------------------------------------

# ---------------------------------------------------------------------------
# 4. Bookmarks told before they are missing
# ---------------------------------------------------------------------------

def bookmark_records(data):
    """[(name, position)] of the 20-byte records after a prepared book's text."""
    records = host.records_of(data)
    count = struct.unpack(">H", records[0][8:10])[0]
    return [(r[:16].split(b"\0")[0], struct.unpack(">I", r[16:20])[0])
            for r in records[count + 1:] if len(r) == 20]


def show_warnings(runner, tmp, name):
    """show's JSON document of `name`, and its warnings."""
    rc, document, output = host.show_json(runner, tmp, name)
    return document or {}, (document or {}).get("warnings", []), output


def bookmark_warning_cases(runner, checks, tmp):
    long_name = b"A very long chapter name"
    cases = [
        # what, text, a word every warning of it holds (None: no warning), bookmarks a send adds
        ("an end that looks like a declaration", b"Front.\n##One\nwords words\n<##>" +
         b"\n" + b"x" * 30 + b"\n", "30 characters follow it", 0),
        ("a declaration beyond the last 1024 bytes", b"Front.\n##One\nwords\n<##>" +
         b"\r\n" * 600, "bytes before the end of the text", 0),
        ("a declared marker found nowhere", b"Front.\nOne\nwords words\n<##>\r\n",
         "occurs nowhere", 0),
        ("a name cut to fit", b"Front.\n##" + long_name + b"\nwords words words\n<##>\r\n",
         "cut to 15 bytes", 1),
        ("nothing amiss", b"Front.\n##One\nwords words\n##Two\nmore words\n<##>\r\n", None, 2),
    ]
    for what, text, word, adds in cases:
        data = host.plain_palmdoc(text)
        host.write(tmp, "b.pdb", data)
        document, warnings, output = show_warnings(runner, tmp, "b.pdb")
        doc = document.get("palmDoc") or {}
        checks.expect((word is None and warnings == []) or
                      (word is not None and any(word in w for w in warnings)),
                      "show, %s: warned %s" % (what, word or "of nothing"), output)
        checks.expect(len(doc.get("sendAdds", [None] * 99)) == adds,
                      "show, %s: a send adds %d" % (what, adds), output)
        rc, out, err = runner.pdbprep(["show", "b.pdb"], tmp)
        checks.expect((adds == 0) == ("\n  a send adds " not in out),
                      "show, %s: the text says what a send adds" % what, out)
        for extra in (["--dry-run"], []):
            rc, out, err = runner.pdbprep(["send", "b.pdb"] + extra, tmp)
            said = [line for line in err.splitlines() if line.startswith("pdbprep: warning: ")]
            checks.expect(rc == 0 and ((word is None and said == []) or
                                       (word is not None and len(said) == 1 and word in said[0])),
                          "send %s, %s: warned %s" % (" ".join(extra), what, word or "of nothing"),
                          out + err)
            if extra:
                listed = [line for line in out.splitlines() if line.startswith("    bookmark at ")]
                checks.expect(len(listed) == adds, "send --dry-run, %s: %d bookmarks listed" %
                              (what, adds), out)
        if word == "cut to 15 bytes":
            checks.expect(bookmark_records(host.read(tmp, "b.pdb")) ==
                          [(long_name[:15], text.index(long_name))],
                          "%s: the name is its first 15 bytes" % what)


def no_room_case(runner, checks, tmp):
    """A book whose bookmarks would pass 32,767 records: the ones that fit
    are added, and show, --dry-run and send say how many are left out."""
    marks = 32780
    text = b"".join(b"##%d\nw\n" % i for i in range(marks)) + b"<##>\r\n"
    data = host.plain_palmdoc(text)
    records = len(host.records_of(data))
    fits = 32767 - records
    left_out = marks - fits
    host.write(tmp, "big.pdb", data)
    document, warnings, output = show_warnings(runner, tmp, "big.pdb")
    doc = document.get("palmDoc") or {}
    checks.expect(len(doc.get("sendAdds", [])) == fits and doc.get("noRoom") == left_out and
                  any("%d of the %d bookmarks" % (left_out, marks) in w and "would be left out"
                      in w for w in warnings),
                  "show: %d bookmarks fit, %d have no room" % (fits, left_out), output[-600:])
    rc, out, err = runner.pdbprep(["send", "big.pdb", "--dry-run", "--json"], tmp)
    first = json.loads(out.splitlines()[0]) if rc == 0 and out else {}
    checks.expect(len(first.get("bookmarkList", [])) == fits and
                  any("%d of the %d" % (left_out, marks) in w for w in first.get("warnings", [])),
                  "send --dry-run: the list of %d and the %d left out" % (fits, left_out),
                  out[-400:] + err)
    rc, out, err = runner.pdbprep(["send", "big.pdb"], tmp)
    checks.expect(rc == 0 and "%d of the %d bookmarks the text asks for were left out" %
                  (left_out, marks) in err and
                  len(bookmark_records(host.read(tmp, "big.pdb"))) == fits,
                  "send: %d added, %d left out, said" % (fits, left_out), out + err)
    document, warnings, output = show_warnings(runner, tmp, "big.pdb")
    checks.expect(any("were left out" in w for w in warnings),
                  "show of the prepared book: the bookmarks its send left out", output[-600:])


def declaration_rule_cases(runner, checks, tmp):
    """The declaration as the README states it: looking back from the end
    for a '>', then for the nearest '<' before it; the marker is what lies
    between that '<' and the first '>' after it."""
    cases = [
        (b"<<##>>", "##", None),
        (b"<=>>>", None, "a marker needs at least 2 characters"),
        (b"<a<bc>", "bc", None),
        (b"<##> and 14 more", "##", None),
    ]
    for ending, marker, problem in cases:
        host.write(tmp, "d.pdb", host.plain_palmdoc(b"Front.\n##One\nwords\n" + ending))
        document, _, output = show_warnings(runner, tmp, "d.pdb")
        doc = document.get("palmDoc") or {}
        checks.expect(doc.get("marker") == marker and doc.get("markerProblem") == problem,
                      "the text ending %r declares %r" % (ending, marker), output)


def shift_jis_case(args, runner, checks, tmp):
    """Under code page 932 (Wine with a Japanese locale) a name cut at 15
    bytes never ends in the first byte of a character; elsewhere no code
    page has characters of two bytes, and the cut is at 15."""
    name = "\u65e5\u672c\u8a9e\u306e\u7ae0\u306e\u540d\u524d\u3067\u3059"  # 10 characters
    encoded = name.encode("cp932")
    # Seven characters fill 14 bytes; the 15th is the first of the eighth.
    text = b"Front.\n##" + encoded + b"\nwords words words\n<##>\r\n"
    host.write(tmp, "j.pdb", host.plain_palmdoc(text))
    env = dict(runner.env)
    if args.platform == "win32":
        env.update(LC_ALL="ja_JP.UTF-8", LANG="ja_JP.UTF-8")
    done = subprocess.run(runner.runner + [args.pdbprep, "send", "j.pdb"], cwd=tmp, env=env,
                          capture_output=True, timeout=300)
    names = [n for n, _ in bookmark_records(host.read(tmp, "j.pdb"))]
    want = encoded[:14] if args.platform == "win32" else encoded[:15]
    checks.expect(done.returncode == 0 and names == [want],
                  "a Shift-JIS name is cut to %d bytes" % len(want),
                  "%r\n%s" % (names, done.stdout.decode(errors="replace") +
                               done.stderr.decode(errors="replace")))


def group_bookmarks(args, runner, checks, tmp):
    bookmark_warning_cases(runner, checks, tmp)
    no_room_case(runner, checks, tmp)
    declaration_rule_cases(runner, checks, tmp)
    shift_jis_case(args, runner, checks, tmp)


# ---------------------------------------------------------------------------
# 5. The report is the send's own, and show foresees it
# ---------------------------------------------------------------------------

def send_json(runner, tmp, names, *options):
    """pdbprep send --json of `names`: ({path: record}, summary, stderr)."""
    rc, out, err = runner.pdbprep(["send", "--json"] + list(options) + list(names), tmp)
    files, summary = {}, None
    for line in out.splitlines():
        record = json.loads(line)
        if "summary" in record:
            summary = record["summary"]
        else:
            files[os.path.basename(portable(record["path"]))] = record
    return files, summary, err


def show_documents(runner, tmp, names):
    """pdbprep show --json of `names`, one document each: {name: document}."""
    rc, out, err = runner.pdbprep(["show", "--json"] + list(names), tmp)
    if len(names) == 1:
        documents = [json.loads(out)] if out.strip() else []
    else:
        documents = [json.loads(line) for line in out.splitlines() if line.strip()]
    return {os.path.basename(portable(d["file"])): d for d in documents}


def report_table_cases(runner, checks, tmp):
    """One table of books against what send reports and warns, and what show
    says a send adds; a second send reports what the book holds."""
    long_a, long_b = b"A very long chapter name", b"Another long chapter name"
    cases = [
        # what, text, bookmarks after, a word the one warning holds (None: no warning)
        ("no declaration", b"Front.\nwords words\nmore words\n", 0, None),
        ("short names", b"Front.\n##One\nwords words\n##Two\nmore words\n<##>\r\n", 2, None),
        ("long names", b"Front.\n##" + long_a + b"\nwords words\n##" + long_b +
         b"\nmore words\n<##>\r\n", 2, "cut to 15 bytes"),
        ("a near miss", b"Front.\n##One\nwords words\n<##>\n" + b"x" * 30 + b"\n", 0,
         "30 characters follow it"),
        ("a declaration too short", b"Front.\n#One\nwords words\n<#>\n", 0, "at least 2"),
        ("an address at the end", b"pkg (1.0) unstable; urgency=low\n\n  * Fixed.\n\n -- Jo "
         b"Bloggs <jo@example.org>  Mon, 01 Jan 2024 12:00:00 +0000\n", 0, None),
        ("a link inside a line", b"Front.\nsee <https://example.org/a/b> for the words "
         b"that follow here\n", 0, None),
    ]
    for what, text, marks, word in cases:
        data = host.plain_palmdoc(text)
        count = len(host.records_of(data)) - 1
        host.write(tmp, "t.pdb", data)
        document = show_documents(runner, tmp, ["t.pdb"]).get("t.pdb", {})
        doc = document.get("palmDoc") or {}
        checks.expect(doc.get("sendAddsTable") == count and doc.get("sendScansBookmarks") is True
                      and len(doc.get("sendAdds", [None] * 99)) == marks,
                      "show, %s: a send adds a table of %d and %d bookmarks" % (what, count, marks),
                      json.dumps(doc)[:600])
        files, summary, err = send_json(runner, tmp, ["t.pdb"])
        record = files.get("t.pdb", {})
        warnings = record.get("warnings", [])
        checks.expect(record.get("result") == "prepared" and record.get("sizeTableEntries") ==
                      count and record.get("bookmarks") == marks,
                      "send, %s: prepared, %d entries, %d bookmarks" % (what, count, marks),
                      json.dumps(record) + err)
        checks.expect((word is None and warnings == []) or
                      (word is not None and len(warnings) == 1 and word in warnings[0]),
                      "send, %s: warned %s" % (what, word or "of nothing"), json.dumps(warnings))
        files, summary, err = send_json(runner, tmp, ["t.pdb"])
        record = files.get("t.pdb", {})
        checks.expect(record.get("result") == "already-prepared" and
                      record.get("sizeTableEntries") == count and record.get("bookmarks") == marks,
                      "send again, %s: what the book holds" % what, json.dumps(record))


def no_scratch_case(args, runner, checks, tmp):
    """send, show and text of a book make no file in the temporary folder."""
    if args.platform != "native":
        return
    scratch = runner.env["TMPDIR"]
    text = b"".join(b"##Chapter number %d of the book\n%s\n" % (i, b"words " * 400)
                    for i in range(40)) + b"<##>\r\n"
    host.write(tmp, "s.pdb", host.plain_palmdoc(text))
    for command in (["show", "s.pdb"], ["text", "s.pdb"], ["send", "s.pdb"], ["show", "s.pdb"]):
        runner.pdbprep(command, tmp)
        checks.expect(os.listdir(scratch) == [], "%s: no file in the temporary folder" %
                      " ".join(command), repr(os.listdir(scratch)))


def held_then_let_go_case(args, runner, checks, tmp):
    """A prepared book held by another opener that lets go at a random moment
    while the send starts is never reported prepared, and is left as it was:
    sends that met the holder fail, the others tell it unchanged."""
    rounds = 120 if args.platform == "native" else 12
    text = b"Front.\n##One\nwords words\n##Two\nmore words\n<##>\r\n"
    host.write(tmp, "h.pdb", host.plain_palmdoc(text))
    runner.pdbprep(["send", "h.pdb"], tmp)
    prepared = host.read(tmp, "h.pdb")
    # The holder lets go about when pdbprep looks at the book and the
    # plug-in opens it: around the time a send that meets the holder takes
    # to fail here.
    with Holder(runner, "h.pdb", tmp):
        started = time.monotonic()
        runner.pdbprep(["send", "--json", "h.pdb"], tmp)
        took = time.monotonic() - started
    said = {}
    rng = random.Random(25)
    for _ in range(rounds):
        with Holder(runner, "h.pdb", tmp) as held:
            send = subprocess.Popen(runner.runner + [runner.args.pdbprep, "send", "--json",
                                                     "h.pdb"], cwd=tmp, env=runner.env,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            time.sleep(rng.uniform(0.6 * took, 1.2 * took))
            held.process.stdin.close()
            out, err = send.communicate(timeout=120)
        first = out.decode(errors="replace").splitlines()[:1]
        result = json.loads(first[0]).get("result") if first else None
        said[result] = said.get(result, 0) + 1
    checks.expect("prepared" not in said, "a held book let go: never prepared in %d rounds"
                  % rounds, repr(said))
    checks.expect(host.read(tmp, "h.pdb") == prepared, "a held book let go: left as it was")


def unprepared(data):
    """A prepared book as it was before its send: record 0 back to its 16
    bytes, byte 3 as make leaves it, and the records after the text gone."""
    records = host.records_of(data)
    count = struct.unpack(">H", records[0][8:10])[0]
    record0 = bytearray(records[0][:16])
    record0[3] = 0
    return host.pdb([bytes(record0)] + records[1:count + 1])


def generated_books(args, runner, tmp, count):
    """`count` books of every kind a send meets: made by pdbprep make
    (compressed), prepared or not, with or without bookmarks, some cut,
    some with a record the decoder refuses, some with a text count beyond
    the list. Returns their names."""
    rng = random.Random(27)
    texts = os.path.join(tmp, "texts")
    os.mkdir(texts)
    made = os.path.join(tmp, "made")
    os.mkdir(made)
    names = []
    for i in range(count):
        words = [b"word%d" % rng.randrange(50) for _ in range(rng.randrange(20, 4000))]
        lines = []
        for k in range(0, len(words), 12):
            if rng.random() < 0.05:
                lines.append(b"##" + b"Chapter %d %s" % (k, b"x" * rng.randrange(0, 20)))
            lines.append(b" ".join(words[k:k + 12]))
        end = rng.choice([b"", b"<##>\n", b"<##>\n" + b"y" * 20 + b"\n", b"<#>\n"])
        name = "g%03d" % i
        with open(os.path.join(texts, name + ".txt"), "wb") as f:
            f.write(b"\n".join(lines) + b"\n" + end)
        names.append(name)
    runner.pdbprep(["make", "-o", made] + [os.path.join(texts, n + ".txt") for n in names], tmp)
    books = os.path.join(tmp, "books")
    os.mkdir(books)
    for name in names:
        data = host.read(made, name + ".pdb")
        kind = rng.random()
        if kind < 0.5:
            data = unprepared(data)
        records = host.records_of(data)
        damage = rng.random()
        if damage < 0.08:
            data = data[:rng.randrange(78, len(data))]  # cut
        elif damage < 0.16 and len(records) > 2:
            k = rng.randrange(1, struct.unpack(">H", records[0][8:10])[0] + 1)
            offset = struct.unpack(">I", data[78 + 8 * k:][:4])[0]
            data = host.patch(data, offset + rng.randrange(0, 2), b"\x80\x00")  # distance 0
        elif damage < 0.20:
            offset = struct.unpack(">I", data[78:82])[0]
            data = host.patch(data, offset + 8, struct.pack(">H", len(records) + 3))
        host.write(books, name + ".pdb", data)
    return [os.path.join("books", n + ".pdb") for n in names]


def foresight_case(args, runner, checks, tmp):
    """For generated books, show's verdict and what it says a send adds are
    what the send then does."""
    count = 400 if args.platform == "native" else 60
    names = generated_books(args, runner, tmp, count)
    shown = show_documents(runner, tmp, names)
    files, summary, err = send_json(runner, tmp, names)
    parted = []
    for name in names:
        base = os.path.basename(name)
        document, record = shown.get(base, {}), files.get(base, {})
        doc = document.get("palmDoc") or {}
        refused = (document.get("send") or {}).get("refused")
        adds_table = doc.get("sendAddsTable")
        adds = len(doc.get("sendAdds") or [])
        held = len(doc.get("bookmarks") or [])
        result = record.get("result")
        if refused:
            ok = result == "damaged"
        elif adds_table is not None or adds > 0:
            ok = (result == "prepared" and record.get("bookmarks") == held + adds and
                  (adds_table is None or record.get("sizeTableEntries") == adds_table))
        else:
            ok = result == "already-prepared"
        if not ok:
            parted.append("%s: show refused=%s table=%s adds=%s held=%s; send %s" % (
                base, refused, adds_table, adds, held, json.dumps(record)[:300]))
    checks.expect(parted == [], "%d generated books: show foresees every send" % len(names),
                  "\n".join(parted[:8]))


def group_report(args, runner, checks, tmp):
    report_table_cases(runner, checks, tmp)
    no_scratch_case(args, runner, checks, tmp)
    held_then_let_go_case(args, runner, checks, tmp)
    foresight_case(args, runner, checks, tmp)


GROUPS = {"shelf": group_shelf, "titles": group_titles, "interrupt": group_interrupt,
          "bookmarks": group_bookmarks, "report": group_report}


def work_folder(args, runner, tmp):
    """Natively the sends keep their scratch files in a folder of the test's
    own, apart from the folder the shelf is laid out in."""
    if args.platform != "native":
        return tmp
    runner.env["TMPDIR"] = tempfile.mkdtemp(prefix="scratch-", dir=tmp)
    work = os.path.join(tmp, "work")
    os.mkdir(work)
    return work


def main():
    return host.run_groups(GROUPS, ["pdbprep", "prepref", "fileholder", "cutoff", "plugin"],
                           ["samples", "fixtures"], "pdbprep-send-test-", work_in=work_folder)


if __name__ == "__main__":
    sys.exit(main())
