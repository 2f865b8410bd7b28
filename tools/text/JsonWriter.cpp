// tools/text/JsonWriter.cpp -- the JSON writer behind pdbprep's --json.
#include "tools/text/JsonWriter.h"

#include <cstdio>

#include "tools/text/Charset.h"

namespace {

// Builds a JSON document in one string, in the order the calls arrive. Keys and values first pass
// through BeforeValue, which places commas and line breaks from shared state: a stack with one
// flag per open container, and a flag that Key sets for the value after it. Callers must pair each
// Begin with its End and give a Key before each value in an object.
constexpr const char kHexDigits[] = "0123456789abcdef";

constexpr std::uint32_t kReplacementCharacter = 0xFFFD;
constexpr std::uint32_t kDelete = 0x7F;
constexpr std::uint32_t kLastC1 = 0x9F;

// An ASCII byte as it stands in a JSON string.
void AppendEscapedByte(std::string& out, unsigned char c) {
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default:
            break;
    }
    if (c < 0x20 || c >= 0x7F) {
        out += "\\u00";
        out += kHexDigits[c >> 4];
        out += kHexDigits[c & 0x0F];
        return;
    }
    out += char(c);
}

}  // namespace

void JsonWriter::Indent() {
    if (compact) return;
    out += '\n';
    out.append(firstInLevel.size() * 2, ' ');
}

void JsonWriter::BeforeValue() {
    // The key already wrote the comma and indent for this member, so its value follows on the same
    // line.
    if (afterKey) {
        afterKey = false;
        return;
    }
    // The outermost value has no container, so it needs no separator.
    if (firstInLevel.empty()) return;
    if (!firstInLevel.back()) out += ',';
    firstInLevel.back() = false;
    Indent();
}

void JsonWriter::Open(char bracket) {
    BeforeValue();
    out += bracket;
    firstInLevel.push_back(true);
}

void JsonWriter::Close(char bracket) {
    // Read the flag before the pop discards it. Indenting after the pop puts the bracket at the
    // parent's depth, and an empty container closes at once, as {} or [].
    bool empty = firstInLevel.back();
    firstInLevel.pop_back();
    if (!empty) Indent();
    out += bracket;
    if (firstInLevel.empty()) out += '\n';
}

void JsonWriter::BeginObject() { Open('{'); }
void JsonWriter::EndObject() { Close('}'); }
void JsonWriter::BeginArray() { Open('['); }
void JsonWriter::EndArray() { Close(']'); }

void JsonWriter::Key(const char* name) {
    BeforeValue();
    out += '"';
    for (const char* p = name; *p; ++p) AppendEscapedByte(out, static_cast<unsigned char>(*p));
    out += "\": ";
    afterKey = true;
}

void JsonWriter::String(const std::string& text) {
    BeforeValue();
    out += '"';
    std::size_t at = 0;
    while (at < text.size()) {
        std::uint32_t codePoint = 0;
        std::size_t length = NextUtf8(text, at, &codePoint);
        // Zero means no character could be read here. Stepping over one byte keeps the loop moving
        // and gives one U+FFFD for each such byte.
        if (length == 0) {
            length = 1;
            codePoint = kReplacementCharacter;
        }
        if (codePoint < kDelete) {
            AppendEscapedByte(out, static_cast<unsigned char>(codePoint));
        } else if (codePoint <= kLastC1) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(codePoint));
            out += escape;
        } else {
            AppendUtf8(codePoint, &out);
        }
        at += length;
    }
    out += '"';
}

void JsonWriter::Number(std::int64_t value) {
    BeforeValue();
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    out += text;
}

void JsonWriter::Bool(bool value) {
    BeforeValue();
    out += value ? "true" : "false";
}

void JsonWriter::Null() {
    BeforeValue();
    out += "null";
}

void JsonWriter::NumberOrNull(bool present, std::int64_t value) {
    if (present)
        Number(value);
    else
        Null();
}

void JsonWriter::BoolOrNull(bool present, bool value) {
    if (present)
        Bool(value);
    else
        Null();
}

void JsonWriter::StringOrNull(const char* text) {
    if (text)
        String(text);
    else
        Null();
}
