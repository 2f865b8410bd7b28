// toolkit/PalmDocWords.h -- what pdbprep says of a PalmDOC book's damage, and the verdict show foresees.
//
// The walk and what a send adds are the one reader's (pdb/PalmDocReader.h);
// here are only what pdbprep alone asks of it: the words for each damage
// and for the decoder's reasons, and the verdict of a send on a book show
// has read whole.
#ifndef MORVATCH_TOOLKIT_PALMDOCWORDS_H
#define MORVATCH_TOOLKIT_PALMDOCWORDS_H

#include <string>

#include "pdb/PalmDocReader.h"
#include "pdb/PdbView.h"

// The words for a damage ("a record starts beyond the end of the file").
const char* DamageText(Damage damage);
// The words for a decoder's reason ("a literal run reaches past the end of
// the record").
const char* DecodeFaultText(DecodeFault fault);
// A damage with the decoder's reason where it has one: "a text record's
// compressed text cannot be decoded: a back-reference has a distance of
// zero (reason -3)".
std::string DamageWords(const PalmDocDamage& damage);

// What a send makes of the walk: a damage of the layout is refused
// whatever the book holds; one of the text records only where the send may
// add something, so reads them. A record the decoder refused counts when
// the send expands it: every text record where it adds a table or scans for
// a declared marker (`markerDeclared`), else only a record its look for a
// declaration at the end meets (`tailDamage`, as ReadTextTail finds it
// within kDeclarationReachSize of the end).
PalmDocDamage PalmDocSendDamage(const PalmDocReader& reader, bool markerDeclared,
                                const PalmDocDamage& tailDamage);
Verdict PalmDocVerdict(const PalmDocReader& reader, bool markerDeclared,
                       const PalmDocDamage& tailDamage);

#endif  // MORVATCH_TOOLKIT_PALMDOCWORDS_H
