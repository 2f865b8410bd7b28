// file/PublishedFile.h -- a file written whole under a name of its own, then
// given its name.
//
// Every file that is written whole and must never be seen half written
// under its name, however the run ends, is written this way: pdbprep's
// books (`make`) and texts (`text -o`), and the library's key for its
// journals. A PublishedFile claims a scratch name beside the destination
// first (made new, never through an existing file or link of that name: it
// also proves the folder takes new files before any work is done), takes
// the bytes, and on Publish flushes them, gives the file its name and
// flushes the folder, so that the name holds the whole file or what it held
// before, and after a power cut too. A file never published is deleted with
// the object.
//
// Every failure is raised (HException*, through the file object), but a name
// found taken where the rules say to take what is there (TakeTheirs).
#ifndef MORVATCH_FILE_PUBLISHEDFILE_H
#define MORVATCH_FILE_PUBLISHEDFILE_H

#include <cstdint>

#include "file/HFile.h"

// What a file already under the destination's name meets.
enum class WhenTaken : std::uint8_t {
    // It stays, and the publication fails: Claim refuses one that is there
    // (HERR_FROM_OS(80)), Publish one that came since (HERR_FROM_OS(183)).
    Refuse,
    // Publish replaces it in one step: at no moment is the name empty.
    Replace,
    // It stays, and Publish answers false: another process made the file
    // first, and the caller takes what that one wrote.
    TakeTheirs,
};

// The scratch name's ending after the destination's name; a number follows
// it where that name is taken.
constexpr char kPublishedScratchSuffix[] = ".part";

struct PublishRules {
    WhenTaken whenTaken = WhenTaken::Refuse;
    // The file is its user's alone from the open that makes it
    // (kFileCreatePrivate); else it takes what its folder gives.
    bool usersAlone = false;
    // What follows the destination's name in the scratch name.
    const char* scratchSuffix = kPublishedScratchSuffix;
};

class PublishedFile {
public:
    PublishedFile();
    ~PublishedFile();
    PublishedFile(const PublishedFile&) = delete;
    PublishedFile& operator=(const PublishedFile&) = delete;

    // Claims the scratch name beside `destination` and opens it for
    // reading and writing, shared with nobody.
    void Claim(const char* destination, const PublishRules& rules);
    HFile& File() { return scratch; }
    void Write(const void* bytes, std::uint32_t length);
    // Flushes the bytes, closes the file, gives it the destination's name
    // as the rules say, then flushes the folder. A file that can be made
    // again at will (a book's text written out) may skip the flushes:
    // `durable` false still never shows half a file under the name while
    // the system runs, but a power cut may leave less than the whole.
    // Answers true once the file has its name; false only where the rules
    // take theirs and the name was taken (the scratch file is gone).
    bool Publish(bool durable = true);

private:
    // Deletes the scratch file, if there is one and it was never published.
    // A failure leaves it, its name saying what it was: this runs where a
    // failure is on its way out already, whose record must stay its own.
    void DropScratch();

    char destination[kPathSize] = {};
    PublishRules rules;
    bool claimed = false;
    bool published = false;
    HFile scratch;
};

#endif  // MORVATCH_FILE_PUBLISHEDFILE_H
