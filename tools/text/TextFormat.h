// tools/text/TextFormat.h -- printf-style formatting into a string of any length.
//
// pdbprep's reports hold paths, names and fault texts whose length the input
// decides; a fixed buffer would cut them mid-line.
#ifndef MORVATCH_TOOLS_TEXT_TEXTFORMAT_H
#define MORVATCH_TOOLS_TEXT_TEXTFORMAT_H

#include <cstdarg>
#include <cstdint>
#include <string>

// The text `format` makes of `args`, whole.
std::string FormatText(const char* format, va_list args);

// "1 entry", "2 entries": a count with the word for one or for many.
std::string CountOf(std::size_t count, const char* one, const char* many);

// "134,209,536": a number with a comma between each three digits.
std::string WithThousands(std::uint64_t n);

// "1 text record", "4,096 text records": CountOf with the thousands marked.
std::string Counted(std::uint64_t count, const char* one, const char* many);

#endif  // MORVATCH_TOOLS_TEXT_TEXTFORMAT_H
