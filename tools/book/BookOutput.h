// tools/book/BookOutput.h -- where a file that make or text writes goes,
// and the words for what stopped it.
#ifndef MORVATCH_TOOLS_BOOK_BOOKOUTPUT_H
#define MORVATCH_TOOLS_BOOK_BOOKOUTPUT_H

#include <string>

#include "error/Status.h"

// Where a file made from `input` goes: beside it, into the folder -o names,
// or to -o itself. Its name is the input's without its last extension, and
// `extension`.
std::string OutputPathFor(const std::string& input, const std::string& out, bool several,
                          const char* extension);

// The name a text's book takes: the text's file name without its last
// extension only when that extension says it is a text (".txt", ".text",
// any case): "notes.txt" -> "notes", "GFDL-1.2" -> "GFDL-1.2",
// "notes.md" -> "notes.md".
std::string BookStemOf(const std::string& textPath);

// Where a file named `stem` + `extension`, made from `input`, goes: beside
// it, into the folder -o names, or to -o itself.
std::string OutputPathWithStem(const std::string& input, const std::string& stem,
                               const std::string& out, bool several, const char* extension);

// The status says a file is already there under the name.
bool IsThereAlready(HStatus status);

// A failure to write the output in words: the file is there already (and
// --force replaces it), or the status as every command describes it.
std::string OutputFailureWords(HStatus status);

#endif  // MORVATCH_TOOLS_BOOK_BOOKOUTPUT_H
