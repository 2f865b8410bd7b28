// tools/run/Progress.h -- the progress line of a command that works through
// many files.
//
// One line on standard error, rewritten in place: files done of the total
// and the one in hand. It is shown only to a terminal, for more than
// kProgressMinFiles files and not with --json, and it is cleared before any
// other line is printed.
#ifndef MORVATCH_TOOLS_RUN_PROGRESS_H
#define MORVATCH_TOOLS_RUN_PROGRESS_H

#include <cstddef>
#include <string>

// More files than this, and standard error a terminal: a progress line.
constexpr std::size_t kProgressMinFiles = 5;

class Progress {
public:
    // A progress line for a run of `total` files; none with --json.
    Progress(std::size_t total, bool json);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // `done` files of the total are done and `path` (UTF-8) is in hand.
    void Show(std::size_t done, const std::string& path);

private:
    bool enabled;
    std::size_t total;
};

// Clears the progress line shown now, if any, so that the next line starts
// at the left edge. Whatever prints a warning or a result while a progress
// line may be shown calls it first.
void ClearProgressLine();

#endif  // MORVATCH_TOOLS_RUN_PROGRESS_H
