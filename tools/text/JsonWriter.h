// tools/text/JsonWriter.h -- a small streaming JSON writer for pdbprep's --json.
//
// Values are appended in document order; the writer keeps the commas and
// the nesting straight and escapes every string. Strings are taken as UTF-8
// (device texts are decoded before they come here): controls are escaped,
// and a byte that is not UTF-8 is written as U+FFFD, so the output is always
// valid JSON, whatever it was given.
#ifndef MORVATCH_TOOLS_TEXT_JSONWRITER_H
#define MORVATCH_TOOLS_TEXT_JSONWRITER_H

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

    void String(const char* text) { String(std::string(text)); }
    void String(const std::string& text);
    void Number(std::int64_t value);
    void Bool(bool value);
    void Null();

    // The value where there is one, null where there is none.
    void NumberOrNull(bool present, std::int64_t value);
    void BoolOrNull(bool present, bool value);
    void StringOrNull(const char* text);  // null for nullptr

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

#endif  // MORVATCH_TOOLS_TEXT_JSONWRITER_H
