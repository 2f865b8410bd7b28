// bench/BenchBooks.h -- what both benchmark programs do with a book.
//
// A book is a PalmDOC database on disk. Each measured run prepares a fresh
// copy of it, written from the bytes read once at the start, so every run
// starts from the same unprepared file.
#ifndef MORVATCH_BENCH_BENCHBOOKS_H
#define MORVATCH_BENCH_BENCHBOOKS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "error/HException.h"
#include "file/HFile.h"
#include "pdb/PalmDoc.h"
#include "pdb/PdbLayout.h"

namespace bench {

inline bool LoadFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bytes->clear();
    std::uint8_t buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + got);
    std::fclose(f);
    return true;
}

inline bool StoreFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// The uncompressed text length that record 0's PalmDocHeader declares
// (bytes 4..7), or 0 when the database is too short to say.
inline std::uint32_t DeclaredTextLength(const std::vector<std::uint8_t>& db) {
    if (db.size() < kPdbHeaderSize + kPdbRecordEntrySize) return 0;
    const std::uint32_t rec0 = ReadBE32(db.data() + kPdbHeaderSize);
    if (rec0 > db.size() || db.size() - rec0 < 8) return 0;
    return ReadBE32(db.data() + rec0 + 4);
}

// One preparation of the file at `path` through the library's own entry.
// An open that fails is raised past PreparePalmDoc, as it is to the
// dispatcher, so it is caught here the same way.
inline HStatus PrepareOnce(const std::string& path) {
    HFile* file = new HFile();
    HStatus status = 0;
    try {
        status = file->SetPath(path.c_str());
        if (status == 0) status = PreparePalmDoc(file);
    } catch (HException* error) {
        error->GetError(&status);
    }
    delete file;
    return status;
}

// "book-4MB.pdb" out of "/some/folder/book-4MB.pdb".
inline std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace bench

#endif  // MORVATCH_BENCH_BENCHBOOKS_H
