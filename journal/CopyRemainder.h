// file/CopyRemainder.h -- file-to-file copy.
#ifndef MORVATCH_JOURNAL_COPYREMAINDER_H
#define MORVATCH_JOURNAL_COPYREMAINDER_H

#include <cstdint>

#include "error/Status.h"
#include "journal/Checksum.h"
#include "journal/KeyedHash.h"

class HFile;

// Pieces the copy moves at a time, in a buffer on the stack. Each piece costs
// a read and a write: at 16 KB a copy costs fewer system calls than the
// flushes that make the journal safe cost time, and the buffer stays small
// enough for any host thread's stack. A caller with a larger buffer of its
// own moves larger pieces through it (CopyCountThrough): the PalmDOC
// preparation's 64 KB, which measured faster still.
constexpr std::uint32_t kCopyPieceSize = 16 * 1024;

// Copies `from`, from its position to its end (size taken once at the
// start), into `to` at its position, kCopyPieceSize bytes at a time. Returns
// 0, or the status of the failure (caught here, not raised); what was written
// stays. A copy that meets a short read stops there quietly: the caller
// compares what arrived with what it expected. Every byte written is added
// to `written` and to `tagged` when they are given.
HStatus CopyRemainder(HFile* from, HFile* to, Checksum* written = nullptr,
                      KeyedHash* tagged = nullptr);

// The same for the next `count` bytes of `from`: `copied` receives how many
// were copied, fewer when a short read ended the copy.
HStatus CopyCount(HFile* from, HFile* to, std::uint32_t count, Checksum* written,
                  std::uint32_t* copied, KeyedHash* tagged = nullptr);

// CopyCount through the caller's buffer of `pieceSize` bytes (more than
// kCopyPieceSize, say), which it moves at a time.
HStatus CopyCountThrough(HFile* from, HFile* to, std::uint32_t count, std::uint8_t* piece,
                         std::uint32_t pieceSize, Checksum* written, std::uint32_t* copied,
                         KeyedHash* tagged = nullptr);

#endif  // MORVATCH_JOURNAL_COPYREMAINDER_H
