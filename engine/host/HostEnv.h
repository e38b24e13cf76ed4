// Host facts and the process-wide flags settled at start-up.
#pragma once
#include <windows.h>

// 0/1 flags, written on the main thread during start-up and only read afterwards.
extern int g_bWow64;           // 32-bit process on 64-bit Windows
extern int g_bNt6;             // Windows NT 6.x (Vista, 7)
extern int g_bGermanUi;        // a language tried for the module was German (DEU)
extern int g_bSpanishSystem;   // the system default language is Spanish
extern int g_bAlternateSection; // Application\RiriDITitle.bmp selects VANTRIX_Customized_Setting
extern HMODULE g_hLangModule;  // the loaded language module, source of every wizard text
extern BOOL g_bLaunchApp;      // Finish asked for the payload to start
extern int g_bQuiet;           // a quiet run: no window of any kind; what a box would say goes to the log
// The install folder the command line chose ("/DIR=", "/D="), set at start-up for the
// install modes only: ReadSetupConfig gives it in place of {Program Files}\{APPFolderName}.
extern int g_bInstallDirChosen;
extern WCHAR g_szChosenInstallDir[MAX_PATH];  // as ChosenInstallDirOf made it; empty: none usable
// The administrator's words of an install run (engine/RunContract.h, RunOptions): no
// desktop link, no autostart value, and the "NAME=value" words the settings take from.
extern int g_bNoDesktop;
extern int g_bNoAutostart;
// Null-ended words, a second null after the last; NULL: none. It points into the command
// line's options, which live for the whole run.
extern const WCHAR* g_pszSettingWords;

// What the host is, as the one probe finds it.
struct HostFacts {
    int bWow64 = 0;              // the process runs under WOW64 (0 where IsWow64Process is missing)
    int bNt6 = 0;                // Windows NT with major version 6
    DWORD dwMajorVersion = 0;    // the version GetVersionExW reports; 0 when it cannot be read
    DWORD dwMinorVersion = 0;
    DWORD dwBuildNumber = 0;
};

// The one probe of the host, for start-up, the log's header, the tests and the
// benchmarks: IsWow64Process (looked up by name: XP before SP2 lacks it) and
// GetVersionExW.
HostFacts ProbeHost();

// Start-up's host step: g_bWow64 and g_bNt6 from the facts.
void SetHostFlags(const HostFacts& facts);

// The NT 6 rule on version numbers: NT with major version exactly 6.
int IsNt6Version(DWORD dwPlatformId, DWORD dwMajorVersion);

WORD GetSystemLangId();

// The languages that the language module's selection tried, each by the abbreviation
// it gave ("DEU", "ENU"), in order; an attempt whose abbreviation could not be read is
// not listed. At most four attempts are made.
struct LanguageAttempts {
    WCHAR szAbbrev[4][4] = {};
    int nCount = 0;
};
void AddLanguageAttempt(LanguageAttempts* tried, const WCHAR* szAbbrev);

// The folder-name flags that the languages tried give: German when an abbreviation is
// "DEU" (any letter case), Spanish when the system language is Spanish (any
// sublanguage) and at least one abbreviation was read. They follow the languages
// tried, not the module that loaded: a German user interface without a German module
// still installs under the German Program Files name, and an attempt that failed
// after its abbreviation was read counts as well.
struct LanguageFlags {
    int bGermanUi = 0;
    int bSpanishSystem = 0;
};
LanguageFlags LanguageFlagsFor(const LanguageAttempts& tried, WORD wSystemLangId);

// The one place that sets g_bGermanUi and g_bSpanishSystem: to 1 where the languages
// tried say so (a flag once set stays set).
void SetLanguageFlags(const LanguageAttempts& tried);

// Marks a program path in the current user's Compatibility Assistant "Persisted" key
// (REG_DWORD 1) so that NT 6 does not ask about it after the run. Returns the registry's
// result (ERROR_SUCCESS when the value is written).
LONG MarkCompatibilityPersisted(const WCHAR* szProgramPath);

// Whether path lies in folder or below it, both full paths, compared without regard to
// case and on whole components ("C:\Temp2\x" is not below "C:\Temp").
bool IsPathWithin(const WCHAR* path, const WCHAR* folder);

// Whether path lies below the user's temporary folder (long and short names alike).
// Start-up marks no such program: a single file's setup.exe runs from a folder there
// that is gone after the run, and its mark would stay for good.
bool IsInTemporaryFolder(const WCHAR* path);
