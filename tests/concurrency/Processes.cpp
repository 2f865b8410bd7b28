// tests/concurrency/Processes.cpp -- starting and waiting for programs, one
// division per platform. Like any program that starts others, this talks to
// the operating system directly; the library's own code never does.
#include "Processes.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

extern char** environ;
#endif

namespace concurrency {

#if defined(_WIN32)

std::string ProgramFolder() {
    char path[MAX_PATH] = {};
    // The returned length excludes the terminating null, so the string is cut to exactly the path.
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    const std::size_t slash = folder.find_last_of("\\/");
    // The separator stays on, so a caller can append a file name directly: C:\t\x.exe gives C:\t\.
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

std::string ExecutableName(const std::string& stem) { return stem + ".exe"; }

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The current environment with TMP and TEMP replaced, as a block for
// CreateProcessA (NAME=VALUE\0 ... \0).
std::string EnvironmentWithTemp(const std::string& tempFolder) {
    std::string block;
    LPCH strings = GetEnvironmentStringsA();
    // The block is a run of null-terminated strings closed by an empty one, so each step skips the
    // text and its null.
    for (LPCH p = strings; p && *p; p += std::strlen(p) + 1) {
        const std::string entry = p;
        // Windows variable names ignore case, hence the caseless compare; the inherited entries
        // must go, or the child would hold two values for one name.
        if (_strnicmp(p, "TMP=", 4) == 0 || _strnicmp(p, "TEMP=", 5) == 0) continue;
        block += entry;
        block.push_back('\0');
    }
    if (strings) FreeEnvironmentStringsA(strings);
    block += "TMP=" + tempFolder;
    block.push_back('\0');
    block += "TEMP=" + tempFolder;
    block.push_back('\0');
    // This second null in a row ends the whole block.
    block.push_back('\0');
    return block;
}

}  // namespace

Started Start(const std::string& program, const std::vector<std::string>& args,
              const std::string& outputPath, const std::string& tempFolder) {
    Started started;
    // TRUE makes the output handle inheritable; without it the child could not use the handle as
    // its standard output.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE output =
        CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) return started;
    std::string commandLine = Quoted(program);
    for (const std::string& arg : args) commandLine += " " + Quoted(arg);
    std::string environment = EnvironmentWithTemp(tempFolder);

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION info = {};
    // The fifth argument, TRUE, lets the child inherit handles. The command line is passed as a
    // writable buffer, hence &commandLine[0].
    const BOOL ok = CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0,
                                   &environment[0], nullptr, &startup, &info);
    // The child has its own inherited copy, so ours is closed whether or not the start succeeded.
    CloseHandle(output);
    if (!ok) return started;
    CloseHandle(info.hThread);
    started.ok = true;
    // The process handle stays open in id until Wait closes it.
    started.id = reinterpret_cast<long long>(info.hProcess);
    return started;
}

// Call this once per started process, and after any Kill: it closes the handle that id holds.
int Wait(const Started& process) {
    if (!process.ok) return -1;
    HANDLE handle = reinterpret_cast<HANDLE>(process.id);
    WaitForSingleObject(handle, INFINITE);
    DWORD code = 0;
    const BOOL ok = GetExitCodeProcess(handle, &code);
    CloseHandle(handle);
    return ok ? int(code) : -1;
}

void Kill(const Started& process) {
    // Termination is only requested here; Wait then blocks until the process is gone, and gives
    // 137 if this call ended it.
    if (process.ok) TerminateProcess(reinterpret_cast<HANDLE>(process.id), 137);
}

// Whole milliseconds only: 1500 becomes Sleep(1), and 200 becomes Sleep(0), which merely gives up
// the time slice.
void Pause(long long microseconds) { Sleep(DWORD(microseconds / 1000)); }

#else

std::string ProgramFolder() {
    char path[PATH_MAX] = {};
    // readlink adds no terminating null, so the returned length marks the end of the path.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return std::string();
    std::string folder(path, std::size_t(length));
    return folder.substr(0, folder.find_last_of('/') + 1);
}

std::string ExecutableName(const std::string& stem) { return stem; }

Started Start(const std::string& program, const std::vector<std::string>& args,
              const std::string& outputPath, const std::string& tempFolder) {
    Started started;
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "TMPDIR=", 7) != 0) envStrings.push_back(*e);
    }
    envStrings.push_back("TMPDIR=" + tempFolder);
    std::vector<char*> envp;
    // Pointers are taken only once envStrings is complete, since a later push_back could move the
    // strings and leave them dangling.
    for (std::string& s : envStrings) envp.push_back(&s[0]);
    envp.push_back(nullptr);

    std::vector<std::string> argStrings = {program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argStrings) argv.push_back(&s[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Descriptor 2 duplicates 1 after the open, so both share one file offset and neither
    // overwrites the other's text.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    // posix_spawn returns the error number itself instead of setting errno.
    const int error =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return started;
    started.ok = true;
    started.id = pid;
    return started;
}

int Wait(const Started& process) {
    if (!process.ok) return -1;
    int status = 0;
    // A signal caught by this process can interrupt the wait, so EINTR means try again.
    while (waitpid(pid_t(process.id), &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child ended by a signal, as Kill does, has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Kill(const Started& process) {
    // The pid stays reserved for the child until Wait reaps it, so Kill must come before Wait.
    if (process.ok) kill(pid_t(process.id), SIGKILL);
}

void Pause(long long microseconds) { usleep(useconds_t(microseconds)); }

#endif

}  // namespace concurrency
