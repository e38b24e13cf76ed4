/*
 * Holds the process-wide flags, each 0 or NULL until start-up sets it, and the host queries behind
 * some of them: WOW64, NT 6.x, system language, plus marking a program path in the Compatibility
 * Assistant key.
 */
#include "engine/HostEnv.h"

int g_bWow64 = 0;
int g_bNt6 = 0;
int g_bGermanUi = 0;
int g_bSpanishSystem = 0;
int g_bAlternateSection = 0;
HMODULE g_hLangModule = NULL;
BOOL g_bLaunchApp = FALSE;
int g_bQuiet = 0;

int IsWow64()
{
    typedef BOOL(WINAPI * IsWow64ProcessFn)(HANDLE, PBOOL);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    // Looked up by name: XP before SP2 has no IsWow64Process.
    IsWow64ProcessFn isWow64Process =
        kernel ? reinterpret_cast<IsWow64ProcessFn>(
                     reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")))
               : NULL;
    // Without that export the process counts as not running under WOW64.
    if (!isWow64Process)
        return 0;
    BOOL bWow64 = FALSE;
    isWow64Process(GetCurrentProcess(), &bWow64);
    return bWow64 ? 1 : 0;
}

int IsNt6Version(DWORD dwPlatformId, DWORD dwMajorVersion)
{
    // Only major version 6 counts: 6.1 gives 1, while 5.1 or 10.0 give 0.
    return dwPlatformId == VER_PLATFORM_WIN32_NT && dwMajorVersion == 6 ? 1 : 0;
}

int IsNt6()
{
    OSVERSIONINFOW info;
    ZeroMemory(&info, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    // A failed version query counts as not NT 6.
    if (!GetVersionExW(&info))
        return 0;
    return IsNt6Version(info.dwPlatformId, info.dwMajorVersion);
}

WORD GetSystemLangId()
{
    return GetSystemDefaultLangID();
}

LONG MarkCompatibilityPersisted(const WCHAR* szProgramPath)
{
    WCHAR szKey[256] = {0};
    lstrcpynW(szKey,
              L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant\\Persisted",
              256);
    HKEY hKey = NULL;
    // Opens the key when it exists, else creates it; only write access is asked for.
    LONG result = RegCreateKeyExW(HKEY_CURRENT_USER, szKey, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_WRITE, NULL,
                                  &hKey, NULL);
    if (result != ERROR_SUCCESS)
        return result;
    DWORD dwValue = 1;
    // The value's name is the program path itself, and its data the DWORD 1 (4 bytes).
    result = RegSetValueExW(hKey, szProgramPath, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue),
                            sizeof dwValue);
    RegCloseKey(hKey);
    return result;
}
