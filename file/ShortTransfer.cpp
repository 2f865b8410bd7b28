// file/ShortTransfer.cpp -- the status of a transfer that moved too few bytes.
#include "file/ShortTransfer.h"

#include "platform/os.h"

static_assert(kShortReadError == os::kErrorHandleEof, "a short read ends as at the end of a file");
static_assert(kShortWriteError == os::kErrorDiskFull, "a short write ran out of room");

void ClearTransferError() { os::SetLastError(os::kErrorSuccess); }

HStatus ShortTransferStatus(std::uint32_t fallbackError) {
    const std::uint32_t error = os::GetLastError();
    return HERR_FROM_OS(error != os::kErrorSuccess ? error : fallbackError);
}
