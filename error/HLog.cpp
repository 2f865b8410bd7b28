// error/HLog.cpp -- the bread-crumb log.
//
// Ordinary lines (bread crumbs, warnings) are kept in a ring of 512-byte
// slots held in one memory block; an error line writes the kept lines, oldest
// first, and then itself, so the log file receives the trail that led to each
// error and nothing while all goes well. A ring size of 0xFFFFFFFF writes
// every line at once, 0 switches the log off.
//
// Divisions of this file:
//   1. Lines: prefixes and building one line in a fixed area
//   2. Construction, destruction and the attached file
//   3. The ring
//   4. Logging
//   5. Writing a line to the file
//
// The log must never be the reason a call fails: writing swallows every
// error, and no memory is allocated per line.
#include "error/HLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "error/HException.h"
#include "file/HFile.h"

// ---------------------------------------------------------------------------
// 1. Lines
// ---------------------------------------------------------------------------
namespace {

constexpr char kWarningPrefix[] = "Warning :: ";
constexpr char kErrorPrefix[] = "\r\n***ERROR*** :: ";
constexpr char kLineEnd[] = "\r\n";
constexpr std::uint32_t kLineEndLength = sizeof(kLineEnd) - 1;

// A line holds at most this many characters; with its terminator it fills
// one ring slot exactly.
constexpr std::uint32_t kMaxLineLength = kLogLineSize - 1;

constexpr char kBreadCrumbFormat[] = "Bread Crumb :: File '%s', line %d\r\n";
constexpr char kRingMemoryMessage[] = "Insufficient Logging Memory";

// Every level other than warning and error is a plain bread crumb.
const char* PrefixOf(std::int32_t level) {
    if (level == HLOG_WARNING) return kWarningPrefix;
    if (level == HLOG_ERROR) return kErrorPrefix;
    return "";
}

// Builds prefix + message + "\r\n" into `line` (kLogLineSize bytes) and
// returns its length. A message too long for the line is cut, never the line
// end: a line without its CR LF would run into the next one in the file.
std::uint32_t BuildLine(char* line, const char* prefix, const char* message) {
    const std::uint32_t prefixLength = static_cast<std::uint32_t>(std::strlen(prefix));
    const std::uint32_t room = kMaxLineLength - kLineEndLength - prefixLength;
    std::uint32_t messageLength = static_cast<std::uint32_t>(std::strlen(message));
    if (messageLength > room) messageLength = room;

    std::memcpy(line, prefix, prefixLength);
    std::memcpy(line + prefixLength, message, messageLength);
    std::memcpy(line + prefixLength + messageLength, kLineEnd, kLineEndLength + 1);
    return prefixLength + messageLength + kLineEndLength;
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. Construction, destruction and the attached file
// ---------------------------------------------------------------------------

HLog::HLog()
    : ringLines(0), logFile(nullptr), ringBlock(nullptr), ring(nullptr), ringPos(0), ownsFile(0) {
    SetRingLines(kLogOff);
}

HLog::~HLog() {
    ReleaseRing();
    DropOwnedFile();
}

// Deletes the file object the log made itself, if any. A caller's object is
// only let go, never deleted.
void HLog::DropOwnedFile() {
    if (logFile != nullptr && ownsFile != 0) delete logFile;
    logFile = nullptr;
    ownsFile = 0;
}

void HLog::CreateFileFromParts(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    DropOwnedFile();
    // Without memory for the object the log simply stays without a file;
    // lines are still kept and writing them does nothing.
    HFile* file = new (std::nothrow) HFile;
    if (file == nullptr) return;
    logFile = file;
    logFile->InitFromParts(a, b, c);
    ownsFile = 1;
}

void HLog::CreateFileFromPath(const char* path) {
    DropOwnedFile();
    HFile* file = new (std::nothrow) HFile;
    if (file == nullptr) return;
    logFile = file;
    logFile->SetPath(path != nullptr ? path : "");
    ownsFile = 1;
}

void HLog::SetFile(HFile* file) {
    // Attaching the object the log already owns keeps it (and its ownership)
    // rather than deleting it under the caller's feet.
    if (file == logFile) return;
    DropOwnedFile();
    logFile = file;
}

void HLog::Reserved() {}

// ---------------------------------------------------------------------------
// 3. The ring
// ---------------------------------------------------------------------------

void HLog::ReleaseRing() {
    if (ringBlock != nullptr) {
        BlockUnlock(ringBlock);
        BlockFree(ringBlock);
    }
    ringBlock = nullptr;
    ring = nullptr;
    ringPos = 0;
}

void HLog::SetRingLines(std::uint32_t lines) {
    ReleaseRing();
    ringLines = lines;
    if (lines == kLogOff || lines == kLogWriteThrough) return;

    // 4,194,304 lines of 512 bytes would reach the 2^31-byte limit of a block;
    // every count from there up (all ones apart) is refused the same way.
    if (lines < kLogMaxRingLines) {
        const std::uint32_t bytes = lines * kLogLineSize;
        BlockHandle block = BlockNew(static_cast<std::int32_t>(bytes));
        std::uint8_t* data = block != nullptr ? BlockLock(block) : nullptr;
        if (data != nullptr) {
            std::memset(data, 0, bytes);
            ringBlock = block;
            ring = data;
            ringPos = 0;
            return;
        }
        BlockFree(block);
    }

    ringLines = kLogOff;
    ThrowError(HERR_LOG_MEMORY, kRingMemoryMessage);
}

// ---------------------------------------------------------------------------
// 4. Logging
// ---------------------------------------------------------------------------

void HLog::BreadCrumb(const char* sourceFile, std::int32_t line) {
    Log(HLOG_INFO, kBreadCrumbFormat, sourceFile != nullptr ? sourceFile : "", line);
}

void HLog::Log(std::int32_t level, const char* format, ...) {
    if (ringLines == kLogOff) return;

    char message[kLogLineSize];
    message[0] = '\0';
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, sizeof message, format, args);
        va_end(args);
        message[sizeof message - 1] = '\0';
    }

    char line[kLogLineSize];
    const std::uint32_t length = BuildLine(line, PrefixOf(level), message);

    if (ring != nullptr) {
        if (level == HLOG_ERROR) {
            // Oldest first: the slot about to be filled holds the oldest line.
            for (std::uint32_t visited = 0; visited < ringLines; ++visited) {
                std::uint32_t slot = ringPos + visited;
                if (slot >= ringLines) slot -= ringLines;
                const char* kept = reinterpret_cast<const char*>(ring) + slot * kLogLineSize;
                if (kept[0] != '\0') WriteLine(kept, static_cast<std::uint16_t>(std::strlen(kept)));
            }
            // The slots keep their lines: a later error writes again every
            // line not overwritten since.
            ringPos = 0;
        } else {
            std::memcpy(ring + ringPos * kLogLineSize, line, length + 1);
            ringPos = (ringPos + 1) % ringLines;
        }
    }

    if (ringLines == kLogWriteThrough || level == HLOG_ERROR)
        WriteLine(line, static_cast<std::uint16_t>(length));
}

// ---------------------------------------------------------------------------
// 5. Writing a line to the file
// ---------------------------------------------------------------------------

void HLog::WriteLine(const char* text, std::uint16_t length) {
    if (ringLines == kLogOff || logFile == nullptr) return;

    // The file is opened and closed for every line so that nothing stays
    // open between the host's calls.
    try {
        if (logFile->Exists(kExistsOfflineCountsAsMissing) == 0)
            logFile->Create(kFileTypeTEXT, kCreatorAnon);
        logFile->Open(kOpenReadWriteExclusive);
        logFile->Seek(0, kSeekFromEnd);
        logFile->Write(text, length);
        logFile->Close();
    } catch (HException* record) {
        // The line is lost; the failure has already been recorded in the
        // error records, and the log must not fail the call it serves.
        HStatus dropped = 0;
        record->GetError(&dropped);
        logFile->Close();
    } catch (...) {
        logFile->Close();
    }
}
