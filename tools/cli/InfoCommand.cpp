// tools/cli/InfoCommand.cpp -- `pdbprep info`: what PalmFormatInfo answers.
#include <cstdint>
#include <cstdio>
#include <string>

#include "error/Status.h"
#include "plugin/Exports.h"
#include "tools/cli/CommandLine.h"
#include "tools/cli/Commands.h"
#include "tools/cli/PluginHost.h"
#include "tools/run/ExitStatus.h"
#include "tools/run/StatusWords.h"
#include "tools/text/Charset.h"
#include "tools/text/TerminalText.h"

namespace {

// PalmFormatInfo's name buffer: the plug-in writes 9 bytes; we give room.
constexpr std::size_t kFormatNameBufferSize = 64;

const char kInfoUsage[] =
    "usage: pdbprep info [--plugin PATH] [--sync-dir DIR]\n"
    "\n"
    "Loads the plug-in and prints what PalmFormatInfo answers: the database\n"
    "type and creator it prepares, and its format name.\n";

// Takes the bytes from the highest down, so 0x54455874 gives "TEXt". The result is four characters
// for any code: a zero byte stays in the string and does not end it.
std::string FourCCText(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) text += char((code >> shift) & 0xFF);
    return text;
}

}  // namespace

// Prints whatever the export filled in, then its status, and only after that lets the status
// decide the exit code, so a failing answer can still be read in full.
int RunInfo(int argc, char** argv) {
    PluginOptions options;
    CommandArguments reader(kInfoUsage);
    options.AddTo(&reader);
    if (!reader.Read(argc, argv)) return kExitUsage;
    if (reader.Help()) {
        std::fputs(kInfoUsage, stdout);
        return kExitSuccess;
    }
    // Must outlive the call through formatInfo: its destructor unloads the library that the
    // pointer leads into.
    PluginLibrary plugin;
    if (!LoadPlugin(options.plugin, options.syncDir, &plugin)) return kExitFailure;
    auto formatInfo = reinterpret_cast<PalmFormatInfoFn>(RequireExport(plugin, "PalmFormatInfo"));
    if (!formatInfo) return kExitFailure;
    // Both codes and the name start as zero, so a call that fails before writing them still leaves
    // defined values to print.
    std::uint32_t type = 0;
    std::uint32_t creator = 0;
    char name[kFormatNameBufferSize] = {};
    HStatus status = formatInfo(&type, &creator, name);
    // Ends the name inside the buffer whatever the export wrote there, since it is read below as a
    // terminated string.
    name[kFormatNameBufferSize - 1] = '\0';
    std::printf("plug-in  %s\n", plugin.Path().c_str());
    std::printf("type     %s (0x%08lX)\n",
                QuotedDeviceText(FourCCText(type), kDefaultDeviceCharset).c_str(),
                static_cast<unsigned long>(type));
    std::printf("creator  %s (0x%08lX)\n",
                QuotedDeviceText(FourCCText(creator), kDefaultDeviceCharset).c_str(),
                static_cast<unsigned long>(creator));
    std::printf("name     %s\n", QuotedDeviceText(name, kDefaultDeviceCharset).c_str());
    std::printf("status   %s\n", DescribeStatus(status).c_str());
    return status == 0 ? kExitSuccess : kExitFailure;
}
