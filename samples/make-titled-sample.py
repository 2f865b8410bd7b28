#!/usr/bin/env python3
"""Writes samples/quay-notes.pdb, the sample titled document (type RCH1).

    python3 samples/make-titled-sample.py [OUTPUT]     (default: beside this script)
    python3 samples/make-titled-sample.py --check       exit 1 if the committed file differs

The layout is the one the plug-in updates (the README's "Titled documents"):

    database header (78 bytes), record list (2 entries of 8 bytes), 2 gap bytes
    application-info block, 110 bytes:
        0   u16 little-endian  length word: how many bytes of the block a send
                               reads and writes back (here 110, all of it)
        2   64 bytes           title, NUL-terminated
       66   26 bytes           not interpreted
       92   u16 big-endian     flag word; bit 0 is the flag
       94   16 bytes           not interpreted
    record 0, 100 bytes: 30 bytes not interpreted, then the title in 64 bytes
    record 1: a short note, plain text

Everything is fixed, dates included, so the file comes out the same each time.
"""

import argparse
import os
import struct
import sys

NAME = b"Quay notes"
TYPE = b"RCH1"
CREATOR = b"SMPL"
TITLE = b"Quay notes"
NOTE = (b"The lamplighter walks the quay at dusk. Forty-one steps to the bollard,\n"
        b"sixty to the chandler's door. Send this file with a title and a flag to\n"
        b"see both change: pdbprep send quay-notes.pdb --title \"...\" --flag 1\n")

HEADER_SIZE = 78
ENTRY_SIZE = 8
GAP = 2
FIXED_DATE = 0xB5C3E400  # seconds since 1904: a fixed day, so remade files are identical

APPINFO_SIZE = 110
APPINFO_TITLE = 2
APPINFO_FLAG = 92
RECORD0_SIZE = 100
RECORD0_TITLE = 30
TITLE_FIELD = 64


def field(text, size):
    assert len(text) < size
    return text.ljust(size, b"\0")


def appinfo_block():
    block = bytearray(APPINFO_SIZE)
    block[0:2] = struct.pack("<H", APPINFO_SIZE)
    block[APPINFO_TITLE:APPINFO_TITLE + TITLE_FIELD] = field(TITLE, TITLE_FIELD)
    block[APPINFO_FLAG:APPINFO_FLAG + 2] = struct.pack(">H", 0)
    return bytes(block)


def record0():
    record = bytearray(b"not read by a send".ljust(RECORD0_TITLE, b"."))
    record += field(TITLE, TITLE_FIELD)
    record += bytes(RECORD0_SIZE - len(record))
    return bytes(record)


def database():
    records = [record0(), NOTE]
    appinfo = appinfo_block()
    appinfo_id = HEADER_SIZE + ENTRY_SIZE * len(records) + GAP
    offset = appinfo_id + len(appinfo)
    entries = b""
    for index, record in enumerate(records):
        entries += struct.pack(">IB3s", offset, 0x40, (index + 1).to_bytes(3, "big"))
        offset += len(record)
    header = field(NAME, 32)
    header += struct.pack(">HHIIIIII4s4sIIH", 0, 1, FIXED_DATE, FIXED_DATE, 0, 0,
                          appinfo_id, 0, TYPE, CREATOR, 0, 0, len(records))
    assert len(header) == HEADER_SIZE
    return header + entries + bytes(GAP) + appinfo + b"".join(records)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    committed = os.path.join(here, "quay-notes.pdb")
    parser = argparse.ArgumentParser(
        description="Writes the sample titled document (type RCH1), quay-notes.pdb.")
    parser.add_argument("output", nargs="?", default=committed,
                        help="the file to write (default: quay-notes.pdb beside this script); a "
                             "name that begins with '-' goes after '--'")
    parser.add_argument("--check", action="store_true",
                        help="write nothing; exit 1 if the committed file differs from what "
                             "this script writes")
    args = parser.parse_args()
    data = database()
    if args.check:
        with open(committed, "rb") as f:
            if f.read() != data:
                sys.stderr.write("%s is not what %s writes\n" % (committed, sys.argv[0]))
                return 1
        return 0
    with open(args.output, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
