// tools/text/TextFormat.cpp -- printf-style formatting into a string of any length.
#include "tools/text/TextFormat.h"

#include <cstdio>

std::string CountOf(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string WithThousands(std::uint64_t n) {
    std::string digits = std::to_string(n);
    // Working from the right keeps the positions still to come valid: 1234567 gets a comma at 4,
    // then at 1; "123" starts at 0 and gets none.
    for (int at = int(digits.size()) - 3; at > 0; at -= 3) digits.insert(std::size_t(at), ",");
    return digits;
}

std::string Counted(std::uint64_t count, const char* one, const char* many) {
    return WithThousands(count) + " " + (count == 1 ? one : many);
}

std::string FormatText(const char* format, va_list args) {
    // Measuring uses up a va_list, so it runs on a copy and `args` stays fresh for the second
    // pass.
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A formatting error (negative length) gives an empty string too.
    if (length <= 0) {
        return std::string();
    }
    // One byte more for the terminating null vsnprintf writes; the resize drops it.
    std::string text(std::size_t(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(std::size_t(length));
    return text;
}
