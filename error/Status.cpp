// error/Status.cpp -- names and meanings of the library's statuses.
//
// One table holds every fixed status value; HERR_FROM_OS is a whole family
// (0x8008xxxx) and is recognised by its high word, after the one fixed value
// of that family with a name of its own, HERR_FILE_OFFLINE.
#include "error/Status.h"

#include <cstddef>

namespace {

struct StatusEntry {
    HStatus status;
    const char* name;
    const char* meaning;
};

const StatusEntry kStatusTable[] = {
    {HERR_OK, "success", "the operation succeeded"},
    {HERR_FILE_OFFLINE, "HERR_FILE_OFFLINE", "the file is marked offline"},
    {HERR_NOT_SUPPORTED, "HERR_NOT_SUPPORTED", "the operation is not supported"},
    {HERR_INFO_FULL, "HERR_INFO_FULL", "an error record's info area cannot take another entry"},
    {HERR_INFO_TRUNCATED, "HERR_INFO_TRUNCATED", "the buffer was full; it holds what fitted"},
    {HERR_FILE_DATE, "HERR_FILE_DATE", "a file's time cannot be set"},
    {HERR_FILE_COPY, "HERR_FILE_COPY", "a file cannot be copied"},
    {HERR_BAD_DATABASE, "HERR_BAD_DATABASE", "the database's layout is damaged"},
    {HERR_NO_INFO_BUFFER, "HERR_NO_INFO_BUFFER", "no buffer was given for the info texts"},
    {HERR_UNKNOWN_EXCEPTION, "HERR_UNKNOWN_EXCEPTION",
     "an exception that is not an error record reached the dispatcher"},
    {HERR_NO_MEMORY, "HERR_NO_MEMORY", "working memory cannot be obtained"},
    {HERR_LOG_MEMORY, "HERR_LOG_MEMORY", "the log's ring of lines cannot be reserved"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "a memory block cannot be grown"},
    {HERR_NOT_IMPLEMENTED, "HERR_NOT_IMPLEMENTED", "the entry point does nothing"},
};

const StatusEntry* FindStatus(HStatus status) {
    for (const StatusEntry& entry : kStatusTable) {
        if (entry.status == status) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

const char* StatusName(HStatus status) {
    if (const StatusEntry* entry = FindStatus(status)) {
        return entry->name;
    }
    if (IsOsStatus(status)) {
        return "HERR_FROM_OS";
    }
    return nullptr;
}

const char* StatusMeaning(HStatus status) {
    if (const StatusEntry* entry = FindStatus(status)) {
        return entry->meaning;
    }
    if (IsOsStatus(status)) {
        return "a system call failed";
    }
    return "a status the library does not produce";
}
