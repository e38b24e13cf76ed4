/*
 * Applies two DLL search restrictions independently, looking each up by name in kernel32. It
 * returns bits for the calls that succeeded, so a host lacking both gives 0.
 */
#include "engine/host/DllSearch.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

int RestrictDllSearch()
{
    typedef BOOL(WINAPI * SetDefaultDllDirectoriesFn)(DWORD);
    typedef BOOL(WINAPI * SetDllDirectoryFn)(LPCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel)
        return 0;
    int done = 0;
    SetDefaultDllDirectoriesFn setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32))
        done |= DLL_SEARCH_SYSTEM32_ONLY;
    SetDllDirectoryFn setDirectory =
        reinterpret_cast<SetDllDirectoryFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryW")));
    // An empty string takes the current folder out of the DLL search order.
    if (setDirectory && setDirectory(L""))
        done |= DLL_SEARCH_NO_CURRENT_FOLDER;
    return done;
}
