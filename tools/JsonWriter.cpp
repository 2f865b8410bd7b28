// tools/JsonWriter.cpp -- the JSON writer behind pdbprep's --json.
#include "tools/JsonWriter.h"

#include <cstdio>

namespace {

// Builds a JSON document in one growing string, value by value. Each value method first calls
// BeforeValue, which writes the comma and line break its place needs, and then appends its own
// text. The stack firstInLevel follows the nesting, pushed by Open and popped by Close, so the
// Begin and End calls must pair up; afterKey ties a key to the value after it.
constexpr const char kHexDigits[] = "0123456789abcdef";

void AppendEscapedByte(std::string& out, unsigned char c) {
    switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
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
    // Key has already written the comma and the indent for this member, so its value follows on
    // the same line without either.
    if (afterKey) {
        afterKey = false;
        return;
    }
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
    // Needs an open container. An empty one closes on the same line, as {} or [].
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

void JsonWriter::String(const char* text) {
    Bytes(text, std::char_traits<char>::length(text));
}

void JsonWriter::Bytes(const char* bytes, std::size_t count) {
    BeforeValue();
    out += '"';
    for (std::size_t i = 0; i < count; ++i)
        AppendEscapedByte(out, static_cast<unsigned char>(bytes[i]));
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
