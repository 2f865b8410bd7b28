// tools/cli/CallName.cpp -- the name pdbprep gives the library for one file.
#include "tools/cli/CallName.h"

#include "file/HFile.h"
#include "platform/os.h"
#include "platform/program.h"

CallName::CallName(const std::string& path) : name(path) {
    if (path.size() < kPathSize) return;
    std::string own;
    if (!prog::EnterFolderOf(path, &own)) {
        status = HERR_FROM_OS(os::GetLastError());
        return;
    }
    entered = true;
    name = own;
}

CallName::~CallName() {
    if (entered) prog::ReturnToStartFolder();
}
