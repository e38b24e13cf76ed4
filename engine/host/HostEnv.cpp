/*
 * Holds the start-up flags and the helpers that fill them. ProbeHost reads WOW64 and version
 * facts, and SetHostFlags copies them into the globals. The language abbreviations collected while
 * a module is chosen become the German and Spanish flags through LanguageFlagsFor and
 * SetLanguageFlags. The file also writes the Compatibility Assistant mark and tests whether a path
 * lies below the temporary folder.
 */
#include "engine/host/HostEnv.h"

#include "engine/host/PathUtil.h"

#include <cwchar>

int g_bWow64 = 0;
int g_bNt6 = 0;
int g_bGermanUi = 0;
int g_bSpanishSystem = 0;
int g_bAlternateSection = 0;
HMODULE g_hLangModule = NULL;
BOOL g_bLaunchApp = FALSE;
int g_bQuiet = 0;
int g_bInstallDirChosen = 0;
WCHAR g_szChosenInstallDir[MAX_PATH] = {0};
int g_bNoDesktop = 0;
int g_bNoAutostart = 0;
const WCHAR* g_pszSettingWords = NULL;

namespace {

// The long form of a full path, or the path itself where the system cannot give one.
void LongFormOf(const WCHAR* path, WCHAR (&out)[MAX_PATH])
{
    const DWORD n = GetLongPathNameW(path, out, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        lstrcpynW(out, path, MAX_PATH);
}

}  // namespace

HostFacts ProbeHost()
{
    HostFacts facts;
    typedef BOOL(WINAPI * IsWow64ProcessFn)(HANDLE, PBOOL);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    // Where kernel32 has no IsWow64Process, bWow64 stays FALSE and the process counts as not under
    // WOW64.
    IsWow64ProcessFn isWow64Process =
        kernel ? reinterpret_cast<IsWow64ProcessFn>(
                     reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")))
               : NULL;
    BOOL bWow64 = FALSE;
    if (isWow64Process)
        isWow64Process(GetCurrentProcess(), &bWow64);
    facts.bWow64 = bWow64 ? 1 : 0;

    OSVERSIONINFOW info;
    ZeroMemory(&info, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    // If GetVersionExW fails, facts keep their zero defaults, so bNt6 is 0.
    if (GetVersionExW(&info)) {
        facts.bNt6 = IsNt6Version(info.dwPlatformId, info.dwMajorVersion);
        facts.dwMajorVersion = info.dwMajorVersion;
        facts.dwMinorVersion = info.dwMinorVersion;
        facts.dwBuildNumber = info.dwBuildNumber;
    }
    return facts;
}

void SetHostFlags(const HostFacts& facts)
{
    g_bWow64 = facts.bWow64;
    g_bNt6 = facts.bNt6;
}

int IsNt6Version(DWORD dwPlatformId, DWORD dwMajorVersion)
{
    // The major version must be exactly 6: version 6.1 gives 1, and 10.0 gives 0.
    return dwPlatformId == VER_PLATFORM_WIN32_NT && dwMajorVersion == 6 ? 1 : 0;
}

WORD GetSystemLangId()
{
    return GetSystemDefaultLangID();
}

void AddLanguageAttempt(LanguageAttempts* tried, const WCHAR* szAbbrev)
{
    const int cap = static_cast<int>(sizeof tried->szAbbrev / sizeof tried->szAbbrev[0]);
    if (!szAbbrev || !szAbbrev[0] || tried->nCount >= cap)
        return;
    // Each slot holds 4 WCHARs, so at most three letters are kept: "DEUX" is stored as "DEU".
    // Attempts after the fourth are dropped.
    lstrcpynW(tried->szAbbrev[tried->nCount++], szAbbrev, 4);
}

LanguageFlags LanguageFlagsFor(const LanguageAttempts& tried, WORD wSystemLangId)
{
    LanguageFlags flags;
    for (int i = 0; i < tried.nCount; ++i)
        if (lstrcmpiW(tried.szAbbrev[i], L"DEU") == 0)
            flags.bGermanUi = 1;
    // The low byte of a LANGID is the primary language: 0x0C0A masks to 0x0A, which is
    // LANG_SPANISH.
    if (tried.nCount > 0 && (wSystemLangId & 0xFF) == LANG_SPANISH)
        flags.bSpanishSystem = 1;
    return flags;
}

void SetLanguageFlags(const LanguageAttempts& tried)
{
    const LanguageFlags flags = LanguageFlagsFor(tried, GetSystemLangId());
    // Flags are only ever set, so a later call cannot clear an earlier 1.
    if (flags.bGermanUi)
        g_bGermanUi = 1;
    if (flags.bSpanishSystem)
        g_bSpanishSystem = 1;
}

LONG MarkCompatibilityPersisted(const WCHAR* szProgramPath)
{
    WCHAR szKey[256] = {0};
    lstrcpynW(szKey,
              L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant\\Persisted",
              256);
    HKEY hKey = NULL;
    LONG result = RegCreateKeyExW(HKEY_CURRENT_USER, szKey, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_WRITE, NULL,
                                  &hKey, NULL);
    if (result != ERROR_SUCCESS)
        return result;
    DWORD dwValue = 1;
    // The value's name is the program path itself, and its data is DWORD 1.
    result = RegSetValueExW(hKey, szProgramPath, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue),
                            sizeof dwValue);
    RegCloseKey(hKey);
    return result;
}

bool IsPathWithin(const WCHAR* path, const WCHAR* folder)
{
    WCHAR a[MAX_PATH], b[MAX_PATH];
    lstrcpynW(a, path, MAX_PATH);
    lstrcpynW(b, folder, MAX_PATH);
    int nb = lstrlenW(b);
    // Trailing backslashes are dropped, so "C:\Temp\" compares as "C:\Temp". An empty folder, or
    // one made only of backslashes, gives false.
    while (nb > 0 && b[nb - 1] == L'\\')
        b[--nb] = 0;
    if (nb == 0)
        return false;
    CharUpperBuffW(a, lstrlenW(a));
    CharUpperBuffW(b, nb);
    // The match must end at a component boundary. For folder "C:\TEMP", "C:\TEMP\X" matches, but
    // "C:\TEMP2\X" fails because a[7] is '2'.
    return wcsncmp(a, b, static_cast<size_t>(nb)) == 0 && (a[nb] == 0 || a[nb] == L'\\');
}

bool IsInTemporaryFolder(const WCHAR* path)
{
    WCHAR temp[MAX_PATH];
    // A result of MAX_PATH or more means the buffer was too small; that is treated as no temporary
    // folder, giving false.
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    if (n == 0 || n >= MAX_PATH)
        return false;
    WCHAR longTemp[MAX_PATH], longPath[MAX_PATH];
    LongFormOf(temp, longTemp);
    LongFormOf(path, longPath);
    // The long forms catch a temporary folder written with short names. The raw comparison covers
    // paths that match as written.
    return IsPathWithin(longPath, longTemp) || IsPathWithin(path, temp);
}
