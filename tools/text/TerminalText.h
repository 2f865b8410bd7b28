// tools/text/TerminalText.h -- text that is safe to print on a terminal, and its width.
//
// Names, titles and text come from the file, and file names from the
// command line: any of them may hold bytes that a terminal takes as
// commands (ESC starting a colour or cursor sequence, a C1 control, a
// carriage return that overwrites the line). Everything pdbprep prints that
// it did not write itself goes through one rule here: each character that
// is a control (C0, DEL, C1) and each byte that is no character is written
// as \xNN, one escape per byte of the input; every other character is
// printed as UTF-8. Device text is decoded from the device's character set
// first, so an accented name shows as its letters.
#ifndef MORVATCH_TOOLS_TEXT_TERMINALTEXT_H
#define MORVATCH_TOOLS_TEXT_TERMINALTEXT_H

#include <cstddef>
#include <string>

#include "tools/text/Charset.h"

// Device bytes (a database name, a title, a bookmark's name) as safe UTF-8.
std::string TerminalDeviceText(const std::string& bytes, DeviceCharset charset);

// Text that is meant to be UTF-8 (a file name, a message) as safe UTF-8.
std::string TerminalUtf8Text(const std::string& text);

// The same between double quotes, with '"' and '\' escaped by a backslash,
// so that where the text begins and ends is never in doubt.
std::string QuotedDeviceText(const std::string& bytes, DeviceCharset charset);
std::string QuotedUtf8Text(const std::string& text);

// How many columns safe UTF-8 takes on a terminal: two for the wide and
// full-width characters of East Asian scripts, one for every other.
std::size_t TerminalWidth(const std::string& utf8);

// `utf8` followed by spaces up to `columns` columns (nothing added when it
// is as wide already).
std::string PadToWidth(const std::string& utf8, std::size_t columns);

#endif  // MORVATCH_TOOLS_TEXT_TERMINALTEXT_H
