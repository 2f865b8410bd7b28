// bench/RemovalTiming.cpp -- what removing a flushed journal costs, by the way
// it is removed.
//
//   removal_timing [--runs N] FOLDER MB...
//
// A send ends by removing its journal: a file of the book's size, written
// and flushed (with its folder) at the start of the send. This measures, on
// the file system FOLDER is on, the wall time of the ways that removal can
// be done with the same guarantees (the journal is gone only after the
// book's flush, which comes before any of these):
//   close+unlink     close the handle, then delete the name (what a send does)
//   trunc+close+unl  cut the file to 0 bytes first, then the same
//   unlink+close     delete the name while the handle is open, then close
// and, for the text file a send used to leave behind (written, never
// flushed), close+unlink of such a file. For each size, N rounds; each
// round makes one fresh file per way (not timed) and times each removal, in
// an order that turns from round to round. Figures are medians, in ms.
//
// Output, one line per size:  MB  CLOSE+UNLINK  TRUNC+CLOSE+UNLINK  UNLINK+CLOSE  UNFLUSHED
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kDefaultRuns = 21;
constexpr std::size_t kWritePiece = 64 * 1024;
constexpr int kWays = 4;

double MedianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void Fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

// A file of `bytes` bytes at `path`, open; flushed with its folder when
// `flush` is set, as a journal is before the book is written.
int MakeFile(const std::string& folder, const std::string& path, std::size_t bytes, bool flush) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) Fail(path.c_str());
    std::vector<char> piece(kWritePiece, 'j');
    for (std::size_t done = 0; done < bytes;) {
        const std::size_t n = std::min(kWritePiece, bytes - done);
        if (write(fd, piece.data(), n) != ssize_t(n)) Fail("write");
        done += n;
    }
    if (flush) {
        if (fsync(fd) != 0) Fail("fsync");
        const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (dir < 0 || fsync(dir) != 0) Fail("fsync of the folder");
        close(dir);
    }
    return fd;
}

double Remove(int way, int fd, const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    switch (way) {
        case 0:
        case 3:
            close(fd);
            unlink(path.c_str());
            break;
        case 1:
            if (ftruncate(fd, 0) != 0) Fail("ftruncate");
            close(fd);
            unlink(path.c_str());
            break;
        case 2:
            unlink(path.c_str());
            close(fd);
            break;
    }
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(stop - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int runs = kDefaultRuns;
    int a = 1;
    if (argc > 2 && std::strcmp(argv[1], "--runs") == 0) {
        runs = std::max(1, std::atoi(argv[2]));
        a = 3;
    }
    if (argc - a < 2) {
        std::fprintf(stderr, "usage: removal_timing [--runs N] FOLDER MB...\n");
        return 2;
    }
    const std::string folder = argv[a++];
    for (; a < argc; ++a) {
        const std::size_t bytes = std::size_t(std::atof(argv[a]) * 1e6);
        std::vector<double> times[kWays];
        for (int round = 0; round < runs; ++round) {
            for (int k = 0; k < kWays; ++k) {
                const int way = (round + k) % kWays;
                const std::string path = folder + "/removal-" + std::to_string(way);
                const int fd = MakeFile(folder, path, bytes, way != 3);
                times[way].push_back(Remove(way, fd, path));
            }
        }
        std::printf("%s %.3f %.3f %.3f %.3f\n", argv[a], MedianOf(times[0]), MedianOf(times[1]),
                    MedianOf(times[2]), MedianOf(times[3]));
        std::fflush(stdout);
    }
    return 0;
}
