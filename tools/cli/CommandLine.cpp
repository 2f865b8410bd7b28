// tools/cli/CommandLine.cpp -- the plug-in's options, and the paths of the
// command line as the file calls take them.
#include "tools/cli/CommandLine.h"

#include <cstdio>

#include "platform/program.h"
#include "tools/text/TerminalText.h"

void PluginOptions::AddTo(CommandArguments* reader) {
    reader->Value("--plugin", nullptr, &plugin);
    reader->Value("--sync-dir", nullptr, &syncDir);
}

// The result keeps the length and order of FilesGiven(): entries are replaced in place, never
// dropped. FilesTyped() is read by the same index, so it must hold an entry for each file given.
std::vector<std::string> FilesForFileCalls(const CommandArguments& reader) {
    std::vector<std::string> files = reader.FilesGiven();
    if (!reader.TypedKnown()) return files;
    const std::vector<std::string>& typed = reader.FilesTyped();
    for (std::size_t k = 0; k < files.size(); ++k) {
        std::string path;
        std::string why;
        // A failed conversion costs only a line on stderr: files[k] keeps its given form and the
        // loop goes on to the next argument.
        if (prog::PathFromUtf8(typed[k], &path, &why))
            files[k] = path;
        else
            std::fprintf(stderr, "pdbprep: %s: %s\n", TerminalUtf8Text(typed[k]).c_str(),
                         why.c_str());
    }
    return files;
}

void WarnNoDatabases(const std::vector<std::string>& paths, bool recursive) {
    std::string folders;
    // The separator goes in only once something is there: "a" and "b" give "a, b".
    for (const std::string& path : paths) folders += (folders.empty() ? "" : ", ") + path;
    // The -r hint is left out when subfolders were already searched.
    std::fprintf(stderr, "pdbprep: warning: no *.pdb or *.prc files in %s%s\n",
                 TerminalUtf8Text(folders).c_str(),
                 recursive ? " or their subfolders" : "; -r looks in subfolders too");
}
