// plugin/Dispatch.cpp -- send-preparation dispatch.
//
// The header probe opens the file shared for reading, reads the 78-byte
// database header and closes it again; the database type at bytes 60..63
// decides which preparation runs. A file shorter than a header has zeros
// for its missing bytes; a read that stops short of what the file holds is
// a failure like any other. Everything the work throws ends here and
// becomes the status returned: an error record is asked for its status, any
// other exception is HERR_UNKNOWN_EXCEPTION.
#include "plugin/Dispatch.h"

#include <cstring>

#include "error/HException.h"
#include "file/HFile.h"
#include "pdb/PalmDoc.h"
#include "pdb/PdbLayout.h"
#include "pdb/TitledDocument.h"

namespace {

HStatus DispatchByType(HFile* file, const SendPrepInfo* info) {
    std::uint8_t header[kPdbHeaderSize];
    std::memset(header, 0, sizeof(header));  // a short file's missing bytes count as zero

    const HStatus status = ReadDatabaseHeader(file, header);
    if (status != 0) {
        return status;
    }
    const std::uint32_t type = ReadBE32(header + kPdbTypeOffset);
    if (type == kTypeTEXt) {
        return PreparePalmDoc(file);
    }
    if (type == kTypeRCH1) {
        SendPrepInfo empty;
        if (info == nullptr) {
            std::memset(&empty, 0, sizeof(empty));
            info = &empty;
        }
        return PrepareTitledDocument(file, info->title, info->flag);
    }
    return 0;  // not ours: the file has only been read
}

// The status a caught error record reports. A record that holds no status
// would turn a failure into success, so that reads as an unknown failure.
HStatus StatusOfRecord(HException* record) {
    HStatus status = 0;
    if (record != nullptr) {
        record->GetError(&status);
    }
    return status != 0 ? status : HERR_UNKNOWN_EXCEPTION;
}

}  // namespace

HStatus ReadDatabaseHeader(HFile* file, std::uint8_t* header) {
    file->Open(kOpenReadShared);
    file->Seek(0, os::kSeekBegin);
    std::uint32_t count = kPdbHeaderSize;
    file->Read(header, &count);  // a shorter file leaves the rest as it was
    if (count < kPdbHeaderSize) {
        const std::uint32_t readError = os::GetLastError();
        if (file->GetSize() > count) {
            // Fewer bytes than the file holds: the read failed. Taking the
            // zeros for the header would call a database "not ours" and send
            // it unprepared while reporting success.
            file->Close();
            file->RaiseError(HERR_FROM_OS(readError != 0 ? readError : os::kErrorIoDevice));
        }
    }
    file->Close();
    return 0;
}

HStatus PrepareForSending(HFile* file, const SendPrepInfo* info) {
    try {
        return DispatchByType(file, info);
    } catch (HException* record) {
        return StatusOfRecord(record);
    } catch (...) {
        return HERR_UNKNOWN_EXCEPTION;
    }
}
