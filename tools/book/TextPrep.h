// tools/book/TextPrep.h -- a text file turned into the device text of a book, for `pdbprep make`.
//
// The input is read in pieces and handled a line at a time: decoded from
// its character set into UTF-8, given a bookmark marker when it matches the
// --mark pattern, encoded into the device's character set, and handed on
// with its line end (LF, unless the line ends are kept). Nothing but the line
// in hand is held, so memory does not grow with the text.
#ifndef MORVATCH_TOOLS_BOOK_TEXTPREP_H
#define MORVATCH_TOOLS_BOOK_TEXTPREP_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tools/book/BookCharset.h"

struct TextPrepSettings {
    BookCharset input{true, kDefaultDeviceCharset};  // UTF-8 unless said
    BookCharset device;
    bool keepLineEnds = false;
    // Lines (their UTF-8, without the line end) that get `marker` before
    // them: before their first character that is not a space or a TAB,
    // where a bookmark's name then starts.
    const std::regex* mark = nullptr;
    std::string marker;  // UTF-8
    // Look for `watch` (UTF-8) in every line, with or without marking.
    std::string watch;
    // Keep every character above ASCII the text holds, each once (for the
    // sets that would hold the whole text).
    bool collect = false;
};

// What the text held that a user must hear about.
struct TextPrepReport {
    // Characters the device's set cannot hold, each once, first ones first
    // (at most kMaxListed), the line each is first on (1-based), and how
    // many were written as '?' in all.
    std::vector<std::uint32_t> unwritable;
    std::vector<std::uint64_t> unwritableLines;
    std::uint64_t unwritableCount = 0;
    // Bytes that are no character of the input's set: the first line that
    // held one (1-based), 0 for none.
    std::uint64_t firstInvalidLine = 0;
    std::uint64_t lines = 0;
    std::uint64_t marked = 0;
    // The first line that holds `watch`, 0 for none.
    std::uint64_t watchLine = 0;
    // With `collect`: the characters above ASCII.
    std::set<std::uint32_t> characters;
};

constexpr std::size_t kMaxListed = 10;

class TextPreparer {
public:
    using Sink = std::function<void(const std::uint8_t* bytes, std::size_t length)>;

    TextPreparer(const TextPrepSettings& settings, Sink sink);

    void Feed(const char* bytes, std::size_t length);
    // Hands on the last line, which may have no line end.
    void Finish();

    const TextPrepReport& Report() const { return report; }

private:
    enum class LineEnd { None, Lf, Cr, CrLf };
    void EndLine(LineEnd end);
    void ToUtf8(const std::string& bytes, std::string* utf8);
    void ToDevice(const std::string& utf8, std::string* device);

    TextPrepSettings settings;
    Sink sink;
    TextPrepReport report;
    std::string line;
    std::string utf8;
    std::string device;
    bool pendingCr = false;
};

#endif  // MORVATCH_TOOLS_BOOK_TEXTPREP_H
