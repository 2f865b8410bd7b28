// tools/text/Charset.h -- the handheld's character sets: device bytes to and from UTF-8.
//
// A database holds its names and titles as bytes that the handheld shows in
// its own character set: the desktop code page of the market it was sold
// in. Windows-1252 on most devices; windows-1250 (Central Europe), -1251
// (Cyrillic), -1253 (Greek), -1254 (Turkish), -1257 (Baltic) and windows-874
// (Thai) are single-byte sets too; Shift-JIS (Japan), GBK (code page 936,
// China), Big5 (950, Taiwan and Hong Kong) and 949 (Korea) write most
// characters as two bytes, a lead byte and a trail byte. pdbprep speaks
// UTF-8 (on Windows it converts the wide command line to UTF-8 first), so
// every name it shows is decoded from the device's set, and every title it
// writes is encoded into it.
//
// The tables are our own (tools/text/CharsetTables.cpp, generated from
// Python's codecs), so both builds give the same bytes whatever the system's
// code pages. Bytes below 0x80 are ASCII in every set (in Shift-JIS, 0x5C is
// the backslash). The user-defined areas of the double-byte sets are not
// written or read as characters.
#ifndef MORVATCH_TOOLS_TEXT_CHARSET_H
#define MORVATCH_TOOLS_TEXT_CHARSET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class DeviceCharset {
    Windows1252,
    Windows1250,
    Windows1251,
    Windows1253,
    Windows1254,
    Windows1257,
    Windows874,
    ShiftJis,
    Gbk,
    Big5,
    Cp949,
};

// Every set, in the order the names list them.
constexpr DeviceCharset kDeviceCharsets[] = {
    DeviceCharset::Windows1252, DeviceCharset::Windows1250, DeviceCharset::Windows1251,
    DeviceCharset::Windows1253, DeviceCharset::Windows1254, DeviceCharset::Windows1257,
    DeviceCharset::Windows874,  DeviceCharset::ShiftJis,    DeviceCharset::Gbk,
    DeviceCharset::Big5,        DeviceCharset::Cp949,
};

constexpr DeviceCharset kDefaultDeviceCharset = DeviceCharset::Windows1252;

// The set a command-line name stands for, under each name iconv gives it:
// "windows-1251" (or "cp1251", "ms-cyrl"), "shift-jis" (or "shift_jis",
// "sjis", "cp932", "windows-31j"), "gbk" (or "cp936"), "big5" (or "cp950"),
// "cp949" (or "uhc"), and so on; case is ignored. False for any other name.
bool CharsetFromName(const std::string& name, DeviceCharset* charset);

// The set's name as the command line takes it: "windows-1252", "shift-jis",
// "gbk", "big5", "cp949".
const char* CharsetName(DeviceCharset charset);

// Every name CharsetFromName takes first, for help and error texts:
// "windows-1252, windows-1250, ..., cp949".
const char* CharsetNameList();

// ---------------------------------------------------------------------------
// Decoding: device bytes to characters
// ---------------------------------------------------------------------------

// Stands in a DeviceChar for bytes that are no character of the set.
constexpr std::uint32_t kNoCodePoint = 0xFFFFFFFFu;

// One character of device text, or one byte that is none.
struct DeviceChar {
    std::uint32_t codePoint = kNoCodePoint;  // kNoCodePoint: the byte at `offset` is no character
    std::size_t offset = 0;                  // where its bytes start in the input
    std::size_t length = 1;                  // 1 or 2 bytes; 1 for a byte that is no character
};

// The characters of `bytes`, in order, covering every byte once. A byte that
// is undefined in the set, or a lead byte whose next byte does not complete
// a character, comes out alone with kNoCodePoint, and decoding goes on at
// the byte after it. Control bytes (below 0x20, 0x7F) decode to their own
// code points: escaping them is the caller's business.
std::vector<DeviceChar> DecodeDeviceText(DeviceCharset charset, const std::string& bytes);

// Whether `b` starts a two-byte character of the set (only the double-byte
// sets have them). Walked from a character's first byte, this tells where
// each character of well-formed device text ends.
bool IsDoubleByteLead(DeviceCharset charset, std::uint8_t b);

// Whether the set writes characters in two bytes.
bool IsDoubleByteSet(DeviceCharset charset);

// Where the first byte of `bytes[0..length)` that is no character of the
// set stands, walked from a character's first byte; `length` when every
// byte is part of one. A lead byte that is the last byte counts as none: the
// caller that has more bytes to come keeps it for them.
std::size_t FirstInvalidDeviceByte(DeviceCharset charset, const char* bytes, std::size_t length);

// How many of the first bytes of `bytes[0..length)` are ASCII.
std::size_t AsciiRun(const char* bytes, std::size_t length);

// Whether the set holds `codePoint`.
bool DeviceCanHold(DeviceCharset charset, std::uint32_t codePoint);

// `bytes` as UTF-8, each byte that is no character given as U+FFFD.
std::string DeviceTextToUtf8(DeviceCharset charset, const std::string& bytes);

// ---------------------------------------------------------------------------
// Encoding: UTF-8 to device bytes
// ---------------------------------------------------------------------------

// The replacement written for a character the set cannot hold.
constexpr char kUnwritableReplacement = '?';

struct DeviceEncoding {
    // The device bytes: whole characters only, never more than the limit.
    std::string bytes;
    // Characters of the input that the set cannot hold, each once, in the
    // order they first come; each was written as kUnwritableReplacement.
    // Only those within the bytes kept are listed.
    std::vector<std::uint32_t> unwritable;
    // The input held bytes that are not UTF-8; each was written as
    // kUnwritableReplacement.
    bool invalidInput = false;
    // Characters were left out at the end to stay within the limit.
    bool cut = false;
};

// Encodes `utf8` into the set, at most `byteLimit` bytes, cut before the
// first character that would not fit whole (a two-byte code is never split).
DeviceEncoding EncodeDeviceText(DeviceCharset charset, const std::string& utf8,
                                std::size_t byteLimit);

// ---------------------------------------------------------------------------
// UTF-8
// ---------------------------------------------------------------------------

// Appends the UTF-8 form of `codePoint` (at most U+10FFFF, no surrogate).
void AppendUtf8(std::uint32_t codePoint, std::string* out);

// The character whose UTF-8 form starts at `text[at]`: its length, with the
// character in `codePoint`, or 0 when the bytes there are not UTF-8
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t NextUtf8(const std::string& text, std::size_t at, std::uint32_t* codePoint);

// "U+00E9": how a message names a character.
std::string CodePointLabel(std::uint32_t codePoint);

// The characters a warning names, each as itself and by its number:
// "\"日\" U+65E5, \"é\" U+00E9".
std::string CharacterList(const std::vector<std::uint32_t>& codePoints);

#endif  // MORVATCH_TOOLS_TEXT_CHARSET_H
