// module/ModuleObjects.cpp -- the process-wide objects of the library.
//
// They belong to whichever module the library is linked into: the plug-in,
// or a program such as pdbprep that links the formats layer alone.
//
// They are all defined here, in one translation unit, because C++ constructs
// the objects of one unit in the order they are defined and destroys them in
// the reverse order. The order is fixed:
//   1. the per-module state
//   2. gLog, the bread-crumb log (off: a ring of 0 lines, no file)
//   3. gError, the general error record
//   4. gFileError, the file error record
//   5. the application object
// Nothing here does any work of its own, so loading the library cannot fail
// because of them, and no export depends on another having run first.
#include "error/HException.h"
#include "error/HLog.h"
#include "platform/os.h"

namespace morvatch_module {

// What the module knows about itself while it is loaded. It comes first so
// that everything after it can rely on it, and goes last. As it goes it
// gives back the fault guard's hold on the process (on win32 an exception
// handler that the first preparation installed), so that no handler of ours
// is left in the host once our code is unmapped.
struct ModuleState {
    ModuleState() : loaded(true) {}
    ~ModuleState() {
        loaded = false;
        os::ReleaseGuard();
    }
    bool loaded;
};

// The library as an application: it has no behaviour of its own and exists
// so that the load order above has its last member, where a host-side
// framework would keep its per-library object.
struct PluginApplication {
    PluginApplication() = default;
};

}  // namespace morvatch_module

morvatch_module::ModuleState gModuleState;
HLog gLog;
HException gError;
HFileException gFileError;
morvatch_module::PluginApplication gApplication;
