// tools/book/BookOutput.cpp -- output paths and the words of their failures.
#include "tools/book/BookOutput.h"

#include "platform/os.h"
#include "tools/run/Paths.h"
#include "tools/run/StatusWords.h"

namespace {

// The extensions that say a file is a text.
constexpr const char* kTextExtensions[] = {".txt", ".text"};

// Only `name` is folded to lower case, and only its ASCII letters, so `end` must be given in lower
// case: ".TXT" as `end` would match nothing.
bool EndsWithCaseless(const std::string& name, const std::string& end) {
    // Keeps the unsigned subtraction below from wrapping round when the name is the shorter one.
    if (name.size() < end.size()) return false;
    for (std::size_t i = 0; i < end.size(); ++i) {
        char c = name[name.size() - end.size() + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != end[i]) return false;
    }
    return true;
}

}  // namespace

std::string OutputPathWithStem(const std::string& input, const std::string& stem,
                               const std::string& out, bool several, const char* extension) {
    const std::string name = stem + extension;
    if (out.empty()) return PathBeside(input, name);
    // With several inputs `out` is taken as a folder even where IsFolder says no; otherwise every
    // input would get the same output path.
    if (several || IsFolder(out)) return JoinPath(out, name);
    // A single input takes `out` exactly as given: neither the stem nor the extension is added.
    return out;
}

std::string OutputPathFor(const std::string& input, const std::string& out, bool several,
                          const char* extension) {
    return OutputPathWithStem(input, StemOf(input), out, several, extension);
}

// At most one extension comes off, since the first match returns: "a.txt.txt" gives "a.txt".
std::string BookStemOf(const std::string& textPath) {
    const std::string name = NameOf(textPath);
    for (const char* extension : kTextExtensions) {
        const std::string end = extension;
        // A name that is all extension (".txt") keeps it.
        if (name.size() > end.size() && EndsWithCaseless(name, end))
            return name.substr(0, name.size() - end.size());
    }
    return name;
}

// Two different system codes count as the same answer here.
bool IsThereAlready(HStatus status) {
    return status == HERR_FROM_OS(os::kErrorFileExists) ||
           status == HERR_FROM_OS(os::kErrorAlreadyExists);
}

std::string OutputFailureWords(HStatus status) {
    if (IsThereAlready(status)) return "the file is there already (--force replaces it)";
    return DescribeStatus(status);
}
