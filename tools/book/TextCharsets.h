// tools/book/TextCharsets.h -- which character sets a text's bytes are valid in, hold its
// characters, or most likely are.
//
// `make` checks a text against its input set before it makes anything of it
// (CharsetScan), and names the sets a refused text would do in; `text`
// guesses a book's set from its bytes when the user names none
// (GuessBookCharset).
#ifndef MORVATCH_TOOLS_BOOK_TEXTCHARSETS_H
#define MORVATCH_TOOLS_BOOK_TEXTCHARSETS_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tools/book/BookCharset.h"

// UTF-8 and every device set, in the order the names list them.
std::vector<BookCharset> AllBookCharsets();

// "windows-1251, cp949", or "none" for an empty list.
std::string BookCharsetList(const std::vector<BookCharset>& charsets);

// Whether two descriptions name one set.
bool SameBookCharset(const BookCharset& a, const BookCharset& b);

// A text's bytes, fed in pieces, checked against several sets at once: for
// each, the first line (1-based, lines ended as make ends them: LF, CR or
// CR LF) that holds a byte that is no character of it. A character cut by
// the end of a piece waits for the next; one cut by the end of the text is
// no character.
class CharsetScan {
public:
    explicit CharsetScan(const std::vector<BookCharset>& charsets);

    void Feed(const char* bytes, std::size_t length);
    void Finish();

    // 0 when the text is valid in the i-th set throughout.
    std::uint64_t FirstBadLine(std::size_t i) const { return states[i].badLine; }
    // Any byte above ASCII was seen.
    bool AnyHighByte() const { return highBytes; }

private:
    struct State {
        BookCharset charset;
        std::string carried;  // the start of a character the piece's end cut
        std::uint64_t badLine = 0;
    };
    void Check(State& state, const char* bytes, std::size_t length);
    std::uint64_t LineAt(const char* bytes, std::size_t offset) const;

    std::vector<State> states;
    std::uint64_t lineEnds = 0;  // in the pieces before this one
    bool pendingCr = false;      // the last piece ended in a CR
    bool highBytes = false;
};

// The sets that hold every one of `characters` (UTF-8 always does).
std::vector<BookCharset> CharsetsHolding(const std::set<std::uint32_t>& characters);

// The set a book's text most likely is, from the first bytes of its text
// (`sample`; its last character may be cut): UTF-8 when the bytes are UTF-8,
// otherwise the device set in which the most of them read as the letters
// and signs of one language. False when the sample is all ASCII, which
// every set shows alike (`guess` is then the default set).
bool GuessBookCharset(const std::string& sample, BookCharset* guess);

#endif  // MORVATCH_TOOLS_BOOK_TEXTCHARSETS_H
