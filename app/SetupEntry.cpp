// setup.exe's first instruction. A setup program is started from download folders
// full of other files, and any DLL that is loaded by name could be taken from there.
// So the DLL search is restricted to the system folder before anything else runs:
// before the C run time's start-up, its static constructors and wWinMain. The DLLs that
// the program imports are loaded by the system before this point, with their own
// imports; everything loaded later (by the program, by the system DLLs on its behalf,
// and delay-loaded imports) comes from the system folder. The language module is
// loaded by its full path.
#include "engine/host/DllSearch.h"

// The C run time's entry point for a windowed program: its own initialisation, the
// static constructors, then wWinMain; it ends the process and does not return.
extern "C" int WinMainCRTStartup(void);

// The linker's entry point for setup.exe (app/CMakeLists.txt). Runs before the C run
// time is initialised, so it calls nothing but Win32; the system calls it with a stack
// of 4-byte alignment.
extern "C" __attribute__((force_align_arg_pointer)) int SetupEntryPoint(void)
{
    RestrictDllSearch();
    return WinMainCRTStartup();
}
