// tools/HostYield.cpp -- pdbprep's own SyncYieldCycles (win32 only).
//
// The static core that pdbprep links for its layout reading refers to the
// sync host's yield, which the plug-in imports from SYNC20.dll. pdbprep is
// the host here, so it supplies the yield itself: the program then starts
// on a machine without SYNC20.dll and can say, when the plug-in fails to
// load, that it is the plug-in's SYNC20.dll that is missing. The reading
// code never yields; the plug-in it loads keeps its own import.
extern "C" unsigned long __cdecl SyncYieldCycles(unsigned long) { return 0; }
