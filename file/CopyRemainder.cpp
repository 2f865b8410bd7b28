// file/CopyRemainder.cpp -- file-to-file copy in pieces of kCopyPieceSize.
//
// Used by the journal to copy the whole original into it and to bring a
// span of the original back into the database. The
// copy makes no yield to the host. It reports a failure as a status instead
// of letting the error record travel on, so that its caller can decide what
// to undo.
#include "file/CopyRemainder.h"

#include "error/HException.h"
#include "file/HFile.h"

HStatus CopyRemainder(HFile* from, HFile* to, Checksum* written) {
    HStatus status = 0;
    std::uint8_t piece[kCopyPieceSize];
    try {
        std::uint32_t pos = from->Tell();
        // Taken once: bytes that appear behind the end later are not copied.
        const std::uint32_t size = from->GetSize();
        while (pos < size) {
            std::uint32_t count = size - pos;
            if (count > kCopyPieceSize) {
                count = kCopyPieceSize;
            }
            status = from->Read(piece, &count);
            if (status != 0 || count == 0) {
                break;  // a source that ends early is simply done
            }
            to->Write(piece, count);
            if (written != nullptr) ChecksumAdd(written, piece, count);
            pos = from->Tell();
        }
    } catch (HException* record) {
        status = CaughtStatus(record);
    }
    return status;
}
