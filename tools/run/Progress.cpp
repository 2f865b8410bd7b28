// tools/run/Progress.cpp -- the progress line, and clearing it.
#include "tools/run/Progress.h"

#include <cstdint>
#include <cstdio>

#include "platform/program.h"
#include "tools/text/Charset.h"
#include "tools/text/TerminalText.h"

namespace {

// The progress line is cut to this width, so that it never wraps.
constexpr std::size_t kProgressWidth = 78;

// The columns the line on the terminal takes now (0: none is shown). One
// for the process: whatever prints a line clears it first.
std::size_t gShownColumns = 0;

// Safe UTF-8 cut to at most `columns` columns, between two characters.
std::string CutToWidth(const std::string& utf8, std::size_t columns) {
    std::string out;
    std::size_t at = 0;
    while (at < utf8.size()) {
        std::uint32_t codePoint = 0;
        std::size_t length = NextUtf8(utf8, at, &codePoint);
        if (length == 0) length = 1;
        std::string next = utf8.substr(at, length);
        if (TerminalWidth(out + next) > columns) break;
        out += next;
        at += length;
    }
    return out;
}

}  // namespace

Progress::Progress(std::size_t total, bool json)
    : enabled(!json && total > kProgressMinFiles && prog::IsTerminal(prog::kStandardError)),
      total(total) {}

Progress::~Progress() { ClearProgressLine(); }

void Progress::Show(std::size_t done, const std::string& path) {
    if (!enabled) return;
    std::string text =
        std::to_string(done) + "/" + std::to_string(total) + "  " + TerminalUtf8Text(path);
    if (TerminalWidth(text) > kProgressWidth) text = CutToWidth(text, kProgressWidth - 3) + "...";
    ClearProgressLine();
    std::fprintf(stderr, "%s", text.c_str());
    std::fflush(stderr);
    gShownColumns = TerminalWidth(text);
}

void ClearProgressLine() {
    if (gShownColumns == 0) return;
    std::fprintf(stderr, "\r%s\r", std::string(gShownColumns, ' ').c_str());
    std::fflush(stderr);
    gShownColumns = 0;
}
