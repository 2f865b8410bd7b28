// file/ShortTransfer.h -- the status of a transfer that moved too few bytes.
//
// The system's ReadFile and WriteFile may move fewer bytes than asked and
// still answer success. Where the caller knows the bytes were there to move
// -- a read of bytes the file holds, a write of bytes it was handed -- fewer
// is a failure of that transfer, and this is its status: HERR_FROM_OS of the
// system's last error, cleared just before the transfer so that an older
// error is never taken for this one's cause; or, when the system named no
// error, HERR_FROM_OS of the fixed number for the direction.
//
//     ClearTransferError();
//     ...one read or write...
//     if (moved < expected) file.RaiseError(ShortTransferStatus(kShortReadError));
//
// Read the status right after the transfer: any later system call may set
// the last error again.
#ifndef MORVATCH_FILE_SHORTTRANSFER_H
#define MORVATCH_FILE_SHORTTRANSFER_H

#include <cstdint>

#include "error/Status.h"

// What a short transfer reports when the system named no error of its own:
// a read that stopped before bytes the file holds ended as if at the end of
// the file (ERROR_HANDLE_EOF); a write that stopped early ran out of room
// (ERROR_DISK_FULL).
constexpr std::uint32_t kShortReadError = 38;
constexpr std::uint32_t kShortWriteError = 112;

// Clears the system's last error before a transfer.
void ClearTransferError();

// The status of a transfer that came up short: the last error, or
// `fallbackError` when there is none.
HStatus ShortTransferStatus(std::uint32_t fallbackError);

#endif  // MORVATCH_FILE_SHORTTRANSFER_H
