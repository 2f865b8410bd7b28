// tests/support/standin/HOfflineLoader.h -- loading the stand-in offline
// probe module into a test process and steering it.
//
// The library only ever looks for a probe module that is already loaded;
// these helpers load ours (LoadLibraryA on win32, dlopen elsewhere) so that
// a test can take a reference with the module present and answering as the
// test says.
#ifndef MORVATCH_TESTS_HOFFLINE_LOADER_H
#define MORVATCH_TESTS_HOFFLINE_LOADER_H

#include <cstdint>

namespace hoffline {

// True when the stand-in module is loaded in this process right now.
bool IsLoaded();

// Loads the stand-in (once; later calls do nothing). False when it cannot be
// loaded or lacks one of its exports.
bool Load();

// What the stand-in's probe export answers from now on.
void SetAnswer(std::uint32_t answer);

// How many times the probe export has been called, and the last path given.
std::uint32_t CallCount();
const char* LastPath();

}  // namespace hoffline

#endif  // MORVATCH_TESTS_HOFFLINE_LOADER_H
