// file/CopyRemainder.cpp -- file-to-file copy in pieces of kCopyPieceSize.
//
// Used by the journal to copy the whole original into it and to bring a
// span of the original back into the database. The copy makes no yield to
// the host. It reports a failure as a status instead
// of letting the error record travel on, so that its caller can decide what
// to undo.
#include "journal/CopyRemainder.h"

#include "error/HException.h"
#include "file/HFile.h"

HStatus CopyRemainder(HFile* from, HFile* to, Checksum* written, KeyedHash* tagged) {
    std::uint32_t count = 0;
    try {
        const std::uint32_t pos = from->Tell();
        // Taken once: bytes that appear behind the end later are not copied.
        const std::uint32_t size = from->GetSize();
        count = size > pos ? size - pos : 0;
    } catch (HException* record) {
        return CaughtStatus(record);
    }
    std::uint32_t copied = 0;
    return CopyCount(from, to, count, written, &copied, tagged);
}

HStatus CopyCount(HFile* from, HFile* to, std::uint32_t count, Checksum* written,
                  std::uint32_t* copied, KeyedHash* tagged) {
    std::uint8_t piece[kCopyPieceSize];
    return CopyCountThrough(from, to, count, piece, kCopyPieceSize, written, copied, tagged);
}

HStatus CopyCountThrough(HFile* from, HFile* to, std::uint32_t count, std::uint8_t* piece,
                         std::uint32_t pieceSize, Checksum* written, std::uint32_t* copied,
                         KeyedHash* tagged) {
    HStatus status = 0;
    *copied = 0;
    try {
        while (*copied < count) {
            std::uint32_t n = count - *copied;
            if (n > pieceSize) {
                n = pieceSize;
            }
            status = from->Read(piece, &n);
            if (status != 0 || n == 0) {
                break;  // a source that ends early is simply done
            }
            to->Write(piece, n);
            if (written != nullptr) ChecksumAdd(written, piece, n);
            if (tagged != nullptr) tagged->Add(piece, n);
            *copied += n;
        }
    } catch (HException* record) {
        status = CaughtStatus(record);
    }
    return status;
}
