// The system DLLs that a run mode may do without are bound on their first call
// (cmake/DelayLoad.cmake). This is where such a DLL is loaded: from the system folder,
// by its full path, so that a file of the same name beside setup.exe on a medium or
// in a download folder is never taken for it.
#pragma once
#include <windows.h>

// {system folder}\{name}: the name is an ASCII file name as the import tables hold
// it. False, with an empty path, when the name is not a plain file name (empty, or
// holding a path separator, a colon or a character above 0x7E) or the path does not fit.
bool ComposeSystemDllPath(const WCHAR* szSystemDir, const char* szDllName, WCHAR (&szPath)[MAX_PATH]);

// Loads a system DLL from the system folder by its full path; NULL when it cannot.
HMODULE LoadSystemDll(const char* szDllName);
