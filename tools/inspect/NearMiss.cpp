// tools/inspect/NearMiss.cpp -- an end of a text that nearly declares a bookmark marker.
#include "tools/inspect/NearMiss.h"

#include <cstdarg>

#include "pdb/Bookmarks.h"
#include "tools/text/TextFormat.h"

namespace {

// What the declaration rule counts after a '>': the printable bytes up to
// 0x7F, at most this many (pdb/Bookmarks.cpp).
constexpr std::uint32_t kCountedAfterDeclaration = 14;
constexpr std::uint32_t kMinMarkerChars = 2;
// How much of a near miss a warning quotes.
constexpr std::uint32_t kQuotedAtMost = kMaxMarkerLength + 2;

bool IsLineEnd(std::uint8_t b) { return b == '\r' || b == '\n'; }
bool IsBlank(std::uint8_t b) { return b == ' ' || b == '\t'; }
bool IsCounted(std::uint8_t b) { return b >= 0x20 && b <= 0x7F; }

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string
Formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatText(format, args);
    va_end(args);
    return text;
}

// Whether the byte at `at` begins its line, blanks aside. The first byte of
// a tail that is not the whole text has an unknown line before it: no.
bool BeginsLine(const std::uint8_t* tail, std::uint32_t at, bool wholeText) {
    std::uint32_t i = at;
    while (i > 0 && IsBlank(tail[i - 1])) --i;
    if (i > 0) return IsLineEnd(tail[i - 1]);
    return wholeText;
}

// Whether the bytes from `from` to `to` (not included) are blanks.
bool OnlyBlanks(const std::uint8_t* tail, std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t i = from; i < to; ++i)
        if (!IsBlank(tail[i])) return false;
    return true;
}

std::string Quoted(const std::uint8_t* tail, std::uint32_t from, std::uint32_t to) {
    if (to - from > kQuotedAtMost) to = from + kQuotedAtMost;
    std::string text;
    for (std::uint32_t i = from; i < to; ++i) {
        const std::uint8_t b = tail[i];
        text += (b >= 0x20 && b < 0x7F) ? char(b) : '?';
    }
    return text;
}

// A declaration at the start of a line that the rule took and refused.
std::string RefusedDeclaration(const std::uint8_t* tail, std::uint32_t length, std::uint32_t start,
                               MarkerDeclaration found) {
    std::uint32_t end = start + 1;
    while (end < length && tail[end] != '>' && !IsLineEnd(tail[end])) ++end;
    const std::uint32_t shownEnd = end < length && tail[end] == '>' ? end + 1 : end;
    const std::string pair = Quoted(tail, start, shownEnd);
    switch (found) {
        case MarkerDeclaration::TooShort:
            return Formatted(
                "%s at the end has a marker of %u character%s, and a marker needs "
                "at least %u: it declares no marker",
                pair.c_str(), unsigned(end - start - 1), end - start - 1 == 1 ? "" : "s",
                unsigned(kMinMarkerChars));
        case MarkerDeclaration::CutByLineEnd:
            return Formatted(
                "%s at the end is cut by a line end before its '>', and a marker "
                "stays on one line: it declares no marker",
                pair.c_str());
        case MarkerDeclaration::TooLong:
            return Formatted(
                "%s at the end has a marker longer than %u characters: it declares "
                "no marker",
                pair.c_str(), unsigned(kMaxMarkerLength));
        default:
            return "";
    }
}

// The last <marker> that stands alone on its line, followed by more than a
// declaration allows, or standing further from the end than a declaration
// is looked for.
std::string MarkerLineFollowed(const std::uint8_t* tail, std::uint32_t length, bool wholeText) {
    std::uint32_t lineEnd = length;
    while (lineEnd > 0) {
        std::uint32_t lineStart = lineEnd;
        while (lineStart > 0 && !IsLineEnd(tail[lineStart - 1])) --lineStart;
        // The line [lineStart, lineEnd): blanks, '<', the marker, '>', blanks.
        std::uint32_t open = lineStart;
        while (open < lineEnd && IsBlank(tail[open])) ++open;
        std::uint32_t close = lineEnd;
        while (close > open && IsBlank(tail[close - 1])) --close;
        const bool wholeLine = lineStart > 0 || wholeText;
        if (wholeLine && close - open >= 2 && tail[open] == '<' && tail[close - 1] == '>') {
            const std::uint32_t markerStart = open + 1;
            const std::uint32_t markerEnd = close - 1;
            bool plain = true;
            for (std::uint32_t i = markerStart; i < markerEnd; ++i)
                if (tail[i] == '<' || tail[i] == '>') plain = false;
            const std::uint32_t chars = markerEnd - markerStart;
            if (plain && chars >= kMinMarkerChars && chars <= kMaxMarkerLength &&
                OnlyBlanks(tail, lineStart, open)) {
                std::uint32_t counted = 0;
                for (std::uint32_t i = close; i < length; ++i)
                    if (IsCounted(tail[i])) ++counted;
                const std::uint32_t fromEnd = length - open;
                if (counted <= kCountedAfterDeclaration && fromEnd > kDeclarationReachSize)
                    return Formatted(
                        "%s stands alone on a line %u bytes before the end of the "
                        "text, and a declaration is looked for within the last %u: "
                        "it declares no marker",
                        Quoted(tail, open, close).c_str(), unsigned(fromEnd),
                        unsigned(kDeclarationReachSize));
                if (counted <= kCountedAfterDeclaration) return "";
                return Formatted(
                    "%s stands alone on a line near the end, but %u characters "
                    "follow it (line ends and TABs aside), and a declaration "
                    "allows at most %u: it declares no marker",
                    Quoted(tail, open, close).c_str(), unsigned(counted),
                    unsigned(kCountedAfterDeclaration));
            }
        }
        if (lineStart == 0) break;
        lineEnd = lineStart - 1;
    }
    return "";
}

}  // namespace

std::string NearMissOfDeclaration(const TextTail& end) {
    const std::uint8_t* tail = end.Start();
    const std::uint32_t length = end.held;
    // The declaration's own look takes the last kDeclarationReachSize bytes.
    const std::uint32_t reach = end.DeclarationReach();
    const std::uint32_t before = length - reach;
    char marker[kMarkerBufferSize] = {};
    std::uint32_t fromEnd = kNoDeclaration;
    std::int32_t start = -1;
    const MarkerDeclaration found =
        FindDeclarationInTail(tail + before, reach, marker, &fromEnd, &start);
    if (found == MarkerDeclaration::Declared) return "";
    if (found != MarkerDeclaration::None && start >= 0 &&
        BeginsLine(tail, before + std::uint32_t(start), end.wholeText))
        return RefusedDeclaration(tail, length, before + std::uint32_t(start), found);
    return MarkerLineFollowed(tail, length, end.wholeText);
}
