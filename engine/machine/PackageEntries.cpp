#include "engine/machine/PackageEntries.h"

#include "engine/config/RunContract.h"
#include "engine/config/SetupConfig.h"
#include "engine/host/HostEnv.h"
#include "engine/host/PathUtil.h"
#include "engine/host/SetupLog.h"
#include "engine/machine/SharedSteps.h"

namespace {

// Logs the write of one value of the key: "Write value: HKLM\{key} | {name} = {data}".
bool LogValueWrite(const WCHAR* keyPath, const WCHAR* name, const WCHAR* data, LONG result)
{
    WCHAR subject[1024 + 2 * MAX_PATH + 32];
    ConcatInto(subject, sizeof subject / sizeof subject[0], {RegistryText(keyPath, name).c_str(), L" = ", data});
    LogStep(L"Write value", subject, result == ERROR_SUCCESS, static_cast<DWORD>(result));
    return result == ERROR_SUCCESS;
}

// REG_SZ with its terminating null counted.
bool SetString(HKEY key, const WCHAR* keyPath, const WCHAR* name, const WCHAR* data)
{
    DWORD bytes = static_cast<DWORD>(sizeof(WCHAR) * (lstrlenW(data) + 1));
    LONG r = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), bytes);
    return LogValueWrite(keyPath, name, data, r);
}

bool SetDword(HKEY key, const WCHAR* keyPath, const WCHAR* name, DWORD data)
{
    LONG r = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
    return LogValueWrite(keyPath, name, DecimalText(data).c_str(), r);
}

// The values that Windows and deployment tools read beside the four of the entry and
// its quiet uninstall: the place, the icon, the size, the date and no modify or repair.
// They go with the key at uninstall. A value that cannot be written is logged and the
// install goes on: the entry works without it.
void WriteEntryAdditions(HKEY key, const WCHAR* keyPath, const SetupConfig* config, DWORD sizeKiB)
{
    SetString(key, keyPath, L"InstallLocation", config->szInstallDir);
    WCHAR icon[MAX_PATH];
    if (Concat(icon, {config->szInstallDir, L"\\", config->szAPPFileName}))
        SetString(key, keyPath, L"DisplayIcon", icon);
    SetDword(key, keyPath, L"EstimatedSize", sizeKiB);
    SYSTEMTIME today;
    GetLocalTime(&today);
    // yyyymmdd: eight digits for every year from 1601, the first a SYSTEMTIME holds.
    SetString(key, keyPath, L"InstallDate",
              DecimalText(today.wYear * 10000u + today.wMonth * 100u + today.wDay).c_str());
    SetDword(key, keyPath, L"NoModify", 1);
    SetDword(key, keyPath, L"NoRepair", 1);
}

}  // namespace

bool WriteRunValue(const SetupConfig* config)
{
    WCHAR keyPath[kKeyCap];
    if (!RunKeyPathOf(keyPath))
        return false;
    HKEY key = NULL;
    LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_WRITE, &key);
    if (r != ERROR_SUCCESS) {
        LogStep(L"Open key", RegistryText(keyPath).c_str(), false, static_cast<DWORD>(r));
        return false;
    }
    WCHAR data[kCommandCap];
    bool ok = ComposeCommand(data, {config->szInstallDir, L"\\", config->szAPPFileName}, L"min") &&
              SetString(key, keyPath, config->szAppName, data);
    if (!ok)
        ShowFailure(L"Fail to write the Run registry key!");
    RegCloseKey(key);
    return ok;
}

bool WriteUninstallEntry(const SetupConfig* config, DWORD sizeKiB)
{
    WCHAR keyPath[kKeyCap];
    if (!UninstallEntryKeyOf(keyPath, config->szAPPFolderName))
        return false;
    HKEY key = NULL;
    LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_WRITE, NULL, &key,
                             NULL);
    LogStep(L"Create key", RegistryText(keyPath).c_str(), r == ERROR_SUCCESS, static_cast<DWORD>(r));
    if (r != ERROR_SUCCESS)
        return false;
    bool ok = true;
    // The quiet uninstall first: an entry that a stopped run leaves half written still
    // carries the command an administrator's tool runs.
    WCHAR command[kCommandCap];
    if (ComposeCommand(command, {config->szInstallDir, L"\\Uninstall\\setup.exe"}, L"delpkg /quiet"))
        SetString(key, keyPath, L"QuietUninstallString", command);
    if (!ComposeCommand(command, {config->szInstallDir, L"\\Uninstall\\setup.exe"}, L"delpkg") ||
        !SetString(key, keyPath, L"UninstallString", command)) {
        ShowFailure(L"Fail to write the UninstallString registry key!");
        ok = false;
    } else if (!SetString(key, keyPath, L"DisplayName", config->szAppName)) {
        ShowFailure(L"Fail to write the DisplayName registry key!");
        ok = false;
    } else {
        SetString(key, keyPath, L"Publisher", config->szCompanyName);  // without it the entry only lacks a publisher
        if (!SetString(key, keyPath, L"DisplayVersion", config->szVersion)) {
            ShowFailure(L"Fail to write the DisplayVersion registry key!");
            ok = false;
        }
        WriteEntryAdditions(key, keyPath, config, sizeKiB);
    }
    RegCloseKey(key);
    return ok;
}

bool WritePackageRegistry(const SetupConfig* config, DWORD sizeKiB)
{
    // Autostart=0 (or /NOAUTOSTART) opts out in every mode: no value is written.
    bool ok = g_bNt6 || !config->bAutostart || WriteRunValue(config);
    if (!g_bNt6 && !config->bAutostart)
        LogNote(L"Write value", config->szAppName, L"skipped: no autostart for this install");
    return WriteUninstallEntry(config, sizeKiB) && ok;
}

const WCHAR kMadeParentsValue[] = L"InstallFolderParentsMade";

// Remembers the highest folder the install made above its folder in the Uninstall entry,
// for the uninstall's clean-up (which removes it, and those below it, when empty).
void RememberMadeParents(const SetupConfig* config, const WCHAR* topMade)
{
    WCHAR keyPath[kKeyCap];
    HKEY key = NULL;
    if (!topMade[0] || !UninstallEntryKeyOf(keyPath, config->szAPPFolderName) ||
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    SetString(key, keyPath, kMadeParentsValue, topMade);
    RegCloseKey(key);
}
