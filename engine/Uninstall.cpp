#include "engine/Uninstall.h"

#include <shellapi.h>

#include "engine/CleanupBatch.h"
#include "engine/NameRules.h"
#include "engine/PathUtil.h"
#include "engine/SharedSteps.h"
#include "engine/Shell.h"
#include "engine/HostEnv.h"
#include "engine/SetupLog.h"

namespace {

// Where the uninstall acts: the configuration with the install folder it acts on, and
// whether the entries it finds by name must lead to that folder to be removed.
struct Target {
    SetupConfig config;
    bool bOwnInstallOnly;
};

// The installed copy runs from {install}\Uninstall\: that install is the one to remove,
// whatever folder setup.ini and today's host flags give (a German user interface names
// Program Files "Programme" on XP, an English one does not).
Target ResolveTarget(const SetupConfig* config)
{
    Target t;
    t.config = *config;
    t.bOwnInstallOnly = false;
    WCHAR self[MAX_PATH] = {0};
    WCHAR folder[MAX_PATH] = {0};
    DWORD n = GetModuleFileNameW(NULL, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return t;
    GetFolderOfPath(self, folder);
    WCHAR own[MAX_PATH];
    if (FindOwnInstallDir(folder, config, own)) {
        lstrcpynW(t.config.szInstallDir, own, MAX_PATH);
        t.bOwnInstallOnly = true;
    }
    return t;
}

// True when text is the command "{path}" {word} as the install writes it, or the same
// without quotes as older installs wrote it; letters compared without case.
bool IsCommandOf(const WCHAR* text, const WCHAR* path, const WCHAR* word)
{
    WCHAR quoted[kCommandCap], plain[kCommandCap];
    return (ComposeCommand(quoted, {path}, word) && lstrcmpiW(text, quoted) == 0) ||
           (Concat(plain, {path, L" ", word}) && lstrcmpiW(text, plain) == 0);
}

// True when the string value exists and is a command of another program than path:
// it belongs to an install in another folder. A value that cannot be read is ours.
bool ValueLeadsElsewhere(HKEY key, const WCHAR* name, const WCHAR* path, const WCHAR* word)
{
    WCHAR data[kCommandCap] = {0};
    DWORD type = 0, bytes = sizeof data - sizeof(WCHAR);
    if (RegQueryValueExW(key, name, NULL, &type, reinterpret_cast<BYTE*>(data), &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    return !IsCommandOf(data, path, word);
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

// The Uninstall entry {prefix}Uninstall\{APPFolderName}; true when it is gone or is
// another install's.
bool RemoveUninstallEntry(const Target& t)
{
    const SetupConfig& c = t.config;
    WCHAR parentPath[kKeyCap], entryPath[kKeyCap], uninstaller[MAX_PATH];
    if (!Concat(parentPath, {RegistryPrefix(), L"Uninstall"}) ||
        !Concat(entryPath, {parentPath, L"\\", c.szAPPFolderName}) ||
        !Concat(uninstaller, {c.szInstallDir, L"\\Uninstall\\setup.exe"})) {
        LogNote(L"Delete key", c.szAPPFolderName, L"failed: the key or the uninstaller path does not fit");
        return false;
    }
    const RegistryText entryText(entryPath);
    HKEY entry = NULL;
    LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, entryPath, 0, KEY_QUERY_VALUE, &entry);
    if (r == ERROR_FILE_NOT_FOUND) {
        LogNote(L"Delete key", entryText.c_str(), L"not there");
        return true;
    }
    if (r == ERROR_SUCCESS) {
        bool elsewhere = t.bOwnInstallOnly && ValueLeadsElsewhere(entry, L"UninstallString", uninstaller, L"delpkg");
        RegCloseKey(entry);
        if (elsewhere) {
            LogNote(L"Delete key", entryText.c_str(), L"left alone: its UninstallString leads to another install");
            return true;
        }
    }
    HKEY parent = NULL;
    r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, parentPath, 0, KEY_WRITE, &parent);
    if (r == ERROR_SUCCESS) {
        r = RegDeleteKeyW(parent, c.szAPPFolderName);
        RegCloseKey(parent);
        LogStep(L"Delete key", entryText.c_str(), r == ERROR_SUCCESS, static_cast<DWORD>(r));
    } else {
        LogStep(L"Open key", RegistryText(parentPath).c_str(), false, static_cast<DWORD>(r));
    }
    r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, entryPath, 0, KEY_QUERY_VALUE, &entry);
    if (r == ERROR_SUCCESS)
        RegCloseKey(entry);
    bool gone = r == ERROR_FILE_NOT_FOUND;
    if (!gone)
        LogNote(L"Still there", entryText.c_str(), L"the Uninstall entry was not removed");
    return gone;
}

// The autostart value {AppName} under {prefix}Run; true when it is gone or is another
// install's.
bool RemoveRunValue(const Target& t)
{
    const SetupConfig& c = t.config;
    // An empty value name is the key's default value, which is not ours.
    if (!c.szAppName[0])
        return true;
    WCHAR runPath[kKeyCap], payload[MAX_PATH];
    if (!Concat(runPath, {RegistryPrefix(), L"Run"}) || !Concat(payload, {c.szInstallDir, L"\\", c.szAPPFileName})) {
        LogNote(L"Delete value", c.szAppName, L"failed: the key or the payload path does not fit");
        return false;
    }
    const RegistryText valueText(runPath, c.szAppName);
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, runPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        LogNote(L"Delete value", valueText.c_str(), L"not there (no Run key)");
        return true;
    }
    LONG present = RegQueryValueExW(key, c.szAppName, NULL, NULL, NULL, NULL);
    bool elsewhere = present == ERROR_SUCCESS && t.bOwnInstallOnly &&
                     ValueLeadsElsewhere(key, c.szAppName, payload, L"min");
    RegCloseKey(key);
    if (present != ERROR_SUCCESS) {
        LogNote(L"Delete value", valueText.c_str(), L"not there");
        return true;
    }
    if (elsewhere) {
        LogNote(L"Delete value", valueText.c_str(), L"left alone: it starts another install's payload");
        return true;
    }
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

// The desktop link and the Programs-menu links with their folder; true when none of
// ours stays. AppName names them all: one that is not a single file name could reach
// another link or folder, so its links are left alone and count as staying.
bool RemoveShortcuts(const Target& t)
{
    const SetupConfig& c = t.config;
    if (const WCHAR* fault = FileNameFault(c.szAppName)) {
        LogLine({L"Refused: AppName \"", c.szAppName, L"\" ", fault, L"; its links are left alone"});
        return false;
    }
    WCHAR payload[MAX_PATH], uninstaller[MAX_PATH];
    if (!Concat(payload, {c.szInstallDir, L"\\", c.szAPPFileName}) ||
        !Concat(uninstaller, {c.szInstallDir, L"\\Uninstall\\setup.exe"})) {
        LogNote(L"Delete link", c.szAppName, L"failed: the payload or uninstaller path does not fit");
        return false;
    }
    const WCHAR* ownPayload = t.bOwnInstallOnly ? payload : NULL;
    const WCHAR* ownUninstaller = t.bOwnInstallOnly ? uninstaller : NULL;
    bool desktop = DeleteDesktopShortcut(c.szAppName, ownPayload);
    bool programs = DeleteProgramsShortcut(c.szAppName, c.szAppName, 0, ownPayload);
    bool uninstall = DeleteProgramsShortcut(c.szAppName, L"Uninstall", 1, ownUninstaller);
    return desktop && programs && uninstall;
}

BOOL RemoveFilesAndRegistryOf(const Target& t)
{
    const SetupConfig& c = t.config;
    InstallRefusal refusal;
    if (!MayUninstall(&c, &refusal)) {
        LogRefusal(L"Refused: ", refusal);
        return FALSE;
    }
    const WCHAR* dir = c.szInstallDir;

    // Files: each step says whether its file is gone. The title image comes only with
    // the alternate media and the settings file only from the payload's own runs.
    bool dll = DeleteInFolder(dir, L"mingwm10.dll", false);
    bool payload = DeleteInFolder(dir, c.szAPPFileName, false);
    bool title = DeleteInFolder(dir, L"RiriDITitle.bmp", true);
    bool settings = DeleteInFolder(dir, L"QV.cfg", true);
    // The helper is the install's only on NT 6; before NT 6 it is not ours to delete.
    bool helper = !g_bNt6 || DeleteInFolder(dir, L"XSrvSetup.exe", false);

    // Registry: the autostart value is the install's only before NT 6.
    bool entry = RemoveUninstallEntry(t);
    bool run = g_bNt6 || RemoveRunValue(t);

    return dll && payload && title && settings && helper && entry && run ? TRUE : FALSE;
}

void StartCleanupBatch(const WCHAR* installDir)
{
    // The shell and the command interpreter would expand a pair of "%" in the path
    // they are handed and could start another folder's batch: none is written then.
    if (!MayStartCleanupBatch(installDir)) {
        LogNote(L"Write the clean-up batch", installDir,
                L"skipped: the shell would expand the pair of \"%\" in the folder, so the batch could not be "
                L"started exactly; the folder stays");
        return;
    }
    WCHAR batch[MAX_PATH];
    if (!WriteCleanupBatch(installDir, batch)) {
        LogNote(L"Write the clean-up batch", installDir,
                L"failed: the folder cannot be named exactly in the batch, or the file cannot be written");
        return;
    }
    LogStep(L"Write the clean-up batch", batch, true);
    HINSTANCE started = ShellExecuteW(NULL, L"open", batch, NULL, L"c:\\", SW_HIDE);
    // ShellExecuteW gives a value above 32 when the shell started it, else an error
    // code of its own, whose small values are those of the system (2: file not found).
    INT_PTR result = reinterpret_cast<INT_PTR>(started);
    bool ok = result > 32;
    LogStep(L"Start the clean-up batch", batch, ok, ok ? 0 : static_cast<DWORD>(result));
}

// The Program Files names of every host (the rows of GetProgramFilesName).
const int kHostFlagCombinations = 16;

}  // namespace

bool FindOwnInstallDir(const WCHAR* szProgramFolder, const SetupConfig* config, WCHAR (&dir)[MAX_PATH])
{
    dir[0] = 0;
    if (!szProgramFolder || !config || !IsValidFileName(config->szAPPFolderName))
        return false;
    // {folder}\Uninstall\ : the folder of the program's folder.
    const WCHAR kTail[] = L"\\Uninstall\\";
    const int tail = lstrlenW(kTail);
    int len = lstrlenW(szProgramFolder);
    if (len <= tail || lstrcmpiW(szProgramFolder + len - tail, kTail) != 0 || len - tail >= MAX_PATH)
        return false;
    WCHAR folder[MAX_PATH];
    lstrcpynW(folder, szProgramFolder, len - tail + 1);

    WCHAR root[MAX_PATH];
    GetInstallRoot(root);
    if (!root[0])
        return false;
    for (int flags = 0; flags < kHostFlagCombinations; ++flags) {
        const WCHAR* name = GetProgramFilesName(flags & 1, (flags >> 1) & 1, (flags >> 2) & 1, (flags >> 3) & 1);
        WCHAR candidate[MAX_PATH];
        if (Concat(candidate, {root, name, L"\\", config->szAPPFolderName}) && lstrcmpiW(candidate, folder) == 0) {
            lstrcpynW(dir, folder, MAX_PATH);
            return true;
        }
    }
    return false;
}

BOOL RemoveFilesAndRegistry(const SetupConfig* config)
{
    if (!config)
        return FALSE;
    return RemoveFilesAndRegistryOf(ResolveTarget(config));
}

BOOL UninstallPackage(const SetupConfig* config)
{
    if (!config)
        return FALSE;
    const Target t = ResolveTarget(config);
    InstallRefusal refusal;
    if (!MayUninstall(&t.config, &refusal)) {
        LogRefusal(L"Refused: ", refusal);
        return FALSE;
    }
    if (t.bOwnInstallOnly && lstrcmpiW(t.config.szInstallDir, config->szInstallDir) != 0)
        LogLine({L"Uninstall acts on ", t.config.szInstallDir,
                 L", the install this uninstaller runs from (setup.ini gives ",
                 config->szInstallDir[0] ? config->szInstallDir : L"none", L" on this host)"});
    const WCHAR* dir = t.config.szInstallDir;

    // "-k" then "-u", each followed by one second, whether or not the helper exists.
    if (g_bNt6) {
        RunServiceHelperAndPause(dir, L"-k");
        RunServiceHelperAndPause(dir, L"-u");
    }
    CloseRunningPayload(t.config.szAppName);

    bool filesAndRegistry = RemoveFilesAndRegistryOf(t) != FALSE;
    bool shortcuts = RemoveShortcuts(t);

    if (t.config.bDeleteAPFolder)
        StartCleanupBatch(dir);
    return filesAndRegistry && shortcuts ? TRUE : FALSE;
}
