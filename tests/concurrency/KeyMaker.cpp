// tests/concurrency/KeyMaker.cpp -- one process asking for the user's key.
//
//     KeyMaker GO
//
// Waits until the file GO exists (so that many of it start asking at one
// moment), asks for the user's key -- made when there is none yet -- and
// prints it in hex on standard output: exit 0. Prints "error N" and exits 1
// when there is no key to be had, 2 when GO never came.
#include <chrono>
#include <cstdio>
#include <thread>

#include "journal/UserKey.h"

namespace {

constexpr int kWaitForGoMilliseconds = 30000;

bool Exists(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    for (int waited = 0; !Exists(argv[1]); ++waited) {
        if (waited == kWaitForGoMilliseconds) return 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    HashKey key;
    std::uint32_t error = 0;
    if (!GetUserKey(&key, &error)) {
        std::printf("error %u\n", unsigned(error));
        return 1;
    }
    for (std::uint8_t byte : key.bytes) std::printf("%02x", byte);
    std::printf("\n");
    return 0;
}
