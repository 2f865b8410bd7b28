// tools/cli/Shelf.cpp -- from the paths of the command line to the files sent.
#include "tools/cli/Shelf.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "platform/os.h"
#include "platform/program.h"
#include "tools/run/Paths.h"

namespace {

struct FolderItem {
    std::string name;
    std::uint32_t kind;
};

// The callback for prog::ListFolder; `context` must be the vector of FolderItem that CollectFolder
// passes. The name is copied into a string, so the item does not depend on the caller's buffer.
void KeepItem(void* context, const char* name, std::uint32_t kind) {
    static_cast<std::vector<FolderItem>*>(context)->push_back({name, kind});
}

void KeepText(void* context, const char* text) {
    static_cast<std::vector<std::string>*>(context)->push_back(text);
}

// Names in the order a listing shows them: without regard to case, and by
// their bytes where that alone cannot tell them apart.
bool NameBefore(const std::string& a, const std::string& b) {
    // The bytes are made unsigned first, because std::tolower is undefined for negative values
    // other than EOF, which a plain char above 127 can give.
    auto folded = [](unsigned char c) { return std::tolower(c); };
    std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        int x = folded(static_cast<unsigned char>(a[i]));
        int y = folded(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y;
    }
    // One name is the start of the other, apart from case, so the shorter comes first. Only names
    // of equal length that differ at most in case reach the byte comparison: "A.pdb" goes before
    // "a.pdb".
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

void CollectFolder(const std::string& folder, const ShelfOptions& options, Shelf* shelf) {
    std::vector<FolderItem> items;
    // An unreadable folder becomes an entry of its own and does not stop the collecting, so the
    // other paths are still worked through.
    if (!prog::ListFolder(folder.c_str(), KeepItem, &items)) {
        ShelfEntry failed;
        failed.path = folder;
        failed.folderFailure = HERR_FROM_OS(os::GetLastError());
        shelf->entries.push_back(failed);
        return;
    }
    std::sort(items.begin(), items.end(),
              [](const FolderItem& a, const FolderItem& b) { return NameBefore(a.name, b.name); });
    // Files and subfolders share one sorted list: a.pdb, a folder b and c.pdb give a.pdb, then
    // what b holds, then c.pdb.
    for (const FolderItem& item : items) {
        std::string path = JoinPath(folder, item.name);
        if (item.kind == prog::kEntryFile && HasDatabaseSuffix(item.name)) {
            ShelfEntry entry;
            entry.path = path;
            shelf->entries.push_back(entry);
        } else if (item.kind == prog::kEntryFolder && options.recursive) {
            CollectFolder(path, options, shelf);
        }
    }
}

// What the argument stands for: the names a pattern matches where the
// program expands patterns itself, or the argument as it is.
std::vector<std::string> ExpandArgument(const std::string& argument, bool* expanded) {
    std::vector<std::string> names;
    *expanded = prog::ExpandWildcards(argument.c_str(), KeepText, &names);
    if (!*expanded) names.assign(1, argument);
    // Each argument's matches are sorted among themselves; the arguments keep the order they were
    // given in.
    std::sort(names.begin(), names.end(), NameBefore);
    return names;
}

}  // namespace

bool HasDatabaseSuffix(const std::string& name) {
    static const char* const kSuffixes[] = {".pdb", ".prc"};
    const std::size_t kSuffixLength = 4;
    // A shorter name would make the subtraction below wrap, and substr would throw. "Novel.PDB"
    // passes, its tail folded to ".pdb".
    if (name.size() < kSuffixLength) return false;
    std::string tail = name.substr(name.size() - kSuffixLength);
    for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* suffix : kSuffixes)
        if (tail == suffix) return true;
    return false;
}

Shelf CollectShelf(const std::vector<std::string>& paths, const ShelfOptions& options) {
    Shelf shelf;
    for (const std::string& argument : paths) {
        bool expanded = false;
        std::vector<std::string> names = ExpandArgument(argument, &expanded);
        if (expanded) shelf.batch = true;
        for (const std::string& name : names) {
            if (IsFolder(name)) {
                shelf.batch = true;
                CollectFolder(name, options, &shelf);
            } else {
                // No suffix test and no check that the file can be opened: a bad name shows up
                // when the file is read.
                ShelfEntry entry;
                entry.path = name;
                shelf.entries.push_back(entry);
            }
        }
    }
    // An empty shelf is a batch too, and so is the same file named twice, as duplicates are kept.
    if (shelf.entries.size() != 1) shelf.batch = true;
    return shelf;
}
