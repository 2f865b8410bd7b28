// tools/book/BookArguments.cpp -- reading make's and text's command lines.
#include "tools/book/BookArguments.h"

#include <cstdio>

#include "platform/program.h"
#include "tools/run/Usage.h"

namespace {

void KeepText(void* context, const char* text) {
    static_cast<std::vector<std::string>*>(context)->push_back(text);
}

}  // namespace

bool ReadArguments(int argc, char** argv, Command command, const char* usage, Arguments* args) {
    std::vector<std::string> typed;
    if (!prog::GetArgumentsUtf8(KeepText, &typed) || typed.size() != std::size_t(argc)) {
        typed.assign(argv, argv + argc);
    }
    const bool make = command == Command::Make;
    bool onlyFiles = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        std::string typedArg = typed[std::size_t(i)];
        if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-") {
            args->files.push_back(arg);
            args->filesUtf8.push_back(typedArg);
            continue;
        }
        std::string value;
        bool inlineValue = false;
        if (arg.compare(0, 2, "--") == 0) {
            const std::string::size_type eq = arg.find('=');
            if (eq != std::string::npos) {
                const std::string::size_type typedEq = typedArg.find('=');
                value = typedEq == std::string::npos ? arg.substr(eq + 1)
                                                     : typedArg.substr(typedEq + 1);
                arg = arg.substr(0, eq);
                inlineValue = true;
            }
        }
        const auto takeValue = [&](std::string* out, bool asTyped) {
            if (inlineValue) {
                *out = value;
                return true;
            }
            if (i + 1 >= argc) {
                UsageError(usage, arg + " needs a value");
                return false;
            }
            ++i;
            *out = asTyped ? typed[std::size_t(i)] : argv[i];
            return true;
        };
        const auto flag = [&](bool* out) {
            if (inlineValue) {
                UsageError(usage, arg + " takes no value");
                return false;
            }
            *out = true;
            return true;
        };
        bool ok = true;
        if (arg == "--help" || arg == "-h") {
            args->help = true;
        } else if (arg == "--") {
            onlyFiles = true;
        } else if (arg == "-o" || arg == "--output") {
            ok = takeValue(&args->out, false);
        } else if (arg == "--force") {
            ok = flag(&args->force);
        } else if (arg == "--charset") {
            ok = takeValue(&args->charset, false);
        } else if (make && arg == "--name") {
            ok = takeValue(&args->name, true);
            args->hasName = true;
        } else if (make && arg == "--fast") {
            ok = flag(&args->fast);
        } else if (make && arg == "--json") {
            ok = flag(&args->json);
        } else if (make && arg == "--input-charset") {
            ok = takeValue(&args->inputCharset, false);
        } else if (make && arg == "--keep-line-ends") {
            ok = flag(&args->keepLineEnds);
        } else if (make && arg == "--mark") {
            ok = takeValue(&args->mark, true);
            args->hasMark = true;
        } else if (make && arg == "--marker") {
            ok = takeValue(&args->marker, true);
            args->hasMarker = true;
        } else if (!make && arg == "--raw") {
            ok = flag(&args->raw);
        } else if (!make && arg == "--bookmarks") {
            ok = flag(&args->bookmarks);
        } else {
            UsageError(usage, "unknown option " + typedArg + " for " + argv[1]);
            return false;
        }
        if (!ok) return false;
    }
    if (args->help) return true;
    if (args->files.empty()) {
        UsageError(usage,
                   std::string(argv[1]) + (make ? " needs a TEXT file" : " needs a BOOK file"));
        return false;
    }
    return true;
}
