// tools/cli/CommandLine.cpp -- reading the command lines of `send`, `show`
// and `info`, and their arguments as the user typed them.
#include "tools/cli/CommandLine.h"

#include <cstdio>

#include "platform/program.h"
#include "tools/run/Usage.h"
#include "tools/text/TerminalText.h"

namespace {

void KeepArgument(void* context, const char* text) {
    static_cast<std::vector<std::string>*>(context)->push_back(text);
}

// Argument `index` of main() as the user typed it, in UTF-8, from the
// system's UTF-8 form of the command line. False where there is none (on
// Windows argv holds the ANSI form, which has already lost what the code
// page cannot hold; elsewhere argv is what was typed).
bool TypedArgument(const CommandLine& line, int index, std::string* typed) {
    std::vector<std::string> wide;
    if (!prog::GetArgumentsUtf8(KeepArgument, &wide) ||
        wide.size() != std::size_t(line.argumentCount))
        return false;
    *typed = wide[std::size_t(index)];
    return true;
}

}  // namespace

bool ReadCommandLine(int argc, char** argv, const CommandOptions& accepts, const char* usage,
                     CommandLine* line) {
    line->command = argv[1];
    line->argumentCount = argc;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool inlineValue = false;
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            std::string::size_type eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                inlineValue = true;
            }
        }
        auto takeValue = [&](std::string* out) {
            if (inlineValue) {
                *out = value;
                return true;
            }
            if (i + 1 >= argc) {
                UsageError(usage, arg + " needs a value");
                return false;
            }
            *out = argv[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            line->help = true;
        } else if (accepts.sendOptions && arg == "--title") {
            if (!takeValue(&line->title)) return false;
            line->hasTitle = true;
            line->titleIndex = i;
            line->titleInline = inlineValue;
        } else if (accepts.sendOptions && arg == "--title-from-name" && !inlineValue) {
            line->titleFromName = true;
        } else if (accepts.sendOptions && arg == "--title-charset") {
            if (!takeValue(&line->titleCharset)) return false;
        } else if (accepts.sendOptions && arg == "--flag") {
            if (!takeValue(&line->flagText)) return false;
            line->hasFlag = true;
        } else if (accepts.sendOptions && arg == "--dry-run" && !inlineValue) {
            line->dryRun = true;
        } else if (accepts.recursive && (arg == "-r" || arg == "--recursive") && !inlineValue) {
            line->recursive = true;
        } else if (accepts.pluginOptions && arg == "--plugin") {
            if (!takeValue(&line->plugin)) return false;
        } else if (accepts.pluginOptions && arg == "--sync-dir") {
            if (!takeValue(&line->syncDir)) return false;
        } else if (accepts.json && arg == "--json" && !inlineValue) {
            line->json = true;
        } else if (accepts.list && (arg == "-l" || arg == "--list") && !inlineValue) {
            line->list = true;
        } else if (accepts.all && arg == "--all" && !inlineValue) {
            line->all = true;
        } else if (accepts.charset && arg == "--charset") {
            if (!takeValue(&line->charset)) return false;
        } else if (arg == "--") {
            for (++i; i < argc; ++i) {
                line->files.push_back(argv[i]);
                line->fileIndices.push_back(i);
            }
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            UsageError(usage, "unknown option " + std::string(argv[i]) + " for " + line->command);
            return false;
        } else {
            line->files.push_back(argv[i]);
            line->fileIndices.push_back(i);
        }
    }
    if (line->help) return true;
    if (accepts.files != FileCount::None && line->files.empty()) {
        const char* needs = accepts.files == FileCount::Many ? " needs a PATH" : " needs a FILE";
        UsageError(usage, line->command + needs);
        return false;
    }
    if (accepts.files == FileCount::One && line->files.size() != 1) {
        UsageError(usage, line->command + " takes one FILE");
        return false;
    }
    if (accepts.files == FileCount::None && !line->files.empty()) {
        UsageError(usage, line->command + " takes no FILE");
        return false;
    }
    if (line->hasTitle && line->titleFromName) {
        UsageError(usage, "--title and --title-from-name cannot both be given");
        return false;
    }
    return true;
}

// The first FILE as the user typed it, in UTF-8, for showing it.
std::string FileAsTyped(const CommandLine& line) {
    std::string typed;
    if (line.fileIndices.empty() || !TypedArgument(line, line.fileIndices.front(), &typed))
        return line.files.front();
    return typed;
}

// The FILE and PATH arguments as the file calls take them. On Windows argv
// holds the ANSI form, with '?' for what the code page cannot hold: such an
// argument is taken from the wide command line instead and handed over by
// its short 8.3 name; where there is none, pdbprep says why and the file
// fails as the name it cannot open.
std::vector<std::string> FilesForFileCalls(const CommandLine& line) {
    std::vector<std::string> files = line.files;
    for (std::size_t k = 0; k < files.size() && k < line.fileIndices.size(); ++k) {
        std::string typed;
        if (!TypedArgument(line, line.fileIndices[k], &typed)) continue;
        std::string path;
        std::string why;
        if (prog::PathFromUtf8(typed, &path, &why))
            files[k] = path;
        else
            std::fprintf(stderr, "pdbprep: %s: %s\n", TerminalUtf8Text(typed).c_str(), why.c_str());
    }
    return files;
}

// The title as the user typed it, in UTF-8.
std::string TitleAsTyped(const CommandLine& line) {
    std::string typed;
    if (!TypedArgument(line, line.titleIndex, &typed)) return line.title;
    if (!line.titleInline) return typed;
    std::string::size_type eq = typed.find('=');
    return eq == std::string::npos ? line.title : typed.substr(eq + 1);
}

void WarnNoDatabases(const CommandLine& line) {
    std::string folders;
    for (const std::string& path : line.files) folders += (folders.empty() ? "" : ", ") + path;
    std::fprintf(stderr, "pdbprep: warning: no *.pdb or *.prc files in %s%s\n",
                 TerminalUtf8Text(folders).c_str(),
                 line.recursive ? " or their subfolders" : "; -r looks in subfolders too");
}
