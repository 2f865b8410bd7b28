// plugin/DllMain.cpp -- the plug-in DLL's entry point (win32 only).
//
// The runtime's start-up code constructs the process-wide objects of
// module/ModuleObjects.cpp before it calls this, and destroys them after the
// last call. Nothing of the library's own runs when the DLL is loaded or
// unloaded or when threads attach or detach, and nothing here can make
// loading fail. Declared in the system's own terms (BOOL, HINSTANCE, DWORD,
// LPVOID) without its header, which only platform/ includes.
extern "C" int __stdcall DllMain(void* instance, unsigned long reason, void* reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return 1;  // TRUE
}
