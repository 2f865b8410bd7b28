// tools/inspect/NearMiss.h -- an end of a text that nearly declares a bookmark marker.
//
// The plug-in's rule for a declaration (pdb/Bookmarks.h) stands as it is;
// this only tells a user where a text they wrote for it misses. A near miss
// is what someone who meant a declaration would have written: a <marker>
// alone on a line near the end with more text after it than a declaration
// allows, or a declaration at the start of a line whose marker breaks a
// rule (too short, too long, cut by a line end). An address or a link
// inside a line, as a changelog or a letter ends, is none.
#ifndef MORVATCH_TOOLS_INSPECT_NEARMISS_H
#define MORVATCH_TOOLS_INSPECT_NEARMISS_H

#include <string>

#include "pdb/PalmDocReader.h"

// Why the end of a text (as ReadTextTail gives it, up to kLongestTailReach
// bytes) nearly declares a marker but does not, or "" when it declares one
// or comes nowhere near.
std::string NearMissOfDeclaration(const TextTail& tail);

#endif  // MORVATCH_TOOLS_INSPECT_NEARMISS_H
