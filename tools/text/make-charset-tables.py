#!/usr/bin/env python3
"""Writes tools/text/CharsetTables.cpp, the device character sets' tables.

The tables come from Python's own codecs, so that the native and the win32
pdbprep give the same bytes without either depending on the system's
conversion functions. Run it again only to change the tables:

    python3 tools/text/make-charset-tables.py > tools/text/CharsetTables.cpp

With --check FILE it writes nothing and exits 1 when FILE differs from what
it would write (the test suite runs it so).

Each set is the desktop code page a handheld of its market used, by the
codec of the same number: cp1252 (Western), cp1250 (Central European),
cp1251 (Cyrillic), cp1253 (Greek), cp1254 (Turkish), cp1257 (Baltic),
cp874 (Thai), cp932 (Shift-JIS), gbk (code page 936), cp950 (Big5) and
cp949 (Korean).

For every set, the character of each single byte from 0x80 up; 0 where the
byte is no character on its own (undefined, or a lead byte). Bytes below
0x80 are ASCII in every set and need no table.

For the double-byte sets, a row for each byte from 0x80 to 0xFF: whether it
leads a pair (the code page's lead ranges, given below), and the character
of each trail byte from the row's first defined one to its last, 0 where the
pair is no character. Code points of the private-use area (the user-defined
rows) and C1 controls are left out: they are no text a handheld shows.

Where a codec's encoder writes a character other than by the lowest code
that decodes to it (the best fits, such as U+301C WAVE DASH for Shift-JIS's
full-width tilde, and the preferred one of duplicated codes), the encoder's
choice is listed apart; best fits onto ASCII are not taken.
"""

import sys

PER_LINE = 11  # with the nested rows' indent, 100 columns at most


class Set:
    def __init__(self, name, codec, leads=()):
        self.name = name    # the C++ object's name, after "k"
        self.codec = codec
        self.leads = leads  # (first, last) ranges of lead bytes


def leads(*ranges):
    return tuple(ranges)


SETS = [
    Set("Windows1252", "cp1252"),
    Set("Windows1250", "cp1250"),
    Set("Windows1251", "cp1251"),
    Set("Windows1253", "cp1253"),
    Set("Windows1254", "cp1254"),
    Set("Windows1257", "cp1257"),
    Set("Windows874", "cp874"),
    Set("ShiftJis", "cp932", leads((0x81, 0x9F), (0xE0, 0xFC))),
    Set("Gbk", "gbk", leads((0x81, 0xFE))),
    Set("Big5", "cp950", leads((0x81, 0xFE))),
    Set("Cp949", "cp949", leads((0x81, 0xFE))),
]


def shown(cp):
    """Whether a decoded code point is text a handheld shows."""
    return not (0xE000 <= cp <= 0xF8FF or 0x80 <= cp <= 0x9F)


def is_lead(s, b):
    return any(first <= b <= last for first, last in s.leads)


def decode(codec, data):
    try:
        text = data.decode(codec)
    except UnicodeDecodeError:
        return 0
    if len(text) != 1 or not shown(ord(text)):
        return 0
    return ord(text)


def single_bytes(s):
    return [0 if is_lead(s, b) else decode(s.codec, bytes([b])) for b in range(0x80, 0x100)]


def rows(s):
    """(lead, first trail, cells) for each byte 0x80..0xFF."""
    out = []
    for lead in range(0x80, 0x100):
        cells = [decode(s.codec, bytes([lead, t])) for t in range(0x100)] if is_lead(s, lead) else []
        defined = [t for t, cp in enumerate(cells) if cp]
        if not defined:
            out.append((is_lead(s, lead), 0, []))
            continue
        out.append((True, defined[0], cells[defined[0]:defined[-1] + 1]))
    return out


def overrides(s, high, table):
    """Where the codec's encoder differs from the lowest code decoding to a character."""
    lowest = {}
    for i, cp in enumerate(high):
        if cp:
            lowest.setdefault(cp, 0x80 + i)
    for lead, (_, first, cells) in zip(range(0x80, 0x100), table):
        for i, cp in enumerate(cells):
            if cp:
                lowest.setdefault(cp, lead << 8 | (first + i))
    out = []
    for cp in range(0x80, 0x10000):
        if 0xD800 <= cp <= 0xDFFF or not shown(cp):
            continue
        try:
            code = chr(cp).encode(s.codec)
        except UnicodeEncodeError:
            continue
        if code[0] < 0x80 or len(code) > 2:
            continue  # a best fit onto ASCII changes the text's meaning
        value = code[0] if len(code) == 1 else code[0] << 8 | code[1]
        if lowest.get(cp) != value:
            out.append((cp, value))
    return out


def emit_u16_rows(out, values, indent="    "):
    for i in range(0, len(values), PER_LINE):
        out.append(indent + " ".join("0x%04X," % v for v in values[i:i + PER_LINE]))


def emit_set(out, s):
    high = single_bytes(s)
    out.append("// %s, from the %s codec." % (s.name, s.codec))
    out.append("const std::uint16_t k%sHigh[kHighCount] = {" % s.name)
    emit_u16_rows(out, high)
    out.append("};")
    rows_name = cells_name = "nullptr"
    table = rows(s) if s.leads else []
    if s.leads:
        cells_name = "k%sCells" % s.name
        rows_name = "k%sRows" % s.name
        out.append("const std::uint16_t %s[] = {" % cells_name)
        offset = 0
        spans = []
        for lead, (leading, first, cells) in zip(range(0x80, 0x100), table):
            spans.append((leading, first, len(cells), offset))
            if cells:
                out.append("    // lead 0x%02X, trail 0x%02X.." % (lead, first))
                emit_u16_rows(out, cells)
            offset += len(cells)
        out.append("};")
        out.append("const DoubleByteRow %s[kRowCount] = {" % rows_name)
        for i in range(0, len(spans), 4):
            out.append("    " + " ".join("{%d, 0x%02X, %d, %d}," % span for span in spans[i:i + 4]))
        out.append("};")
    extras = overrides(s, high, table)
    extras_name = "nullptr"
    if extras:
        extras_name = "k%sEncoderChoices" % s.name
        out.append("const EncoderChoice %s[] = {" % extras_name)
        for i in range(0, len(extras), 5):
            out.append("    " + " ".join("{0x%04X, 0x%04X}," % e for e in extras[i:i + 5]))
        out.append("};")
    count = "sizeof %s / sizeof %s[0]" % (extras_name, extras_name) if extras else "0"
    out.append("const SetTable k%s = {k%sHigh, %s, %s, %s, %s};"
               % (s.name, s.name, rows_name, cells_name, extras_name, count))
    out.append("")


def main():
    out = [
        "// tools/text/CharsetTables.cpp -- the device character sets' tables.",
        "//",
        "// Generated by tools/text/make-charset-tables.py from Python's codecs (cp1252,",
        "// cp1250, cp1251, cp1253, cp1254, cp1257, cp874, cp932, gbk, cp950, cp949);",
        "// change the script, not this file. The formatter leaves it as the script",
        "// writes it, so that the test comparing the two holds.",
        "// clang-format off",
        '#include "tools/text/CharsetTables.h"',
        "",
        "namespace charset_tables {",
        "",
    ]
    for s in SETS:
        emit_set(out, s)
    out += ["}  // namespace charset_tables", "// clang-format on", ""]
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
