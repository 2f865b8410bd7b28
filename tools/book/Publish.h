// tools/book/Publish.h -- a file written whole under a scratch name, then given its name.
//
// What `pdbprep make` and `pdbprep text -o` write must never be seen half
// written under its name, however the run ends. A PublishedFile claims a
// scratch name beside the destination first (created, never replaced: it
// also proves the folder takes new files before any work is done), takes
// the bytes, and on Publish flushes them, gives the file its name and
// flushes the folder. A file never published is deleted with the object.
#ifndef MORVATCH_TOOLS_BOOK_PUBLISH_H
#define MORVATCH_TOOLS_BOOK_PUBLISH_H

#include <cstdint>
#include <memory>
#include <string>

class HFile;

class PublishedFile {
public:
    PublishedFile();
    ~PublishedFile();
    PublishedFile(const PublishedFile&) = delete;
    PublishedFile& operator=(const PublishedFile&) = delete;

    // Claims the scratch name and opens it. An existing destination is
    // refused with HERR_FROM_OS(80) unless `replace`. File errors are
    // raised (HException*), here and below.
    void Claim(const std::string& destination, bool replace);
    HFile& File() { return *scratch; }
    void Write(const void* bytes, std::uint32_t length);
    // Flushes, closes and renames (an existing destination is replaced only
    // when Claim allowed it), then flushes the folder. A file that can be
    // made again at will (a book's text written out) may skip the flushes:
    // `durable` false still never shows half a file under the name while the
    // system runs, but a power cut may leave less than the whole.
    void Publish(bool durable = true);

private:
    std::string destination;
    bool replace = false;
    bool published = false;
    std::unique_ptr<HFile> scratch;
};

#endif  // MORVATCH_TOOLS_BOOK_PUBLISH_H
