// bench/BookGen.cpp -- makes the books the benchmarks prepare.
//
// A book is English-like prose of our own making: sentences drawn from a
// small word list by a fixed-seed generator, grouped in paragraphs, and
// chapters whose headings begin with the bookmark marker. The marker is
// declared on the last line, so a preparation finds one bookmark per chapter.
// The same size and seed always give the same bytes, so figures taken on
// different days compare.
//
//   bookgen BYTES OUT.txt [SEED] [CHAPTER_BYTES] [KIND]
//
// KIND is how the chapters are marked: "short" (the default: headings
// "##Chapter 12", names a bookmark holds whole, the marker declared),
// "long" (headings "##Chapter 12: The Mill and the Road", names longer than
// a bookmark's 15 bytes, the marker declared) or "none" (the same headings
// with no marker and no declaration, as most books are).
//
// Divisions: the generator (a small xorshift), the word list, the writer of
// sentences, paragraphs and chapters, main.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The marker chapters begin with; declared as "<##>" on the last line.
constexpr const char* kMarker = "##";

// About 300 chapters per 4 MB of text.
constexpr std::uint64_t kDefaultChapterBytes = 13300;
constexpr std::uint64_t kDefaultSeed = 20261222;

class Random {
public:
    explicit Random(std::uint64_t seed) : state(seed ? seed : 1) {}
    std::uint64_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // 0 .. n-1
    std::uint32_t Below(std::uint32_t n) { return std::uint32_t(Next() % n); }

private:
    std::uint64_t state;
};

const char* const kWords[] = {
    "the",     "of",        "and",        "to",         "a",       "in",       "that",
    "it",      "was",       "he",         "she",        "for",     "on",       "with",
    "as",      "his",       "her",        "at",         "by",      "had",      "from",
    "they",    "but",       "not",        "all",        "were",    "we",       "when",
    "there",   "one",       "which",      "their",      "said",    "would",    "what",
    "so",      "up",        "out",        "if",         "about",   "who",      "them",
    "then",    "into",      "could",      "time",       "no",      "more",     "like",
    "over",    "only",      "little",     "very",       "after",   "before",   "old",
    "man",     "woman",     "house",      "door",       "window",  "road",     "river",
    "hill",    "morning",   "evening",    "night",      "day",     "light",    "dark",
    "long",    "small",     "great",      "good",       "last",    "first",    "never",
    "again",   "still",     "away",       "through",    "under",   "along",    "behind",
    "beside",  "against",   "without",    "between",    "water",   "stone",    "field",
    "garden",  "letter",    "voice",      "hand",       "face",    "eyes",     "heart",
    "mind",    "thought",   "knew",       "felt",       "looked",  "turned",   "walked",
    "stood",   "came",      "went",       "saw",        "heard",   "spoke",    "answered",
    "asked",   "waited",    "listened",   "remembered", "opened",  "closed",   "carried",
    "brought", "found",     "lost",       "kept",       "left",    "quiet",    "cold",
    "warm",    "bright",    "slow",       "sudden",     "strange", "familiar", "gentle",
    "heavy",   "empty",     "open",       "narrow",     "wide",    "distant",  "near",
    "silver",  "grey",      "green",      "wooden",     "broken",  "mill",     "bridge",
    "village", "town",      "market",     "church",     "lane",    "orchard",  "meadow",
    "winter",  "summer",    "autumn",     "spring",     "rain",    "snow",     "wind",
    "fire",    "smoke",     "bread",      "table",      "chair",   "lamp",     "candle",
    "book",    "page",      "story",      "name",       "friend",  "stranger", "father",
    "mother",  "brother",   "sister",     "child",      "doctor",  "farmer",   "keeper",
    "captain", "perhaps",   "almost",     "always",     "slowly",  "quickly",  "softly",
    "nothing", "something", "everything", "somewhere",  "nowhere", "because",  "although",
    "while",   "until",     "since",
};
constexpr std::uint32_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

const char* const kTitleWords[] = {
    "Mill",   "Bridge",  "Letter", "Winter", "River", "Stranger", "Orchard", "Lamp",
    "Market", "Captain", "Garden", "Road",   "Storm", "Harvest",  "Keeper",  "Return",
};
constexpr std::uint32_t kTitleWordCount = sizeof(kTitleWords) / sizeof(kTitleWords[0]);

void AppendSentence(std::string& out, Random& rng) {
    const std::uint32_t words = 6 + rng.Below(15);
    for (std::uint32_t i = 0; i < words; ++i) {
        std::string word = kWords[rng.Below(kWordCount)];
        if (i == 0) word[0] = char(word[0] - 'a' + 'A');
        if (i > 0) out += ' ';
        out += word;
        if (i + 1 < words && i > 2 && rng.Below(9) == 0) out += ',';
    }
    static const char kEnds[] = {'.', '.', '.', '.', '.', '?', '!', ';'};
    const char end = kEnds[rng.Below(sizeof(kEnds))];
    out += (end == ';') ? '.' : end;
}

void AppendParagraph(std::string& out, Random& rng) {
    const std::uint32_t sentences = 3 + rng.Below(6);
    for (std::uint32_t i = 0; i < sentences; ++i) {
        if (i > 0) out += ' ';
        AppendSentence(out, rng);
    }
    out += "\n\n";
}

// "##Chapter 12\nThe Mill and the Road\n\n": the bookmark's name is the
// heading line, cut by the preparation at 15 bytes.
enum class Kind { Short, Long, None };

void AppendHeading(std::string& out, Random& rng, std::uint32_t chapter, Kind kind) {
    if (kind != Kind::None) out += kMarker;
    out += "Chapter " + std::to_string(chapter);
    const std::string title = std::string("The ") + kTitleWords[rng.Below(kTitleWordCount)] +
                              " and the " + kTitleWords[rng.Below(kTitleWordCount)];
    out += kind == Kind::Long ? ": " + title + "\n\n" : "\n" + title + "\n\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bookgen BYTES OUT.txt [SEED] [CHAPTER_BYTES] [KIND]\n");
        return 2;
    }
    const std::uint64_t target = std::strtoull(argv[1], nullptr, 10);
    const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : kDefaultSeed;
    const std::uint64_t chapterBytes =
        argc > 4 ? std::strtoull(argv[4], nullptr, 10) : kDefaultChapterBytes;
    const std::string kindName = argc > 5 ? argv[5] : "short";
    const Kind kind = kindName == "long"   ? Kind::Long
                      : kindName == "none" ? Kind::None
                                           : Kind::Short;
    // The declaration stands on a line of its own at the very end.
    const std::string declaration =
        kind == Kind::None ? std::string("\n") : std::string("\n<") + kMarker + ">\n";

    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    Random rng(seed);
    std::string chunk;
    std::uint64_t written = 0;
    std::uint32_t chapter = 0;
    std::uint64_t nextChapter = 0;
    while (written + declaration.size() < target) {
        chunk.clear();
        if (written >= nextChapter) {
            AppendHeading(chunk, rng, ++chapter, kind);
            nextChapter = written + chapterBytes;
        }
        AppendParagraph(chunk, rng);
        const std::uint64_t room = target - declaration.size() - written;
        if (chunk.size() > room) chunk.resize(std::size_t(room));
        std::fwrite(chunk.data(), 1, chunk.size(), out);
        written += chunk.size();
    }
    std::fwrite(declaration.data(), 1, declaration.size(), out);
    written += declaration.size();
    if (std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    std::printf("%s: %llu bytes, %u chapters\n", argv[2], (unsigned long long)written, chapter);
    return 0;
}
