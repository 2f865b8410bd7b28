#!/usr/bin/env python3
"""Writes tools/text/CharsetTables.cpp, the device character sets' tables.

The tables come from Python's own codecs, so that the native and the win32
pdbprep give the same bytes without either depending on the system's
conversion functions. Run it again only to change the tables:

    python3 tools/text/make-charset-tables.py > tools/text/CharsetTables.cpp

With --check FILE it writes nothing and exits 1 when FILE differs from what
it would write (the test suite runs it so).

Windows-1252 (codec cp1252): what bytes 0x80..0x9F stand for; 0xA0..0xFF
are the Latin-1 characters of the same number, and the five bytes the set
leaves undefined are 0.

Shift-JIS (codec cp932, the variant the desktop's Japanese code page uses):
for each lead byte, the character of every trail byte; 0 where the pair is
no character. The user-defined area, which decodes to private-use code
points, is left out. Single bytes (ASCII and the half-width katakana) follow
from a rule and need no table. The encoder also writes a few characters that
the decoder never gives (the best fits, such as U+301C WAVE DASH for the
full-width tilde); those are listed apart.
"""

import sys

LEADS = list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))
TRAILS = list(range(0x40, 0x7F)) + list(range(0x80, 0xFD))
PER_LINE = 11  # with the nested rows' indent, 100 columns at most


def private_use(cp):
    return 0xE000 <= cp <= 0xF8FF


def windows1252_high():
    table = []
    for b in range(0x80, 0x100):
        try:
            table.append(ord(bytes([b]).decode("cp1252")))
        except UnicodeDecodeError:
            table.append(0)
    return table


def shift_jis_pairs():
    table = []
    for lead in LEADS:
        row = []
        for trail in TRAILS:
            try:
                text = bytes([lead, trail]).decode("cp932")
            except UnicodeDecodeError:
                text = ""
            cp = ord(text) if len(text) == 1 else 0
            row.append(0 if private_use(cp) else cp)
        table.append(row)
    return table


def shift_jis_encoder_extras(pairs):
    decoded = {cp for row in pairs for cp in row if cp}
    extras = []
    for cp in range(0x80, 0x10000):
        if 0xD800 <= cp <= 0xDFFF or private_use(cp) or cp in decoded:
            continue
        try:
            code = chr(cp).encode("cp932")
        except UnicodeEncodeError:
            continue
        if len(code) == 2:
            extras.append((cp, (code[0] << 8) | code[1]))
    return extras


def emit_u16_rows(out, values, indent="    "):
    for i in range(0, len(values), PER_LINE):
        out.append(indent + " ".join("0x%04X," % v for v in values[i:i + PER_LINE]))


def main():
    high = windows1252_high()
    pairs = shift_jis_pairs()
    extras = shift_jis_encoder_extras(pairs)
    out = [
        "// tools/text/CharsetTables.cpp -- the device character sets' tables.",
        "//",
        "// Written by tools/text/make-charset-tables.py from Python's cp1252 and cp932",
        "// codecs; change the script, not this file. The formatter leaves it as",
        "// the script writes it, so that the test comparing the two holds.",
        "// clang-format off",
        '#include "tools/text/CharsetTables.h"',
        "",
        "namespace charset_tables {",
        "",
        "const std::uint16_t kWindows1252High[kWindows1252HighCount] = {",
    ]
    emit_u16_rows(out, high)
    out += ["};", "",
            "const std::uint16_t kShiftJisPairs[kShiftJisLeadCount][kShiftJisTrailCount] = {"]
    for lead, row in zip(LEADS, pairs):
        out.append("    // lead 0x%02X" % lead)
        out.append("    {")
        emit_u16_rows(out, row, "        ")
        out.append("    },")
    out += ["};", "",
            "const ShiftJisExtra kShiftJisEncoderExtras[] = {"]
    for cp, code in extras:
        out.append("    {0x%04X, 0x%04X}," % (cp, code))
    out += ["};",
            "const std::size_t kShiftJisEncoderExtraCount =",
            "    sizeof kShiftJisEncoderExtras / sizeof kShiftJisEncoderExtras[0];",
            "", "}  // namespace charset_tables", "// clang-format on", ""]
    text = "\n".join(out)
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        with open(sys.argv[2], encoding="ascii") as committed:
            if committed.read() != text:
                sys.stderr.write("%s is not what %s writes\n" % (sys.argv[2], sys.argv[0]))
                sys.exit(1)
        return
    sys.stdout.write(text)


if __name__ == "__main__":
    main()
