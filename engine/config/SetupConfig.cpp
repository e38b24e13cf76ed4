#include "engine/config/SetupConfig.h"

#include "engine/host/HostEnv.h"
#include "engine/config/RunContract.h"
#include "engine/config/NameRules.h"
#include "engine/host/PathUtil.h"

bool g_bInUseFail = false;

const WCHAR kSectionNormal[] = L"Customized_Setting";
const WCHAR kSectionAlternate[] = L"VANTRIX_Customized_Setting";
const WCHAR kSectionStartup[] = L"Startup";

const SetupKey kSetupKeys[kSetupKeyCount] = {
    {L"APPFolderName", false, L"Corvisk", 0},
    {L"APPFileName", false, L"CorviskSetup.exe", 0},
    {L"AppName", false, L"Corvisk", 0},
    {L"CompanyName", true, L"QUELLMARK CO., LTD", 0},
    {L"Version", true, L"1.00.00", 0},
    {L"LaunchAPInSilentMode", false, NULL, 0},
    {L"DeleteAPFolder", false, NULL, 0},
    {L"Autostart", false, NULL, 1},
    {L"PayloadTree", false, NULL, 0},
    {L"AllowDowngrade", false, NULL, 0},
    {L"InUse", false, L"", 0},
};

const WCHAR* const kLanguageModules[7] = {
    L"setupENU.dll", L"setupCHT.dll", L"setupCHS.dll", L"setupJPN.dll",
    L"setupKOR.dll", L"setupFRA.dll", L"setupDEU.dll",
};
const int kLanguageModuleCount = static_cast<int>(sizeof kLanguageModules / sizeof kLanguageModules[0]);

const PackageFile kPackageFiles[] = {
    {L"mingwm10.dll", kPlacedAlways, false},
    {L"XSrvSetup.exe", kPlacedOnNt6, true},
    {L"RiriDITitle.bmp", kPlacedWhenPresent, false},
    {L"title_about.bmp", kPlacedWithTitle, false},
};
const int kPackageFileCount = static_cast<int>(sizeof kPackageFiles / sizeof kPackageFiles[0]);

void GetFolderOfPath(const WCHAR* path, WCHAR* out)
{
    int cut = 0;
    int i = 0;
    for (; path[i]; ++i) {
        out[i] = path[i];
        if (path[i] == L'\\')
            cut = i + 1;
    }
    out[cut] = 0;
}

const WCHAR* GetProgramFilesName(int bGermanUi, int bSpanishSystem, int bWow64, int bNt6)
{
    if (bGermanUi)
        return bWow64 ? L"Program Files (x86)" : L"Programme";
    if (bSpanishSystem) {
        // A Spanish XP names it in Spanish; under WOW64 or on NT 6 the folder is
        // "Program Files", also in the 64-bit case.
        if (bNt6 || bWow64)
            return L"Program Files";
        return L"Archivos de programa";
    }
    return bWow64 ? L"Program Files (x86)" : L"Program Files";
}

void GetInstallRoot(WCHAR (&root)[MAX_PATH])
{
    WCHAR windowsDir[MAX_PATH] = {0};
    root[0] = 0;
    UINT n = GetWindowsDirectoryW(windowsDir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    GetFolderOfPath(windowsDir, root);
}

void ChosenInstallDirOf(const WCHAR* written, WCHAR (&dir)[MAX_PATH])
{
    lstrcpynW(dir, written ? written : L"", MAX_PATH);
    for (WCHAR* p = dir; *p; ++p)
        if (*p == L'/')
            *p = L'\\';
    int n = lstrlenW(dir);
    while (n > 3 && dir[n - 1] == L'\\')
        dir[--n] = 0;
    // Only a path the judge can accept is looked up: "..", wildcards and devices are
    // its to refuse, never to be resolved into another folder here.
    if (!IsUsableInstallDir(dir))
        return;
    // The longest part that exists, in its long names, and the rest as written.
    WCHAR head[MAX_PATH];
    lstrcpyW(head, dir);
    int cut = n;
    for (;;) {
        WCHAR longHead[MAX_PATH], whole[MAX_PATH];
        const DWORD m = GetLongPathNameW(head, longHead, MAX_PATH);
        if (m > 0 && m < MAX_PATH) {
            if (Concat(whole, {longHead, dir + cut}))
                lstrcpyW(dir, whole);
            return;
        }
        int i = cut - 1;
        while (i > 2 && head[i] != L'\\')
            --i;
        if (i <= 2)
            return;
        cut = i;
        head[cut] = 0;
    }
}

namespace {

// The profile functions over one file; without a file (its path would not fit)
// every key reads as absent.
struct ProfileReader {
    const WCHAR* file;

    const WCHAR* section;  // the package section chosen for this read

    const WCHAR* SectionOf(const SetupKey& key) const { return key.bStartupSection ? kSectionStartup : section; }

    DWORD Text(SetupKeyId id, WCHAR (&value)[MAX_PATH]) const
    {
        const SetupKey& key = kSetupKeys[id];
        if (!file) {
            lstrcpynW(value, key.szDefault, MAX_PATH);
            return static_cast<DWORD>(lstrlenW(value));
        }
        return GetPrivateProfileStringW(SectionOf(key), key.name, key.szDefault, value, MAX_PATH, file);
    }

    // Stores the value only when at least one character came back, so that a key
    // present with an empty value leaves the zero-filled field empty.
    void TextField(SetupKeyId id, WCHAR (&field)[MAX_PATH]) const
    {
        WCHAR value[MAX_PATH] = {0};
        if (Text(id, value) > 0)
            lstrcpynW(field, value, MAX_PATH);
    }

    int Flag(SetupKeyId id) const
    {
        const SetupKey& key = kSetupKeys[id];
        if (!file)
            return key.nDefault != 0 ? 1 : 0;
        return GetPrivateProfileIntW(SectionOf(key), key.name, key.nDefault, file) != 0 ? 1 : 0;
    }
};

}  // namespace

void ReadSetupConfig(const WCHAR* szSourceDir, SetupConfig* config, int bAlternateSection)
{
    WCHAR profile[MAX_PATH];
    ProfileReader ini = {Concat(profile, {szSourceDir, L"setup.ini"}) ? profile : NULL,
                         bAlternateSection ? kSectionAlternate : kSectionNormal};

    ZeroMemory(config, sizeof *config);

    WCHAR folderName[MAX_PATH] = {0};
    if (ini.Text(kKeyAPPFolderName, folderName) > 0) {
        lstrcpynW(config->szAPPFolderName, folderName, MAX_PATH);
        // The install folder is built only from a name the install may act on: the
        // uninstall's cleanup removes the whole folder, so "..", a path, a drive, a
        // wildcard or a name the system would change must not reach it.
        if (IsValidFileName(folderName)) {
            WCHAR root[MAX_PATH];
            GetInstallRoot(root);
            const WCHAR* programFiles = GetProgramFilesName(g_bGermanUi, g_bSpanishSystem, g_bWow64, g_bNt6);
            // Too long for MAX_PATH: no install folder rather than a cut one.
            if (!root[0] || !Concat(config->szInstallDir, {root, programFiles, L"\\", folderName}))
                config->szInstallDir[0] = 0;
        }
    }

    // A folder chosen on the command line takes the place of the one above; the
    // folder name still names the Uninstall entry, and the judge still asks it.
    if (g_bInstallDirChosen)
        lstrcpynW(config->szInstallDir, g_szChosenInstallDir, MAX_PATH);

    ini.TextField(kKeyAPPFileName, config->szAPPFileName);
    ini.TextField(kKeyAppName, config->szAppName);
    ini.TextField(kKeyCompanyName, config->szCompanyName);
    ini.TextField(kKeyVersion, config->szVersion);

    config->bLaunchAPInSilentMode = ini.Flag(kKeyLaunchAPInSilentMode);
    config->bDeleteAPFolder = ini.Flag(kKeyDeleteAPFolder);
    // The administrator's opt-outs of an install run weigh over the package's defaults.
    config->bAutostart = ini.Flag(kKeyAutostart) && !g_bNoAutostart;
    config->bDesktopLink = g_bNoDesktop ? 0 : 1;
    config->bPayloadTree = ini.Flag(kKeyPayloadTree);
    config->bAllowDowngrade = ini.Flag(kKeyAllowDowngrade);
    WCHAR inUse[MAX_PATH] = {};
    ini.Text(kKeyInUse, inUse);
    config->bInUseFail = SameWordAsciiNoCase(inUse, L"fail") || g_bInUseFail;
}
