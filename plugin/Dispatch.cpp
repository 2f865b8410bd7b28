// plugin/Dispatch.cpp -- send-preparation dispatch.
//
// The header probe opens the file shared for reading, reads the 78-byte
// database header and closes it again; the database type at bytes 60..63
// decides which preparation runs. A file shorter than a header has zeros
// for its missing bytes; a read that stops short of what the file holds is
// a failure like any other. Everything the work throws ends here and
// becomes the status returned: an error record is asked for its status, any
// other exception is HERR_UNKNOWN_EXCEPTION.
//
// On win32 a processor fault during the work is HERR_UNKNOWN_EXCEPTION too,
// and the host goes on running: the work runs under os::RunGuarded, and
// after a fault PrepareForSending closes what the abandoned run held open
// and applies its journal from this clean frame. What the guard catches,
// what a fault leaves behind and what this recovery mends is stated once,
// in platform/os.h (Guarded work). Without the guard the same fault would
// end the host program in the middle of a synchronisation, with every
// other database it had open.
#include "plugin/Dispatch.h"

#include <cstring>

#include "error/HException.h"
#include "file/HFile.h"
#include "journal/JournalRecovery.h"
#include "journal/PreparationSession.h"
#include "pdb/PalmDoc.h"
#include "pdb/PdbLayout.h"
#include "pdb/TitledDocument.h"
#include "platform/os.h"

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

// One dispatch as guarded work: what it is given and what it answers.
struct GuardedDispatch {
    HFile* file;
    const SendPrepInfo* info;
    HStatus status;
};

// Every exception ends here: the guard around it knows only faults.
void DispatchCatchingExceptions(void* context) {
    GuardedDispatch* call = static_cast<GuardedDispatch*>(context);
    try {
        call->status = DispatchByType(call->file, call->info);
    } catch (HException* record) {
        call->status = CaughtStatus(record);
    } catch (...) {
        call->status = HERR_UNKNOWN_EXCEPTION;
    }
}

}  // namespace

HStatus ReadDatabaseHeader(HFile* file, std::uint8_t* header) {
    file->Open(kOpenReadShared);
    try {
        // Fewer bytes than the file holds is a failed read, raised: taking
        // the zeros for the header would call a database "not ours" and send
        // it unprepared while reporting success.
        ReadPdbHeader(*file, header);
    } catch (...) {
        file->Close();
        throw;
    }
    file->Close();
    return 0;
}

namespace {

// After a fault: the journal of the abandoned run put back, itself guarded
// (a second fault leaves the journal for the next call).
void RecoverAfterFault(void* context) {
    HFile* file = static_cast<HFile*>(context);
    try {
        RecoverInterruptedPreparation(file->PathText());
    } catch (...) {
    }
}

}  // namespace

HStatus PrepareForSending(HFile* file, const SendPrepInfo* info) {
    GuardedDispatch call = {file, info, 0};
    if (os::RunGuarded(DispatchCatchingExceptions, &call)) {
        // A processor fault ended the work.
        CloseAbandonedJournalFiles();
        file->Close();
        os::RunGuarded(RecoverAfterFault, file);
        return HERR_UNKNOWN_EXCEPTION;
    }
    return call.status;
}
