// platform/CallTable.cpp -- the table of system calls in force.
//
// DefaultCalls() is the compiled backend's table and never changes. Calls()
// is a writable copy that every wrapper of os.h goes through; tests replace
// entries of it and ResetCalls() puts the defaults back.
//
// Order of initialisation matters here: the process-wide objects (gLog,
// gError, ...) are static too, and their constructors may already allocate
// memory blocks through the table. The copy is therefore a function-local
// static, made from the backend's constant-initialised table on first use,
// whichever translation unit's constructor gets there first.
#include "platform/Backend.h"

namespace os {

const CallTable& DefaultCalls() { return backend::DefaultTable(); }

CallTable& Calls() {
    static CallTable table = backend::DefaultTable();
    return table;
}

void ResetCalls() { Calls() = DefaultCalls(); }

}  // namespace os
