// tools/book/BookCharset.cpp -- the character set of a book's text, and of a text file.
#include "tools/book/BookCharset.h"

#include <algorithm>

namespace {

// BookCharsetName returns this same spelling, so a name that is printed can be given back to
// BookCharsetFromName.
constexpr char kUtf8Name[] = "utf-8";
constexpr std::uint8_t kContinuationMask = 0xC0;
constexpr std::uint8_t kContinuationBits = 0x80;

bool IsContinuation(std::uint8_t b) { return (b & kContinuationMask) == kContinuationBits; }

// How many bytes the UTF-8 sequence that `lead` starts takes (1 for ASCII
// and for bytes that start none).
std::size_t SequenceLength(std::uint8_t lead) {
    // Bytes that can't start a sequence fall through to 1: 0x80 to 0xC1, and 0xF5 and up, which
    // the next line catches.
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

}  // namespace

bool BookCharsetFromName(const std::string& name, BookCharset* charset) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (lower == kUtf8Name || lower == "utf8") {
        charset->utf8 = true;
        return true;
    }
    // Looked up into a local, so an unknown name leaves *charset as it was.
    DeviceCharset device = kDefaultDeviceCharset;
    if (!CharsetFromName(name, &device)) return false;
    charset->utf8 = false;
    charset->device = device;
    return true;
}

const char* BookCharsetName(const BookCharset& charset) {
    return charset.utf8 ? kUtf8Name : CharsetName(charset.device);
}

const char* BookCharsetNameList() {
    // Static, because the returned pointer must stay valid after the call.
    static const std::string list = std::string(kUtf8Name) + ", " + CharsetNameList();
    return list.c_str();
}

DeviceEncoding EncodeBookText(const BookCharset& charset, const std::string& utf8,
                              std::size_t byteLimit) {
    if (!charset.utf8) return EncodeDeviceText(charset.device, utf8, byteLimit);
    DeviceEncoding result;
    std::size_t at = 0;
    while (at < utf8.size()) {
        std::uint32_t codePoint = 0;
        std::size_t length = NextUtf8(utf8, at, &codePoint);
        const bool valid = length != 0;
        if (!valid) length = 1;
        const std::size_t bytes = valid ? length : 1;
        // Subtracting from the limit can't overflow even when it is npos, while adding to the size
        // could. With a limit of 31 and 30 bytes written, a two-byte character fails the test (2 >
        // 1) and is left out whole.
        if (bytes > byteLimit - result.bytes.size()) {
            result.cut = true;
            break;
        }
        if (valid) {
            result.bytes.append(utf8, at, length);
        } else {
            result.bytes += kUnwritableReplacement;
            result.invalidInput = true;
        }
        at += length;
    }
    return result;
}

std::string BookTextToUtf8(const BookCharset& charset, const std::string& bytes) {
    return charset.utf8 ? bytes : DeviceTextToUtf8(charset.device, bytes);
}

std::size_t WholeCharactersLength(const BookCharset& charset, const std::uint8_t* bytes,
                                  std::size_t length) {
    if (charset.utf8) {
        // The last sequence's first byte is at most three bytes back.
        std::size_t lead = length;
        while (lead > 0 && length - lead < 4 && IsContinuation(bytes[lead - 1])) --lead;
        // Nothing but continuation bytes, or four of them in a row, belong to no sequence that
        // could be cut, so all bytes count as whole.
        if (lead == 0 || length - lead >= 4) return length;
        --lead;  // the byte before the continuation bytes
        // With 4,096 bytes ending in 0xE3, lead is 4,095 and the sequence needs 3 bytes; 4,098 is
        // beyond the length, so 4,095 is returned.
        return lead + SequenceLength(bytes[lead]) > length ? lead : length;
    }
    if (!IsDoubleByteSet(charset.device)) return length;
    std::size_t at = 0;
    while (at < length) {
        const std::size_t step = IsDoubleByteLead(charset.device, bytes[at]) ? 2 : 1;
        // Double-byte text has to be walked from the start, since a trail byte can look like a
        // lead byte when seen from the end.
        if (at + step > length) return at;
        at += step;
    }
    return length;
}
