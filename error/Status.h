// error/Status.h -- every status value the library produces.
//
// A status is a u32 laid out like an HRESULT: 0 is success, bit 31 set is
// failure, bits 16..30 name a family (0x008 operating-system errors, 0x021
// the library's own codes, 0x007 the standard E_OUTOFMEMORY) and bits 0..15
// carry the detail. Two codes of family 0x021 have bit 31 clear on purpose.
#ifndef MORVATCH_ERROR_STATUS_H
#define MORVATCH_ERROR_STATUS_H

#include <cstdint>

using HStatus = std::uint32_t;

constexpr HStatus HERR_OK = 0;

// A failed system call with Win32 error number e.
constexpr HStatus HERR_FROM_OS(std::uint32_t e) { return 0x80080000u | (e & 0xFFFFu); }
constexpr HStatus kOsFamilyMask = 0xFFFF0000u;
constexpr HStatus kOsFamily = 0x80080000u;

// The status is a system call's failure (HERR_FROM_OS, HERR_FILE_OFFLINE).
constexpr bool IsOsStatus(HStatus status) { return (status & kOsFamilyMask) == kOsFamily; }

// The system's error number that an OS status carries.
constexpr std::uint32_t OsErrorOf(HStatus status) { return status & 0xFFFFu; }

constexpr HStatus HERR_FILE_OFFLINE = 0x80080037u;  // ERROR_DEV_NOT_EXIST as an OS status
constexpr HStatus HERR_NOT_SUPPORTED = 0x80210078u;
constexpr HStatus HERR_INFO_FULL = 0x8021007Au;
constexpr HStatus HERR_INFO_TRUNCATED = 0x0021007Au;  // bit 31 clear
constexpr HStatus HERR_FILE_DATE = 0x80210100u;
constexpr HStatus HERR_FILE_COPY = 0x80210108u;
constexpr HStatus HERR_BAD_DATABASE = 0x80210110u;  // the database's layout is damaged
constexpr HStatus HERR_NO_INFO_BUFFER = 0x8021FFCEu;
constexpr HStatus HERR_UNKNOWN_EXCEPTION = 0x8021FFDCu;
constexpr HStatus HERR_NO_MEMORY = 0x8021FF94u;
constexpr HStatus HERR_LOG_MEMORY = 0x0021FF94u;  // bit 31 clear
constexpr HStatus E_OUTOFMEMORY = 0x8007000Eu;
constexpr HStatus HERR_NOT_IMPLEMENTED = 0xFFFFFFFFu;

// The name of a status ("HERR_FROM_OS", "HERR_BAD_DATABASE", "success"), or
// null for a value the library never produces.
const char* StatusName(HStatus status);

// What a status means, in a few words ("the database's layout is damaged").
// For HERR_FROM_OS the family's meaning; callers add the system's text.
const char* StatusMeaning(HStatus status);

#endif  // MORVATCH_ERROR_STATUS_H
