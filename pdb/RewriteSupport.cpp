// pdb/RewriteSupport.cpp -- whole reads; setting a file's length.
#include "pdb/RewriteSupport.h"

#include "error/HException.h"
#include "file/HFile.h"
#include "platform/os.h"

std::uint32_t ReadAtLeast(HFile& file, void* buffer, std::uint32_t count, std::uint32_t least) {
    // Cleared first, so that an error left over from earlier is not taken
    // for the reason of this read's short count.
    os::SetLastError(os::kErrorSuccess);
    std::uint32_t got = count;
    file.Read(buffer, &got);
    if (got < least) {
        const std::uint32_t error = os::GetLastError();
        file.RaiseError(HERR_FROM_OS(error != os::kErrorSuccess ? error : os::kErrorHandleEof));
    }
    return got;
}

void ReadExactly(HFile& file, void* buffer, std::uint32_t count) {
    ReadAtLeast(file, buffer, count, count);
}

void SetFileLength(HFile& file, std::uint32_t length) {
    // A length beyond Seek's reach cannot be set this way.
    if (length > kMaxSeekOffset) {
        file.RaiseError(HERR_FROM_OS(os::kErrorNegativeSeek));
    }
    file.Seek(std::int32_t(length), os::kSeekBegin);
    if (!os::SetEndOfFile(file.Handle())) {
        file.RaiseError(HERR_FROM_OS(os::GetLastError()));
    }
}
