/* Runs a program and records how it ended, for a test that starts it under another
   locale (see ts::RunInLocale): such a start cannot be waited for directly.
     run_in_locale <result file> <program> [arguments...]
   Starts "<program>" [arguments...] (each argument quoted), waits for it and writes its
   exit code as decimal text to <result file>, or "-1" when it could not be started. */
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE prev, LPWSTR cmdLine, int show)
{
    static WCHAR line[32768];
    int argc = 0, i, len = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    STARTUPINFOW si;
    PROCESS_INFORMATION pi;
    DWORD code = (DWORD)-1;
    FILE* out;
    (void)instance;
    (void)prev;
    (void)cmdLine;
    (void)show;
    if (!argv || argc < 3)
        return 2;
    for (i = 2; i < argc; ++i) {
        int n = lstrlenW(argv[i]);
        if (len + n + 4 >= (int)(sizeof line / sizeof line[0]))
            return 2;
        len += wsprintfW(line + len, i == 2 ? L"\"%s\"" : L" \"%s\"", argv[i]);
    }
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    if (CreateProcessW(NULL, line, NULL, NULL, FALSE, 0, NULL, L"C:\\", &si, &pi)) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    /* Written whole under another name and renamed, so that a reader never sees half. */
    {
        WCHAR part[MAX_PATH];
        if (lstrlenW(argv[1]) + 6 >= MAX_PATH)
            return 2;
        wsprintfW(part, L"%s.part", argv[1]);
        out = _wfopen(part, L"w");
        if (!out)
            return 2;
        fprintf(out, "%ld\n", (long)code);
        fclose(out);
        MoveFileW(part, argv[1]);
    }
    LocalFree(argv);
    return 0;
}
