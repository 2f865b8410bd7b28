// tools/JsonWriter.h -- a small streaming JSON writer for pdbprep's --json.
//
// Values are appended in document order; the writer keeps the commas and
// the nesting straight and escapes every string. Database texts are bytes
// in the host's ANSI code page, not UTF-8, so each byte from 0x80 up is
// written as the Latin-1 character of the same number (\u00XX): the output
// is always valid JSON, whatever the file held.
#ifndef MORVATCH_TOOLS_JSONWRITER_H
#define MORVATCH_TOOLS_JSONWRITER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class JsonWriter {
public:
    JsonWriter() = default;
    // A compact writer puts the whole document on one line, as JSON Lines
    // wants; the default one indents a member per line.
    explicit JsonWriter(bool compact) : compact(compact) {}

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();

    // The name of the next member of the object being written.
    void Key(const char* name);

    void String(const char* text);
    void String(const std::string& text) { Bytes(text.data(), text.size()); }
    // `count` bytes that need not be NUL-terminated or text at all.
    void Bytes(const char* bytes, std::size_t count);
    void Number(std::int64_t value);
    void Bool(bool value);
    void Null();

    // The document so far, ended by a line end once the outermost value
    // is closed.
    const std::string& Text() const { return out; }

private:
    void BeforeValue();
    void Indent();
    // An object or array begun or ended by its bracket.
    void Open(char bracket);
    void Close(char bracket);

    std::string out;
    // One entry per open container: true while it has no member yet.
    std::vector<bool> firstInLevel;
    bool afterKey = false;
    bool compact = false;
};

#endif  // MORVATCH_TOOLS_JSONWRITER_H
