// tools/book/TextCommand.cpp -- `pdbprep text`: each book's text as the
// device shows it (tools/book/BookReader.h), to standard output or to files.
//
// Divisions:
//   1. Usage
//   2. Where the text goes, and its decoding
//   3. The command
#include "tools/book/TextCommand.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "error/HException.h"
#include "file/PublishedFile.h"
#include "platform/program.h"
#include "tools/book/BookArguments.h"
#include "tools/book/BookCharset.h"
#include "tools/book/BookOutput.h"
#include "tools/book/BookReader.h"
#include "tools/book/TextCharsets.h"
#include "tools/run/ExitStatus.h"
#include "tools/run/Paths.h"
#include "tools/run/StatusWords.h"
#include "tools/run/Stops.h"
#include "tools/run/Usage.h"
#include "tools/text/TerminalText.h"
#include "tools/text/TextFormat.h"

// ---------------------------------------------------------------------------
// 1. Usage
// ---------------------------------------------------------------------------

const char kTextUsage[] =
    "usage: pdbprep text BOOK... [-o OUT] [--force] [--charset NAME] [--raw]\n"
    "                    [--bookmarks]\n"
    "\n"
    "Writes the text of each PalmDOC book as the device shows it: its text\n"
    "records decoded, in the order of the book, and nothing of the records after\n"
    "them (bookmarks and notes). The text is converted to UTF-8 from the\n"
    "handheld's character set. To a terminal, control characters other than line\n"
    "ends and TABs are shown as \\xNN; to a file or a pipe the text goes as it is.\n"
    "\n"
    "  -o OUT           write to this file instead of standard output; with\n"
    "                   several BOOK files, a folder that gets NAME.txt for each\n"
    "  --force          replace a file that is there already\n"
    "  --charset NAME   the book's character set: utf-8, windows-1252 (the\n"
    "                   default), windows-1250, -1251, -1253, -1254, -1257,\n"
    "                   windows-874, shift-jis, gbk, big5 or cp949, each also\n"
    "                   under the names iconv gives it (cp1251, sjis, cp936, ...).\n"
    "                   Without it, text for a terminal is shown in the set its\n"
    "                   bytes read best in, which is said on standard error\n"
    "  --raw            the device's bytes as they are, not converted\n"
    "  --bookmarks      list the bookmark records instead: the position in the\n"
    "                   text and the name of each\n"
    "\n"
    "A damaged record is named with its number and what is wrong with it; the\n"
    "text before it is written.\n"
    "Exit status: 0 when every book was read whole, 1 when any could not be,\n"
    "2 for bad usage, 130, 143 or 129 when Ctrl-C, a request to end or a lost\n"
    "terminal stopped the run between books.\n";

// ---------------------------------------------------------------------------
// 2. Where the text goes, and its decoding
// ---------------------------------------------------------------------------

namespace {

// Where the text goes: standard output or a file being published.
class TextTarget {
public:
    virtual ~TextTarget() = default;
    virtual void Put(const std::string& bytes) = 0;
};

class StandardOutput : public TextTarget {
public:
    explicit StandardOutput(bool terminal) : terminal(terminal) {}
    void Put(const std::string& bytes) override {
        if (!terminal) {
            std::fwrite(bytes.data(), 1, bytes.size(), stdout);
            return;
        }
        // A terminal gets line ends and TABs as they are, every other
        // control escaped as show escapes it.
        std::string::size_type start = 0;
        while (start < bytes.size()) {
            const std::string::size_type stop = bytes.find_first_of("\n\t", start);
            const std::string piece =
                bytes.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
            const std::string safe = TerminalUtf8Text(piece);
            std::fwrite(safe.data(), 1, safe.size(), stdout);
            if (stop == std::string::npos) break;
            std::fputc(bytes[stop], stdout);
            start = stop + 1;
        }
    }

private:
    bool terminal;
};

class FileOutput : public TextTarget {
public:
    explicit FileOutput(PublishedFile& file) : file(file) {}
    void Put(const std::string& bytes) override {
        file.Write(bytes.data(), std::uint32_t(bytes.size()));
    }

private:
    PublishedFile& file;
};

// The first bytes of a book's text that tell its likely set.
constexpr std::size_t kSampleBytes = 65536;

// Device text to UTF-8 a record at a time; a two-byte character that a book
// made elsewhere split between two records is joined again. Without a set
// named for a terminal, the first bytes are held until they tell the set
// the text most likely is, which is then said on standard error.
class TextDecoder {
public:
    TextDecoder(const BookCharset& charset, bool raw, bool guess, const std::string& shown)
        : charset(charset), raw(raw), guessing(guess && !raw), shown(shown) {}

    std::string Take(const std::uint8_t* bytes, std::size_t length) {
        if (raw) return std::string(reinterpret_cast<const char*>(bytes), length);
        if (guessing) {
            held.append(reinterpret_cast<const char*>(bytes), length);
            if (held.size() < kSampleBytes) return "";
            return Decided();
        }
        return Decode(reinterpret_cast<const char*>(bytes), length);
    }

    std::string Finish() {
        std::string rest = guessing ? Decided() : "";
        if (!carried.empty()) rest += BookTextToUtf8(charset, carried);
        carried.clear();
        return rest;
    }

    // The set the text is decoded from, once the first bytes told it.
    const BookCharset& Charset() const { return charset; }

private:
    // The set the held bytes tell, said; then those bytes decoded.
    std::string Decided() {
        guessing = false;
        BookCharset likely;
        if (GuessBookCharset(held, &likely)) {
            charset = likely;
            std::fprintf(stderr,
                         "pdbprep: %s: no --charset given; its text reads best as %s, and is "
                         "shown so (--charset names another)\n",
                         TerminalUtf8Text(shown).c_str(), BookCharsetName(charset));
            std::fflush(stderr);
        }
        std::string bytes;
        bytes.swap(held);
        return Decode(bytes.data(), bytes.size());
    }

    std::string Decode(const char* bytes, std::size_t length) {
        std::string text = carried;
        text.append(bytes, length);
        // A character that goes on in the next record waits for it.
        const std::size_t whole = WholeCharactersLength(
            charset, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        carried = text.substr(whole);
        text.resize(whole);
        if (charset.utf8) return text;
        // ASCII, most of most books, goes across as it is; each stretch of
        // other characters is decoded whole.
        std::string utf8;
        utf8.reserve(text.size() + text.size() / 8);
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t asciiStart = at;
            while (at < text.size() && std::uint8_t(text[at]) < 0x80) ++at;
            utf8.append(text, asciiStart, at - asciiStart);
            const std::size_t otherStart = at;
            while (at < text.size() && std::uint8_t(text[at]) >= 0x80) {
                at += IsDoubleByteLead(charset.device, std::uint8_t(text[at])) ? 2 : 1;
            }
            at = std::min(at, text.size());
            if (at > otherStart)
                utf8 += BookTextToUtf8(charset, text.substr(otherStart, at - otherStart));
        }
        return utf8;
    }

    BookCharset charset;
    bool raw;
    bool guessing;
    std::string shown;
    std::string held;  // while guessing
    std::string carried;
};

// One book: its text or its bookmarks into `target`. Returns true when the
// book was read whole; says why not on stderr.
bool TextOfOne(const std::string& path, const std::string& shown, const Arguments& args,
               const BookCharset& named, bool guess, TextTarget& target) {
    TextDecoder decoder(named, args.raw, guess, shown);
    const TextOutput output = [&](const std::uint8_t* bytes, std::size_t length) {
        const std::string text = decoder.Take(bytes, length);
        if (!args.bookmarks) target.Put(text);
    };
    const BookReadOutcome outcome = ReadBookText(path, output, args.bookmarks);
    const std::string rest = decoder.Finish();
    if (!args.bookmarks) target.Put(rest);
    const BookCharset& charset = decoder.Charset();
    const std::string safe = TerminalUtf8Text(shown);
    if (outcome.status != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "pdbprep: cannot read %s: %s\n", safe.c_str(),
                     DescribeStatus(outcome.status).c_str());
        return false;
    }
    if (!outcome.notABook.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "pdbprep: %s is not a PalmDOC book: %s\n", safe.c_str(),
                     outcome.notABook.c_str());
        return false;
    }
    if (args.bookmarks && !outcome.damaged) {
        for (const BookmarkRecord& mark : outcome.bookmarks) {
            char position[32];
            std::snprintf(position, sizeof position, "%10lu  ",
                          static_cast<unsigned long>(mark.position));
            std::string name = args.raw ? mark.name : BookTextToUtf8(charset, mark.name);
            target.Put(position + name + "\n");
        }
    }
    if (outcome.damaged) {
        std::fflush(stdout);
        if (outcome.damagedRecord == 0) {
            std::fprintf(stderr, "pdbprep: %s is damaged: %s\n", safe.c_str(),
                         outcome.damage.c_str());
        } else {
            std::fprintf(
                stderr,
                "pdbprep: %s: record %ld is damaged: %s; the text before it (%s bytes of %s "
                "text records) was written\n",
                safe.c_str(), long(outcome.damagedRecord), outcome.damage.c_str(),
                WithThousands(outcome.textBytes).c_str(),
                WithThousands(std::uint64_t(outcome.recordsRead)).c_str());
        }
        return false;
    }
    return true;
}

// One book into standard output, or into its file under -o. Returns true
// when the book was read whole.
bool TextOfBook(const Arguments& args, std::size_t i, bool several, const BookCharset& charset) {
    const std::string& path = args.files[i];
    if (args.out.empty()) {
        const bool terminal = prog::IsTerminal(prog::kStandardOutput);
        StandardOutput target(terminal);
        const bool guess = terminal && args.charset.empty();
        const bool whole = TextOfOne(path, args.filesUtf8[i], args, charset, guess, target);
        std::fflush(stdout);
        return whole;
    }
    const std::string output = OutputPathFor(path, args.out, several, ".txt");
    const std::string shownOutput =
        TerminalUtf8Text(OutputPathFor(args.filesUtf8[i], args.out, several, ".txt"));
    ClearErrorRecords();
    try {
        PublishedFile file;
        file.Claim(output.c_str(),
                   PublishRules{args.force ? WhenTaken::Replace : WhenTaken::Refuse});
        FileOutput target(file);
        const bool whole = TextOfOne(path, args.filesUtf8[i], args, charset, false, target);
        // What could be read is kept, even of a damaged book. The text can
        // be had again from the book at any time: it is not flushed, as a
        // copy to a pipe is not.
        file.Publish(false);
        return whole;
    } catch (HException* record) {
        std::fprintf(stderr, "pdbprep: cannot write %s: %s\n", shownOutput.c_str(),
                     OutputFailureWords(CaughtStatus(record)).c_str());
        return false;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// 3. The command
// ---------------------------------------------------------------------------

int RunText(int argc, char** argv) {
    Arguments args;
    if (!ReadArguments(argc, argv, Command::Text, kTextUsage, &args)) return kExitUsage;
    if (args.help) {
        std::fputs(kTextUsage, stdout);
        return kExitSuccess;
    }
    BookCharset charset;
    if (!args.charset.empty() && !BookCharsetFromName(args.charset, &charset)) {
        UsageError(kTextUsage, "--charset takes " + std::string(BookCharsetNameList()) + ", not " +
                                   QuotedUtf8Text(args.charset));
        return kExitUsage;
    }
    const bool several = args.files.size() > 1;
    if (several && !args.out.empty() && !IsFolder(args.out)) {
        UsageError(kTextUsage, "with several BOOK files, -o names a folder; " +
                                   QuotedUtf8Text(args.out) + " is none");
        return kExitUsage;
    }
    // A pipe or a file gets the text's bytes as they are.
    if (args.out.empty()) prog::UseBinaryStandardOutput();
    DeferStops();
    std::size_t failed = 0;
    std::size_t done = 0;
    bool interrupted = false;
    for (std::size_t i = 0; i < args.files.size(); ++i) {
        if (StopRequested()) {
            interrupted = true;
            break;
        }
        ++done;
        if (!TextOfBook(args, i, several, charset)) ++failed;
    }
    if (interrupted)
        std::fprintf(stderr, "pdbprep: interrupted; %s not read\n",
                     Counted(args.files.size() - done, "book", "books").c_str());
    return RunExit(interrupted, failed != 0);
}
