#include "engine/host/DelayLoad.h"

#include <delayimp.h>

#include "engine/host/PathUtil.h"

bool ComposeSystemDllPath(const WCHAR* szSystemDir, const char* szDllName, WCHAR (&szPath)[MAX_PATH])
{
    szPath[0] = 0;
    if (!szSystemDir || !szSystemDir[0] || !szDllName || !szDllName[0])
        return false;
    WCHAR szName[MAX_PATH];
    int n = 0;
    for (; szDllName[n]; ++n) {
        const unsigned char c = static_cast<unsigned char>(szDllName[n]);
        if (n + 1 >= MAX_PATH || c < 0x20 || c > 0x7E || c == '\\' || c == '/' || c == ':')
            return false;
        szName[n] = static_cast<WCHAR>(c);
    }
    szName[n] = 0;
    if (!Concat(szPath, {szSystemDir, L"\\", szName})) {
        szPath[0] = 0;
        return false;
    }
    return true;
}

HMODULE LoadSystemDll(const char* szDllName)
{
    WCHAR szSystemDir[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(szSystemDir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return NULL;
    WCHAR szPath[MAX_PATH];
    if (!ComposeSystemDllPath(szSystemDir, szDllName, szPath))
        return NULL;
    return ::LoadLibraryW(szPath);
}

namespace {

// Before the run time's binding code loads a delay-loaded DLL by its bare name, the
// DLL is loaded here from the system folder. Only if that fails (a host without the
// file there) does the binding code go on with its own load by name.
FARPROC WINAPI LoadDelayedFromSystemFolder(unsigned dliNotify, PDelayLoadInfo pdli)
{
    if (dliNotify != dliNotePreLoadLibrary || !pdli)
        return NULL;
    return reinterpret_cast<FARPROC>(LoadSystemDll(pdli->szDll));
}

}  // namespace

// The run time's notification hook for delay-loaded DLLs, declared by delayimp.h with
// C linkage (cmake/DelayLoad.cmake makes every program that delay-loads link this
// definition).
PfnDliHook __pfnDliNotifyHook2 = LoadDelayedFromSystemFolder;
