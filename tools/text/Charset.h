// tools/text/Charset.h -- the handheld's character sets: device bytes to and from UTF-8.
//
// A database holds its names and titles as bytes that the handheld shows in
// its own character set: Windows-1252 on most devices, Shift-JIS on Japanese
// ones. pdbprep speaks UTF-8 (on Windows it converts the wide command line
// to UTF-8 first), so every name it shows is decoded from the device's set,
// and every title it writes is encoded into it.
//
// The tables are our own (tools/text/CharsetTables.cpp, generated once from
// Python's codecs), so both builds give the same bytes whatever the system's
// code pages. Shift-JIS is the variant of the desktop's Japanese code page
// (932): ASCII in the single bytes below 0x80 (0x5C is the backslash), the
// half-width katakana at 0xA1..0xDF, two-byte codes with lead bytes
// 0x81..0x9F and 0xE0..0xFC. Its user-defined area is not written or read
// as characters.
#ifndef MORVATCH_TOOLS_TEXT_CHARSET_H
#define MORVATCH_TOOLS_TEXT_CHARSET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class DeviceCharset { Windows1252, ShiftJis };

constexpr DeviceCharset kDefaultDeviceCharset = DeviceCharset::Windows1252;

// The set a command-line name stands for: "windows-1252" (or "cp1252"),
// "shift-jis" (or "shift_jis", "sjis", "cp932"); case is ignored. False for
// any other name.
bool CharsetFromName(const std::string& name, DeviceCharset* charset);

// The set's name as the command line takes it: "windows-1252", "shift-jis".
const char* CharsetName(DeviceCharset charset);

// Every name CharsetFromName takes first, for help and error texts:
// "windows-1252, shift-jis".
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

// Whether `b` starts a two-byte character of the set (only Shift-JIS has
// them). Walked from a character's first byte, this tells where each
// character of well-formed device text ends.
bool IsDoubleByteLead(DeviceCharset charset, std::uint8_t b);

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
