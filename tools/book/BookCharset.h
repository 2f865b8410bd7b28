// tools/book/BookCharset.h -- the character set of a book's text, and of a text file.
//
// A book holds its text in the device's set, one of the code pages of
// tools/text/Charset.h, or UTF-8 for readers that take it. A text file
// given to `make` is in one of the same sets. These helpers put
// the three behind one face for making and reading books.
#ifndef MORVATCH_TOOLS_BOOK_BOOKCHARSET_H
#define MORVATCH_TOOLS_BOOK_BOOKCHARSET_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/text/Charset.h"

struct BookCharset {
    bool utf8 = false;
    DeviceCharset device = kDefaultDeviceCharset;  // when not utf8
};

// "utf-8" (or "utf8"), or any name CharsetFromName takes; case is ignored.
bool BookCharsetFromName(const std::string& name, BookCharset* charset);

// The set's name as the command line takes it: "utf-8", "windows-1252", "gbk", ...
const char* BookCharsetName(const BookCharset& charset);

// Every name BookCharsetFromName takes first: "utf-8, windows-1252, ...".
const char* BookCharsetNameList();

// UTF-8 text in the set, as EncodeDeviceText encodes it (for UTF-8 itself:
// the text as it is, each byte that is not UTF-8 written as '?').
DeviceEncoding EncodeBookText(const BookCharset& charset, const std::string& utf8,
                              std::size_t byteLimit);

// Bytes in the set as UTF-8, each byte that is no character as U+FFFD
// (UTF-8 text comes back as it is).
std::string BookTextToUtf8(const BookCharset& charset, const std::string& bytes);

// How many of the first `length` bytes are whole characters: all of them,
// or fewer when the last character's bytes go on beyond them (a double-byte
// set's lead byte without its trail byte, a UTF-8 sequence cut short). The
// bytes start at a character's first byte.
std::size_t WholeCharactersLength(const BookCharset& charset, const std::uint8_t* bytes,
                                  std::size_t length);

#endif  // MORVATCH_TOOLS_BOOK_BOOKCHARSET_H
