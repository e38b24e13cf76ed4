/* A stand-in language module for the start-up tests. Placed on a medium under the
   names setup.exe looks for (setupCHT.dll, setupENU.dll, installENU.DLL, ...), it
   records each load in langspy.log beside itself: the file name it was loaded as, and
   whether the compatibility mark of the loading program (its lower-cased path, under
   HKCU ...\Compatibility Assistant\Persisted) already existed at that moment.
   Placed under a system DLL's name, its load is the mark of a planted DLL.
   When langspy.probe lies beside it (one DLL name a line), the copy loaded under
   another name loads each of those DLLs by its name alone, as a delay-loaded import
   would be loaded inside the program, and records where the system found it:
   "probe<TAB>name<TAB>full path", or "none". */
#include <windows.h>

static void AppendLine(const WCHAR* logPath, const WCHAR* text)
{
    char utf8[1024];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8 - 2, NULL, NULL);
    if (n <= 0)
        return;
    utf8[n - 1] = '\n';
    HANDLE h = CreateFileW(logPath, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return;
    DWORD written;
    WriteFile(h, utf8, (DWORD)n, &written, NULL);
    CloseHandle(h);
}

static int ProgramIsMarked(void)
{
    WCHAR exe[MAX_PATH] = {0};
    GetModuleFileNameW(NULL, exe, MAX_PATH);
    for (WCHAR* p = exe; *p; ++p)
        if (*p >= L'A' && *p <= L'Z')
            *p = (WCHAR)(*p - L'A' + L'a');
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER,
                      L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant\\Persisted",
                      0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return 0;
    int found = RegQueryValueExW(key, exe, NULL, NULL, NULL, NULL) == ERROR_SUCCESS;
    RegCloseKey(key);
    return found;
}

/* Loads every DLL named in probePath by name and records where it came from. A copy
   that is itself one of those names (a planted DLL) probes nothing. */
static void ProbeByName(const WCHAR* probePath, const WCHAR* ownName, const WCHAR* logPath)
{
    char text[2048];
    DWORD got = 0;
    HANDLE h = CreateFileW(probePath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return;
    if (!ReadFile(h, text, sizeof text - 1, &got, NULL))
        got = 0;
    CloseHandle(h);
    text[got] = 0;

    WCHAR names[16][MAX_PATH];
    int count = 0;
    for (char* line = text; *line && count < 16;) {
        char* end = line;
        while (*end && *end != '\n' && *end != '\r')
            ++end;
        char next = *end;
        *end = 0;
        if (*line && MultiByteToWideChar(CP_UTF8, 0, line, -1, names[count], MAX_PATH) > 0) {
            if (lstrcmpiW(names[count], ownName) == 0)
                return;
            ++count;
        }
        line = next ? end + 1 : end;
    }
    for (int i = 0; i < count; ++i) {
        WCHAR found[MAX_PATH] = L"none";
        HMODULE m = LoadLibraryW(names[i]);
        if (m && !GetModuleFileNameW(m, found, MAX_PATH))
            lstrcpyW(found, L"unknown");
        WCHAR entry[3 * MAX_PATH];
        lstrcpyW(entry, L"probe\t");
        lstrcatW(entry, names[i]);
        lstrcatW(entry, L"\t");
        lstrcatW(entry, found);
        AppendLine(logPath, entry);
        if (m)
            FreeLibrary(m);
    }
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    WCHAR path[MAX_PATH] = {0}, log[MAX_PATH + 16] = {0}, line[MAX_PATH + 8] = {0};
    GetModuleFileNameW(self, path, MAX_PATH);
    const WCHAR* name = path;
    for (const WCHAR* p = path; *p; ++p)
        if (*p == L'\\')
            name = p + 1;
    lstrcpynW(log, path, (int)(name - path) + 1);
    lstrcatW(log, L"langspy.log");
    lstrcpyW(line, name);
    lstrcatW(line, ProgramIsMarked() ? L"\tmarked" : L"\tunmarked");
    AppendLine(log, line);
    WCHAR probe[MAX_PATH + 16] = {0};
    lstrcpynW(probe, path, (int)(name - path) + 1);
    lstrcatW(probe, L"langspy.probe");
    ProbeByName(probe, name, log);
    return TRUE;
}
