// file/JournalFormat.h -- the rollback journal's format: where a journal
// lives, its layout, reading one found on the disk, and the database
// checked against it and put back from it.
//
// Where a journal lives: beside the database, as the database's name with
// kJournalSuffix added (never a name a host would send as a database);
// where that folder cannot take it (read-only, a name of 260 bytes or
// more, a file of that name that is not ours), in the temporary folder as
// the scratch name "$QKJ" + 16 hex digits derived from the database's path
// + ".TMP" (file/Scratch.h). The next call looks in both.
//
// Its layout (numbers big-endian):
//     0  char[8]   kJournalSignature
//     8  u32       layout version (1)
//    12  u32       0
//    16  u64       preamble checksum: bytes 0..15 and 24..559
//    24  u64       identity: volume (Windows) or device (POSIX)
//    32  u64       identity: file index (Windows) or inode (POSIX)
//    40  char[260] scratch file 1 of the run ("" for none)
//   300  char[260] scratch file 2
//   560  u32       coverage: 1 the whole file, 2 the extents only
//   564  u32       original size
//   568  u32       expected result size
//   572  u32       extent count (1 or 2)
//   576  u64       checksum of the original's covered bytes
//   584  u64       checksum of the expected result's covered bytes
//   592  u32 u32   extent 1: offset, length
//   600  u32 u32   extent 2: offset, length
//   608  u32       journal length: the whole journal file in bytes
//   612  u32       0
//   616  u64       journal checksum: bytes 0..615 and the data
//   624            the data: the original bytes of each extent, in order
// The preamble (to 560) is written when the journal is made; bytes
// 560..623 stay zero until the journal is sealed, just before the first
// write to the database. A journal whose own checksum fails was cut off
// before the database was touched.
//
// "Covered bytes": with coverage 1 the original's checksum covers its whole
// file and the result's checksum the whole result (a PalmDOC rewrite moves
// everything); with coverage 2 both cover only the extents, which are the
// only bytes the preparation changes (an RCH1 update).
#ifndef MORVATCH_FILE_JOURNALFORMAT_H
#define MORVATCH_FILE_JOURNALFORMAT_H

#include <cstdint>

#include "file/Checksum.h"
#include "file/HFile.h"

constexpr char kJournalSuffix[] = "-journal";
constexpr std::uint32_t kJournalMaxExtents = 2;
constexpr std::uint32_t kJournalMaxScratch = 2;
constexpr std::uint32_t kJournalHeaderSize = 624;
// Where the seal begins: the preamble before it is written when the
// journal is made, the seal when it is sealed.
constexpr std::uint32_t kJournalSealOffset = 560;

enum class JournalCoverage : std::uint32_t { WholeFile = 1, Extents = 2 };

struct JournalExtent {
    std::uint32_t offset;
    std::uint32_t length;
};

// What a sealed journal says of its database.
struct JournalSeal {
    JournalCoverage coverage = JournalCoverage::WholeFile;
    std::uint32_t originalSize = 0;
    std::uint32_t resultSize = 0;
    std::uint32_t extentCount = 0;
    JournalExtent extents[kJournalMaxExtents] = {};
    std::uint64_t originalSum = 0;
    std::uint64_t resultSum = 0;
};

// The journal's two places for the database at `databasePath`; false when
// that place cannot hold one (the name would reach kPathSize bytes, or no
// temporary folder is known).
bool JournalPathBeside(const char* databasePath, char* journalPath);
bool JournalPathInTemp(const char* databasePath, char* journalPath);
// The second, with why it cannot hold one: 0, or the status of the
// temporary folder's lookup, or HERR_FROM_OS(ERROR_FILENAME_EXCED_RANGE).
HStatus JournalPlaceInTemp(const char* databasePath, char* journalPath);

// ---------------------------------------------------------------------------
// Writing the header
// ---------------------------------------------------------------------------

// The preamble of a new journal for the file of `identity`, naming the
// run's scratch file `scratchPath` (null for none), into `header`, which is
// zeroed first.
void WriteJournalPreamble(const HFileIdentity& identity, const char* scratchPath,
                          std::uint8_t* header);

// The seal into `header`, for a journal whose data (what follows the header)
// has the checksum `data`.
void WriteJournalSeal(const JournalSeal& seal, const Checksum& data, std::uint8_t* header);

// ---------------------------------------------------------------------------
// Reading a journal found on the disk
// ---------------------------------------------------------------------------

enum class JournalForm {
    NotAJournal,  // does not begin with the signature
    CutOff,       // begins with it (or a part of it) but cannot be trusted
    Unsealed,     // a sound preamble, no sound seal: its scratch names hold
    Sealed,       // whole and sound
};

struct FoundJournal {
    JournalForm form = JournalForm::NotAJournal;
    HFileIdentity identity;
    JournalSeal seal;
    char scratch[kJournalMaxScratch][kPathSize] = {};
};

// Reads the journal open as `journal` and checks it whole. File failures
// are raised.
FoundJournal ReadJournal(HFile& journal);

// Pieces in which the journal's bytes are read back and checked; not the
// copy of a preparation, so not bound to its pieces.
constexpr std::uint32_t kJournalReadPieceSize = 4096;

// Adds `count` bytes of `file` at `offset` to `sum`, read with `buffer`.
void AddFileBytes(HFile& file, std::uint32_t offset, std::uint32_t count, Checksum* sum,
                  std::uint8_t* buffer, std::uint32_t bufferSize);

// ---------------------------------------------------------------------------
// The database against a seal
// ---------------------------------------------------------------------------

// The status of a file found changed by another writer: a sharing violation.
HStatus AnotherWriterStatus();

// The checksum of what `seal` covers in `file`, `size` bytes long: the
// whole file, or the extents. Read with `buffer`; failures raised.
std::uint64_t CoveredSum(HFile& file, const JournalSeal& seal, std::uint32_t size,
                         std::uint8_t* buffer, std::uint32_t bufferSize);

// Is the database the original, the result, or neither?
enum class FileStage { Original, Result, InBetween };
FileStage StageOf(HFile& database, const JournalSeal& seal);

// Writes the original bytes of each extent back from the journal (open),
// cuts the file to its original length and flushes it; then checks that it
// is the original again (raising AnotherWriterStatus() when it is not).
void PutOriginalBack(HFile& database, HFile& journal, const JournalSeal& seal);

#endif  // MORVATCH_FILE_JOURNALFORMAT_H
