// bench/SideBySide.cpp -- whole-process timing of several commands in one run.
//
//   side_by_side --runs N [--warmup W] NAME PREPARE COMMAND [NAME PREPARE COMMAND]...
//
// Times each COMMAND (split at spaces, run without a shell, its output
// thrown away) as a whole process: the wall time from before it is started
// to after it has been reaped, and the processor time it used (user and
// system, from wait4). PREPARE, a shell command (or ""), runs before every
// run of its command and is not timed: a fresh copy of a book, say.
//
// The commands are interleaved: every round runs each of them once, and each
// round starts one command further along, so that a machine whose load
// drifts during the run weighs on every command alike, and no command
// always follows the same one. W warm-up rounds (default 1) come first and
// are not reported. A command that fails ends the run with status 1.
//
// Output, one line per timed run, tab-separated:  NAME ROUND WALL_MS CPU_MS
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Command {
    std::string name;
    std::string prepare;
    std::vector<std::string> words;
};

struct Timing {
    double wallMs;
    double cpuMs;
};

double Millis(const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; }

bool RunPrepare(const std::string& prepare) {
    if (prepare.empty()) return true;
    return std::system(prepare.c_str()) == 0;
}

// Runs the command once; false when it cannot be started or fails.
bool TimeOnce(const Command& command, Timing* timing) {
    std::vector<char*> argv;
    for (const std::string& word : command.words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return false;
    const auto stop = std::chrono::steady_clock::now();
    timing->wallMs = std::chrono::duration<double, std::milli>(stop - start).count();
    timing->cpuMs = Millis(usage.ru_utime) + Millis(usage.ru_stime);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: side_by_side --runs N [--warmup W] NAME PREPARE COMMAND "
                 "[NAME PREPARE COMMAND]...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 0;
    int warmup = 1;
    int a = 1;
    for (; a + 1 < argc && argv[a][0] == '-'; a += 2) {
        if (std::strcmp(argv[a], "--runs") == 0) {
            runs = std::atoi(argv[a + 1]);
        } else if (std::strcmp(argv[a], "--warmup") == 0) {
            warmup = std::atoi(argv[a + 1]);
        } else {
            return Usage();
        }
    }
    if (runs < 1 || warmup < 0 || (argc - a) % 3 != 0 || a == argc) return Usage();
    std::vector<Command> commands;
    for (; a < argc; a += 3) {
        Command command{argv[a], argv[a + 1], Words(argv[a + 2])};
        if (command.words.empty()) return Usage();
        commands.push_back(command);
    }
    const std::size_t n = commands.size();
    for (int round = -warmup; round < runs; ++round) {
        const std::size_t first = std::size_t(round + warmup) % n;
        for (std::size_t k = 0; k < n; ++k) {
            const Command& command = commands[(first + k) % n];
            Timing timing{};
            if (!RunPrepare(command.prepare) || !TimeOnce(command, &timing)) {
                std::fprintf(stderr, "side_by_side: %s failed\n", command.name.c_str());
                return 1;
            }
            if (round >= 0) {
                std::printf("%s\t%d\t%.3f\t%.3f\n", command.name.c_str(), round, timing.wallMs,
                            timing.cpuMs);
            }
        }
    }
    return 0;
}
