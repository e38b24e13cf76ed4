// The DLL search of a program that is started from a download folder: a DLL that a
// system library loads by name must come from the system folder, never from the
// folder the program was started from, where anybody may have put a file of that name.
#pragma once
#include <windows.h>

enum {
    DLL_SEARCH_SYSTEM32_ONLY = 1,     // SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) took effect
    DLL_SEARCH_NO_CURRENT_FOLDER = 2, // SetDllDirectoryW(L"") took effect
};

// Restricts the search as far as the host allows: the system folder only where the
// host has SetDefaultDllDirectories (Windows 7 with its updates, and later), and the
// current folder left out where it has SetDllDirectoryW (XP SP1 on). Both are looked
// up by name, as older hosts lack them. Call it first thing, before anything loads a
// DLL by name. Returns the DLL_SEARCH_ bits of what took effect.
int RestrictDllSearch();
