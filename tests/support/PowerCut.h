// tests/support/PowerCut.h -- what a power cut leaves of the files a run
// wrote.
//
// While a PowerCut lives it sits in os::Calls() under whatever is installed
// later (a FaultPlan that stops the run at call k, say) and keeps, for every
// file the run opens or makes, the bytes that are on the disk for good: its
// content when the run first opened it, brought up to date by each flush of
// that file. Writes and cuts since the last flush are kept in order, as the
// system's cache would hold them. Flushes are not passed on: the point is
// the model, not the disk.
//
// Cut(survivingWrites) then makes the files what a power cut at that moment
// would leave: each file its durable bytes, plus -- for the second variant
// -- the first `survivingWrites` of the pending writes of the whole run (all
// files together, in the order they were made), so that only the writes
// after that point are lost. A file the run made is missing unless its
// folder was flushed after it was made (on win32 a flush of the file
// itself is enough). A file the run deleted stays deleted.
//
// CutKeeping(reachedTheDisk) keeps an arbitrary subset instead: the pending
// writes (numbered 0, 1, ... in the order they were made) for which it
// answers true, as a disk that writes its cache back in any order leaves
// them.
//
// Call Cut() after the run has returned (its handles are closed), then
// destroy the PowerCut before the next call runs on what survived.
//
// A PowerCut may also span several calls: what one call left pending stays
// pending through the next, as a system's cache outlives the process that
// wrote to it. A process killed at some moment is a FaultPlan made after the
// PowerCut that fails every call from that moment on (nothing the process
// would have done afterwards reaches the disk); the next call then runs
// under the same PowerCut, and a cut after it shows what a power cut at that
// point leaves of both.
#ifndef MORVATCH_TESTS_SUPPORT_POWERCUT_H
#define MORVATCH_TESTS_SUPPORT_POWERCUT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/os.h"
#include "support/CallOverride.h"

namespace testsupport {

class PowerCut {
public:
    PowerCut();
    ~PowerCut();
    PowerCut(const PowerCut&) = delete;
    PowerCut& operator=(const PowerCut&) = delete;

    // Pending writes (and cuts) of the whole run not yet flushed.
    std::size_t PendingWrites() const;
    // Leaves the files as a power cut would; see the top of this file.
    static constexpr std::size_t kLoseAllPending = 0;
    void Cut(std::size_t survivingWrites = kLoseAllPending);
    void CutKeeping(const std::function<bool(std::size_t index)>& reachedTheDisk);

private:
    struct Pending {
        std::size_t sequence;
        bool truncate;
        std::uint32_t offset;  // where the write began, or the new length
        std::vector<std::uint8_t> bytes;
    };
    struct Tracked {
        std::vector<std::uint8_t> durable;
        std::vector<Pending> pending;
        bool made = false;         // the run made it
        bool entryDurable = true;  // its folder entry survives a cut
        bool deleted = false;
    };

    Tracked& Track(const std::string& path, bool made);
    static void Apply(std::vector<std::uint8_t>* bytes, const Pending& write);

    static os::FileHandle OpenHook(const char* path, std::uint32_t access, std::uint32_t share,
                                   std::uint32_t disposition);
    static bool DuplicateHook(os::FileHandle file, os::FileHandle* duplicate);
    static bool WriteHook(os::FileHandle file, const void* buffer, std::uint32_t count,
                          std::uint32_t* written);
    static bool SetEndHook(os::FileHandle file);
    static bool FlushHook(os::FileHandle file);
    static bool FlushFolderHook(const char* folder);
    static std::uint32_t TempNameHook(const char* folder, const char* prefix, std::uint32_t unique,
                                      char* name);
    static bool DeleteHook(const char* path);

    // The table found, which the hooks forward to and which is put back as
    // the cut goes.
    CallOverride calls_;
    std::map<std::string, Tracked> files_;
    std::map<os::FileHandle, std::string> handles_;
    std::size_t sequence_ = 0;
};

}  // namespace testsupport

#endif  // MORVATCH_TESTS_SUPPORT_POWERCUT_H
