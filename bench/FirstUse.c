/* What a run mode pays when it first uses a DLL that setup.exe binds on first use:
   bench_firstuse <dll>... loads each DLL (from the system folder, as setup.exe does),
   in the order given, in a process that has setup.exe's load-time DLLs (user32, gdi32,
   advapi32) already, and prints "firstuse_<name> <ms>": the loading and initialising
   of the DLL alone (CoInitialize, which the link step calls next, is timed there). */
#include <windows.h>
#include <stdio.h>

#include "BenchClock.h"

int wmain(int argc, wchar_t** argv)
{
    /* Referenced, not called: setup.exe's load-time imports. */
    static const void* volatile imports[] = {(const void*)GetSysColor, (const void*)GetStockObject,
                                             (const void*)RegCloseKey};
    wchar_t system[MAX_PATH];
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    int i;
    if (!imports[0] || n == 0 || n >= MAX_PATH)
        return 1;
    for (i = 1; i < argc; ++i) {
        wchar_t path[2 * MAX_PATH];
        double t0 = NowMs();
        HMODULE m;
        _snwprintf(path, 2 * MAX_PATH - 1, L"%ls\\%ls.dll", system, argv[i]);
        path[2 * MAX_PATH - 1] = 0;
        m = LoadLibraryW(path);
        if (!m) {
            fprintf(stderr, "firstuse_%ls incomplete (cannot load)\n", argv[i]);
            continue;
        }
        printf("firstuse_%ls %.3f\n", argv[i], NowMs() - t0);
    }
    return 0;
}
