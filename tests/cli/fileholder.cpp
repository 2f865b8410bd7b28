// tests/cli/fileholder.cpp -- another program that has a file open.
//
//   fileholder FILE
//
// Opens FILE through the seam for reading and writing, sharing nothing, as
// a preparation does, prints "held" once it has it, and keeps it until its
// standard input ends. pdbprep's tests use it for a file that cannot be
// opened because someone else holds it. Exit status 0, or 1 when the file
// cannot be opened.
#include <cstdio>

#include "platform/os.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fileholder FILE\n");
        return 2;
    }
    os::FileHandle file =
        os::OpenFile(argv[1], os::kAccessRead | os::kAccessWrite, 0, os::kOpenExisting);
    if (file == os::kInvalidFile) {
        std::printf("cannot open: error %u\n", unsigned(os::GetLastError()));
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    os::CloseFile(file);
    return 0;
}
