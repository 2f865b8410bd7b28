// tests/concurrency/Processes.h -- starting and waiting for programs.
//
// The concurrency test starts real processes, as two users or two hosts
// would: fork and exec on POSIX, CreateProcess on win32 (under Wine the
// children share the test's prefix and wineserver, so the sharing modes they
// ask for meet each other there).
#ifndef MORVATCH_TESTS_CONCURRENCY_PROCESSES_H
#define MORVATCH_TESTS_CONCURRENCY_PROCESSES_H

#include <string>
#include <vector>

namespace concurrency {

// The folder the running test program lives in, with a trailing separator.
std::string ProgramFolder();

// A program's file name as the platform spells it ("pdbprep" / "pdbprep.exe").
std::string ExecutableName(const std::string& stem);

struct Started {
    bool ok = false;
    long long id = 0;  // pid, or the process handle on win32
};

// Starts `program` with `args`; its standard output and error both go to
// `outputPath`; `tempFolder` becomes its temporary folder (TMPDIR on POSIX,
// TMP and TEMP on win32).
Started Start(const std::string& program, const std::vector<std::string>& args,
              const std::string& outputPath, const std::string& tempFolder);

// Waits for a started process; its exit status, or -1 when it did not exit
// normally.
int Wait(const Started& process);

// Ends a started process at once, as a power switch or a task manager would:
// nothing of it runs any more (SIGKILL; TerminateProcess). Wait for it after.
void Kill(const Started& process);

// Sleeps for `microseconds`.
void Pause(long long microseconds);

}  // namespace concurrency

#endif  // MORVATCH_TESTS_CONCURRENCY_PROCESSES_H
