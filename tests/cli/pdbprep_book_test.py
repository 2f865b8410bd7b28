#!/usr/bin/env python3
"""Command-line tests of `pdbprep make` and `pdbprep text`, both builds.

Each group runs the real pdbprep (under Wine on win32) in a fresh temporary
folder that is removed afterwards:

  make     texts made into books and read back, through `text` and through
           txt2pdbdoc's decoder, with the book's layout read here
           independently; a made book that a send leaves unchanged; --mark
  refuse   what make refuses, with nothing written; many files at once
           (lines, summary, --json, exit status)
  text     text of books made elsewhere and damaged ones, --bookmarks,
           --raw, -o
  charsets each handheld set made and read back byte for byte, no record
           ending inside a character; what a set lacks, a text not valid
           in its set, empty and binary texts, a book that cannot be written
  names    the book names a run gives, as a table; names that fill their
           31 bytes; the licence texts in one run

The books' layout is read with pdbprep_host_test.py's own decoder, written
apart from the library.
"""

import json
import os
import shutil
import struct
import subprocess
import sys

import pdbprep_host_test as host

RECORD = 4096
MAX_RECORDS = 32767


# ---------------------------------------------------------------------------
# 1. Reading a made book here
# ---------------------------------------------------------------------------

def book_view(data):
    """(record 0 fields, text records decoded, bookmark records, list entries)."""
    records = host.records_of(data)
    compression, spare, text_length, count, size, _ = struct.unpack(">HHIHHI", records[0][:16])
    table = [struct.unpack(">H", records[0][16 + 2 * i:18 + 2 * i])[0] for i in range(count)]
    texts = [host.palmdoc_decode(r) for r in records[1:count + 1]]
    marks = [(r[:16].split(b"\0")[0], struct.unpack(">I", r[16:20])[0])
             for r in records[count + 1:]]
    entries = [struct.unpack(">IB3s", data[78 + 8 * i:86 + 8 * i]) for i in range(len(records))]
    return {"compression": compression, "byte3": spare & 0xFF, "textLength": text_length,
            "count": count, "recordSize": size, "table": table, "texts": texts,
            "marks": marks, "entries": entries, "type": data[60:64], "creator": data[64:68],
            "name": data[:32].split(b"\0")[0]}


def check_layout(checks, what, data, device_text):
    """The book holds `device_text` the way a send leaves a book."""
    view = book_view(data)
    joined = b"".join(view["texts"])
    checks.expect(view["type"] == b"TEXt" and view["creator"] == b"REAd", what + ": type")
    checks.expect(view["compression"] == 2 and view["byte3"] == 3 and view["recordSize"] == RECORD,
                  what + ": record 0 header", repr(view))
    checks.expect(joined == device_text, what + ": the records hold the text",
                  "%r...\n%r..." % (joined[:80], device_text[:80]))
    checks.expect(view["textLength"] == len(device_text), what + ": textLength")
    checks.expect(view["table"] == [len(t) for t in view["texts"]], what + ": size table")
    checks.expect(all(0 < len(t) <= RECORD for t in view["texts"]), what + ": record sizes")
    return view


# ---------------------------------------------------------------------------
# 2. make: round trips
# ---------------------------------------------------------------------------

JAPANESE = "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。\n"

# (file, UTF-8 text, make options, device charset, the device bytes expected)
def round_trip_cases():
    ascii_text = "".join("Line %d of the licence: you may copy it.\n" % i for i in range(400))
    accented = "Café, naïve façade; Ærøskøbing — “quoted” ½ €\n" * 300
    exact = ("x" * 63 + "\n") * (2 * RECORD // 64)
    cases = [
        ("ascii.txt", ascii_text, [], "cp1252"),
        ("accented.txt", accented, [], "cp1252"),
        ("japanese.txt", JAPANESE * 200, ["--charset", "shift-jis"], "shift_jis"),
        ("exact.txt", exact, [], "cp1252"),
        ("exact-plus.txt", exact + "y", [], "cp1252"),
        ("fast.txt", ascii_text + accented, ["--fast"], "cp1252"),
    ]
    # A two-byte character that would straddle the end of the first record,
    # and a three-byte UTF-8 one two bytes before it.
    straddle = "a" * (RECORD - 1) + "日本" + "b" * 10
    cases.append(("straddle.txt", straddle, ["--charset", "shift-jis"], "shift_jis"))
    cases.append(("utf8.txt", JAPANESE * 200, ["--charset", "utf-8"], "utf-8"))
    cases.append(("utf8-straddle.txt", "a" * (RECORD - 2) + "日本" + "b" * 10,
                  ["--charset", "utf-8"], "utf-8"))
    return cases


def decode_with_txt2pdbdoc(tmp, book):
    """The text txt2pdbdoc's decoder gives, or None when it is not installed."""
    if not shutil.which("txt2pdbdoc"):
        return None
    out = os.path.join(tmp, "txt2pdbdoc-out.txt")
    if os.path.exists(out):
        os.remove(out)
    subprocess.run(["txt2pdbdoc", "-d", os.path.join(tmp, book), out],
                   capture_output=True, timeout=120)
    return host.read(tmp, out) if os.path.exists(out) else b""


def group_make(args, runner, checks, tmp):
    charset_names = {"cp1252": "windows-1252", "shift_jis": "shift-jis", "utf-8": "utf-8"}
    for name, text, options, codec in round_trip_cases():
        host.write(tmp, name, text.encode("utf-8"))
        book = name[:-4] + ".pdb"
        rc, out, err = runner.pdbprep(["make", name] + options, tmp)
        if not checks.expect(rc == 0 and os.path.exists(os.path.join(tmp, book)),
                             name + ": made", out + err):
            continue
        device = text.encode(codec)
        data = host.read(tmp, book)
        view = check_layout(checks, name, data, device)
        checks.expect(view["name"] == name[:-4].encode(), name + ": database name", repr(view["name"]))
        checks.expect(not os.path.exists(os.path.join(tmp, book + ".part")), name + ": no scratch left")
        # Back through text, in UTF-8 and as the raw bytes.
        rc, out, err = runner.run(args.pdbprep, ["text", book, "--charset", charset_names[codec]], tmp)
        checks.expect(rc == 0 and out == text, name + ": text gives the text back", err)
        rc, _, err = runner.pdbprep(["text", book, "--raw", "-o", name[:-4] + ".raw"], tmp)
        checks.expect(rc == 0 and host.read(tmp, name[:-4] + ".raw") == device,
                      name + ": text --raw -o gives the device bytes", err)
        decoded = decode_with_txt2pdbdoc(tmp, book)
        checks.expect(decoded is not None, "txt2pdbdoc is installed (scripts/install-deps.sh)")
        if decoded is not None and device:
            checks.expect(decoded == device, name + ": txt2pdbdoc -d gives the text back",
                          "%d bytes against %d" % (len(decoded), len(device)))
        # A send finds nothing to do.
        rc, out, err = runner.pdbprep(["send", book], tmp)
        checks.expect(rc == 0 and host.read(tmp, book) == data, name + ": a send leaves it unchanged",
                      out + err)

    # Record boundaries: exactly two records, then a third of one byte; the
    # straddling character moves whole into the second record.
    exact = book_view(host.read(tmp, "exact.pdb"))
    checks.expect(exact["table"] == [RECORD, RECORD], "n x 4096 bytes: n full records", repr(exact["table"]))
    plus = book_view(host.read(tmp, "exact-plus.pdb"))
    checks.expect(plus["table"] == [RECORD, RECORD, 1], "one byte more: one more record", repr(plus["table"]))
    straddle = book_view(host.read(tmp, "straddle.pdb"))
    checks.expect(straddle["table"][0] == RECORD - 1 and straddle["texts"][1].startswith("日".encode("shift_jis")),
                  "a two-byte character is never split between records", repr(straddle["table"]))
    utf8 = book_view(host.read(tmp, "utf8-straddle.pdb"))
    checks.expect(utf8["table"][0] == RECORD - 2 and utf8["texts"][1].startswith("日".encode()),
                  "a UTF-8 character is never split between records", repr(utf8["table"]))

    # The optimal parse is never larger than the fast one.
    host.write(tmp, "both.txt", (JAPANESE.replace("。", ". ") * 10 + "The licence is free. " * 300).encode())
    runner.pdbprep(["make", "both.txt", "--charset", "shift-jis"], tmp)
    runner.pdbprep(["make", "both.txt", "--charset", "shift-jis", "--fast", "-o", "both-fast.pdb"], tmp)
    checks.expect(len(host.read(tmp, "both.pdb")) <= len(host.read(tmp, "both-fast.pdb")),
                  "the optimal parse is no larger than --fast")

    group_line_ends(args, runner, checks, tmp)
    group_marks(args, runner, checks, tmp)


def group_line_ends(args, runner, checks, tmp):
    host.write(tmp, "crlf.txt", b"one\r\ntwo\rthree\nfour")
    runner.pdbprep(["make", "crlf.txt"], tmp)
    runner.pdbprep(["make", "crlf.txt", "--keep-line-ends", "-o", "crlf-kept.pdb"], tmp)
    lf = b"".join(book_view(host.read(tmp, "crlf.pdb"))["texts"])
    kept = b"".join(book_view(host.read(tmp, "crlf-kept.pdb"))["texts"])
    checks.expect(lf == b"one\ntwo\nthree\nfour", "line ends become LF", repr(lf))
    checks.expect(kept == b"one\r\ntwo\rthree\nfour", "--keep-line-ends keeps them", repr(kept))
    host.write(tmp, "latin.txt", "déjà vu\n".encode("cp1252"))
    rc, _, err = runner.pdbprep(["make", "latin.txt", "--input-charset", "windows-1252"], tmp)
    checks.expect(rc == 0 and b"".join(book_view(host.read(tmp, "latin.pdb"))["texts"]) ==
                  "déjà vu\n".encode("cp1252"), "--input-charset windows-1252", err)
    host.write(tmp, "greek.txt", "alpha α,\nbeta β\n".encode())
    rc, _, err = runner.pdbprep(["make", "greek.txt"], tmp)
    checks.expect(rc == 1 and not os.path.exists(os.path.join(tmp, "greek.pdb")) and
                  '"α" U+03B1 (line 1), "β" U+03B2 (line 2)' in err and "2 characters" in err and
                  "windows-1253" in err and "--replace" in err,
                  "characters the set cannot hold refuse the book, named with their lines", err)
    rc, _, err = runner.pdbprep(["make", "greek.txt", "--replace"], tmp)
    checks.expect(rc == 0 and b"".join(book_view(host.read(tmp, "greek.pdb"))["texts"]) ==
                  b"alpha ?,\nbeta ?\n" and "2 characters were" in err,
                  "--replace writes ? for them, with a warning", err)


def group_marks(args, runner, checks, tmp):
    chapters = "".join("Chapter %d: The Tower\nSome text of chapter %d.\n\n" % (i, i) for i in range(1, 61))
    host.write(tmp, "chapters.txt", chapters.encode())
    rc, out, err = runner.pdbprep(["make", "chapters.txt", "--mark", "^Chapter [0-9]+"], tmp)
    data = host.read(tmp, "chapters.pdb") if rc == 0 else b""
    checks.expect(rc == 0 and "60 bookmarks" in out, "--mark with many matches", out + err)
    if data:
        view = book_view(data)
        text = b"".join(view["texts"])
        checks.expect(len(view["marks"]) == 60, "one bookmark record per marked line")
        checks.expect(text.endswith(b"\n<##>\n") and text.count(b"##Chapter") == 60,
                      "the marker before each line, the declaration at the end", repr(text[-40:]))
        checks.expect(all(text[pos:pos + len(mark)] == mark for mark, pos in view["marks"]),
                      "each bookmark points at its name")
        checks.expect(view["marks"][0][0] == b"Chapter 1: The " and view["marks"][9][0] == b"Chapter 10: The",
                      "names of at most 15 bytes", repr(view["marks"][:2]))
        checks.expect(all(e[1] == 0x40 and e[2] == b"\0\0\0" for e in view["entries"][61:]),
                      "bookmark entries as a send writes them")
        rc, out, err = runner.pdbprep(["send", "chapters.pdb"], tmp)
        checks.expect(rc == 0 and host.read(tmp, "chapters.pdb") == data,
                      "a send leaves a marked book unchanged", out + err)
        rc, out, err = runner.pdbprep(["text", "chapters.pdb", "--bookmarks"], tmp)
        rows = [line.split(None, 1) for line in out.splitlines()]
        rows = [[row[0], row[1].rstrip()] for row in rows if len(row) == 2]
        checks.expect(rc == 0 and len(rows) == 60 and rows[0][1] == "Chapter 1: The" and
                      int(rows[0][0]) == view["marks"][0][1], "text --bookmarks lists them", out[:200])
        decoded = decode_with_txt2pdbdoc(tmp, "chapters.pdb")
        if decoded is not None:
            checks.expect(decoded.startswith(text), "txt2pdbdoc -d: the text part is the text")

    rc, out, err = runner.pdbprep(["make", "chapters.txt", "--mark", "^Part ", "-o", "none.pdb"], tmp)
    view = book_view(host.read(tmp, "none.pdb")) if rc == 0 else None
    checks.expect(rc == 0 and view and not view["marks"] and
                  b"".join(view["texts"]) == chapters.encode() and "no line matches" in err,
                  "--mark with no match: no marker, no declaration, a warning", out + err)

    # --mark is the user's: a text that declares a marker of its own, or
    # whose end only looks like a declaration (GPL-3 ends in "<https://...>."),
    # gets --mark's marker, declared after its end.
    for name, ending in (("own.txt", "<@@>\n"), ("url.txt", "read\n<https://example.org/why.html>.\n")):
        own = "@@Preface\nwords\n" + chapters + ending
        host.write(tmp, name, own.encode())
        rc, out, err = runner.pdbprep(["make", name, "--mark", "^Chapter"], tmp)
        view = book_view(host.read(tmp, name[:-4] + ".pdb")) if rc == 0 else None
        text = b"".join(view["texts"]) if view else b""
        checks.expect(rc == 0 and len(view["marks"]) == 60 and view["marks"][0][0].startswith(b"Chapter 1")
                      and text.count(b"##Chapter") == 60 and text.endswith(ending.encode() + b"<##>\n")
                      and b"@@Chapter" not in text and b"https" not in text[:-len(ending) - 6],
                      name + ": --mark writes and declares its own marker", out + err)
    # A marked line's name starts at its first character that is not a space
    # or a TAB, where the marker goes.
    host.write(tmp, "indented.txt", ("intro\n" + "".join("    %d. Definitions of %d\n\tbody\n" % (i, i)
                                                       for i in range(1, 4))).encode())
    rc, out, err = runner.pdbprep(["make", "indented.txt", "--mark", "^ *[0-9]+\\. "], tmp)
    view = book_view(host.read(tmp, "indented.pdb")) if rc == 0 else None
    checks.expect(rc == 0 and [m[0] for m in view["marks"]] ==
                  [b"1. Definitions ", b"2. Definitions ", b"3. Definitions "] and
                  b"    ##1. Definitions" in b"".join(view["texts"]),
                  "the marker after the indentation; names without it", out + err)

    # A Shift-JIS name cut at 15 bytes never ends in half a character.
    japanese = "".join("第%d章 吾輩は猫である名前\n本文です。\n" % i for i in range(1, 4))
    host.write(tmp, "jchapters.txt", japanese.encode())
    rc, out, err = runner.pdbprep(["make", "jchapters.txt", "--charset", "shift-jis", "--mark", "^第"], tmp)
    view = book_view(host.read(tmp, "jchapters.pdb")) if rc == 0 else None
    if checks.expect(rc == 0 and view and len(view["marks"]) == 3, "Shift-JIS --mark", out + err):
        names = [m[0] for m in view["marks"]]
        checks.expect(all(len(n) <= 15 for n in names) and
                      all(n.decode("shift_jis", errors="strict") for n in names),
                      "Shift-JIS names cut on a character boundary", repr(names))
        checks.expect("longer than a bookmark holds" in err, "names cut are said", err)
    rc, out, err = runner.pdbprep(["make", "jchapters.txt", "--charset", "utf-8", "--mark", "^第",
                                   "-o", "jchapters-utf8.pdb"], tmp)
    view = book_view(host.read(tmp, "jchapters-utf8.pdb")) if rc == 0 else None
    if checks.expect(rc == 0 and view and len(view["marks"]) == 3, "UTF-8 --mark", out + err):
        names = [m[0] for m in view["marks"]]
        checks.expect(all(len(n) <= 15 for n in names) and all(n.decode("utf-8") for n in names),
                      "UTF-8 names cut on a character boundary", repr(names))


# ---------------------------------------------------------------------------
# 3. Refusals and many files
# ---------------------------------------------------------------------------

def group_refuse(args, runner, checks, tmp):
    host.write(tmp, "a.txt", b"first text\n" * 50)
    host.write(tmp, "b.txt", b"second text\n" * 50)
    rc, out, err = runner.pdbprep(["make", "a.txt"], tmp)
    first = host.read(tmp, "a.pdb")
    host.write(tmp, "a.txt", b"changed text\n" * 50)

    def refused(arguments, what, words, expect_rc=1):
        before = sorted(os.listdir(tmp))
        rc, out, err = runner.pdbprep(arguments, tmp)
        checks.expect(rc == expect_rc and words in err, what, "rc %d\n%s" % (rc, out + err))
        checks.expect(sorted(os.listdir(tmp)) == before, what + ": nothing written",
                      repr(sorted(set(os.listdir(tmp)) ^ set(before))))

    refused(["make", "a.txt"], "an existing book without --force", "--force replaces it")
    checks.expect(host.read(tmp, "a.pdb") == first, "the existing book is untouched")
    rc, out, err = runner.pdbprep(["make", "a.txt", "--force"], tmp)
    checks.expect(rc == 0 and b"changed" in b"".join(book_view(host.read(tmp, "a.pdb"))["texts"]),
                  "--force replaces it", out + err)
    refused(["make", "a.txt", "--name", "", "-o", "n.pdb"], "an empty name", "name is empty")
    refused(["make", "a.txt", "-o", "a.txt", "--force"], "a book over its own text", "own name")
    refused(["make", "a.txt", "-o", os.path.join("missing", "a.pdb")], "a folder that is not there", "a.txt")
    host.write(tmp, "hashes.txt", b"## already here\nmore\n")
    refused(["make", "hashes.txt", "--mark", "^more"], "a text that holds the marker", "holds the marker")
    refused(["make", "a.txt", "--mark", "("], "a pattern that is no pattern", "regular expression", 2)
    refused(["make", "a.txt", "--mark", "x", "--marker", "<>"], "a marker with < >", "--marker", 2)
    refused(["make", "a.txt", "--fast", "--charset", "ebcdic"], "an unknown charset", "--charset", 2)
    # More chapters than the record list holds: the bookmarks that fit are
    # kept, as a send keeps them, with the same warning.
    host.write(tmp, "many.txt", b"".join(b"m%05d\n" % i for i in range(33000)))
    rc, out, err = runner.pdbprep(["make", "many.txt", "--fast", "--mark", "^m"], tmp)
    data = host.read(tmp, "many.pdb") if rc == 0 else b""
    checks.expect(rc == 0 and len(host.records_of(data)) == MAX_RECORDS and
                  "307 of the 33,000 bookmarks the text asks for were left out" in err,
                  "more chapters than the list holds: 32,767 records, the bookmarks that fit",
                  out + err)

    # Help, and a usage error that gives the synopsis only.
    for arguments in (["help", "make"], ["make", "--help"], ["help", "text"], ["text", "-h"]):
        rc, out, err = runner.pdbprep(arguments, tmp)
        checks.expect(rc == 0 and ("usage: pdbprep " + arguments[-1 if arguments[0] == "help" else 0])
                      in out and "Exit status" in out, " ".join(arguments), out + err)
    rc, out, err = runner.pdbprep(["make"], tmp)
    checks.expect(rc == 2 and "needs a TEXT file" in err and "--help tells more" in err and
                  "Exit status" not in err, "make without a file: the synopsis only", err)

    # Many files: a line each, a summary, the exit status of the worst.
    os.mkdir(os.path.join(tmp, "out"))
    rc, out, err = runner.pdbprep(["make", "a.txt", "b.txt", "hashes.txt", "-o", "out"], tmp)
    checks.expect(rc == 0 and out.count(": made ") == 3 and "summary: 3 files, 3 made, 0 failed" in out,
                  "many files: lines and summary", out + err)
    rc, out, err = runner.pdbprep(["make", "a.txt", "nothere.txt", "-o", "out", "--json"], tmp)
    lines = [json.loads(line) for line in out.splitlines() if line.strip()]
    checks.expect(rc == 1 and len(lines) == 3 and lines[0]["result"] == "refused" and
                  lines[1]["result"] == "failed" and lines[2]["summary"]["failed"] == 2,
                  "--json lines, a failure among them, exit 1", out + err)


# ---------------------------------------------------------------------------
# 4. text of books made elsewhere
# ---------------------------------------------------------------------------

def group_text(args, runner, checks, tmp):
    # A txt2pdbdoc book prepared by a send: the bookmark records are no text.
    keepers = os.path.join(args.fixtures, "keepers.pdb")
    shutil.copy(keepers, os.path.join(tmp, "keepers.pdb"))
    before = b"".join(host.palmdoc_decode(r) for r in host.records_of(host.read(tmp, "keepers.pdb"))[1:])
    runner.pdbprep(["send", "keepers.pdb"], tmp)
    rc, _, err = runner.pdbprep(["text", "keepers.pdb", "--raw", "-o", "keepers.txt"], tmp)
    checks.expect(rc == 0 and host.read(tmp, "keepers.txt") == before,
                  "text of a prepared book: its text records only", err)
    rc, _, err = runner.pdbprep(["text", "keepers.pdb", "--raw", "-o", "keepers.txt"], tmp)
    checks.expect(rc == 1 and "--force" in err, "text -o over a file needs --force", err)

    # A damaged record: named, the text before it written.
    chapters = b"".join(b"Line %d of a damaged book.\n" % i for i in range(600))
    host.write(tmp, "damaged.txt", chapters)
    runner.pdbprep(["make", "damaged.txt"], tmp)
    first = book_view(host.read(tmp, "damaged.pdb"))["texts"][0]
    data = bytearray(host.read(tmp, "damaged.pdb"))
    offset2 = struct.unpack(">I", data[78 + 16:82 + 16])[0]
    data[offset2:offset2 + 2] = b"\x80\x00"  # a back-reference of distance 0
    host.write(tmp, "damaged.pdb", bytes(data))
    rc, out, err = runner.run(args.pdbprep, ["text", "damaged.pdb", "--raw", "-o", "damaged-out.txt"], tmp)
    checks.expect(rc == 1 and "record 2 is damaged" in err and "cannot be decoded" in err,
                  "a damaged record is named with the reason", err)
    checks.expect(host.read(tmp, "damaged-out.txt") == first, "the text before it is kept")

    # Not a book; many books into a folder.
    host.write(tmp, "other.pdb", host.titled())
    rc, _, err = runner.pdbprep(["text", "other.pdb"], tmp)
    checks.expect(rc == 1 and "not a PalmDOC book" in err, "a titled document is no book", err)
    os.mkdir(os.path.join(tmp, "texts"))
    rc, _, err = runner.pdbprep(["text", "keepers.pdb", "damaged.pdb", "-o", "texts", "--raw"], tmp)
    checks.expect(rc == 1 and sorted(os.listdir(os.path.join(tmp, "texts"))) == ["damaged.txt", "keepers.txt"],
                  "several books into a folder", err)
    # Control bytes reach a pipe as they are.
    host.write(tmp, "controls.txt", b"bell\x07 escape\x1b[2J tab\there\n")
    runner.pdbprep(["make", "controls.txt"], tmp)
    done = subprocess.run(runner.runner + [args.pdbprep, "text", "controls.pdb"], cwd=tmp,
                          env=runner.env, capture_output=True, timeout=300)
    checks.expect(done.returncode == 0 and done.stdout == b"bell\x07 escape\x1b[2J tab\there\n",
                  "a pipe gets the text as it is, byte for byte", repr(done.stdout))


# ---------------------------------------------------------------------------
# 4. The handhelds' character sets
# ---------------------------------------------------------------------------

# (file, a text of the language, --charset, Python's codec for the set)
LANGUAGES = [
    ("russian.txt", "Съешь же ещё этих мягких французских булок, да выпей чаю.\n", "windows-1251", "cp1251"),
    ("polish.txt", "Zażółć gęślą jaźń. Pchnąć w tę łódź jeża lub ośm skrzyń fig.\n", "windows-1250", "cp1250"),
    ("greek.txt", "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία. Η γρήγορη καφέ αλεπού.\n", "windows-1253", "cp1253"),
    ("turkish.txt", "Pijamalı hasta yağız şoföre çabucak güvendi.\n", "windows-1254", "cp1254"),
    ("baltic.txt", "Įlinkdama fechtuotojo špaga sublykčiojusi pragręžė apvalų arbūzą.\n", "windows-1257", "cp1257"),
    ("thai.txt", "เป็นมนุษย์สุดประเสริฐเลิศคุณค่า กว่าบรรดาฝูงสัตว์เดรัจฉาน\n", "windows-874", "cp874"),
    ("japanese.txt", JAPANESE, "shift-jis", "cp932"),
    ("chinese-gbk.txt", "我能吞下玻璃而不伤身体。天地玄黄，宇宙洪荒。\n", "gbk", "gbk"),
    ("chinese-big5.txt", "我能吞下玻璃而不傷身體。天地玄黃，宇宙洪荒。\n", "big5", "cp950"),
    ("korean.txt", "다람쥐 헌 쳇바퀴에 타고파. 키스의 고유조건은 입술끼리 만나야 하고.\n", "cp949", "cp949"),
]


def on_a_terminal(args, runner, tmp, arguments):
    """What `pdbprep ARGUMENTS` writes to a terminal that is both its
    standard output and its standard error, as one screen (Latin-1)."""
    return host.on_a_terminal([args.pdbprep] + arguments, tmp, runner.env)


def records_whole(view, codec):
    """Every text record decodes on its own: none ends inside a character."""
    try:
        for text in view["texts"]:
            text.decode(codec)
        return True
    except UnicodeDecodeError:
        return False


def group_charsets(args, runner, checks, tmp):
    """Each set: made from UTF-8 and from the text in the set itself, read
    back byte for byte, no record ending inside a character (a text that puts
    a two-byte character on the first record's end among them); a character
    the set lacks refuses the book."""
    for name, line, charset, codec in LANGUAGES:
        text = line * 300
        device = text.encode(codec)
        stem = name[:-4]
        host.write(tmp, name, text.encode())
        host.write(tmp, stem + ".in", device)
        # A character two bytes long (for the double-byte sets) across the
        # first record's end: the record ends a byte early.
        straddle = "a" * (RECORD - 1) + line
        host.write(tmp, stem + "-edge.txt", straddle.encode())
        made = [(stem + ".pdb", [name], text),
                (stem + "-own.pdb", [stem + ".in", "--input-charset", charset], text),
                (stem + "-edge.pdb", [stem + "-edge.txt"], straddle)]
        for book, source, expected in made:
            rc, out, err = runner.pdbprep(["make"] + source + ["--charset", charset, "-o", book], tmp)
            if not checks.expect(rc == 0, book + ": made", out + err):
                continue
            view = check_layout(checks, book, host.read(tmp, book), expected.encode(codec))
            checks.expect(records_whole(view, codec), book + ": no record ends inside a character",
                          repr(view["table"]))
            rc, out, err = runner.run(args.pdbprep, ["text", book, "--charset", charset], tmp)
            checks.expect(rc == 0 and out == expected, book + ": text gives the text back", err)
        rc, _, err = runner.pdbprep(["text", stem + "-own.pdb", "--raw", "-o", stem + ".back"], tmp)
        checks.expect(rc == 0 and host.read(tmp, stem + ".back") == device,
                      name + ": the text in its set comes back byte for byte", err)
        edge = book_view(host.read(tmp, stem + "-edge.pdb"))
        double = codec in ("cp932", "gbk", "cp950", "cp949")
        checks.expect(edge["table"][0] == (RECORD - 1 if double and line[0] > "\x7f" else RECORD),
                      name + ": the first record ends before a character it would split",
                      repr(edge["table"]))

    # text to a terminal without --charset: the set the bytes read best in,
    # said.
    if args.platform == "native":
        for name, line, charset, codec in LANGUAGES:
            rc, screen = on_a_terminal(args, runner, tmp, ["text", name[:-4] + "-own.pdb"])
            checks.expect(rc == 0 and ("reads best as " + charset) in screen and
                          line.strip().encode().decode("latin-1") in screen,
                          name + ": text to a terminal takes the book's likely set and says so",
                          screen[:300])

    # A character the set lacks: nothing written, the sets that hold it named.
    before = sorted(os.listdir(tmp))
    rc, _, err = runner.pdbprep(["make", "korean.txt", "--charset", "gbk", "-o", "lacks.pdb"], tmp)
    checks.expect(rc == 1 and "gbk cannot hold" in err and "(line 1)" in err and "cp949" in err
                  and sorted(os.listdir(tmp)) == before, "a character the set lacks refuses the book", err)
    rc, _, err = runner.pdbprep(["make", "russian.txt", "-o", "default.pdb"], tmp)
    checks.expect(rc == 1 and "windows-1252 cannot hold" in err and "windows-1251" in err and
                  "--charset" in err and not os.path.exists(os.path.join(tmp, "default.pdb")),
                  "Cyrillic with the default set: refused with a hint, no book", err)

    # The input's set: without --input-charset a windows-1252 text comes back
    # byte for byte, said; a text valid in neither is refused with the option.
    latin = "Café crème, déjà vu; Größe — “quoted”.\n".encode("cp1252") * 20
    host.write(tmp, "latin.txt", latin)
    rc, _, err = runner.pdbprep(["make", "latin.txt"], tmp)
    rc2, _, _ = runner.pdbprep(["text", "latin.pdb", "--raw", "-o", "latin.back"], tmp)
    checks.expect(rc == 0 and rc2 == 0 and host.read(tmp, "latin.back") == latin and
                  "read as windows-1252" in err and "--input-charset" in err,
                  "a windows-1252 text without --input-charset comes back byte for byte", err)
    cases = [
        ("neither.txt", b"fine\nstill fine\n\x81\x8d\xc0\n", [], "neither UTF-8 (line 3) nor windows-1252 (line 3)"),
        ("notutf8.txt", latin, ["--input-charset", "utf-8"], "the text is not utf-8: line 1"),
        ("notgbk.txt", b"ok\n\xd6\n", ["--input-charset", "gbk"], "the text is not gbk: line 2"),
        ("empty.txt", b"", [], "the text is empty"),
        ("binary.txt", host.read(tmp, "latin.pdb"), [], "NUL bytes"),
    ]
    for name, data, options, words in cases:
        host.write(tmp, name, data)
        before = sorted(os.listdir(tmp))
        rc, _, err = runner.pdbprep(["make", name] + options, tmp)
        checks.expect(rc == 1 and words in err and sorted(os.listdir(tmp)) == before,
                      name + ": refused, nothing written", err)
    rc, _, err = runner.pdbprep(["make", "notutf8.txt", "--input-charset", "utf-8"], tmp)
    checks.expect("valid in windows-1252" in err and "--input-charset" in err,
                  "a refused text: the sets it is valid in", err)
    # A book that cannot be written names its path and -o.
    rc, _, err = runner.pdbprep(["make", "latin.txt", "-o", os.path.join("latin.txt", "x.pdb")], tmp)
    checks.expect(rc == 1 and "cannot write the book" in err and "x.pdb" in err and "-o" in err,
                  "a book that cannot be written: its path and -o", err)


# ---------------------------------------------------------------------------
# 5. Names
# ---------------------------------------------------------------------------

def group_names(args, runner, checks, tmp):
    """The book's name as a table: only .txt and .text go; two texts of a run
    that would share a name both make a book; a database name that fills its
    31 bytes is cut before a character."""
    texts = ["GFDL-1.2", "GFDL-1.3", "notes.txt", "notes.text", "x.md", "a.b.txt", "report.TXT",
             os.path.join("one", "same.txt"), os.path.join("two", "same.txt"),
             os.path.join("three", "same.txt")]
    # (book, database name)
    expected = [("GFDL-1.2.pdb", b"GFDL-1.2"), ("GFDL-1.3.pdb", b"GFDL-1.3"), ("notes.pdb", b"notes"),
                ("notes.text.pdb", b"notes.text"), ("x.md.pdb", b"x.md"), ("a.b.pdb", b"a.b"),
                ("report.pdb", b"report"), ("same.pdb", b"same"), ("same.txt.pdb", b"same.txt"),
                ("same (2).pdb", b"same (2)")]
    for name in texts:
        os.makedirs(os.path.join(tmp, os.path.dirname(name)) or tmp, exist_ok=True)
        host.write(tmp, name, ("the text of %s\n" % name).encode() * 20)
    os.mkdir(os.path.join(tmp, "out"))
    rc, out, err = runner.pdbprep(["make"] + texts + ["-o", "out"], tmp)
    checks.expect(rc == 0 and "%d made, 0 failed" % len(texts) in out, "one run makes every text",
                  out + err)
    for (book, database), text in zip(expected, texts):
        path = os.path.join(tmp, "out", book)
        ok = os.path.exists(path)
        checks.expect(ok and book_view(host.read(tmp, path))["name"] == database and
                      b"the text of " + text.encode() in b"".join(book_view(host.read(tmp, path))["texts"]),
                      "%s makes %s" % (text, book), repr(sorted(os.listdir(os.path.join(tmp, "out")))))
    checks.expect(err.count("another text of this run makes") == 3, "each renamed book is said", err)

    # A name that fills its field: 31 bytes, never half a character.
    host.write(tmp, "a" * 40 + ".txt", b"text\n")
    rc, out, err = runner.pdbprep(["make", "a" * 40 + ".txt", "-o", "long.pdb"], tmp)
    checks.expect(rc == 0 and book_view(host.read(tmp, "long.pdb"))["name"] == b"a" * 31 and
                  "cut to the 31 bytes" in err, "a long name: 31 bytes, said", out + err)
    rc, out, err = runner.pdbprep(["make", "a.b.txt", "--charset", "shift-jis", "--name",
                                   "吾輩は猫である名前はまだ無いどこで", "-o", "jname.pdb"], tmp)
    name = book_view(host.read(tmp, "jname.pdb"))["name"] if rc == 0 else b""
    checks.expect(len(name) == 30 and name.decode("cp932") == "吾輩は猫である名前はまだ無いど",
                  "a Shift-JIS name cut before the character that would not fit whole", repr(name))

    licences = "/usr/share/common-licenses"
    if os.path.isdir(licences):
        names = sorted(os.listdir(licences))
        os.mkdir(os.path.join(tmp, "licences"))
        rc, out, err = runner.pdbprep(["make"] + [os.path.join(licences, n) for n in names] +
                                      ["-o", "licences"], tmp)
        checks.expect(rc == 0 and sorted(os.listdir(os.path.join(tmp, "licences"))) ==
                      sorted(n + ".pdb" for n in names),
                      "the %d licence texts make %d books in one run" % (len(names), len(names)),
                      out[-300:] + err)


GROUPS = {"make": group_make, "refuse": group_refuse, "text": group_text,
          "charsets": group_charsets, "names": group_names}


def main():
    return host.run_groups(GROUPS, ["pdbprep"], ["fixtures"], "pdbprep-book-test-")


if __name__ == "__main__":
    sys.exit(main())
