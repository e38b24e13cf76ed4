/* A stand-in for setup.exe inside a test single file: appends its command line, its
 * own path, "package N" (the size of the file whose handle the "/package=" option
 * names, read through that handle; "package none" without one) and the names of the
 * files beside it to the file named by STUB_ECHO_OUT
 * (UTF-16, one line each, then an empty line), and ends with the exit code in
 * STUB_ECHO_EXIT (0 when unset). With STUB_ECHO_HOLD set it first waits that many
 * milliseconds. */
#include <windows.h>

#include <stdlib.h>
#include <wchar.h>

static void Put(HANDLE f, const WCHAR* text)
{
    DWORD put;
    WriteFile(f, text, (DWORD)(wcslen(text) * sizeof(WCHAR)), &put, NULL);
    WriteFile(f, L"\n", sizeof(WCHAR), &put, NULL);
}

static void PutPackage(HANDLE f, const WCHAR* commandLine)
{
    const WCHAR* option = wcsstr(commandLine, L"/package=");
    LARGE_INTEGER size;
    WCHAR line[64];
    HANDLE h;
    if (!option) {
        Put(f, L"package none");
        return;
    }
    h = (HANDLE)(ULONG_PTR)wcstoul(option + 9, NULL, 16);
    if (!GetFileSizeEx(h, &size)) {
        Put(f, L"package unreadable");
        return;
    }
    _snwprintf(line, 64, L"package %I64d", size.QuadPart);
    line[63] = 0;
    Put(f, line);
}

int WINAPI wWinMain(HINSTANCE hi, HINSTANCE prev, LPWSTR cmd, int show)
{
    WCHAR out[MAX_PATH], value[32], self[MAX_PATH], pattern[MAX_PATH];
    (void)hi, (void)prev, (void)cmd, (void)show;
    if (GetEnvironmentVariableW(L"STUB_ECHO_HOLD", value, 32))
        Sleep((DWORD)_wtoi(value));
    if (GetEnvironmentVariableW(L"STUB_ECHO_OUT", out, MAX_PATH)) {
        HANDLE f = CreateFileW(out, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS, 0, NULL);
        if (f != INVALID_HANDLE_VALUE) {
            WIN32_FIND_DATAW fd;
            HANDLE find;
            WCHAR* cut;
            Put(f, GetCommandLineW());
            GetModuleFileNameW(NULL, self, MAX_PATH);
            Put(f, self);
            PutPackage(f, GetCommandLineW());
            wcscpy(pattern, self);
            cut = wcsrchr(pattern, L'\\');
            wcscpy(cut + 1, L"*");
            find = FindFirstFileW(pattern, &fd);
            if (find != INVALID_HANDLE_VALUE) {
                do {
                    if (fd.cFileName[0] != L'.')
                        Put(f, fd.cFileName);
                } while (FindNextFileW(find, &fd));
                FindClose(find);
            }
            Put(f, L"");
            CloseHandle(f);
        }
    }
    if (GetEnvironmentVariableW(L"STUB_ECHO_EXIT", value, 32))
        return _wtoi(value);
    return 0;
}
