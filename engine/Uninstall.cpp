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

// The procedure acts only on a folder that the install could have created, and only
// on names that stay inside it: with an empty or relative folder every path would
// start at the root of a drive, and an empty key name would make RegDeleteKeyW act
// on the Uninstall key itself.
bool CanActOn(const SetupConfig* config)
{
    // A name with a trailing dot or space, a wildcard or a device name would reach
    // another file or folder than the one named.
    return config && IsUsableInstallDir(config->szInstallDir) && IsPlainFolderName(config->szAPPFolderName) &&
           IsValidFileName(config->szAPPFolderName) && IsValidFileName(config->szAPPFileName);
}

// Why CanActOn refused the configuration, for the log.
void LogRefusal(const SetupConfig* config)
{
    if (!config)
        return;
    if (!IsPlainFolderName(config->szAPPFolderName))
        LogLine({L"Refused: APPFolderName \"", config->szAPPFolderName,
                 L"\" is not a plain folder name (empty, \".\", \"..\", or holding \\, / or :)"});
    else if (FileNameFault(config->szAPPFolderName))
        LogLine({L"Refused: APPFolderName \"", config->szAPPFolderName, L"\" ", FileNameFault(config->szAPPFolderName)});
    else if (FileNameFault(config->szAPPFileName))
        LogLine({L"Refused: APPFileName \"", config->szAPPFileName, L"\" ", FileNameFault(config->szAPPFileName)});
    else
        LogLine({L"Refused: install folder \"", config->szInstallDir,
                 L"\" is not a full folder path that fits in 259 characters"});
}

void DeleteInFolder(const WCHAR* folder, const WCHAR* name, bool onlyIfPresent)
{
    WCHAR path[MAX_PATH];
    if (!Concat(path, {folder, L"\\", name})) {
        LogNote(L"Delete file", name, L"failed: the path does not fit in 259 characters");
        return;
    }
    if (onlyIfPresent && !PathExists(path))
        return;
    if (DeleteFileW(path)) {
        LogStep(L"Delete file", path, true);
        return;
    }
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        LogNote(L"Delete file", path, L"not there");
    else
        LogStep(L"Delete file", path, false, error);
}

bool RegistryKeyExists(const WCHAR* keyPath)
{
    HKEY key = NULL;
    LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key);
    if (r == ERROR_SUCCESS)
        RegCloseKey(key);
    return r != ERROR_FILE_NOT_FOUND;
}

bool RunValueExists(const WCHAR* keyPath, const WCHAR* name)
{
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    LONG r = RegQueryValueExW(key, name, NULL, NULL, NULL, NULL);
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

void StartCleanupBatch(const WCHAR* installDir)
{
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

}  // namespace

BOOL RemoveFilesAndRegistry(const SetupConfig* config)
{
    if (!CanActOn(config)) {
        LogRefusal(config);
        return FALSE;
    }
    const WCHAR* dir = config->szInstallDir;

    DeleteInFolder(dir, L"mingwm10.dll", false);
    DeleteInFolder(dir, config->szAPPFileName, false);
    DeleteInFolder(dir, L"RiriDITitle.bmp", true);
    DeleteInFolder(dir, L"QV.cfg", true);
    if (g_bNt6)
        DeleteInFolder(dir, L"XSrvSetup.exe", false);

    WCHAR keyPath[1024] = {0};
    if (Concat(keyPath, {RegistryPrefix(), L"Uninstall"})) {
        HKEY key = NULL;
        LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_WRITE, &key);
        if (r == ERROR_SUCCESS) {
            r = RegDeleteKeyW(key, config->szAPPFolderName);
            RegCloseKey(key);
            WCHAR entry[1024 + 8];
            Concat(entry, {L"HKLM\\", keyPath, L"\\", config->szAPPFolderName});
            if (r == ERROR_FILE_NOT_FOUND)
                LogNote(L"Delete key", entry, L"not there");
            else
                LogStep(L"Delete key", entry, r == ERROR_SUCCESS, static_cast<DWORD>(r));
        } else {
            WCHAR text[1024 + 8];
            Concat(text, {L"HKLM\\", keyPath});
            LogStep(L"Open key", text, false, static_cast<DWORD>(r));
        }
    }

    // An empty value name is the key's default value, which is not ours.
    WCHAR runPath[1024] = {0};
    if (!g_bNt6 && config->szAppName[0] && Concat(runPath, {RegistryPrefix(), L"Run"})) {
        HKEY key = NULL;
        WCHAR text[1024 + MAX_PATH + 16];
        Concat(text, {L"HKLM\\", runPath, L" | ", config->szAppName});
        LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, runPath, 0, KEY_WRITE, &key);
        if (r == ERROR_SUCCESS) {
            r = RegDeleteValueW(key, config->szAppName);
            RegCloseKey(key);
            if (r == ERROR_FILE_NOT_FOUND)
                LogNote(L"Delete value", text, L"not there");
            else
                LogStep(L"Delete value", text, r == ERROR_SUCCESS, static_cast<DWORD>(r));
        } else {
            LogStep(L"Open key", text, false, static_cast<DWORD>(r));
        }
    }

    // Done when the payload and its Uninstall entry are gone, and before NT 6 also the
    // autostart value (a Run key that cannot be opened for writing keeps it).
    WCHAR payload[MAX_PATH];
    WCHAR entry[1024] = {0};
    if (!Concat(payload, {dir, L"\\", config->szAPPFileName}) ||
        !Concat(entry, {RegistryPrefix(), L"Uninstall\\", config->szAPPFolderName}))
        return FALSE;
    bool runValueLeft = runPath[0] && RunValueExists(runPath, config->szAppName);
    bool payloadLeft = PathExists(payload);
    bool entryLeft = RegistryKeyExists(entry);
    WCHAR text[1024 + MAX_PATH + 16];
    if (payloadLeft)
        LogNote(L"Still there", payload, L"the payload was not removed");
    if (entryLeft && Concat(text, {L"HKLM\\", entry}))
        LogNote(L"Still there", text, L"the Uninstall entry was not removed");
    if (runValueLeft && Concat(text, {L"HKLM\\", runPath, L" | ", config->szAppName}))
        LogNote(L"Still there", text, L"the autostart value was not removed");
    return !payloadLeft && !entryLeft && !runValueLeft;
}

BOOL UninstallPackage(const SetupConfig* config)
{
    if (!CanActOn(config)) {
        LogRefusal(config);
        return FALSE;
    }
    const WCHAR* dir = config->szInstallDir;

    // "-k" then "-u", each followed by one second, whether or not the helper exists.
    if (g_bNt6) {
        RunServiceHelperAndPause(dir, L"-k");
        RunServiceHelperAndPause(dir, L"-u");
    }
    CloseRunningPayload(config->szAppName);

    BOOL removed = RemoveFilesAndRegistry(config);

    // The links are named after AppName; a name that is not a plain file name could
    // reach another link or, with the folder removal, another folder.
    // Such links are left alone, and the uninstall is then not complete.
    if (IsValidFileName(config->szAppName)) {
        DeleteDesktopShortcut(config->szAppName);
        DeleteProgramsShortcut(config->szAppName, config->szAppName, 0);
        DeleteProgramsShortcut(config->szAppName, L"Uninstall", 1);
    } else {
        LogLine({L"Refused: AppName \"", config->szAppName, L"\" ", FileNameFault(config->szAppName),
                 L"; its links are left alone"});
        removed = FALSE;
    }

    if (config->bDeleteAPFolder)
        StartCleanupBatch(dir);
    return removed;
}
