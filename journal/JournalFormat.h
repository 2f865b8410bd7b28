// journal/JournalFormat.h -- the rollback journal's layout: the header
// written, and a journal found on the disk read and checked. Where a journal
// lives is journal/JournalPlaces.h; the database checked against a journal
// and put back from it, journal/JournalRecovery.h.
//
// Its layout (numbers big-endian), the second; the first (version 1) ends
// at 624 with its data behind it and has no piece table and no tag:
//     0  char[8]   kJournalSignature
//     8  u32       layout version (2)
//    12  u32       seal: 1 sealed with the user's key, 0 with none (no key
//                  could be had; only a journal beside its book)
//    16  u64       preamble tag: the keyed hash of bytes 0..15 and 24..559
//                  (the preamble checksum of them when sealed with no key)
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
//   616  u64       journal checksum: bytes 0..615, 624..727 and the data
//   624  u32       piece count (0..kJournalMaxPieces; 0: none recorded)
//   628  u32       length of the pieces' own bytes (behind the original's)
//   632  16 bytes per piece, kJournalMaxPieces of them: kind, at, length,
//                  from (an unused one zero)
//   728  u64       tag: the keyed hash of the data, then bytes 0..727
//                  (0 when sealed with no key)
//   736            the data: the original bytes of each extent, in order,
//                  then the bytes of the pieces of kind Bytes, in order
// The preamble (to 560) is written when the journal is made; bytes 560..735
// stay zero until the journal is sealed, just before the first write to
// the database. A journal whose own checksum fails was cut off before the
// database was touched.
//
// The pieces are what the run writes, in order: each `length` bytes at `at`
// in the database, of kind Bytes (from `from` on in the pieces' own bytes),
// Original (the original's bytes from `from` on, which the journal holds:
// only with coverage 1) or Zeros. With them the next call tells whether a
// file is one the interrupted run could have left (JournalFileIsTheRuns).
//
// "Covered bytes": with coverage 1 the original's checksum covers its whole
// file and the result's checksum the whole result (a PalmDOC rewrite moves
// everything); with coverage 2 both cover only the extents, which are the
// only bytes the preparation changes (an RCH1 update).
#ifndef MORVATCH_JOURNAL_JOURNALFORMAT_H
#define MORVATCH_JOURNAL_JOURNALFORMAT_H

#include <cstdint>

#include "file/HFile.h"
#include "journal/Checksum.h"
#include "journal/KeyedHash.h"

constexpr std::uint32_t kJournalMaxExtents = 2;
constexpr std::uint32_t kJournalMaxScratch = 2;
constexpr std::uint32_t kJournalHeaderSize = 736;
constexpr std::uint32_t kJournalFirstLayoutHeaderSize = 624;
constexpr std::uint32_t kJournalMaxPieces = 6;
// Where the seal begins: the preamble before it is written when the
// journal is made, the seal when it is sealed.
constexpr std::uint32_t kJournalSealOffset = 560;

enum class JournalCoverage : std::uint32_t { WholeFile = 1, Extents = 2 };

struct JournalExtent {
    std::uint32_t offset;
    std::uint32_t length;
};

// One piece of what the run writes, as the journal records it.
struct JournalPiece {
    enum class Kind : std::uint32_t { None = 0, Bytes = 1, Original = 2, Zeros = 3 };
    Kind kind = Kind::None;
    std::uint32_t at = 0;
    std::uint32_t length = 0;
    std::uint32_t from = 0;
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
    // What the run writes (none recorded: 0 pieces) and the length of the
    // pieces' own bytes, which follow the original's in the data.
    std::uint32_t pieceCount = 0;
    JournalPiece pieces[kJournalMaxPieces] = {};
    std::uint32_t pieceBytesLength = 0;
    // Where the data begins in the journal: its layout's header size.
    std::uint32_t dataOffset = kJournalHeaderSize;
};

// ---------------------------------------------------------------------------
// Writing the header
// ---------------------------------------------------------------------------

// The preamble of a new journal for the file of `identity` into `header`,
// which is zeroed first; sealed with `key` (null: none could be had). Its
// scratch names stay empty: no run of this build makes a scratch file (the
// names are read from journals of the builds that did).
void WriteJournalPreamble(const HFileIdentity& identity, const HashKey* key, std::uint8_t* header);

// The seal into `header`, for a journal whose data (what follows the header,
// the pieces' own bytes included) has the checksum `data` and, when the
// preamble was sealed with a key, the keyed hash `dataTag` (that key's,
// taken over the same bytes).
void WriteJournalSeal(const JournalSeal& seal, const Checksum& data, const KeyedHash* dataTag,
                      std::uint8_t* header);

// ---------------------------------------------------------------------------
// Reading a journal found on the disk
// ---------------------------------------------------------------------------

enum class JournalForm {
    NotAJournal,  // does not begin with the signature
    CutOff,       // begins with it (or a part of it) but cannot be trusted
    Unsealed,     // a sound preamble, no sound seal: its scratch names hold
    Sealed,       // whole and sound
};

// Whose a journal is, as far as its seal tells.
enum class JournalOwner {
    Unsealed,  // the first layout, or sealed with no key: no seal tells
    Own,       // its tags verify with the user's key
    Foreign,   // sealed with a key, and not the user's (or none to check with)
};

struct FoundJournal {
    JournalForm form = JournalForm::NotAJournal;
    std::uint32_t layout = 0;
    JournalOwner owner = JournalOwner::Unsealed;
    HFileIdentity identity;
    JournalSeal seal;
    char scratch[kJournalMaxScratch][kPathSize] = {};
};

// Whose journals are read whole: the user's alone (what recovery acts on),
// or anyone's, for the user's explicit word on a kept journal (its
// checksums must still hold; its owner says who made it).
enum class JournalTrust { UsersOwn, AnyMaker };

// Reads the journal open as `journal` and checks it whole: its checksums,
// and its tags with `key` (the user's; null when none can be had). File
// failures are raised.
FoundJournal ReadJournal(HFile& journal, const HashKey* key,
                         JournalTrust trust = JournalTrust::UsersOwn);

// Is `seal` one a sound run could have written, for a journal of
// `dataLength` bytes behind its header? Its coverage and extents, its sizes
// within Seek's reach, every piece inside the result and taking only bytes
// the journal holds. The one rule for a sound seal: the reader checks every
// journal it finds by it, and the writer every plan before it seals.
bool SealIsSound(const JournalSeal& seal, std::uint32_t dataLength);

// Where the original's byte at `offset` of the file lies in the seal's
// extents: which extent (`index`), where in the journal's data
// (`dataAt`), and how many of the extent's bytes follow from it on
// (`run`). false when no extent holds it.
struct ExtentSpot {
    std::uint32_t index = 0;
    std::uint32_t dataAt = 0;
    std::uint32_t run = 0;
};
bool ExtentHolding(const JournalSeal& seal, std::uint32_t offset, ExtentSpot* spot);

// Pieces in which the journal's bytes are read back and checked; not the
// copy of a preparation, so not bound to its pieces.
constexpr std::uint32_t kJournalReadPieceSize = 4096;

// Adds `count` bytes of `file` at `offset` to `sum`, read with `buffer`.
void AddFileBytes(HFile& file, std::uint32_t offset, std::uint32_t count, Checksum* sum,
                  std::uint8_t* buffer, std::uint32_t bufferSize);

#endif  // MORVATCH_JOURNAL_JOURNALFORMAT_H
