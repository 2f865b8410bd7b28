// tools/book/BookArguments.cpp -- reading make's and text's command lines.
#include "tools/book/BookArguments.h"

#include "tools/run/Arguments.h"

// Tells a CommandArguments reader which options the command takes, has it go through argv, and
// collects the outcome in args. Each option is registered with the address of the field it fills,
// so all of them must be registered before Read. Options that both commands share come first; the
// rest depend on the command, which leaves --fast unregistered for text and --raw for make.
bool ReadArguments(int argc, char** argv, Command command, const char* usage, Arguments* args) {
    const bool make = command == Command::Make;
    const auto asTyped = CommandArguments::Form::AsTyped;
    CommandArguments reader(usage);
    reader.Files(make ? "needs a TEXT file" : "needs a BOOK file");
    reader.Value("-o", "--output", &args->out);
    reader.Flag("--force", nullptr, &args->force);
    reader.Value("--charset", nullptr, &args->charset);
    if (make) {
        reader.Value("--name", nullptr, &args->name, &args->hasName, asTyped);
        reader.Flag("--fast", nullptr, &args->fast);
        reader.Flag("--json", nullptr, &args->json);
        reader.Value("--input-charset", nullptr, &args->inputCharset);
        reader.Flag("--keep-line-ends", nullptr, &args->keepLineEnds);
        reader.Flag("--replace", nullptr, &args->replace);
        reader.Value("--mark", nullptr, &args->mark, &args->hasMark, asTyped);
        reader.Value("--marker", nullptr, &args->marker, &args->hasMarker, asTyped);
    } else {
        reader.Flag("--raw", nullptr, &args->raw);
        reader.Flag("--bookmarks", nullptr, &args->bookmarks);
    }
    // After a usage error the function leaves here, so help and the two file lists keep what they
    // held before.
    if (!reader.Read(argc, argv)) return false;
    args->help = reader.Help();
    args->files = reader.FilesGiven();
    args->filesUtf8 = reader.FilesTyped();
    return true;
}
