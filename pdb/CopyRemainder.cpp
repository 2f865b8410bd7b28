// pdb/CopyRemainder.cpp -- file-to-file copy in pieces of kCopyPieceSize.
//
// Used by the PalmDOC rewrite to copy the whole original into its journal
// and to bring everything from record 1 on back behind the new record 0. The
// copy makes no yield to the host. It reports a failure as a status instead
// of letting the error record travel on, so that its caller can decide what
// to undo.
#include "pdb/CopyRemainder.h"

#include "error/HException.h"
#include "file/HFile.h"

HStatus CopyRemainder(HFile* from, HFile* to) {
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
            pos = from->Tell();
        }
    } catch (HException* record) {
        status = CaughtStatus(record);
    }
    return status;
}
