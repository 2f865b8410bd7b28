// tools/run/StatusWords.cpp -- a status's value, name and text.
#include "tools/run/StatusWords.h"

#include <cstdio>

#include "error/Status.h"
#include "platform/os.h"

// Puts a status number into words. DescribeStatus joins the hex value, the library's name and
// StatusText; it stops after the value when there is no name, and after the name for 0.
std::string StatusHex(unsigned long status) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", status);
    return hex;
}

std::string StatusText(unsigned long value) {
    const HStatus status = HStatus(value);
    if (status == 0) return "success";
    // HERR_FILE_OFFLINE is kept out of this branch, so its text comes from StatusMeaning.
    if (IsOsStatus(status) && status != HERR_FILE_OFFLINE) return os::ErrorText(OsErrorOf(status));
    const char* meaning = StatusMeaning(status);
    return meaning ? meaning : "";
}

std::string DescribeStatus(unsigned long value) {
    const HStatus status = HStatus(value);
    std::string out = StatusHex(status);
    const char* name = StatusName(status);
    if (!name) return out + " (a status the library does not produce)";
    out += ' ';
    out += name;
    if (status == 0) return out;
    const std::string text = StatusText(status);
    if (!text.empty()) out += ": " + text;
    return out;
}
