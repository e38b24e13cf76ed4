#include "engine/Uninstall.h"

#include "engine/machine/CleanupBatch.h"
#include "engine/machine/ThisInstall.h"
#include "engine/config/NameRules.h"
#include "engine/host/PathUtil.h"
#include "engine/machine/SharedSteps.h"
#include "engine/machine/Shell.h"
#include "engine/host/HostEnv.h"
#include "engine/host/SetupLog.h"
#include "engine/tree/TreeInstall.h"
#include "engine/machine/Settings.h"
#include "engine/machine/InUse.h"
#include "engine/machine/JudgeHere.h"
#include "engine/machine/PackageEntries.h"
#include "engine/record/InstallRecord.h"

namespace {

// Where the uninstall acts: the configuration with the install folder it acts on, and
// whether that is the folder the installed copy runs from.
struct Target {
    SetupConfig config;
    bool bOwnInstall;
};

// The installed copy runs from {install}\Uninstall\: that install is the one to remove,
// and the only one, whatever folder setup.ini and today's host flags give (a German user
// interface names Program Files "Programme" on XP, an English one does not; "/DIR="
// chose another). It never falls back to another folder: one it may not act on is
// refused by the judge and by the folder's owner, with nothing touched.
Target ResolveTarget(const SetupConfig* config)
{
    Target t;
    t.config = *config;
    t.bOwnInstall = false;
    WCHAR self[MAX_PATH] = {0};
    WCHAR folder[MAX_PATH] = {0};
    DWORD n = GetModuleFileNameW(NULL, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return t;
    GetFolderOfPath(self, folder);
    WCHAR own[MAX_PATH];
    if (FindOwnInstallDir(folder, config, own)) {
        lstrcpynW(t.config.szInstallDir, own, MAX_PATH);
        t.bOwnInstall = true;
    } else if (MayUninstall(config) && FindInstalledFolder(config, own) && !SpellsSameFile(own, config->szInstallDir)) {
        // A medium's uninstall removes the package where it is installed (one place per
        // package: "/DIR=" may have put it elsewhere), when its own configuration passes
        // the judge: a refused one acts on nothing at all.
        LogLine({L"Uninstall acts on ", own, L", where this package is installed (setup.ini gives ",
                 config->szInstallDir[0] ? config->szInstallDir : L"none", L" on this host)"});
        lstrcpynW(t.config.szInstallDir, own, MAX_PATH);
    }
    return t;
}

// "{action}: {subject}: left alone: {reason}[: {leads to}]" for what is not this install's.
void LogLeftAlone(const WCHAR* action, const WCHAR* subject, const Ownership& o)
{
    LogLine({action, L": ", subject, L": left alone: ", o.reason, o.szLeadsTo[0] ? L": " : L"", o.szLeadsTo});
}

// Deletes {folder}\{name} and logs it; true when it is not there afterwards. An
// optional file (one the install copies only with some media, or the payload's own
// settings) that is not there is not logged.
bool DeleteInFolder(const WCHAR* folder, const WCHAR* name, bool optional)
{
    WCHAR path[MAX_PATH];
    if (!Concat(path, {folder, L"\\", name})) {
        LogNote(L"Delete file", name, L"failed: the path does not fit in 259 characters");
        return false;
    }
    if (!PathExists(path)) {
        if (!optional)
            LogNote(L"Delete file", path, L"not there");
        return true;
    }
    bool deleted = DeleteFileW(path) != 0;
    DWORD error = deleted ? 0 : GetLastError();
    bool gone = !PathExists(path);
    LogStep(L"Delete file", path, gone, gone ? 0 : error);
    if (!gone)
        LogNote(L"Still there", path, L"the file was not removed");
    return gone;
}

// The Uninstall entry {prefix}Uninstall\{APPFolderName}; true when none of this install's
// stays (gone, or another's).
bool RemoveUninstallEntry(const SetupConfig& c)
{
    WCHAR parentPath[kKeyCap], entryPath[kKeyCap];
    if (!Concat(parentPath, {RegistryPrefix(), L"Uninstall"}) ||
        !Concat(entryPath, {parentPath, L"\\", c.szAPPFolderName})) {
        LogNote(L"Delete key", c.szAPPFolderName, L"failed: the key path does not fit");
        return false;
    }
    const RegistryText entryText(entryPath);
    Ownership o = OwnerOfUninstallEntry(&c);
    if (o.owner == kOwnerNone) {
        LogNote(L"Delete key", entryText.c_str(), L"not there");
        return true;
    }
    // A stale entry of this package (its uninstaller gone) leads nowhere: it goes too.
    if (o.owner != kOwnerThisInstall && !(o.owner == kOwnerThisPackage && o.bStale)) {
        LogLeftAlone(L"Delete key", entryText.c_str(), o);
        return true;
    }
    HKEY parent = NULL;
    LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, parentPath, 0, KEY_WRITE, &parent);
    if (r == ERROR_SUCCESS) {
        r = RegDeleteKeyW(parent, c.szAPPFolderName);
        RegCloseKey(parent);
        LogStep(L"Delete key", entryText.c_str(), r == ERROR_SUCCESS, static_cast<DWORD>(r));
    } else {
        LogStep(L"Open key", RegistryText(parentPath).c_str(), false, static_cast<DWORD>(r));
    }
    HKEY entry = NULL;
    r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, entryPath, 0, KEY_QUERY_VALUE, &entry);
    if (r == ERROR_SUCCESS)
        RegCloseKey(entry);
    bool gone = r == ERROR_FILE_NOT_FOUND;
    if (!gone)
        LogNote(L"Still there", entryText.c_str(), L"the Uninstall entry was not removed");
    return gone;
}

// The autostart value {AppName} under {prefix}Run; true when none of this install's
// stays. It goes when it starts this install's payload, whatever setup.ini says of
// Autostart today: an install with Autostart=0 or /NOAUTOSTART writes none, but an
// earlier install of the folder may have; a value that leads elsewhere is another's.
bool RemoveRunValue(const SetupConfig& c)
{
    WCHAR runPath[kKeyCap];
    if (!RunKeyPathOf(runPath)) {
        LogNote(L"Delete value", c.szAppName, L"failed: the key path does not fit");
        return false;
    }
    const RegistryText valueText(runPath, c.szAppName);
    Ownership o = OwnerOfRunValue(&c);
    if (o.owner == kOwnerNone) {
        LogNote(L"Delete value", valueText.c_str(), o.reason);
        return true;
    }
    if (o.owner != kOwnerThisInstall && !(o.owner == kOwnerThisPackage && o.bStale)) {
        LogLeftAlone(L"Delete value", valueText.c_str(), o);
        return true;
    }
    HKEY key = NULL;
    LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, runPath, 0, KEY_WRITE, &key);
    if (r == ERROR_SUCCESS) {
        r = RegDeleteValueW(key, c.szAppName);
        RegCloseKey(key);
        LogStep(L"Delete value", valueText.c_str(), r == ERROR_SUCCESS, static_cast<DWORD>(r));
    } else {
        LogStep(L"Open key", RegistryText(runPath).c_str(), false, static_cast<DWORD>(r));
    }
    // A Run key that may not be written keeps the value.
    bool gone = false;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, runPath, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        gone = RegQueryValueExW(key, c.szAppName, NULL, NULL, NULL, NULL) == ERROR_FILE_NOT_FOUND;
        RegCloseKey(key);
    }
    if (!gone)
        LogNote(L"Still there", valueText.c_str(), L"the autostart value was not removed");
    return gone;
}

// One link of this install, found by its name: deleted when it is this install's. A
// Programs-menu link names its linkName; a desktop link its desktop.
bool RemoveLink(const SetupConfig& c, const WCHAR* path, const WCHAR* ourTarget, bool programs, const WCHAR* linkName,
                DesktopOf desktop = kDesktopOfThisRun)
{
    Ownership o = OwnerOfLink(&c, path, ourTarget);
    if (o.owner == kOwnerNone) {
        LogNote(L"Delete link", path, L"not there");
        return true;
    }
    if (o.owner != kOwnerThisInstall && !(o.owner == kOwnerThisPackage && o.bStale)) {
        LogLeftAlone(L"Delete link", path, o);
        return true;
    }
    return programs ? DeleteProgramsShortcut(c.szAppName, linkName, 0) : DeleteDesktopShortcut(c.szAppName, desktop);
}

// The desktop link and the Programs-menu links with their folder; true when none of
// this install's stays. AppName names them all: one the install refuses could reach
// another link or folder (or the Startup folder itself), so its links are left alone
// and count as staying.
bool RemoveShortcuts(const SetupConfig& c)
{
    HostPlaces places;
    ReadHostPlaces(&places);
    if (const WCHAR* fault = AppNameFault(c.szAppName, &places)) {
        LogLine({L"Refused: AppName \"", c.szAppName, L"\" ", fault, L"; its links are left alone"});
        return false;
    }
    WCHAR payload[MAX_PATH], uninstaller[MAX_PATH], desktop[MAX_PATH], allUsersDesktop[MAX_PATH], folder[MAX_PATH],
        link[MAX_PATH], uninstallLink[MAX_PATH];
    if (!PayloadPathOf(&c, payload) || !UninstallerPathOf(&c, uninstaller) ||
        !DesktopShortcutPath(c.szAppName, desktop, kDesktopOfUser) ||
        !DesktopShortcutPath(c.szAppName, allUsersDesktop, kDesktopOfAllUsers) ||
        !ProgramsShortcutPaths(c.szAppName, c.szAppName, folder, link) ||
        !ProgramsShortcutPaths(c.szAppName, L"Uninstall", folder, uninstallLink)) {
        LogNote(L"Delete link", c.szAppName, L"failed: a link's path does not fit");
        return false;
    }
    // The desktop link is on the user's desktop after the wizard and on the all-users
    // desktop after a quiet install; a reinstall the other way may have left both.
    bool gone = RemoveLink(c, desktop, payload, false, NULL, kDesktopOfUser);
    if (!SameTextNoCase(desktop, allUsersDesktop))
        gone = RemoveLink(c, allUsersDesktop, payload, false, NULL, kDesktopOfAllUsers) && gone;
    gone = RemoveLink(c, link, payload, true, c.szAppName) && gone;
    gone = RemoveLink(c, uninstallLink, uninstaller, true, L"Uninstall") && gone;
    // The folder goes only when nothing is left in it.
    return RemoveProgramsFolderIfEmpty(c.szAppName) && gone;
}

// The service the helper stopped, or a helper the install started a moment ago ("-i"
// is not waited for), may still be running from XSrvSetup.exe when its "-k" and "-u"
// have ended: its image cannot be deleted until it exits. Waited for, bounded.
void WaitForHelperImage(const WCHAR* dir)
{
    WCHAR helper[MAX_PATH];
    if (!Concat(helper, {dir, L"\\XSrvSetup.exe"}))
        return;
    const DWORD start = GetTickCount();
    DWORD error = FileInUseError(helper);
    if (!error)
        return;
    while (error && GetTickCount() - start < 10000) {
        Sleep(100);
        error = FileInUseError(helper);
    }
    LogNote(L"Wait for the service helper's program to end", helper,
            error ? L"still running after 10 s" : L"ended");
}

// The files the install put in the install folder; true when none stays. The
// uninstaller's own folder is the clean-up batch's.
bool RemoveFiles(const SetupConfig& c)
{
    const WCHAR* dir = c.szInstallDir;
    // Each step says whether its file is gone. The title image comes only with the
    // alternate media and the settings file only from the payload's own runs.
    bool gone = DeleteInFolder(dir, L"mingwm10.dll", false);
    gone = DeleteInFolder(dir, c.szAPPFileName, false) && gone;
    gone = DeleteInFolder(dir, L"RiriDITitle.bmp", true) && gone;
    gone = DeleteInFolder(dir, L"QV.cfg", true) && gone;
    // The helper is the install's only on NT 6; before NT 6 it is not ours to delete.
    if (g_bNt6)
        gone = DeleteInFolder(dir, L"XSrvSetup.exe", false) && gone;
    // When the folder is to go, its other image goes with the rest of the install's
    // files; otherwise it stays, as it always has.
    if (c.bDeleteAPFolder)
        gone = DeleteInFolder(dir, L"title_about.bmp", true) && gone;
    // What an install stopped half-way left beside them: parts and backups.
    return RemovePackageLeftovers(&c, true) && gone;
}

// May the uninstall act on the folder: this install's, or not there at all. "Common
// Files" or another vendor's folder named by APPFolderName is never acted on.
bool MayActOnFolder(const SetupConfig& c)
{
    Ownership folder = OwnerOfInstallFolder(&c);
    if (folder.owner != kOwnerOther)
        return true;
    LogLine({L"Refused: install folder \"", c.szInstallDir, L"\" is not this package's: ", folder.reason,
             folder.szLeadsTo[0] ? L": " : L"", folder.szLeadsTo});
    return false;
}

// The highest folder the install made above its folder ("/DIR=" with parents that were
// not there), as its entry remembers it, judged before the clean-up may remove it: a
// folder above this install's that an install may take (a full path on a local fixed
// disk, below the root, not a system or Program Files folder). NULL when there is none.
const WCHAR* MadeParentsOf(const SetupConfig& c, WCHAR (&top)[MAX_PATH])
{
    WCHAR keyPath[kKeyCap];
    HKEY key = NULL;
    top[0] = 0;
    if (OwnerOfUninstallEntry(&c).owner != kOwnerThisInstall ||
        !Concat(keyPath, {RegistryPrefix(), L"Uninstall\\", c.szAPPFolderName}) ||
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return NULL;
    DWORD type = 0, bytes = sizeof top - sizeof(WCHAR);
    LONG r = RegQueryValueExW(key, kMadeParentsValue, NULL, &type, reinterpret_cast<BYTE*>(top), &bytes);
    RegCloseKey(key);
    top[MAX_PATH - 1] = 0;
    if (r != ERROR_SUCCESS || type != REG_SZ || !top[0])
        return NULL;
    HostPlaces places;
    ReadHostPlaces(&places);
    if (IsUsableInstallDir(top) && IsPathWithin(c.szInstallDir, top) && !SameTextNoCase(c.szInstallDir, top) &&
        !InstallPlaceFault(top, &places))
        return top;
    LogNote(L"Folders above the install folder", top, L"left alone: not a folder above this install that it may remove");
    return NULL;
}

BOOL RemoveFilesAndRegistryOf(const SetupConfig& c)
{
    InstallRefusal refusal;
    if (!MayUninstall(&c, &refusal)) {
        LogRefusal(L"Refused: ", refusal);
        return FALSE;
    }
    if (!MayActOnFolder(c))
        return FALSE;
    // The autostart value is the install's only before NT 6.
    bool gone = g_bNt6 || RemoveRunValue(c);
    gone = RemoveFiles(c) && gone;
    return gone && RemoveUninstallEntry(c) ? TRUE : FALSE;
}

}  // namespace

bool FindOwnInstallDir(const WCHAR* szProgramFolder, const SetupConfig* config, WCHAR (&dir)[MAX_PATH])
{
    dir[0] = 0;
    if (!szProgramFolder || !config)
        return false;
    // {folder}\Uninstall\ : the folder of the program's folder.
    const WCHAR kTail[] = L"\\Uninstall\\";
    const int tail = lstrlenW(kTail);
    int len = lstrlenW(szProgramFolder);
    if (len <= tail || lstrcmpiW(szProgramFolder + len - tail, kTail) != 0 || len - tail >= MAX_PATH)
        return false;
    // A medium is no install, whatever its folder is called: it has its Application
    // folder beside setup.exe.
    WCHAR application[MAX_PATH];
    if (!Concat(application, {szProgramFolder, L"Application"}))
        return false;
    if (IsDir(application))
        return false;
    lstrcpynW(dir, szProgramFolder, len - tail + 1);
    return true;
}

BOOL RemoveFilesAndRegistry(const SetupConfig* config)
{
    if (!config)
        return FALSE;
    return RemoveFilesAndRegistryOf(ResolveTarget(config).config);
}

BOOL UninstallPackage(const SetupConfig* config)
{
    if (!config)
        return FALSE;
    const Target t = ResolveTarget(config);
    const SetupConfig& c = t.config;
    InstallRefusal refusal;
    if (!MayUninstall(&c, &refusal)) {
        LogRefusal(L"Refused: ", refusal);
        return FALSE;
    }
    if (t.bOwnInstall && lstrcmpiW(c.szInstallDir, config->szInstallDir) != 0)
        LogLine({L"Uninstall acts on ", c.szInstallDir, L", the install this uninstaller runs from (setup.ini gives ",
                 config->szInstallDir[0] ? config->szInstallDir : L"none", L" on this host)"});
    // A clean-up that an earlier uninstall of this folder left (ended before its batch
    // could run, or with it) is this run's to replace.
    CancelPendingCleanup(c.szInstallDir);
    if (!RecoverUnfinishedRun(c.szInstallDir, c.szAPPFolderName))
        return FALSE;
    if (!MayActOnFolder(c))
        return FALSE;
    const WCHAR* dir = c.szInstallDir;
    // A tree install is removed by its record: exactly the files it lists.
    const bool byRecord = HasInstallRecord(dir);
    if (byRecord && !InstallRecordIsSound(&c))
        return FALSE;

    // "-k" then "-u", each followed by one second, whether or not the helper exists;
    // then a helper that is still at work is waited for before anything is judged.
    if (g_bNt6) {
        HANDLE stop = RunServiceHelperAndPause(dir, L"-k");
        HANDLE remove = RunServiceHelperAndPause(dir, L"-u");
        WaitForServiceHelpers(stop, remove);
        WaitForHelperImage(dir);
    }
    CloseRunningPayload(c.szAppName);

    // A way back from every failure and every stop: what points at the install's files
    // goes first (the autostart value, the links), then the files; the Uninstall entry
    // and the uninstaller go last, and only when nothing else of the install stays, so
    // that an uninstall that fails or is stopped can always be run again from the entry.
    bool gone = g_bNt6 || RemoveRunValue(c);
    gone = RemoveShortcuts(c) && gone;
    gone = (byRecord ? RemoveRecordedFiles(&c, c.bDeleteAPFolder != 0) : RemoveFiles(c)) && gone;
    if (!gone) {
        LogLine({L"Kept: the Uninstall entry and the uninstaller in ", dir,
                 L"\\Uninstall, since something of the install stays; run the uninstall again once it can go"});
        return FALSE;
    }
    // The settings the install wrote for the program, as its setup.ini declares them.
    WCHAR uninstallDir[MAX_PATH];
    if (Concat(uninstallDir, {dir, L"\\Uninstall\\"}) && !RemovePackageSettings(uninstallDir, &c)) {
        LogLine({L"Kept: the Uninstall entry and the uninstaller in ", dir,
                 L"\\Uninstall, since a setting stays; run the uninstall again once it can go"});
        return FALSE;
    }
    if (byRecord)
        DeleteInstallRecord(dir);
    // The clean-up starts before the entry goes and waits for this process to end; an
    // entry that is this install's must be gone by then, or the clean-up keeps the
    // uninstaller it leads to (this run was stopped in between). So at every moment the
    // entry, the uninstaller, or both are there to finish the work.
    WCHAR entryKey[kKeyCap];
    const bool entryOurs = OwnerOfUninstallEntry(&c).owner == kOwnerThisInstall &&
                           UninstallEntryKeyOf(entryKey, c.szAPPFolderName);
    WCHAR madeParents[MAX_PATH];
    if (c.bDeleteAPFolder)
        StartCleanupBatch(dir, entryOurs ? entryKey : NULL, MadeParentsOf(c, madeParents));
    return RemoveUninstallEntry(c) ? TRUE : FALSE;
}
