#!/usr/bin/env python3
"""Host-level tests of pdbprep, run by CTest on both builds.

Each group runs the real pdbprep (under Wine on win32) on databases built
here and on the PalmDOC test fixtures, in a fresh temporary folder that is
removed afterwards:

  send    pdbprep send leaves the same bytes and status as prepref, a host
          that links the plug-in and calls its exports directly
  show    show --json agrees with the file as read here, independently;
          damaged and truncated files name their fault and exit 1
  verdict show and a send reach the same verdict on every damaged file and
          every saved fuzz input: refused with the same status, or not
  usage   exit status 2 and the usage texts; info
  loader  a plug-in that cannot be loaded is reported, exit 1
  searchorder
          nothing is loaded from the current folder or a folder on PATH
          (LD_LIBRARY_PATH): a planted module there never runs

Divisions: 1. building databases  2. reading them back  3. running the
programs  4. the groups  5. main
"""

import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unicodedata

# ---------------------------------------------------------------------------
# 1. Building databases
# ---------------------------------------------------------------------------

HEADER_SIZE = 78
ENTRY_SIZE = 8
DOC_RECORD_SIZE = 4096


def pdb(records, db_type=b"TEXt", creator=b"REAd", name=b"fixture", appinfo=None,
        num_records=None):
    """A database with the given record bytes (and application-info block)."""
    count = len(records)
    offset = HEADER_SIZE + ENTRY_SIZE * count + 2  # two gap bytes, as is usual
    appinfo_id = 0
    body = b""
    if appinfo is not None:
        appinfo_id = offset
        body += appinfo
        offset += len(appinfo)
    entries = b""
    for i, record in enumerate(records):
        entries += struct.pack(">IB3s", offset, 0x40, (0x6F8000 + i).to_bytes(3, "big"))
        body += record
        offset += len(record)
    header = name.ljust(32, b"\0")[:32]
    header += struct.pack(">HHIIIIII4s4sIIH", 0, 0, 0, 0, 0, 0, appinfo_id, 0, db_type,
                          creator, 0, 0, count if num_records is None else num_records)
    assert len(header) == HEADER_SIZE
    return header + entries + b"\0\0" + body


def plain_palmdoc(text):
    """An uncompressed PalmDOC database (compression 1) of `text`."""
    chunks = [text[i:i + DOC_RECORD_SIZE] for i in range(0, len(text), DOC_RECORD_SIZE)]
    record0 = struct.pack(">HHIHHI", 1, 0, len(text), len(chunks), DOC_RECORD_SIZE, 0)
    return pdb([record0] + chunks)


def titled(title=b"Old title", flag_word=0x8000, length_word=110):
    """An RCH1 database: record 0 of 100 bytes, a 110-byte application-info block."""
    record0 = bytearray(b"R" * 100)
    record0[30:94] = title.ljust(64, b"\0")
    appinfo = bytearray(b"A" * 110)
    appinfo[0:2] = struct.pack("<H", length_word)
    appinfo[2:66] = title.ljust(64, b"\0")
    appinfo[92:94] = struct.pack(">H", flag_word)
    return pdb([bytes(record0), b"second record"], db_type=b"RCH1", creator=b"TEST",
               appinfo=bytes(appinfo))


def patch(data, offset, new):
    return data[:offset] + new + data[offset + len(new):]


# ---------------------------------------------------------------------------
# 2. Reading databases back, independently of the library
# ---------------------------------------------------------------------------

def records_of(data):
    count = struct.unpack(">H", data[76:78])[0]
    offsets = [struct.unpack(">I", data[HEADER_SIZE + ENTRY_SIZE * i:][:4])[0]
               for i in range(count)]
    ends = offsets[1:] + [len(data)]
    return [data[o:e] for o, e in zip(offsets, ends)]


def palmdoc_decode(data):
    out = bytearray()
    i = 0
    while i < len(data):
        c = data[i]
        i += 1
        if 1 <= c <= 8:
            out += data[i:i + c]
            i += c
        elif c < 0x80:
            out.append(c)
        elif c >= 0xC0:
            out += b" " + bytes([c ^ 0x80])
        else:
            v = (c << 8) | data[i]
            i += 1
            distance, length = (v >> 3) & 0x7FF, (v & 7) + 3
            for _ in range(length):
                out.append(out[-distance])
    return bytes(out)


def latin1(data):
    return data.decode("latin-1")


def on_a_terminal(command, cwd, env, stdout_too=True):
    """Runs `command` with a pseudo-terminal as its standard error and, with
    `stdout_too`, its standard output: its exit status and what the terminal
    showed, as one screen (Latin-1)."""
    master, slave = os.openpty()
    process = subprocess.Popen(command, cwd=cwd, env=env,
                               stdout=slave if stdout_too else subprocess.PIPE, stderr=slave)
    os.close(slave)
    screen = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        screen += chunk
    process.communicate(timeout=120)
    os.close(master)
    return process.returncode, latin1(screen)


def cp1252(data):
    """Device bytes as pdbprep decodes them by default: Windows-1252, each
    byte the set leaves undefined as U+FFFD."""
    return data.decode("cp1252", errors="replace")


def columns(text):
    """How many terminal columns a text takes."""
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def terminal_safe(text):
    """No C0 control but the line end, no DEL, no C1 control."""
    return not any((ord(c) < 0x20 and c != "\n") or 0x7F <= ord(c) <= 0x9F for c in text)


# ---------------------------------------------------------------------------
# 3. Running the programs
# ---------------------------------------------------------------------------

class Runner:
    def __init__(self, args):
        self.args = args
        self.runner = [args.runner] if args.runner else []
        self.env = dict(os.environ)
        if args.platform == "win32":
            self.env["MORVATCH_WINEPREFIX"] = args.wineprefix
            self.env.setdefault("WINEDEBUG", "-all")

    def run(self, program, arguments, cwd, env=None):
        command = self.runner + [program] + arguments
        environment = dict(self.env, **(env or {}))
        done = subprocess.run(command, cwd=cwd, env=environment, capture_output=True,
                              timeout=300)
        # pdbprep prints UTF-8; a byte that is not would show up as U+FFFD.
        out = done.stdout.decode("utf-8", errors="replace").replace("\r\n", "\n")
        err = done.stderr.decode("utf-8", errors="replace").replace("\r\n", "\n")
        return done.returncode, out, err

    def pdbprep(self, arguments, cwd, program=None, env=None):
        return self.run(program or self.args.pdbprep, arguments, cwd, env)

    def prepref(self, arguments, cwd):
        return self.run(self.args.prepref, arguments, cwd)


class Checks:
    def __init__(self, group):
        self.group = group
        self.failures = 0
        self.count = 0

    def expect(self, condition, what, detail=""):
        self.count += 1
        if condition:
            return True
        self.failures += 1
        print("FAIL [%s] %s" % (self.group, what))
        if detail:
            print("     " + detail.strip().replace("\n", "\n     "))
        return False


STATUS = re.compile(r"0x[0-9A-Fa-f]{8}")


def status_of(out, err):
    found = STATUS.search(out + err)
    return found.group(0).upper().replace("0X", "0x") if found else None


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
    return name


def read(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def show_json(runner, tmp, name, *options):
    """pdbprep show NAME --json: the exit status, the document (None when the
    output does not parse) and the output, for a failure's detail."""
    rc, out, err = runner.pdbprep(["show", name, "--json"] + list(options), tmp)
    try:
        document = json.loads(out)
    except ValueError:
        document = None
    return rc, document, out + err


# ---------------------------------------------------------------------------
# 4. The groups
# ---------------------------------------------------------------------------

def sample_bytes(args):
    with open(os.path.join(args.samples, "harbour-clock.pdb"), "rb") as f:
        return f.read()


def sample_text(args):
    with open(os.path.join(args.samples, "harbour-clock.txt"), "rb") as f:
        return f.read()


def temporary_folder_case(args, runner, checks, tmp):
    """A PalmDOC send makes no scratch file, and its journal goes beside the
    book: a temporary folder that is not there (TMPDIR naming a missing
    folder) does not stand in its way, and nothing is made there."""
    write(tmp, "book.pdb", sample_bytes(args))
    gone = os.path.join(tmp, "gone")
    saved = runner.env.get("TMPDIR")
    runner.env["TMPDIR"] = gone
    try:
        rc, out, err = runner.pdbprep(["send", "book.pdb"], tmp)
    finally:
        if saved is None:
            del runner.env["TMPDIR"]
        else:
            runner.env["TMPDIR"] = saved
    checks.expect(rc == 0 and "prepared" in out,
                  "missing temporary folder: the book is prepared", out + err)
    checks.expect(read(tmp, "book.pdb") != sample_bytes(args) and not os.path.exists(gone),
                  "missing temporary folder: the book changed, the folder was not made")


def group_send(args, runner, checks, tmp):
    text = sample_text(args)
    long_title = "T" * 70
    cases = [
        # name, database, pdbprep arguments, prepref arguments
        ("compressed PalmDOC, no descriptor", sample_bytes(args), [], []),
        ("plain PalmDOC", plain_palmdoc(text), [], []),
        ("titled document, title and flag", titled(), ["--title", "The Harbour Clock",
                                                       "--flag", "1"],
         ["The Harbour Clock", "1"]),
        # A titled document keeps what the user does not change: its own
        # title (record 0's) and flag go with the descriptor.
        ("titled document, flag 0 only", titled(flag_word=0x8001), ["--flag", "0"],
         ["Old title", "0"]),
        ("titled document, flag 0x100", titled(), ["--flag", "0x100"], ["Old title", "256"]),
        ("titled document, plain send", titled(flag_word=0x8001), [], ["Old title", "1"]),
        ("titled document, title cut to 63", titled(), ["--title", long_title],
         [long_title[:63], "0"]),
        ("other type", pdb([b"abc", b"def"], db_type=b"DATA"), [], []),
        ("damaged: record beyond the end", patch(sample_bytes(args), 86, b"\x00\x01\x00\x00"),
         [], []),
        ("short file", b"\0" * 40, [], []),
    ]
    # The PalmDOC test fixtures, written by a third-party writer.
    for fixture in sorted(os.listdir(args.fixtures)):
        if fixture.endswith(".pdb"):
            with open(os.path.join(args.fixtures, fixture), "rb") as f:
                cases.append(("fixture " + fixture, f.read(), [], []))
                cases.append(("fixture %s with a descriptor" % fixture, cases[-1][1],
                              ["--title", "Fixture", "--flag", "1"], ["Fixture", "1"]))
    for name, data, tool_args, ref_args in cases:
        write(tmp, "tool.pdb", data)
        write(tmp, "ref.pdb", data)
        rc, out, err = runner.pdbprep(["send", "tool.pdb"] + tool_args, tmp)
        ref_rc, ref_out, ref_err = runner.prepref(["ref.pdb"] + ref_args, tmp)
        tool_status, ref_status = status_of(out, err), status_of(ref_out, ref_err)
        checks.expect(tool_status == ref_status, "%s: same status" % name,
                      "pdbprep %s, direct call %s\n%s%s" % (tool_status, ref_status, out, err))
        checks.expect(read(tmp, "tool.pdb") == read(tmp, "ref.pdb"), "%s: same bytes" % name)
        checks.expect(rc == (0 if ref_status == "0x00000000" else 1),
                      "%s: exit status %d for %s" % (name, rc, tool_status), err)
        if "cut to 63" in name:
            checks.expect("only the first 63 are sent" in err, "%s: warns of the cut" % name, err)
        if name.startswith("damaged"):
            checks.expect(read(tmp, "tool.pdb") == data, "%s: file unchanged" % name)

    # A prepared database sent again stays as it is.
    write(tmp, "again.pdb", sample_bytes(args))
    runner.pdbprep(["send", "again.pdb"], tmp)
    once = read(tmp, "again.pdb")
    rc, out, err = runner.pdbprep(["send", "again.pdb"], tmp)
    checks.expect(rc == 0 and read(tmp, "again.pdb") == once, "second send changes nothing",
                  out + err)
    checks.expect(len(once) > len(sample_bytes(args)), "the sample grows when prepared")

    # A file that is not there: the system's error by value, name and text.
    rc, out, err = runner.pdbprep(["send", "missing.pdb"], tmp)
    ref_rc, ref_out, _ = runner.prepref(["missing.pdb"], tmp)
    checks.expect(rc == 1 and "0x80080002 HERR_FROM_OS: " in err,
                  "missing file: HERR_FROM_OS with its text", out + err)
    checks.expect(status_of(out, err) == status_of(ref_out, ""), "missing file: same status")

    if args.platform == "native":
        temporary_folder_case(args, runner, checks, tmp)


def independent_view(data):
    """Size table, decoded lengths and bookmarks of a PalmDOC file, read here."""
    records = records_of(data)
    record0 = records[0]
    compression, record_count = struct.unpack(">H", record0[0:2])[0], \
        struct.unpack(">H", record0[8:10])[0]
    texts = [palmdoc_decode(r) if compression == 2 else r
             for r in records[1:record_count + 1]]
    table = [struct.unpack(">H", record0[16 + 2 * k:18 + 2 * k])[0]
             for k in range((len(record0) - 16) // 2)]
    bookmarks = []
    for index, record in enumerate(records[record_count + 1:], start=record_count + 1):
        name = record[:16].split(b"\0")[0]
        bookmarks.append((index, cp1252(name), struct.unpack(">I", record[16:20])[0]))
    return table, [len(t) for t in texts], b"".join(texts), bookmarks


def damaged_cases(args):
    """(name, database, words the fault must contain)."""
    sample = sample_bytes(args)
    prepared = None  # filled by the caller: the sample after send
    text = sample_text(args)
    plain = plain_palmdoc(text)
    record1 = struct.unpack(">I", sample[86:90])[0]
    cases = [
        ("empty file", b"", "fewer than the 78"),
        ("header cut short", sample[:50], "fewer than the 78"),
        ("record list cut short", sample[:90], "runs past the end"),
        ("record beyond the end", patch(sample, 86, b"\x00\x01\x00\x00"), "beyond the end"),
        ("record inside the list", patch(sample, 86, b"\x00\x00\x00\x10"),
         "inside the header or the record list"),
        ("offsets going back", patch(sample, 94, b"\x00\x00\x00\x70"), "before record"),
        ("negative record count", patch(sample, 76, b"\x80\x00"), "32768 or more"),
        ("record 0 too short", patch(plain, 86, struct.pack(">I", 104 + 10)),
         "fewer than the 16"),
        ("more text records counted than held", patch(sample, 102 + 8, b"\x00\x09"),
         "counts 9 text records"),
        ("compressed text damaged", patch(sample, record1, b"\x80\x0f"), "cannot be decoded"),
        ("titled record 0 too short", pdb([b"tiny"], db_type=b"RCH1"), "fewer than the 94"),
        ("PalmDOC without records", pdb([]), "no record 0, so no PalmDOC header"),
        ("titled document without records", pdb([], db_type=b"RCH1"), "no record 0, so no title"),
        ("titled block beyond the end", patch(titled(), 52, b"\x00\x10\x00\x00"),
         "beyond the end of the file"),
    ]
    return cases


def damaged_files(args, prepared):
    """damaged_cases and the prepared sample cut short or altered."""
    cases = damaged_cases(args)
    for cut in (77, 78 + 8 * 15 - 1, 300, 2000, len(prepared) - 30, len(prepared) - 1):
        cases.append(("prepared sample cut to %d bytes" % cut, prepared[:cut], ""))
    cases.append(("size table altered", patch(prepared, struct.unpack(">I",
                  prepared[78:82])[0] + 16, b"\x0f\xff"), "size table entry 1 holds 4095"))
    bookmark0 = struct.unpack(">I", prepared[78 + 8 * 3:78 + 8 * 3 + 4])[0]
    cases.append(("bookmark beyond the text", patch(prepared, bookmark0 + 16,
                  b"\x00\x01\x00\x00"), "beyond the text"))
    return cases


def regression_files(args):
    """The saved fuzz inputs of the preparation as the files they stand for:
    byte 0 forces the type into bytes 60..63 (bit 0: RCH1, else TEXt), the
    rest is the file. A recipe (bit 5 without bit 0) is built by the C++
    support alone and is sound by design; there is none to rebuild here."""
    folder = os.path.join(os.path.dirname(args.fixtures), "regression", "fuzz_prepare")
    files = []
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        if not data:
            continue
        control, body = data[0], bytearray(data[1:])
        if control & 0x21 == 0x20:
            files.append(("regression " + name, None))
            continue
        if len(body) < HEADER_SIZE:
            body.extend(b"\0" * (HEADER_SIZE - len(body)))
        body[60:64] = b"RCH1" if control & 1 else b"TEXt"
        files.append(("regression " + name, bytes(body)))
    return files


def group_verdict(args, runner, checks, tmp):
    """show's verdict is the send's: a file show calls refused is refused by
    a send with the same status and left as it was; any other file is not
    refused as damaged."""
    write(tmp, "sample.pdb", sample_bytes(args))
    runner.pdbprep(["send", "sample.pdb"], tmp)
    files = [(name, data) for name, data, _ in damaged_files(args, read(tmp, "sample.pdb"))]
    files += regression_files(args)
    refusals = {"0x80210110", "0x8021FFDC"}  # HERR_BAD_DATABASE; the RCH1 count's own
    refused = 0
    for name, data in files:
        checks.expect(data is not None, "%s: a recipe, which this test cannot rebuild" % name)
        if data is None:
            continue
        write(tmp, "shown.pdb", data)
        rc, document, output = show_json(runner, tmp, "shown.pdb")
        verdict = document.get("send") if document else None
        checks.expect(verdict is not None, "%s: show gives the send's verdict" % name, output)
        if verdict is None:
            continue
        write(tmp, "sent.pdb", data)
        rc, out, err = runner.pdbprep(["send", "sent.pdb"], tmp)
        status = status_of(out, err)
        if verdict["refused"]:
            refused += 1
            checks.expect(status == verdict["status"],
                          "%s: show says a send refuses it with %s (%s); the send: %s" %
                          (name, verdict["status"], verdict["damage"], status), out + err)
            checks.expect(read(tmp, "sent.pdb") == data, "%s: the refused file is unchanged" % name)
        else:
            checks.expect(status not in refusals,
                          "%s: show finds it sound; the send refuses it with %s" % (name, status),
                          out + err + output)
    checks.expect(refused > len(files) // 2, "most of the damaged files are refused (%d of %d)" %
                  (refused, len(files)))


def group_show(args, runner, checks, tmp):
    sample = sample_bytes(args)
    text = sample_text(args)
    chapters = [latin1(line[2:17]) for line in text.split(b"\n") if line.startswith(b"##")]
    checks.expect(len(chapters) == 12, "the sample has twelve chapters")

    # Before: no table, no bookmarks, the marker declared.
    write(tmp, "sample.pdb", sample)
    rc, before, output = show_json(runner, tmp, "sample.pdb")
    checks.expect(rc == 0, "show --json of the sample exits 0", output)
    checks.expect(before is not None, "show --json of the sample parses", output)
    if before:
        doc = before["palmDoc"]
        checks.expect(not doc["sizeTable"]["present"] and doc["bookmarks"] == [],
                      "unprepared sample: no table, no bookmarks")
        checks.expect(doc["marker"] == "##", "unprepared sample: marker ##", str(doc["marker"]))
        checks.expect(before["fault"] is None and before["header"]["type"] == "TEXt",
                      "unprepared sample: sound TEXt database")

    # After send: the table and the bookmarks match the file as read here.
    runner.pdbprep(["send", "sample.pdb"], tmp)
    prepared = read(tmp, "sample.pdb")
    table, lengths, decoded, bookmarks = independent_view(prepared)
    rc, after, output = show_json(runner, tmp, "sample.pdb")
    checks.expect(rc == 0, "show --json of the prepared sample exits 0", output)
    checks.expect(after is not None, "show --json of the prepared sample parses", output)
    if after:
        doc = after["palmDoc"]
        size_table = doc["sizeTable"]
        checks.expect(size_table["present"] and size_table["matches"],
                      "prepared sample: table present and matching", json.dumps(size_table))
        checks.expect([e["stored"] for e in size_table["entries"]] == table,
                      "prepared sample: table entries as stored",
                      "%s vs %s" % (size_table["entries"], table))
        checks.expect(table == lengths and doc["decodedLengths"] == lengths,
                      "prepared sample: decoded lengths", "%s %s %s" % (
                          table, lengths, doc["decodedLengths"]))
        shown = [(b["record"], b["name"], b["position"]) for b in doc["bookmarks"]]
        checks.expect(shown == bookmarks, "prepared sample: bookmarks as stored",
                      "%s\nvs %s" % (shown, bookmarks))
        checks.expect([b[1] for b in bookmarks] == chapters, "prepared sample: one per chapter",
                      str([b[1] for b in bookmarks]))
        checks.expect(all(decoded[p - 2:p] == b"##" for _, _, p in bookmarks),
                      "prepared sample: every position right after a marker")
        checks.expect(all(b["text"].startswith(b["name"].strip()) for b in doc["bookmarks"]),
                      "prepared sample: each preview starts with its heading")
        checks.expect(doc["byte3"] == 3, "prepared sample: byte 3 is 3")
        checks.expect(after["records"]["list"][0]["length"] == 16 + 2 * len(lengths),
                      "prepared sample: record 0 grew by the table")

    rc, out, err = runner.pdbprep(["show", "sample.pdb"], tmp)
    checks.expect(rc == 0 and "bookmarks       12" in out and "MISMATCH" not in out,
                  "text show of the prepared sample", out + err)

    # Long record lists are shortened in the text unless --all; JSON is complete.
    many = pdb([b"r%03d" % i for i in range(40)], db_type=b"DATA")
    write(tmp, "many.pdb", many)
    for options in ([], ["--all"]):
        rc, document, _ = show_json(runner, tmp, "many.pdb", *options)
        records = document["records"]["list"] if rc == 0 and document else []
        checks.expect(len(records) == 40, "JSON lists every record %s" % options)
    rc, short, _ = runner.pdbprep(["show", "many.pdb"], tmp)
    rc_all, full, _ = runner.pdbprep(["show", "many.pdb", "--all"], tmp)
    checks.expect(rc == 0 and "25 more (--all shows every entry)" in short and
                  rc_all == 0 and "more (--all" not in full and "     39  " in full,
                  "text record lists shortened unless --all", short)

    show_text_cases(runner, checks, tmp)
    show_json_cases(runner, checks, tmp)
    show_warning_cases(runner, checks, tmp, prepared)

    # The titled sample: what its generator writes, shown before and after a send.
    generated = os.path.join(tmp, "generated.pdb")
    subprocess.run([sys.executable, os.path.join(args.samples, "make-titled-sample.py"),
                    generated], check=True)
    with open(os.path.join(args.samples, "quay-notes.pdb"), "rb") as f:
        titled_sample = f.read()
    checks.expect(read(tmp, "generated.pdb") == titled_sample,
                  "the titled sample is what its generator writes")
    # Options are options, never file names.
    for option in ("--help", "-h", "--bogus"):
        done = subprocess.run([sys.executable, os.path.join(args.samples, "make-titled-sample.py"),
                               option], cwd=tmp, capture_output=True)
        checks.expect(done.returncode == (0 if option != "--bogus" else 2) and
                      not os.path.exists(os.path.join(tmp, option)),
                      "make-titled-sample.py %s writes no database" % option,
                      done.stdout.decode() + done.stderr.decode())
    write(tmp, "quay-notes.pdb", titled_sample)
    rc, document, output = show_json(runner, tmp, "quay-notes.pdb")
    view = document["titled"] if rc == 0 and document else None
    checks.expect(view and view["titleRecord0"] == "Quay notes" and
                  view["appInfo"]["title"] == "Quay notes" and view["appInfo"]["flag"] is False,
                  "the titled sample: its title, the flag clear", output)
    runner.pdbprep(["send", "quay-notes.pdb", "--title", "Harbour notes", "--flag", "1"], tmp)
    rc, document, output = show_json(runner, tmp, "quay-notes.pdb")
    view = document["titled"] if rc == 0 and document else None
    checks.expect(view and view["titleRecord0"] == "Harbour notes" and
                  view["appInfo"]["title"] == "Harbour notes" and view["appInfo"]["flag"] is True,
                  "the titled sample after send: the new title, the flag set", output)

    # A titled document after send: both titles and the flag.
    write(tmp, "titled.pdb", titled())
    runner.pdbprep(["send", "titled.pdb", "--title", "Quay \"Lamps\"", "--flag", "1"], tmp)
    rc, document, output = show_json(runner, tmp, "titled.pdb")
    view = document["titled"] if rc == 0 and document else None
    checks.expect(view and view["titleRecord0"] == "Quay \"Lamps\"" and
                  view["appInfo"]["title"] == "Quay \"Lamps\"" and view["appInfo"]["flag"] is True
                  and view["appInfo"]["flagWord"] == 0x8001,
                  "titled document: titles and flag shown", output)

    # Damaged databases: shown as far as they go, the first fault named, exit 1.
    cases = damaged_files(args, prepared)
    for name, data, words in cases:
        write(tmp, "damaged.pdb", data)
        rc, out, err = runner.pdbprep(["show", "damaged.pdb"], tmp)
        checks.expect(rc == 1 and "\nfault: " in out and "is damaged" in err and words in out,
                      "%s: fault named, exit 1 (got %d)" % (name, rc), out[-600:] + err)
        checks.expect(read(tmp, "damaged.pdb") == data, "%s: show changes nothing" % name)
    write(tmp, "damaged.pdb", cases[3][1])
    rc, document, output = show_json(runner, tmp, "damaged.pdb")
    fault = document["fault"] if document else None
    checks.expect(rc == 1 and fault and "beyond the end" in fault,
                  "damaged database in JSON: the fault", output)

    rc, out, err = runner.pdbprep(["show", "missing.pdb"], tmp)
    checks.expect(rc == 1 and "cannot read missing.pdb" in err and "0x80080002" in err,
                  "show of a missing file", err)
    rc, document, output = show_json(runner, tmp, "missing.pdb")
    error = document.get("error") if document else None
    checks.expect(rc == 1 and error and error["status"] == "0x80080002" and
                  error["name"] == "HERR_FROM_OS", "show --json of a missing file", output)
    # An error document has the members of every other, so a script reads both alike.
    _, sound, _ = show_json(runner, tmp, "sample.pdb")
    checks.expect(document and sound and list(document) == list(sound) and
                  sound["error"] is None and document["header"] is None,
                  "show --json of a missing file: the same top-level members", output)


# A PalmDOC text with two bookmarks whose names need the character set or
# escaping, and whose text holds an escape sequence of its own.
ODD_TEXT = (b"Front.\n##Premi\xe8re\nAlpha words follow here, \x1b[31mred\x1b[0m, "
            b"and more words to fill the line.\n##\x1b]0;pwned\x07\nBeta words.\n" +
            b"Padding text. " * 10 + b"\n<##>\n")

# The same in Shift-JIS: a chapter named in Japanese (nihongo, then katakana).
SJIS_NAME = "\u65e5\u672c\u8a9e\u30c6\u30b9\u30c8"
SJIS_TEXT = (b"Front.\n##" + SJIS_NAME.encode("cp932") + b"\n" +
             "\u672c\u6587\u3067\u3059\u3002".encode("cp932") * 8 +
             b"\n##Plain\nGamma words here.\n" + b"Padding text. " * 10 + b"\n<##>\n")


def bookmark_rows(out):
    """The rows of the text report's bookmark table."""
    lines = out.split("\n")
    start = next((i for i, line in enumerate(lines) if "text there" in line), None)
    if start is None:
        return []
    rows = []
    for line in lines[start + 1:]:
        if not re.match(r"^ {6} *\d+ +\d+  ", line):
            break
        rows.append(line)
    return rows


def preview_column(row):
    """The terminal column at which a bookmark row's preview starts."""
    match = re.match(r'^ +\d+ +\d+  "(?:[^"\\]|\\.)*" *', row)
    return columns(match.group(0)) if match else -1


def show_text_cases(runner, checks, tmp):
    """The text report is safe for a terminal and decodes device bytes."""
    escaping = b"\x1b[2J\x1b]0;title\x07Caf\xe9\x9b1m"
    write(tmp, "escapes.pdb", pdb([b"x"], db_type=b"DATA", name=escaping))
    rc, out, err = runner.pdbprep(["show", "escapes.pdb"], tmp)
    checks.expect(rc == 0 and terminal_safe(out + err) and
                  'name        "\\x1B[2J\\x1B]0;title\\x07Caf\u00e9\u203a1m"' in out,
                  "a name holding escape sequences is shown escaped and decoded", repr(out[:300]))

    write(tmp, "odd-book.pdb", plain_palmdoc(ODD_TEXT))
    runner.pdbprep(["send", "odd-book.pdb"], tmp)
    rc, out, err = runner.pdbprep(["show", "odd-book.pdb"], tmp)
    rows = bookmark_rows(out)
    checks.expect(rc == 0 and len(rows) == 2 and terminal_safe(out + err),
                  "bookmark names and previews reach the terminal escaped", repr(out[-800:]))
    if len(rows) == 2:
        checks.expect('"Premi\u00e8re"' in rows[0] and "\\x1B[31mred\\x1B[0m" in rows[0] and
                      '"\\x1B]0;pwned\\x07"' in rows[1] and "\\x1B]0;pwned\\x07 Beta" in rows[1],
                      "bookmark names decoded, escape sequences shown as \\xNN", repr(rows))
        checks.expect(preview_column(rows[0]) == preview_column(rows[1]) > 0,
                      "an accented name keeps the preview column aligned", repr(rows))

    write(tmp, "japanese.pdb", plain_palmdoc(SJIS_TEXT))
    runner.pdbprep(["send", "japanese.pdb"], tmp)
    rc, out, err = runner.pdbprep(["show", "japanese.pdb", "--charset", "shift-jis"], tmp)
    rows = bookmark_rows(out)
    checks.expect(rc == 0 and len(rows) == 2 and SJIS_NAME in out and terminal_safe(out),
                  "--charset shift-jis shows Japanese names as letters", out[-600:])
    if len(rows) == 2:
        checks.expect(preview_column(rows[0]) == preview_column(rows[1]) > 0 and
                      "\u672c\u6587" in rows[0],
                      "wide characters keep the preview column aligned", repr(rows))
    rc, out, err = runner.pdbprep(["show", "japanese.pdb"], tmp)
    checks.expect(rc == 0 and terminal_safe(out) and SJIS_NAME not in out,
                  "the default charset decodes the same bytes as Windows-1252, safely", out[-600:])

    # An accented file name shows as its letters (on Windows, from the wide command line).
    write(tmp, "Caf\u00e9.pdb", pdb([b"x"], db_type=b"DATA"))
    rc, out, err = runner.pdbprep(["show", "Caf\u00e9.pdb"], tmp)
    checks.expect(rc == 0 and out.startswith("file        Caf\u00e9.pdb ("),
                  "an accented file name is shown as letters", out[:200] + err)
    rc, document, output = show_json(runner, tmp, "Caf\u00e9.pdb")
    checks.expect(rc == 0 and document and document["file"] == "Caf\u00e9.pdb",
                  "an accented file name in JSON", output[:200])

    if os.name == "posix" and runner.args.platform == "native":
        # A file name is printed through the same rule (Windows names hold no controls).
        name = "evil\x1b[31m.pdb"
        write(tmp, name, pdb([b"x"], db_type=b"DATA"))
        rc, out, err = runner.pdbprep(["show", name], tmp)
        checks.expect(rc == 0 and terminal_safe(out + err) and "evil\\x1B[31m.pdb" in out,
                      "a file name holding an escape sequence is shown escaped", repr(out[:200]))


def show_json_cases(runner, checks, tmp):
    """JSON decodes device bytes by the charset and gives their hex too."""
    odd_name = b"q\"b\\s\x01\x7f\xe9\x81\xff"
    write(tmp, "odd.pdb", pdb([b"x"], db_type=b"DATA", name=odd_name))
    rc, document, output = show_json(runner, tmp, "odd.pdb")
    header = document["header"] if document else {}
    checks.expect(rc == 0 and header.get("name") == cp1252(odd_name) and
                  header.get("nameHex") == odd_name.hex() and "\ufffd" in header.get("name"),
                  "odd bytes in a name: decoded, undefined ones as U+FFFD, all in hex",
                  repr(header.get("name")) + output[:300])

    write(tmp, "premiere.pdb", pdb([b"x"], db_type=b"DATA", name="Premi\u00e8re".encode("cp1252")))
    rc, document, output = show_json(runner, tmp, "premiere.pdb")
    checks.expect(rc == 0 and document["header"]["name"] == "Premi\u00e8re" and
                  document["charset"] == "windows-1252",
                  "show --json of an accented name", output[:300])

    rc, document, output = show_json(runner, tmp, "japanese.pdb", "--charset", "shift-jis")
    marks = document["palmDoc"]["bookmarks"] if rc == 0 and document else []
    checks.expect(len(marks) == 2 and marks[0]["name"] == SJIS_NAME and
                  bytes.fromhex(marks[0]["nameHex"]) == SJIS_NAME.encode("cp932") and
                  marks[0]["text"].startswith(SJIS_NAME + "\n\u672c\u6587") and
                  document["charset"] == "shift-jis",
                  "show --json --charset shift-jis decodes names and text", output[-800:])

    rc, out, err = runner.pdbprep(["show", "odd.pdb", "--charset", "ebcdic"], tmp)
    checks.expect(rc == 2 and "--charset takes windows-1252, " in err and "gbk, big5, cp949" in err,
                  "an unknown --charset is bad usage", err)


def show_warning_cases(runner, checks, tmp, prepared):
    """Warnings leave the exit status as it is; a long list of faults is cut."""
    record0 = struct.unpack(">I", prepared[78:82])[0]
    length = struct.unpack(">I", prepared[record0 + 4:record0 + 8])[0]
    cases = [
        ("a text length beyond whole records",
         patch(prepared, record0 + 4, struct.pack(">I", length + 500)),
         "500 bytes its maker counted but did not store"),
        ("a txt2pdbdoc book whose text had control characters",
         patch(plain_palmdoc(b"Some text whose control characters were dropped.\n"), 78 + 8 * 2 +
               2 + 4, struct.pack(">I", 55)),
         "did not store (txt2pdbdoc drops control characters"),
        ("a flag word outside the block", titled(length_word=90),
         "a send cannot set the flag"),
    ]
    for name, data, words in cases:
        write(tmp, "warned.pdb", data)
        rc, out, err = runner.pdbprep(["show", "warned.pdb"], tmp)
        checks.expect(rc == 0 and ("\nwarning: " in out) and words in out,
                      "%s: a warning, exit 0" % name, out[-400:] + err)
        rc, document, output = show_json(runner, tmp, "warned.pdb")
        warnings = document["warnings"] if document else []
        checks.expect(rc == 0 and len(warnings) == 1 and words in warnings[0],
                      "%s: the warning in JSON" % name, output[-400:])

    write(tmp, "one-char.pdb", plain_palmdoc(b"Some text.\n#One\nmore text here.\n<#>\n"))
    rc, out, err = runner.pdbprep(["show", "one-char.pdb"], tmp)
    checks.expect(rc == 0 and "marker          a marker needs at least 2 characters" in out,
                  "a one-character marker: says why it declares nothing", out + err)
    rc, document, output = show_json(runner, tmp, "one-char.pdb")
    doc = document["palmDoc"] if document else {}
    checks.expect(doc.get("marker") is None and
                  doc.get("markerProblem") == "a marker needs at least 2 characters",
                  "a one-character marker in JSON", output[-400:])

    write(tmp, "one-record.pdb", plain_palmdoc(b"A short text.\n"))
    runner.pdbprep(["send", "one-record.pdb"], tmp)
    rc, out, err = runner.pdbprep(["show", "one-record.pdb"], tmp)
    checks.expect(rc == 0 and "present, 1 entry;" in out, "a size table of 1 entry", out)

    text_file = b"This is a plain text file, not a database at all.\n" * 40
    write(tmp, "notes.txt", text_file)
    rc, out, err = runner.pdbprep(["show", "notes.txt"], tmp)
    rc_all, full, _ = runner.pdbprep(["show", "notes.txt", "--all"], tmp)
    rc_json, document, _ = show_json(runner, tmp, "notes.txt")
    faults = document["faults"] if document else []
    hidden = len(faults) - 5
    checks.expect(rc == 1 and hidden > 0 and out.count("\nalso:  ") == 4 and
                  ("and %d more (--all shows every one)" % hidden) in out,
                  "not a database: the faults cut at a few", out[-600:])
    checks.expect(rc_all == 1 and full.count("\nalso:  ") == len(faults) - 1,
                  "not a database: --all shows every fault", full[-300:])


def group_usage(args, runner, checks, tmp):
    write(tmp, "f.pdb", sample_bytes(args))
    cases = [
        ([], 2, "usage: pdbprep"),
        (["bogus"], 2, "unknown command"),
        (["send"], 2, "needs a PATH"),
        (["send", "f.pdb", "--flag", "x"], 2, "--flag takes a number"),
        (["send", "f.pdb", "--flag", "70000"], 2, "--flag takes a number"),
        (["send", "f.pdb", "--flag", "-1"], 2, "--flag takes a number"),
        (["send", "f.pdb", "--title"], 2, "needs a value"),
        (["send", "f.pdb", "--all"], 2, "unknown option"),
        (["send", "f.pdb", "--title", "x", "--title-from-name"], 2, "cannot both be given"),
        (["send", "f.pdb", "--title-charset", "ebcdic"], 2, "--title-charset takes"),
        (["show", "f.pdb", "--title", "x"], 2, "unknown option"),
        (["info", "f.pdb"], 2, "takes no FILE"),
        # One reader for every command: the same words for the same fault,
        # and what the user typed escaped for the terminal.
        (["send", "f.pdb", "--json=1"], 2, "--json takes no value"),
        (["make", "f.txt", "--force=1"], 2, "--force takes no value"),
        (["text", "f.pdb", "--raw=1"], 2, "--raw takes no value"),
        (["show", "f.pdb", "--\x1b[2J"], 2, "unknown option --\\x1B[2J for show"),
        (["send", "f.pdb", "--flag", "\x1b[2J"], 2, "not \"\\x1B[2J\""),
        (["make"], 2, "make needs a TEXT file"),
        (["recover"], 2, "recover needs a FILE"),
        (["recover", "--apply", "x", "f.pdb"], 2, "N is the number of a kept journal"),
        (["recover", "--apply", "1", "--discard", "1", "f.pdb"], 2, "give a file, or --apply N"),
    ]
    for arguments, expected, words in cases:
        rc, out, err = runner.pdbprep(arguments, tmp)
        checks.expect(rc == expected and words in err, "%s: exit %d" % (arguments, expected),
                      "got %d\n%s" % (rc, err))
        # A usage error of a command names what is wrong and the command's
        # synopsis, not its whole help.
        if arguments and expected == 2 and arguments[0] != "bogus":
            checks.expect(len(err.strip().splitlines()) <= 6 and "(--help tells more)" in err,
                          "%s: a short usage error" % arguments, err)
    checks.expect(read(tmp, "f.pdb") == sample_bytes(args), "bad usage changes nothing")
    for command in ("send", "show", "info", "make", "text", "recover"):
        rc, out, err = runner.pdbprep([command, "--help"], tmp)
        checks.expect(rc == 0 and out.startswith("usage: pdbprep " + command),
                      "%s --help" % command, out + err)
    for command in ("send", "show", "info", "make", "text", "recover"):
        rc, out, err = runner.pdbprep(["help", command], tmp)
        checks.expect(rc == 0 and out.startswith("usage: pdbprep " + command),
                      "help %s" % command, out + err)
    rc, out, err = runner.pdbprep(["--help"], tmp)
    checks.expect(rc == 0 and "commands:" in out, "--help", out + err)
    for version in ("--version", "-V", "version"):
        rc, out, err = runner.pdbprep([version], tmp)
        checks.expect(rc == 0 and out.startswith("pdbprep ") and "unknown" not in out,
                      version, out + err)
    # A folder of folders: nothing to send, and a hint about -r.
    os.makedirs(os.path.join(tmp, "shelves", "inner"))
    write(os.path.join(tmp, "shelves", "inner"), "book.pdb", sample_bytes(args))
    rc, out, err = runner.pdbprep(["send", "shelves"], tmp)
    checks.expect(rc == 0 and "-r looks in subfolders too" in err and "summary: 0 files" in out,
                  "send of a folder of folders: a hint about -r", out + err)
    rc, out, err = runner.pdbprep(["info"], tmp)
    checks.expect(rc == 0 and '"TEXt" (0x54455874)' in out and '"REAd" (0x52454164)' in out
                  and '"Tablinor"' in out, "info answers what PalmFormatInfo says", out + err)


def group_loader(args, runner, checks, tmp):
    write(tmp, "f.pdb", sample_bytes(args))
    rc, out, err = runner.pdbprep(["send", "f.pdb", "--plugin", "nowhere/none.lib"], tmp)
    checks.expect(rc == 1 and "there is no plug-in at " in err, "--plugin naming nothing", err)
    write(tmp, "notalib.txt", b"this is not a library\n" * 20)
    rc, out, err = runner.pdbprep(["info", "--plugin", "notalib.txt"], tmp)
    checks.expect(rc == 1 and "notalib.txt" in err and "cannot be" in err,
                  "--plugin naming a file that is no library", err)
    checks.expect(read(tmp, "f.pdb") == sample_bytes(args), "failed loads change nothing")

    exe = os.path.basename(args.pdbprep)
    plugin = os.path.basename(args.plugin)
    app = os.path.join(tmp, "app")
    os.mkdir(app)
    shutil.copy(args.pdbprep, app)
    if args.platform == "native":
        # Alone in a folder: says where it looked.
        rc, out, err = runner.pdbprep(["info"], tmp, os.path.join(app, exe))
        checks.expect(rc == 1 and "looked at" in err and plugin in err,
                      "no plug-in beside the program", err)
        # The installed layout: bin/pdbprep finds the plug-in in its folder
        # below lib/, the second place the message names.
        looked = err.split("looked at ", 1)[-1].split("; ")[0].split(", ")
        installed = os.path.normpath(looked[-1])
        checks.expect(len(looked) == 2 and "/lib/" in installed
                      and installed.startswith(tmp + os.sep), "the installed place is under ../lib",
                      err)
        os.makedirs(os.path.dirname(installed))
        shutil.copy(args.plugin, installed)
        rc, out, err = runner.pdbprep(["info"], tmp, os.path.join(app, exe))
        checks.expect(rc == 0 and "Tablinor" in out, "plug-in found in ../lib", out + err)
        return

    # win32: the plug-in beside the program, but no SYNC20.dll anywhere.
    shutil.copy(args.plugin, app)
    rc, out, err = runner.pdbprep(["send", "f.pdb"], tmp, os.path.join(app, exe))
    checks.expect(rc == 1 and "needs SYNC20.dll" in err and "missing" in err
                  and "--sync-dir" in err, "SYNC20.dll missing is named", err)
    checks.expect(read(tmp, "f.pdb") == sample_bytes(args), "nothing prepared without SYNC20")
    # The host's folder named with --sync-dir.
    host = os.path.join(tmp, "host")
    os.mkdir(host)
    shutil.copy(os.path.join(os.path.dirname(args.plugin), "SYNC20.dll"), host)
    rc, out, err = runner.pdbprep(["send", "f.pdb", "--sync-dir", host], tmp,
                                  os.path.join(app, exe))
    checks.expect(rc == 0 and "0x00000000 success" in out, "--sync-dir finds SYNC20.dll",
                  out + err)
    checks.expect(read(tmp, "f.pdb") != sample_bytes(args), "prepared once SYNC20 is found")
    # No plug-in beside the program.
    os.remove(os.path.join(app, plugin))
    rc, out, err = runner.pdbprep(["info"], tmp, os.path.join(app, exe))
    checks.expect(rc == 1 and "looked at" in err and plugin in err,
                  "no plug-in beside the program", err)


def wine_path(path):
    """A Unix path as Wine's Z: drive names it."""
    return "Z:" + path.replace("/", "\\")


def group_searchorder(args, runner, checks, tmp):
    """A module planted in the current folder and in a folder on the search
    path leaves a marker beside itself if anything loads it; none may run."""
    write(tmp, "f.pdb", sample_bytes(args))
    exe = os.path.basename(args.pdbprep)
    planted_name = os.path.basename(args.planted)
    app = os.path.join(tmp, "app")
    on_path = os.path.join(tmp, "onpath")
    for folder in (app, on_path):
        os.mkdir(folder)
    shutil.copy(args.pdbprep, app)
    plants = [os.path.join(tmp, planted_name), os.path.join(on_path, planted_name)]
    for plant in plants:
        shutil.copy(args.planted, plant)

    def ran():
        return [p for p in plants if os.path.exists(p + ".loaded")]

    if args.platform == "native":
        search = {"LD_LIBRARY_PATH": on_path}
        # No plug-in beside the program or in ../lib: the ones in the current
        # folder and on LD_LIBRARY_PATH are not taken for it.
        rc, out, err = runner.pdbprep(["info"], tmp, os.path.join(app, exe), search)
        checks.expect(rc == 1 and "is missing: looked at" in err, "no plug-in found", err)
        checks.expect(ran() == [], "no planted plug-in ran", str(ran()))
        # A bare name the user gives is the file of that name here, and only it.
        rc, out, err = runner.pdbprep(["info", "--plugin", planted_name], tmp,
                                      os.path.join(app, exe), search)
        checks.expect(rc == 1 and "does not export" in err, "the named file is loaded", err)
        checks.expect(ran() == [plants[0]], "the file named ran, the one on the path did not",
                      str(ran()))
        return

    # win32: the plug-in beside the program, SYNC20.dll not beside it.
    search = {"WINEPATH": wine_path(on_path)}
    shutil.copy(args.plugin, app)
    rc, out, err = runner.pdbprep(["send", "f.pdb"], tmp, os.path.join(app, exe), search)
    checks.expect(rc == 1 and "needs SYNC20.dll" in err and "missing" in err
                  and "the plug-in's folder" in err and "the system folder" in err,
                  "SYNC20.dll missing: the folders looked in are named", err)
    checks.expect(ran() == [], "neither planted SYNC20.dll ran", str(ran()))
    checks.expect(read(tmp, "f.pdb") == sample_bytes(args), "nothing prepared without SYNC20")
    # Nor is PATH searched once the current folder has none.
    os.remove(plants[0])
    rc, out, err = runner.pdbprep(["send", "f.pdb"], tmp, os.path.join(app, exe), search)
    checks.expect(rc == 1 and "needs SYNC20.dll" in err and ran() == [],
                  "the SYNC20.dll on PATH is not taken either", "%s\n%s" % (ran(), err))
    shutil.copy(args.planted, plants[0])
    # The host's folder named: its SYNC20.dll is the one loaded.
    host = os.path.join(tmp, "host")
    os.mkdir(host)
    shutil.copy(os.path.join(os.path.dirname(args.plugin), "SYNC20.dll"), host)
    rc, out, err = runner.pdbprep(["send", "f.pdb", "--sync-dir", host], tmp,
                                  os.path.join(app, exe), search)
    checks.expect(rc == 0 and "0x00000000 success" in out, "--sync-dir's SYNC20.dll", out + err)
    checks.expect(ran() == [], "neither planted SYNC20.dll ran with --sync-dir", str(ran()))
    # The marker does tell: named on purpose, the planted module runs.
    write(tmp, "g.pdb", sample_bytes(args))
    rc, out, err = runner.pdbprep(["send", "g.pdb", "--sync-dir", on_path], tmp,
                                  os.path.join(app, exe), search)
    checks.expect(rc == 0 and ran() == [plants[1]], "a planted module named with --sync-dir runs",
                  "%d %s\n%s" % (rc, ran(), out + err))


# ---------------------------------------------------------------------------
# 5. main
# ---------------------------------------------------------------------------

GROUPS = {"send": group_send, "show": group_show, "usage": group_usage,
          "loader": group_loader, "searchorder": group_searchorder, "verdict": group_verdict}


def run_groups(groups, programs, folders, prefix, work_in=None, clean_up=None):
    """Runs the group the command line names, with the driver's programs and
    folders as absolute paths, in a fresh temporary folder; returns the exit
    status. `work_in(args, runner, tmp)` may give the folder the group works
    in, `clean_up(tmp)` runs whatever the group did."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--group", choices=sorted(groups), required=True)
    parser.add_argument("--platform", choices=["native", "win32"], required=True)
    parser.add_argument("--runner", default="")
    parser.add_argument("--wineprefix", default="")
    for name in programs + folders:
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    for name in programs + folders:
        setattr(args, name, os.path.abspath(getattr(args, name)))

    runner = Runner(args)
    checks = Checks(args.group)
    with tempfile.TemporaryDirectory(prefix=prefix) as tmp:
        # The user's private state (the key that seals journals, journals
        # that cannot live beside their book) is the group's own; under Wine
        # it lives in the test prefix's profile.
        runner.env["XDG_STATE_HOME"] = os.path.join(tmp, "state")
        try:
            work = work_in(args, runner, tmp) if work_in else tmp
            groups[args.group](args, runner, checks, work)
        finally:
            if clean_up:
                clean_up(tmp)
    print("%s: %d checks, %d failed" % (args.group, checks.count, checks.failures))
    return 1 if checks.failures else 0


def main():
    return run_groups(GROUPS, ["pdbprep", "prepref", "plugin", "planted"], ["samples", "fixtures"],
                      "pdbprep-test-")


if __name__ == "__main__":
    sys.exit(main())
