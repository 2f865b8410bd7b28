// tools/book/BookOutput.cpp -- output paths and the words of their failures.
#include "tools/book/BookOutput.h"

#include "platform/os.h"
#include "tools/run/Paths.h"
#include "tools/run/StatusWords.h"

std::string OutputPathFor(const std::string& input, const std::string& out, bool several,
                          const char* extension) {
    const std::string name = StemOf(input) + extension;
    if (out.empty()) return PathBeside(input, name);
    if (several || IsFolder(out)) return JoinPath(out, name);
    return out;
}

bool IsThereAlready(HStatus status) {
    return status == HERR_FROM_OS(os::kErrorFileExists) ||
           status == HERR_FROM_OS(os::kErrorAlreadyExists);
}

std::string OutputFailureWords(HStatus status) {
    if (IsThereAlready(status)) return "the file is there already (--force replaces it)";
    return DescribeStatus(status);
}
