// file/HFileText.cpp -- HFile as a text output stream.
//
// The operator<< family writes numbers, characters and strings as text at
// the file's current position through the object's own (virtual) Write, and
// turns every line feed into CR LF. SetFlags(HFMT_HEX) makes the next number
// come out as "0x%x"; taking the format (the virtual GetFormat) uses the
// flag up.
//
// Divisions of this file:
//   1. Formats: GetFormat, SetFlags, and checking a format before use
//   2. Numbers
//   3. Characters and strings
//   4. The manipulator
//
// Widths. The integer operators stand for 32-bit values: `long` and
// `unsigned long` are converted to their 32-bit types before formatting, so
// the native 64-bit build (where long is 64 bits) writes the same text as
// the win32 build, e.g. unsigned long 0xFFFFFFFF writes 4294967295 on both.
// A pointer is written from its own width: "%p" as the platform writes it,
// and under HFMT_HEX "0x" and the hexadecimal digits of its whole value
// (its 32-bit value on win32).
//
// Floating values are written whole, however long their "%f" text: cutting
// digits would write a wrong number. Under HFMT_HEX a floating value is
// written as "%f" writes it (there is no hexadecimal form of it), and the
// flag is used up all the same.
//
// Nothing is allocated: formats and texts are built in fixed local areas.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "file/HFile.h"

// ---------------------------------------------------------------------------
// 1. Formats
// ---------------------------------------------------------------------------
namespace {

constexpr char kHexFormat[] = "0x%x";
constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';

// The area a format is built in, and the one an integer or pointer text is
// built in. Every 32-bit integer text fits 15 characters; a 64-bit pointer
// needs up to 18.
constexpr std::size_t kFormatAreaSize = 16;
constexpr std::size_t kNumberTextSize = 32;

// Room for the longest "%f" text of a double: a sign, 309 integer digits,
// the point and six decimals, and the terminator (318), with a margin.
constexpr std::size_t kFloatTextSize = 328;

// Room for a format with a length modifier inserted ("ll", "j").
constexpr std::size_t kWidenedFormatSize = kFormatAreaSize + 4;

// What kind of value a format's one conversion takes.
enum class Conversion { kNone, kInteger, kFloating, kPointer };

// Looks at the format GetFormat made (which a subclass may have changed) and
// says what its single conversion takes, and where its letter is. A format
// with no conversion, more than one, a '*' width, a length modifier or a
// letter we cannot feed safely answers kNone: the caller then falls back to
// its own plain format rather than hand sprintf a mismatched argument.
Conversion ConversionOf(const char* format, std::size_t* letterAt) {
    Conversion found = Conversion::kNone;
    std::size_t conversions = 0;
    for (std::size_t i = 0; format[i] != '\0'; ++i) {
        if (format[i] != '%') continue;
        ++i;
        if (format[i] == '%') continue;
        while (format[i] != '\0' && std::strchr("-+ #0", format[i]) != nullptr) ++i;
        while (format[i] >= '0' && format[i] <= '9') ++i;
        if (format[i] == '.') {
            ++i;
            while (format[i] >= '0' && format[i] <= '9') ++i;
        }
        const char letter = format[i];
        if (letter == '\0') return Conversion::kNone;
        if (std::strchr("diouxX", letter) != nullptr) {
            found = Conversion::kInteger;
        } else if (std::strchr("fFeEgGaA", letter) != nullptr) {
            found = Conversion::kFloating;
        } else if (letter == 'p') {
            found = Conversion::kPointer;
        } else {
            return Conversion::kNone;
        }
        *letterAt = i;
        ++conversions;
    }
    return conversions == 1 ? found : Conversion::kNone;
}

// Copies `format` into `out` with `modifier` put in front of the conversion
// letter at `letterAt`; false when it would not fit.
bool WidenFormat(char* out, std::size_t outSize, const char* format, std::size_t letterAt,
                 const char* modifier) {
    const std::size_t length = std::strlen(format);
    const std::size_t extra = std::strlen(modifier);
    if (length + extra >= outSize) return false;
    std::memcpy(out, format, letterAt);
    std::memcpy(out + letterAt, modifier, extra);
    std::memcpy(out + letterAt + extra, format + letterAt, length - letterAt + 1);
    return true;
}

// True when a formatting result fits the area it was built in.
bool Fits(int written, std::size_t areaSize) {
    return written >= 0 && static_cast<std::size_t>(written) < areaSize;
}

}  // namespace

HStatus HFile::SetFlags(std::uint32_t bits) {
    formatFlags |= bits;
    return 0;
}

HStatus HFile::GetFormat(char* format, const char* typeLetters) {
    if (format == nullptr) return 0;
    if (typeLetters == nullptr) typeLetters = "";
    if ((formatFlags & HFMT_HEX) != 0) {
        std::memcpy(format, kHexFormat, sizeof kHexFormat);
        formatFlags &= ~HFMT_HEX;
        return 0;
    }
    format[0] = '%';
    std::strcpy(format + 1, typeLetters);
    return 0;
}

// ---------------------------------------------------------------------------
// 2. Numbers
// ---------------------------------------------------------------------------
//
// Each number takes its format through the virtual GetFormat, is formatted
// into a local area and written with one Write.

namespace {

// Formats the 32 bits of an integer as the type they stand for.
int PrintInteger(char* text, const char* format, std::uint32_t bits, bool isSigned) {
    return isSigned ? std::snprintf(text, kNumberTextSize, format,
                                    static_cast<int>(static_cast<std::int32_t>(bits)))
                    : std::snprintf(text, kNumberTextSize, format, static_cast<unsigned int>(bits));
}

// Formats a 32-bit integer with the format GetFormat made, or with the plain
// form of its type ("%i", "%u") when that format does not take an integer.
int FormatInteger(char* text, const char* format, const char* plainFormat, std::uint32_t bits,
                  bool isSigned) {
    std::size_t letterAt = 0;
    if (ConversionOf(format, &letterAt) == Conversion::kInteger) {
        const int written = PrintInteger(text, format, bits, isSigned);
        if (Fits(written, kNumberTextSize)) return written;
    }
    return PrintInteger(text, plainFormat, bits, isSigned);
}

int FormatPointer(char* text, const char* format, const void* pointer) {
    std::size_t letterAt = 0;
    const Conversion conversion = ConversionOf(format, &letterAt);
    if (conversion == Conversion::kPointer) {
        const int written = std::snprintf(text, kNumberTextSize, format, pointer);
        if (Fits(written, kNumberTextSize)) return written;
    } else if (conversion == Conversion::kInteger) {
        // An integer conversion gets the pointer's whole value as a uintmax_t.
        char widened[kWidenedFormatSize];
        if (WidenFormat(widened, sizeof widened, format, letterAt, "j")) {
            const int written = std::snprintf(
                text, kNumberTextSize, widened,
                static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(pointer)));
            if (Fits(written, kNumberTextSize)) return written;
        }
    }
    return std::snprintf(text, kNumberTextSize, "%p", pointer);
}

// Writes a formatted text with one Write; a failed formatting writes nothing.
void WriteText(HFile& file, const char* text, int length) {
    if (length > 0) file.Write(text, static_cast<std::uint32_t>(length));
}

// Takes the format for one number through the object's virtual GetFormat,
// always terminated, whatever an override left in the area.
void TakeFormat(HFile& file, char* format, const char* typeLetters) {
    std::memset(format, 0, kFormatAreaSize);
    file.GetFormat(format, typeLetters);
    format[kFormatAreaSize - 1] = '\0';
}

int FormatFloating(char* text, const char* format, double value) {
    std::size_t letterAt = 0;
    if (ConversionOf(format, &letterAt) == Conversion::kFloating) {
        const int written = std::snprintf(text, kFloatTextSize, format, value);
        if (Fits(written, kFloatTextSize)) return written;
    }
    return std::snprintf(text, kFloatTextSize, "%f", value);
}

// One number: its format through the virtual GetFormat, its text in a local
// area, one Write.
void WriteInteger(HFile& file, std::uint32_t bits, bool isSigned) {
    char format[kFormatAreaSize];
    TakeFormat(file, format, isSigned ? "i" : "u");
    char text[kNumberTextSize];
    WriteText(file, text, FormatInteger(text, format, isSigned ? "%i" : "%u", bits, isSigned));
}

void WriteSigned(HFile& file, std::int32_t value) {
    WriteInteger(file, static_cast<std::uint32_t>(value), true);
}

void WriteUnsigned(HFile& file, std::uint32_t value) { WriteInteger(file, value, false); }

void WriteFloating(HFile& file, double value) {
    char format[kFormatAreaSize];
    TakeFormat(file, format, "f");
    char text[kFloatTextSize];
    WriteText(file, text, FormatFloating(text, format, value));
}

}  // namespace

HFile& HFile::operator<<(const void* pointer) {
    char format[kFormatAreaSize];
    TakeFormat(*this, format, "p");
    char text[kNumberTextSize];
    WriteText(*this, text, FormatPointer(text, format, pointer));
    return *this;
}

HFile& HFile::operator<<(double value) {
    WriteFloating(*this, value);
    return *this;
}

HFile& HFile::operator<<(float value) {
    WriteFloating(*this, static_cast<double>(value));
    return *this;
}

HFile& HFile::operator<<(unsigned long value) {
    WriteUnsigned(*this, static_cast<std::uint32_t>(value));
    return *this;
}

HFile& HFile::operator<<(long value) {
    WriteSigned(*this, static_cast<std::int32_t>(value));
    return *this;
}

HFile& HFile::operator<<(unsigned int value) {
    WriteUnsigned(*this, static_cast<std::uint32_t>(value));
    return *this;
}

HFile& HFile::operator<<(int value) {
    WriteSigned(*this, static_cast<std::int32_t>(value));
    return *this;
}

// A short is sign-extended and an unsigned short zero-extended to 32 bits,
// so under HFMT_HEX short -2 writes 0xfffffffe and unsigned short 65535 0xffff.
HFile& HFile::operator<<(unsigned short value) {
    WriteUnsigned(*this, static_cast<std::uint32_t>(value));
    return *this;
}

HFile& HFile::operator<<(short value) {
    WriteSigned(*this, static_cast<std::int32_t>(value));
    return *this;
}

// ---------------------------------------------------------------------------
// 3. Characters and strings
// ---------------------------------------------------------------------------

HFile& HFile::operator<<(unsigned char value) {
    // Through the virtual table, so a subclass's char operator sees it too.
    return operator<<(static_cast<char>(value));
}

HFile& HFile::operator<<(char value) {
    if (value == kLineFeed) {
        const char carriageReturn = kCarriageReturn;
        Write(&carriageReturn, 1);
    }
    Write(&value, 1);
    return *this;
}

HFile& HFile::operator<<(const unsigned char* text) {
    return operator<<(reinterpret_cast<const char*>(text));
}

// One Write per run of characters between line feeds, and two one-byte
// writes (CR, LF) for each line feed. A carriage return already in the text
// is written as it stands.
HFile& HFile::operator<<(const char* text) {
    if (text == nullptr) return *this;
    const char carriageReturn = kCarriageReturn;
    const char lineFeed = kLineFeed;
    const char* run = text;
    const char* at = text;
    for (; *at != '\0'; ++at) {
        if (*at != kLineFeed) continue;
        if (at > run) Write(run, static_cast<std::uint32_t>(at - run));
        Write(&carriageReturn, 1);
        Write(&lineFeed, 1);
        run = at + 1;
    }
    if (at > run) Write(run, static_cast<std::uint32_t>(at - run));
    return *this;
}

// ---------------------------------------------------------------------------
// 4. The manipulator
// ---------------------------------------------------------------------------

HFile& HFile::operator<<(HFile& (*manipulator)(HFile&)) {
    if (manipulator != nullptr) manipulator(*this);
    return *this;
}
