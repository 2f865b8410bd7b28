// error/HException.h -- the two process-wide error records.
//
// Failures travel as exceptions, but nothing is allocated for them: the
// failing operation records a status in gError (general failures) or
// gFileError (file failures) and throws the record's address. Catchers take
// an HException* and read the status with GetError. Within one call of the
// library a record keeps the first status recorded in it, so the call
// reports its first failure; every exported call starts with both records
// cleared (ClearErrorRecords), so no call reports an earlier call's failure.
#ifndef MORVATCH_ERROR_HEXCEPTION_H
#define MORVATCH_ERROR_HEXCEPTION_H

#include <cstdint>

#include "error/Status.h"

// Kinds of information entries.
constexpr std::uint32_t HINFO_MESSAGE = 0;
constexpr std::uint32_t HINFO_FILE_NAME = 1;
constexpr std::uint32_t HINFO_DIR_NAME = 3;

// Size of a record's information area.
constexpr std::uint32_t kInfoAreaSize = 4096;

// Bytes in front of each entry's text: kind (u32 LE), then length L (u32 LE)
// of the text with its terminating zero.
constexpr std::uint32_t kInfoEntryHeadSize = 8;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

class HException {
public:
    HException();
    ~HException() {}

    virtual void Clear();
    virtual void SetError(HStatus status);
    virtual void GetError(HStatus* out);
    virtual HStatus AddInfo(std::uint32_t kind, const char* text);
    virtual HStatus GetInfo(std::uint32_t kind, char* buffer, std::int32_t capacity);

    // For tests and tools: the raw fields.
    HStatus Code() const { return code; }
    std::uint16_t InfoUsed() const { return infoUsed; }
    const std::uint8_t* InfoBytes() const { return info; }

protected:
    HStatus code;
    std::uint16_t infoUsed;
    std::uint8_t info[kInfoAreaSize];
};

class HFileException : public HException {
public:
    HFileException();
    ~HFileException() {}

    // Both add their entry to gError, whatever record they are called on.
    virtual void AddFileName(const char* name);
    virtual void AddDirName(const char* directory);
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// The process-wide records, defined with the other module objects.
extern HException gError;
extern HFileException gFileError;

// Clears both records, status and info. Every exported call starts with it:
// the records are shared by every call, and nothing outside the library can
// read them, so what an earlier call left there has no one to serve and
// would only stand in for this call's own failure (and, left to grow, fill
// gError's info area for good).
void ClearErrorRecords();

// Stores the address of gFileError; returns 0.
HStatus GetFileErrorRecord(HFileException** out);

// The status a caught error record carries, read with GetError. A record
// that somehow holds no status still stands for a failure: it answers
// HERR_UNKNOWN_EXCEPTION, never success.
HStatus CaughtStatus(HException* record);

// Records the status and message in gError and throws &gError as an
// HException*. Never returns.
[[noreturn]] void ThrowError(HStatus status, const char* message);

#endif  // MORVATCH_ERROR_HEXCEPTION_H
