#include "engine/machine/ThisInstall.h"

#include "engine/host/HostEnv.h"
#include "engine/host/PathUtil.h"
#include "engine/config/SetupConfig.h"
#include "engine/machine/SharedSteps.h"
#include "engine/machine/Shell.h"
#include "engine/record/InstallRecord.h"
#include "engine/host/SetupLog.h"

namespace {

Ownership Answer(Owner owner, const WCHAR* reason, const WCHAR* leadsTo = NULL)
{
    Ownership o;
    o.owner = owner;
    o.reason = reason;
    o.szLeadsTo[0] = 0;
    o.bStale = false;
    if (leadsTo)
        lstrcpynW(o.szLeadsTo, leadsTo, sizeof o.szLeadsTo / sizeof o.szLeadsTo[0]);
    return o;
}

bool EndsWithNoCase(const WCHAR* text, const WCHAR* tail)
{
    int n = lstrlenW(text), t = lstrlenW(tail);
    return n >= t && SameTextNoCase(text + n - t, tail);
}

bool StartsWithNoCase(const WCHAR* text, const WCHAR* head)
{
    int n = lstrlenW(text), h = lstrlenW(head);
    if (n < h)
        return false;
    WCHAR part[MAX_PATH];
    if (h >= MAX_PATH)
        return false;
    lstrcpynW(part, text, h + 1);
    return SameTextNoCase(part, head);
}

// A program path {X}\{tail}: is {X} a folder that holds this package?
bool LeadsIntoThisPackage(const WCHAR* program, const WCHAR* tail, const WCHAR* appFolderName)
{
    WCHAR sep[MAX_PATH];
    if (!Concat(sep, {L"\\", tail}) || !EndsWithNoCase(program, sep))
        return false;
    int n = lstrlenW(program) - lstrlenW(sep);
    if (n <= 0 || n >= MAX_PATH)
        return false;
    WCHAR dir[MAX_PATH];
    lstrcpynW(dir, program, n + 1);
    return HoldsThisPackage(dir, appFolderName);
}

// {X}\{tail} is gone, and so is {X}\Uninstall\setup.ini: the program of an install whose
// folder is gone.
bool IsStaleProgramOf(const WCHAR* program, const WCHAR* tail)
{
    WCHAR sep[MAX_PATH], folder[MAX_PATH], ini[MAX_PATH];
    if (!Concat(sep, {L"\\", tail}) || !EndsWithNoCase(program, sep))
        return false;
    const int n = lstrlenW(program) - lstrlenW(sep);
    if (n <= 3 || n >= MAX_PATH)
        return false;
    lstrcpynW(folder, program, n + 1);
    if (!IsUsableInstallDir(folder) || !Concat(ini, {folder, L"\\Uninstall\\setup.ini"}))
        return false;
    for (const WCHAR* path : {program, static_cast<const WCHAR*>(ini)}) {
        if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)
            return false;
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return false;
    }
    return true;
}

// The judgement of a command found by name (an UninstallString, an autostart value).
Ownership OwnerOfCommand(const WCHAR* command, const WCHAR* ours, const WCHAR* tail, const WCHAR* appFolderName)
{
    if (CommandStartsFile(command, ours))
        return Answer(kOwnerThisInstall, L"it starts this install's program", command);
    WCHAR program[MAX_PATH];
    if (ProgramOfCommand(command, program) && LeadsIntoThisPackage(program, tail, appFolderName))
        return Answer(kOwnerThisPackage, L"it starts the program of another install of this package", command);
    // A program of our form that is gone, with the setup.ini of its folder's
    // uninstaller: what an install of this package left whose folder was deleted by hand
    // (an earlier "/DIR=" install), which nothing can run any more.
    if (command[0] == L'"' && ProgramOfCommand(command, program) && IsStaleProgramOf(program, tail)) {
        Ownership o = Answer(kOwnerThisPackage, L"its program is gone: a stale one of this package", command);
        o.bStale = true;
        return o;
    }
    return Answer(kOwnerOther, L"it starts another program", command);
}

// A string value of HKLM\{keyPath}; false when the key or value is not there or is no text.
enum ValueState { kValueMissing, kValueText, kValueOther };
ValueState ReadText(HKEY key, const WCHAR* name, WCHAR (&text)[2 * MAX_PATH])
{
    DWORD type = 0, bytes = sizeof text - sizeof(WCHAR);
    ZeroMemory(text, sizeof text);
    LONG r = RegQueryValueExW(key, name, NULL, &type, reinterpret_cast<BYTE*>(text), &bytes);
    if (r == ERROR_FILE_NOT_FOUND)
        return kValueMissing;
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return kValueOther;
    return kValueText;
}

// The names an install or a clean-up of ours leaves in the install folder when it is
// stopped half-way: the uninstaller's copies while they are made come first, so a
// stopped install leaves nothing else; the clean-up deletes the payload's files before
// its own.
bool IsPayloadName(const WCHAR* name, const WCHAR* appFileName);
bool IsPartOrBackupOf(const WCHAR* name, bool (*ours)(const WCHAR*, const WCHAR*), const WCHAR* context);

// A stopped install also leaves the parts and backups of the payload's files beside them.
bool IsLeftoverName(const WCHAR* name, const WCHAR* appFileName)
{
    if (SameTextNoCase(name, kCleanupBatchName) || SameTextNoCase(name, kCleanupTraceName) ||
        SameTextNoCase(name, L"QV.cfg"))
        return true;
    if (StartsWithNoCase(name, kCleanupTokenPrefix) &&
        (EndsWithNoCase(name, kCleanupTokenIdle) || EndsWithNoCase(name, kCleanupTokenBusy) ||
         EndsWithNoCase(name, kCleanupTokenLock)))
        return true;
    return IsPartOrBackupOf(name, IsPayloadName, appFileName);
}


// "{stem}{suffix}" where the stem passes the test: a part or a backup of one of our names.
bool IsPartOrBackupOf(const WCHAR* name, bool (*ours)(const WCHAR*, const WCHAR*), const WCHAR* context)
{
    for (const WCHAR* suffix : {kPartSuffix, kBackupSuffix}) {
        const int n = lstrlenW(name), k = lstrlenW(suffix);
        if (n <= k || n - k >= MAX_PATH || !EndsWithNoCase(name, suffix))
            continue;
        WCHAR stem[MAX_PATH];
        lstrcpynW(stem, name, n - k + 1);
        if (ours(stem, context))
            return true;
    }
    return false;
}

bool IsUninstallerNameOf(const WCHAR* name, const WCHAR*) { return IsUninstallerName(name); }

bool IsLeftoverUninstallName(const WCHAR* name)
{
    if (EndsWithNoCase(name, kPartSuffix) || SameTextNoCase(name, kJournalName) || SameTextNoCase(name, kRecordNewName))
        return true;
    for (const WCHAR* module : kLanguageModules)
        if (SameTextNoCase(name, module))
            return true;
    return IsPartOrBackupOf(name, IsUninstallerNameOf, NULL);
}

// The payload's names an install places in its folder (APPFileName and the package's
// fixed files).
bool IsPayloadName(const WCHAR* name, const WCHAR* appFileName)
{
    if (appFileName && appFileName[0] && SameTextNoCase(name, appFileName))
        return true;
    for (int i = 0; i < kPackageFileCount; ++i)
        if (SameTextNoCase(name, kPackageFiles[i].name))
            return true;
    return false;
}

// Every entry of dir passes the test; the first that does not goes to *foreign. Folders
// fail unless allowFolder names them.
bool OnlyNames(const WCHAR* dir, bool (*ours)(const WCHAR*, const WCHAR*), const WCHAR* context,
               const WCHAR* allowFolder, WCHAR (&foreign)[MAX_PATH])
{
    WCHAR pattern[MAX_PATH];
    foreign[0] = 0;
    if (!Concat(pattern, {dir, L"\\*"}))
        return false;
    bool only = true;
    ForEachEntry(pattern, [&](const WIN32_FIND_DATAW& fd) {
        bool folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        bool fine = folder ? (allowFolder && SameTextNoCase(fd.cFileName, allowFolder)) : ours(fd.cFileName, context);
        if (!fine) {
            lstrcpynW(foreign, fd.cFileName, MAX_PATH);
            only = false;
        }
        return only;
    });
    return only;
}

bool EntryStartsUninstallerIn(const SetupConfig* c)
{
    Ownership entry = OwnerOfUninstallEntry(c);
    return entry.owner == kOwnerThisInstall && entry.szLeadsTo[0];
}

// The names an install places in its folder, beside the leftovers of a stopped run.
bool IsLeftoverUninstallNameOf(const WCHAR* name, const WCHAR*) { return IsLeftoverUninstallName(name); }

}  // namespace

bool IsUninstallerName(const WCHAR* name)
{
    if (SameTextNoCase(name, L"setup.exe") || SameTextNoCase(name, L"setup.ini"))
        return true;
    for (const WCHAR* module : kLanguageModules)
        if (SameTextNoCase(name, module))
            return true;
    return false;
}

bool RemovePackageLeftovers(const SetupConfig* config, bool uninstallFolder)
{
    WCHAR uninstallDir[MAX_PATH];
    if (!Concat(uninstallDir, {config->szInstallDir, L"\\Uninstall"}))
        return false;
    bool gone = true;
    auto remove = [&](const WCHAR* folder, const WCHAR* name, bool counts) {
        for (const WCHAR* suffix : {kPartSuffix, kBackupSuffix}) {
            WCHAR path[MAX_PATH];
            if (!Concat(path, {folder, L"\\", name, suffix}) || !PathExists(path))
                continue;
            bool ok = DeleteFileW(path) != 0;
            LogStep(L"Delete file", path, ok, ok ? 0 : GetLastError());
            gone = (ok || !counts) && gone;
        }
    };
    remove(config->szInstallDir, config->szAPPFileName, true);
    for (int i = 0; i < kPackageFileCount; ++i)
        remove(config->szInstallDir, kPackageFiles[i].name, true);
    // In the uninstaller's own folder a backup may be a second name of the uninstaller
    // that runs (which cannot be deleted while it runs): what stays there is the clean-up
    // batch's, as the uninstaller itself is.
    if (uninstallFolder) {
        remove(uninstallDir, L"setup.ini", false);
        remove(uninstallDir, L"setup.exe", false);
        for (const WCHAR* module : kLanguageModules)
            remove(uninstallDir, module, false);
    }
    return gone;
}

bool PayloadPathOf(const SetupConfig* config, WCHAR (&path)[MAX_PATH])
{
    return Concat(path, {config->szInstallDir, L"\\", config->szAPPFileName});
}

bool UninstallerPathOf(const SetupConfig* config, WCHAR (&path)[MAX_PATH])
{
    return Concat(path, {config->szInstallDir, L"\\Uninstall\\setup.exe"});
}

bool HoldsThisPackage(const WCHAR* dir, const WCHAR* appFolderName)
{
    WCHAR ini[MAX_PATH];
    if (!appFolderName || !appFolderName[0] || !Concat(ini, {dir, L"\\Uninstall\\setup.ini"}))
        return false;
    if (!IsFile(ini))
        return false;
    // Read as the uninstaller reads it, with the same default; either section, since the
    // title image that chooses one may be gone already.
    for (const WCHAR* section : {kSectionNormal, kSectionAlternate}) {
        WCHAR name[MAX_PATH] = {0};
        GetPrivateProfileStringW(section, L"APPFolderName", L"Corvisk", name, MAX_PATH, ini);
        if (SameTextNoCase(name, appFolderName))
            return true;
    }
    return false;
}

Ownership OwnerOfInstallFolder(const SetupConfig* config)
{
    const WCHAR* dir = config->szInstallDir;
    DWORD attributes = GetFileAttributesW(dir);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return Answer(kOwnerNone, L"is not there: this install creates it");
        return Answer(kOwnerOther, L"cannot be looked at");
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Answer(kOwnerOther, L"is a file, not a folder");
    if (HoldsThisPackage(dir, config->szAPPFolderName))
        return Answer(kOwnerThisInstall, L"holds this package's uninstaller");
    if (HoldsInstallRecord(dir, config->szAPPFolderName))
        return Answer(kOwnerThisInstall, L"holds the record of this package's install");
    if (EntryStartsUninstallerIn(config))
        return Answer(kOwnerThisInstall, L"this package's Uninstall entry starts the uninstaller in it");
    WCHAR foreign[MAX_PATH];
    WCHAR uninstallDir[MAX_PATH];
    if (OnlyNames(dir, IsLeftoverName, config->szAPPFileName, L"Uninstall", foreign) &&
        Concat(uninstallDir, {dir, L"\\Uninstall"}) &&
        OnlyNames(uninstallDir, IsLeftoverUninstallNameOf, NULL, NULL, foreign))
        return Answer(kOwnerThisInstall, L"holds nothing but what an install or a clean-up of this package leaves");
    return Answer(kOwnerOther, L"exists and holds what this package did not put there:", foreign);
}

Ownership OwnerOfUninstallEntry(const SetupConfig* config)
{
    WCHAR keyPath[kKeyCap], uninstaller[MAX_PATH];
    if (!UninstallEntryKeyOf(keyPath, config->szAPPFolderName) ||
        !UninstallerPathOf(config, uninstaller))
        return Answer(kOwnerOther, L"cannot be named: its key or uninstaller path does not fit");
    HKEY key = NULL;
    LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, &key);
    if (r == ERROR_FILE_NOT_FOUND)
        return Answer(kOwnerNone, L"is not there");
    if (r != ERROR_SUCCESS)
        return Answer(kOwnerOther, L"cannot be read");
    WCHAR command[2 * MAX_PATH];
    ValueState state = ReadText(key, L"UninstallString", command);
    // An install stopped while it wrote the entry leaves its quiet uninstall first.
    if (state == kValueMissing)
        state = ReadText(key, L"QuietUninstallString", command);
    DWORD subkeys = 0, values = 0;
    RegQueryInfoKeyW(key, NULL, NULL, NULL, &subkeys, NULL, NULL, &values, NULL, NULL, NULL, NULL);
    RegCloseKey(key);
    if (state == kValueText)
        return OwnerOfCommand(command, uninstaller, L"Uninstall\\setup.exe", config->szAPPFolderName);
    if (subkeys == 0 && values == 0)
        return Answer(kOwnerThisInstall, L"is empty: an install stopped before it wrote the entry's values");
    return Answer(kOwnerOther, L"has no UninstallString of this install");
}

Ownership OwnerOfCommandText(const SetupConfig* config, const WCHAR* command, bool uninstaller)
{
    WCHAR ours[MAX_PATH];
    if (uninstaller ? !UninstallerPathOf(config, ours) : !PayloadPathOf(config, ours))
        return Answer(kOwnerOther, L"cannot be named: the program's path does not fit");
    return OwnerOfCommand(command, ours, uninstaller ? L"Uninstall\\setup.exe" : config->szAPPFileName,
                          config->szAPPFolderName);
}

Ownership OwnerOfRunValue(const SetupConfig* config)
{
    WCHAR keyPath[kKeyCap], payload[MAX_PATH];
    // An empty value name is the key's default value, which is nobody's autostart.
    if (!config->szAppName[0])
        return Answer(kOwnerNone, L"has no name");
    if (!RunKeyPathOf(keyPath) || !PayloadPathOf(config, payload))
        return Answer(kOwnerOther, L"cannot be named: its key or the payload's path does not fit");
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return Answer(kOwnerNone, L"is not there (no Run key)");
    WCHAR command[2 * MAX_PATH];
    ValueState state = ReadText(key, config->szAppName, command);
    RegCloseKey(key);
    if (state == kValueMissing)
        return Answer(kOwnerNone, L"is not there");
    if (state == kValueOther)
        return Answer(kOwnerOther, L"is not a command");
    return OwnerOfCommand(command, payload, config->szAPPFileName, config->szAPPFolderName);
}

Ownership OwnerOfLink(const SetupConfig* config, const WCHAR* linkPath, const WCHAR* ourTarget)
{
    if (!PathExists(linkPath))
        return Answer(kOwnerNone, L"is not there");
    WCHAR target[MAX_PATH];
    if (!ReadShortcutTarget(linkPath, target))
        return Answer(kOwnerThisInstall, L"is no link that can be read: a damaged link of this install by its name");
    if (SpellsSameFile(target, ourTarget))
        return Answer(kOwnerThisInstall, L"it leads to this install's program", target);
    // {dir}\{APPFileName} or {dir}\Uninstall\setup.exe of another install of this package.
    const WCHAR* tail = EndsWithNoCase(ourTarget, L"\\Uninstall\\setup.exe") ? L"Uninstall\\setup.exe"
                                                                               : config->szAPPFileName;
    if (LeadsIntoThisPackage(target, tail, config->szAPPFolderName))
        return Answer(kOwnerThisPackage, L"it leads to the program of another install of this package", target);
    if (IsStaleProgramOf(target, tail)) {
        Ownership o = Answer(kOwnerThisPackage, L"its program is gone: a stale link of this package", target);
        o.bStale = true;
        return o;
    }
    return Answer(kOwnerOther, L"it leads to another program", target);
}

InstallVerdict JudgeMachineForInstall(const SetupConfig* config, MachineRefusal* refusal)
{
    auto refuse = [&](InstallVerdict verdict, const WCHAR* what, const WCHAR* place, const Ownership& found) {
        if (refusal) {
            refusal->what = what;
            lstrcpynW(refusal->szPlace, place, sizeof refusal->szPlace / sizeof refusal->szPlace[0]);
            refusal->found = found;
        }
        return verdict;
    };

    Ownership folder = OwnerOfInstallFolder(config);
    WCHAR claimed[MAX_PATH];
    if (folder.owner == kOwnerOther && !HoldsOnlyUnclaimedFiles(config, claimed))
        return refuse(kRefuseInstallFolder, L"install folder", config->szInstallDir, folder);
    if (folder.owner == kOwnerOther)
        LogLine({L"Install folder \"", config->szInstallDir,
                 L"\": holds only files nobody claims (no program, no other product's entry): taken by this install, "
                 L"its files kept"});

    Ownership entry = OwnerOfUninstallEntry(config);
    if (entry.owner == kOwnerOther) {
        WCHAR keyPath[kKeyCap];
        Concat(keyPath, {L"HKLM\\", RegistryPrefix(), L"Uninstall\\", config->szAPPFolderName});
        return refuse(kRefuseUninstallEntry, L"Uninstall entry", keyPath, entry);
    }
    // The autostart value is the install's only before NT 6, and only without Autostart=0.
    if (!g_bNt6 && config->bAutostart) {
        Ownership run = OwnerOfRunValue(config);
        if (run.owner == kOwnerOther) {
            WCHAR place[kKeyCap];
            Concat(place, {L"HKLM\\", RegistryPrefix(), L"Run | ", config->szAppName});
            return refuse(kRefuseRunValue, L"autostart value", place, run);
        }
    }

    WCHAR payload[MAX_PATH], uninstaller[MAX_PATH], desktop[MAX_PATH], folderPath[MAX_PATH], link[MAX_PATH];
    if (!PayloadPathOf(config, payload) || !UninstallerPathOf(config, uninstaller))
        return kInstallAllowed;  // the judge of names and paths has refused it already
    struct LinkPlace {
        bool named;
        const WCHAR* path;
        const WCHAR* target;
    };
    bool desktopNamed = DesktopShortcutPath(config->szAppName, desktop);
    WCHAR uninstallLink[MAX_PATH];
    bool programsNamed = ProgramsShortcutPaths(config->szAppName, config->szAppName, folderPath, link);
    bool uninstallNamed = ProgramsShortcutPaths(config->szAppName, L"Uninstall", folderPath, uninstallLink);
    const LinkPlace links[] = {
        {desktopNamed, desktop, payload},
        {programsNamed, link, payload},
        {uninstallNamed, uninstallLink, uninstaller},
    };
    for (const LinkPlace& l : links) {
        // Without a desktop link the desktop is not this install's to judge.
        if (!l.named || (l.path == desktop && !config->bDesktopLink))
            continue;
        Ownership found = OwnerOfLink(config, l.path, l.target);
        if (found.owner == kOwnerOther)
            return refuse(kRefuseAppName, L"link", l.path, found);
    }
    return kInstallAllowed;
}

bool FindInstalledFolder(const SetupConfig* config, WCHAR (&dir)[MAX_PATH])
{
    dir[0] = 0;
    WCHAR keyPath[kKeyCap];
    if (!config->szAPPFolderName[0] || !Concat(keyPath, {RegistryPrefix(), L"Uninstall\\", config->szAPPFolderName}))
        return false;
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    WCHAR command[2 * MAX_PATH];
    ValueState state = ReadText(key, L"UninstallString", command);
    if (state == kValueMissing)
        state = ReadText(key, L"QuietUninstallString", command);
    RegCloseKey(key);
    WCHAR program[MAX_PATH];
    const WCHAR kTail[] = L"\\Uninstall\\setup.exe";
    if (state != kValueText || !ProgramOfCommand(command, program) || !EndsWithNoCase(program, kTail))
        return false;
    const int n = lstrlenW(program) - lstrlenW(kTail);
    WCHAR folder[MAX_PATH];
    if (n <= 3 || n >= MAX_PATH)
        return false;
    lstrcpynW(folder, program, n + 1);
    if (!IsUsableInstallDir(folder) ||
        !(HoldsThisPackage(folder, config->szAPPFolderName) || HoldsInstallRecord(folder, config->szAPPFolderName)))
        return false;
    const DWORD m = GetLongPathNameW(folder, dir, MAX_PATH);
    if (m == 0 || m >= MAX_PATH)
        lstrcpynW(dir, folder, MAX_PATH);
    return true;
}

namespace {

// A Windows program or library: by its name's extension, or by its first bytes whatever
// its name.
bool IsImageFile(const WCHAR* path)
{
    for (const WCHAR* ext : {L".exe", L".dll", L".sys", L".ocx", L".cpl", L".com", L".scr", L".drv", L".msi",
                             L".bat", L".cmd"})
        if (EndsWithNoCase(path, ext))
            return true;
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return true;  // what cannot be looked at is not judged nobody's
    char head[2] = {0, 0};
    DWORD got = 0;
    const bool read = ReadFile(h, head, 2, &got, NULL) != 0;
    CloseHandle(h);
    return !read || (got == 2 && head[0] == 'M' && head[1] == 'Z');
}

// Another product's Uninstall entry leads into dir: its InstallLocation, or the program
// its uninstaller command starts.
bool ClaimedByAnotherEntry(const WCHAR* dir, const WCHAR* appFolderName, WCHAR (&by)[MAX_PATH])
{
    WCHAR parentPath[kKeyCap];
    HKEY parent = NULL;
    if (!Concat(parentPath, {RegistryPrefix(), L"Uninstall"}) ||
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, parentPath, 0, KEY_ENUMERATE_SUB_KEYS, &parent) != ERROR_SUCCESS)
        return false;
    bool claimed = false;
    WCHAR name[256];
    for (DWORD i = 0; !claimed; ++i) {
        DWORD chars = 256;
        if (RegEnumKeyExW(parent, i, name, &chars, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        if (SameTextNoCase(name, appFolderName))
            continue;
        HKEY key = NULL;
        if (RegOpenKeyExW(parent, name, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
            continue;
        WCHAR text[2 * MAX_PATH], program[MAX_PATH];
        if (ReadText(key, L"InstallLocation", text) == kValueText && text[0] && IsPathWithin(text, dir))
            claimed = true;
        for (const WCHAR* value : {L"UninstallString", L"QuietUninstallString"})
            if (!claimed && ReadText(key, value, text) == kValueText && ProgramOfCommand(text, program) &&
                IsPathWithin(program, dir))
                claimed = true;
        RegCloseKey(key);
        if (claimed)
            Concat(by, {L"the Uninstall entry ", name});
    }
    RegCloseKey(parent);
    return claimed;
}

}  // namespace

bool HoldsOnlyUnclaimedFiles(const SetupConfig* config, WCHAR (&first)[MAX_PATH])
{
    const WCHAR* dir = config->szInstallDir;
    first[0] = 0;
    const DWORD attributes = GetFileAttributesW(dir);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    WCHAR uninstallDir[MAX_PATH], pattern[MAX_PATH];
    if (!Concat(uninstallDir, {dir, L"\\Uninstall"}) || !Concat(pattern, {dir, L"\\*"}))
        return false;
    // The Uninstall folder, when there, holds nothing but what a stopped run of ours leaves.
    if (PathExists(uninstallDir) && !OnlyNames(uninstallDir, IsLeftoverUninstallNameOf, NULL, NULL, first))
        return false;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern, &fd);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool unclaimed = true;
    do {
        const WCHAR* name = fd.cFileName;
        if (!lstrcmpW(name, L".") || !lstrcmpW(name, L".."))
            continue;
        WCHAR path[MAX_PATH];
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            unclaimed = SameTextNoCase(name, L"Uninstall") && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        } else if (IsLeftoverName(name, config->szAPPFileName)) {
            continue;
        } else {
            // A file of the package's own names is another install's payload, a program
            // anybody's; a file where the uninstaller's folder goes is in the way; a link
            // of the file system is not looked through.
            unclaimed = !IsPayloadName(name, config->szAPPFileName) && !SameTextNoCase(name, L"Uninstall") && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                        Concat(path, {dir, L"\\", name}) && !IsImageFile(path);
        }
        if (!unclaimed)
            lstrcpynW(first, name, MAX_PATH);
    } while (unclaimed && FindNextFileW(h, &fd));
    FindClose(h);
    return unclaimed && !ClaimedByAnotherEntry(dir, config->szAPPFolderName, first);
}
