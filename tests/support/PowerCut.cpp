// tests/support/PowerCut.cpp -- the model of what a power cut leaves.
#include "support/PowerCut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "support/TempFolder.h"

namespace testsupport {

// ---------------------------------------------------------------------------
// 1. The writes kept, and what a cut leaves of them
// ---------------------------------------------------------------------------

namespace {

// Models the loss of cached writes. The hooks let opens, writes, length changes and deletes reach
// the real files, while files_ keeps for each path a durable image and a queue of what has not
// been flushed. A flush folds the queue into the image without calling the system, and Cut or
// CutKeeping later rewrites the files from the image plus the chosen writes. The hooks are static,
// so they find the live object through gCut, and handles_ leads them from a handle to the path it
// stands for.
PowerCut* gCut = nullptr;

// A path's folder, without trailing separators ("." for a bare name).
std::string FolderOf(const std::string& path) {
    const std::size_t last = path.find_last_of("/\\");
    return last == std::string::npos ? "." : path.substr(0, last);
}

std::string WithoutTrailingSeparators(std::string folder) {
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    return folder.empty() ? "." : folder;
}

}  // namespace

PowerCut::PowerCut() {
    // A second object installs no hooks and leaves gCut with the first, which goes on recording;
    // the destructor makes the same comparison before it clears the pointer.
    if (gCut != nullptr) {
        ADD_FAILURE() << "only one PowerCut at a time";
        return;
    }
    // Set before the table is changed, because the hooks use gCut without a null check.
    gCut = this;
    os::CallTable& t = os::Calls();
    t.OpenFile = OpenHook;
    t.DuplicateFile = DuplicateHook;
    t.WriteFile = WriteHook;
    t.SetEndOfFile = SetEndHook;
    t.FlushFileBuffers = FlushHook;
    t.FlushFolder = FlushFolderHook;
    t.GetTempFileName = TempNameHook;
    t.DeleteFile = DeleteHook;
}

PowerCut::~PowerCut() {
    // calls_ puts the table back as the cut goes.
    if (gCut == this) gCut = nullptr;
}

std::size_t PowerCut::PendingWrites() const {
    std::size_t count = 0;
    // Sums over all files, so this is the count of indexes that CutKeeping offers to its callback;
    // Cut with this value or more keeps every pending write.
    for (const auto& file : files_) count += file.second.pending.size();
    return count;
}

PowerCut::Tracked& PowerCut::Track(const std::string& path, bool made) {
    // Asked before operator[] below, which would itself create the entry and make every path look
    // known.
    const bool known = files_.count(path) != 0;
    Tracked& tracked = files_[path];
    if (made) {
        // Made (again) by the run: nothing of an earlier file of that name counts.
        tracked = Tracked();
        tracked.made = true;
        tracked.entryDurable = false;
    } else if (!known) {
        // Read only when the path is first seen. Reading again at a later open would take writes
        // still pending in the real file for durable ones.
        tracked.durable = ReadFileBytes(path);  // what was there before the run
    }
    tracked.deleted = false;
    return tracked;
}

void PowerCut::Apply(std::vector<std::uint8_t>* bytes, const Pending& write) {
    if (write.truncate) {
        // The offset is the new length here, so this can also lengthen the image, filling with
        // zeros.
        bytes->resize(write.offset);
        return;
    }
    const std::size_t end = std::size_t(write.offset) + write.bytes.size();
    // A write past the end leaves a zero-filled gap: with 4 bytes in the image, 3 bytes at offset
    // 6 make end 9, bytes 4 and 5 become zero and 6 to 8 take the data.
    if (bytes->size() < end) bytes->resize(end);
    std::copy(write.bytes.begin(), write.bytes.end(), bytes->begin() + write.offset);
}

void PowerCut::Cut(std::size_t survivingWrites) {
    CutKeeping([survivingWrites](std::size_t index) { return index < survivingWrites; });
}

void PowerCut::CutKeeping(const std::function<bool(std::size_t index)>& reachedTheDisk) {
    // The pending writes of all files in the order they were made: the
    // index of each is its place in that order.
    std::vector<std::size_t> order;
    for (const auto& entry : files_) {
        for (const Pending& write : entry.second.pending) order.push_back(write.sequence);
    }
    std::sort(order.begin(), order.end());
    auto survives = [&](std::size_t sequence) {
        // Sequence numbers have gaps once a flush has removed some writes, so the place in the
        // sorted list is used instead. If 0, 2 and 4 are still pending, sequence 4 has index 2,
        // and Cut(2) keeps 0 and 2 but drops 4.
        const std::size_t index =
            std::size_t(std::lower_bound(order.begin(), order.end(), sequence) - order.begin());
        return reachedTheDisk(index);
    };
    for (auto& entry : files_) {
        const std::string& path = entry.first;
        Tracked& file = entry.second;
        if (file.deleted) continue;
        // Without a durable folder entry the file goes altogether, even if its own bytes were
        // flushed.
        if (file.made && !file.entryDurable) {
            std::remove(path.c_str());
            continue;
        }
        // Works on a copy, so the cut changes the files on the disk but not the durable images or
        // the queues.
        std::vector<std::uint8_t> bytes = file.durable;
        for (const Pending& write : file.pending) {
            // Each surviving write lands at its recorded offset, whether or not the writes before
            // it survived.
            if (survives(write.sequence)) Apply(&bytes, write);
        }
        EXPECT_TRUE(WriteWholeFile(path, bytes)) << "cannot leave " << path << " as the cut would";
    }
}

// ---------------------------------------------------------------------------
// 2. The hooks
// ---------------------------------------------------------------------------

os::FileHandle PowerCut::OpenHook(const char* path, std::uint32_t access, std::uint32_t share,
                                  std::uint32_t disposition) {
    const std::string name = path != nullptr ? path : "";
    // Must be asked before the open, which may create the file and so hide that this run made it.
    const bool existed = FileExists(name);
    const os::FileHandle file = gCut->calls_.Saved().OpenFile(path, access, share, disposition);
    if (file == os::kInvalidFile) return file;
    Tracked& tracked = gCut->Track(name, !existed);
    if (existed && disposition == os::kCreateAlways) {
        // Emptied: a pending cut to nothing.
        tracked.pending.push_back(Pending{gCut->sequence_++, true, 0, {}});
    }
    // Replaces any earlier name, which matters when the system hands out a closed handle's number
    // again.
    gCut->handles_[file] = name;
    return file;
}

bool PowerCut::DuplicateHook(os::FileHandle file, os::FileHandle* duplicate) {
    const bool ok = gCut->calls_.Saved().DuplicateFile(file, duplicate);
    // Writes through the duplicate then join the same file's queue. Handles without a recorded
    // name stay unrecorded here too.
    if (ok && gCut->handles_.count(file) != 0) gCut->handles_[*duplicate] = gCut->handles_[file];
    return ok;
}

bool PowerCut::WriteHook(os::FileHandle file, const void* buffer, std::uint32_t count,
                         std::uint32_t* written) {
    // Taken before the write, which moves the position on.
    const std::uint32_t at = gCut->calls_.Saved().SetFilePointer(file, 0, os::kSeekCurrent);
    std::uint32_t put = 0;
    const bool ok = gCut->calls_.Saved().WriteFile(file, buffer, count, &put);
    if (written != nullptr) *written = put;
    auto name = gCut->handles_.find(file);
    // Goes by the bytes really put, not by the result: a short or failed write that stored 10 of
    // 50 bytes is recorded with those 10.
    if (put > 0 && name != gCut->handles_.end() && at != os::kInvalidPosition) {
        const std::uint8_t* bytes = static_cast<const std::uint8_t*>(buffer);
        gCut->files_[name->second].pending.push_back(
            Pending{gCut->sequence_++, false, at, std::vector<std::uint8_t>(bytes, bytes + put)});
    }
    return ok;
}

bool PowerCut::SetEndHook(os::FileHandle file) {
    // The current position is where the file will end, so it is kept as the new length.
    const std::uint32_t at = gCut->calls_.Saved().SetFilePointer(file, 0, os::kSeekCurrent);
    const bool ok = gCut->calls_.Saved().SetEndOfFile(file);
    auto name = gCut->handles_.find(file);
    if (ok && name != gCut->handles_.end()) {
        gCut->files_[name->second].pending.push_back(Pending{gCut->sequence_++, true, at, {}});
    }
    return ok;
}

bool PowerCut::FlushHook(os::FileHandle file) {
    auto name = gCut->handles_.find(file);
    if (name == gCut->handles_.end()) return true;
    Tracked& tracked = gCut->files_[name->second];
    // Replayed in the order made, so a later write over the same bytes wins; clearing the queue
    // afterwards puts these writes beyond the reach of a cut.
    for (const Pending& write : tracked.pending) Apply(&tracked.durable, write);
    tracked.pending.clear();
#ifdef _WIN32
    tracked.entryDurable = true;  // the file's own flush takes its entry along
#endif
    return true;
}

bool PowerCut::FlushFolderHook(const char* folder) {
    const std::string flushed = WithoutTrailingSeparators(folder != nullptr ? folder : "");
    for (auto& entry : gCut->files_) {
        // Compares spelling only: flushing "/tmp/a/" is trimmed to "/tmp/a" and covers "/tmp/a/x",
        // but not "/tmp/a/b/y", nor the same folder written another way.
        if (FolderOf(entry.first) == flushed) entry.second.entryDurable = true;
    }
    return true;
}

std::uint32_t PowerCut::TempNameHook(const char* folder, const char* prefix, std::uint32_t unique,
                                     char* name) {
    const std::uint32_t number = gCut->calls_.Saved().GetTempFileName(folder, prefix, unique, name);
    // With unique 0 the system creates the file as well as naming it; any other value only forms a
    // name, so there is nothing to track yet.
    if (number != 0 && unique == 0) gCut->Track(name, true);  // the system made it
    return number;
}

bool PowerCut::DeleteHook(const char* path) {
    const bool ok = gCut->calls_.Saved().DeleteFile(path);
    auto found = gCut->files_.find(path != nullptr ? path : "");
    // The entry is marked rather than erased, so that a cut skips the path instead of writing it
    // back. Track clears the mark if the path is opened again.
    if (ok && found != gCut->files_.end()) found->second.deleted = true;
    return ok;
}

}  // namespace testsupport
