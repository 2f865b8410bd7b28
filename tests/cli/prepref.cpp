// tests/cli/prepref.cpp -- the reference host of pdbprep's tests.
//
//   prepref FILE [TITLE FLAG]
//
// Linked against the plug-in at build time and calling its exports directly,
// this is what pdbprep's run-time loading must agree with: given TITLE and
// FLAG it calls PrepFileForSendingEx with a descriptor built the way pdbprep
// builds one, otherwise PrepFileForSending. Prints the status in hex; exit
// status 0 when it is 0, 1 otherwise, 2 for bad usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugin/Exports.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: prepref FILE [TITLE FLAG]\n");
        return 2;
    }
    std::uint32_t status;
    if (argc == 4) {
        SendPrepInfo info;
        std::memset(&info, 0, sizeof info);
        info.size = kSendPrepInfoSize;
        std::strncpy(info.title, argv[2], kTitleSize - 1);
        info.flag = static_cast<std::uint16_t>(std::strtoul(argv[3], nullptr, 0));
        status = PrepFileForSendingEx(argv[1], &info);
    } else {
        status = PrepFileForSending(argv[1], 0, "");
    }
    std::printf("0x%08lX\n", static_cast<unsigned long>(status));
    return status == 0 ? 0 : 1;
}
