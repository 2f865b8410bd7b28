// error/HLog.h -- the bread-crumb log.
//
// Lines of HLOG_INFO and HLOG_WARNING are kept in a ring of 512-byte slots;
// an HLOG_ERROR line writes the kept lines, oldest first, and then itself.
// A ring size of 0xFFFFFFFF writes every line at once; 0 switches the log
// off (the state of gLog when the library is loaded).
#ifndef MORVATCH_ERROR_HLOG_H
#define MORVATCH_ERROR_HLOG_H

#include <cstdint>

#include "memory/Block.h"

class HFile;

constexpr std::int32_t HLOG_INFO = 0;
constexpr std::int32_t HLOG_WARNING = 1;
constexpr std::int32_t HLOG_ERROR = 2;

// Ring sizes with a meaning of their own.
constexpr std::uint32_t kLogOff = 0;
constexpr std::uint32_t kLogWriteThrough = 0xFFFFFFFFu;
// A ring of this many lines or more cannot be reserved (count x 512 must
// stay below the 2^31-byte limit of a memory block).
constexpr std::uint32_t kLogMaxRingLines = 4194304u;

// One ring slot, and the areas a line is built in.
constexpr std::uint32_t kLogLineSize = 512;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

class HLog {
public:
    HLog();
    ~HLog();

    // Attaching a file. The first two make a file object the log owns and
    // deletes; SetFile attaches the caller's, which the log never deletes.
    // Attaching anything while the log owns an object deletes that object
    // first. With the log on and no file, lines are kept and writing them
    // does nothing.
    virtual void CreateFileFromParts(std::uint32_t a, std::uint32_t b, std::uint32_t c);
    virtual void CreateFileFromPath(const char* path);
    virtual void SetFile(HFile* file);
    virtual void Reserved();
    // Starts a fresh, zeroed ring of `lines` slots (kept lines are dropped).
    // A ring that cannot be reserved (no memory, or kLogMaxRingLines lines or
    // more, all ones apart) switches the log off and throws gError with
    // HERR_LOG_MEMORY through ThrowError.
    virtual void SetRingLines(std::uint32_t lines);
    virtual void BreadCrumb(const char* sourceFile, std::int32_t line);
    // One line: the level's prefix, the formatted message and "\r\n", at most
    // 511 characters; a longer message is cut so the line keeps its "\r\n".
    // Nothing leaves the log: a line that cannot be written is lost.
    virtual void Log(std::int32_t level, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;

    void WriteLine(const char* text, std::uint16_t length);

    // For tests: the raw fields.
    std::uint32_t RingLines() const { return ringLines; }
    std::uint32_t RingPos() const { return ringPos; }
    HFile* LogFile() const { return logFile; }

private:
    void ReleaseRing();
    void DropOwnedFile();

    std::uint32_t ringLines;
    HFile* logFile;
    BlockHandle ringBlock;
    std::uint8_t* ring;
    std::uint32_t ringPos;
    std::uint32_t ownsFile;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// The process-wide log, defined with the other module objects.
extern HLog gLog;

#endif  // MORVATCH_ERROR_HLOG_H
