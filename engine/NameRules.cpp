#include "engine/NameRules.h"

#include "engine/SetupConfig.h"

namespace {

WCHAR UpperAscii(WCHAR c) { return (c >= L'a' && c <= L'z') ? static_cast<WCHAR>(c - L'a' + L'A') : c; }

bool IsForbiddenChar(WCHAR c)
{
    if (c < 0x20)
        return true;
    switch (c) {
    case L'\\': case L'/': case L':': case L'*': case L'?':
    case L'"': case L'<': case L'>': case L'|':
        return true;
    default:
        return false;
    }
}

// base[0..n) equals word, ASCII letters compared without case.
bool SameWord(const WCHAR* base, size_t n, const WCHAR* word)
{
    size_t i = 0;
    for (; i < n && word[i]; ++i)
        if (UpperAscii(base[i]) != word[i])
            return false;
    return i == n && word[i] == 0;
}

// The digits of the numbered devices: 1 to 9 and the superscripts one, two and three,
// which the system reads as digits too.
bool IsDeviceDigit(WCHAR c)
{
    return (c >= L'1' && c <= L'9') || c == 0x00B9 || c == 0x00B2 || c == 0x00B3;
}

}  // namespace

bool IsReservedDeviceName(const WCHAR* name)
{
    if (!name)
        return false;
    // The device is named by the part before the first dot; spaces in front of the
    // dot are dropped as well ("NUL .txt" is NUL).
    size_t n = 0;
    while (name[n] && name[n] != L'.')
        ++n;
    while (n > 0 && name[n - 1] == L' ')
        --n;
    static const WCHAR* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const WCHAR* d : kDevices)
        if (SameWord(name, n, d))
            return true;
    if (n == 4 && (SameWord(name, 3, L"COM") || SameWord(name, 3, L"LPT")) && IsDeviceDigit(name[3]))
        return true;
    return false;
}

const WCHAR* FileNameFault(const WCHAR* name)
{
    if (!name || !name[0])
        return L"is empty";
    size_t len = 0;
    for (; name[len]; ++len)
        if (IsForbiddenChar(name[len]))
            return L"holds a character no file name may hold (\\ / : * ? \" < > | or a control character)";
    // Also covers "." and "..".
    if (name[len - 1] == L'.' || name[len - 1] == L' ')
        return L"ends with a dot or a space, which the system drops, so it would name another entry";
    if (IsReservedDeviceName(name))
        return L"is a device name of the system";
    return NULL;
}

bool IsValidFileName(const WCHAR* name) { return FileNameFault(name) == NULL; }

const WCHAR* InstallDirFault(const WCHAR* dir)
{
    if (!dir || !dir[0])
        return L"is empty: no full folder path that fits in 259 characters";
    WCHAR c = dir[0];
    bool letter = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
    if (!letter || dir[1] != L':' || dir[2] != L'\\' || dir[3] == 0)
        return L"is not a full folder path (a drive letter, a colon, a backslash and a folder)";
    // Every component after the root is one valid name: an empty one ("\\" or a
    // trailing backslash), ".", "..", a wildcard or a device would reach another
    // folder than the one written.
    const WCHAR* p = dir + 3;
    for (;;) {
        const WCHAR* start = p;
        while (*p && *p != L'\\')
            ++p;
        size_t n = static_cast<size_t>(p - start);
        if (n == 0)
            return L"has an empty part or ends with a backslash";
        if (n >= MAX_PATH)
            return L"has a part longer than 259 characters";
        WCHAR part[MAX_PATH];
        lstrcpynW(part, start, static_cast<int>(n + 1));
        if (!IsValidFileName(part))
            return L"has a part that is not one valid name (\".\", \"..\", a wildcard, a trailing dot or space, a device)";
        if (*p == 0)
            return NULL;
        ++p;
    }
}

bool IsUsableInstallDir(const WCHAR* dir) { return InstallDirFault(dir) == NULL; }

namespace {

InstallVerdict Refuse(InstallRefusal* refusal, InstallVerdict verdict, const WCHAR* key, const WCHAR* value,
                      const WCHAR* reason)
{
    if (refusal) {
        refusal->key = key;
        refusal->value = value;
        refusal->reason = reason;
    }
    return verdict;
}

}  // namespace

InstallVerdict JudgeInstall(const SetupConfig* config, InstallRefusal* refusal)
{
    // The folder name is the last component of the install folder and the name of the
    // Uninstall entry's key; the payload's name one file inside that folder; AppName
    // names the desktop link, the Programs-menu folder and its link. A folder name
    // that breaks a rule is named as the reason, since setup.ini then gives no install
    // folder at all.
    if (!config)
        return Refuse(refusal, kRefuseInstallFolder, L"configuration", L"", L"is missing");
    if (const WCHAR* fault = FileNameFault(config->szAPPFolderName))
        return Refuse(refusal, kRefuseInstallFolder, L"APPFolderName", config->szAPPFolderName, fault);
    if (const WCHAR* fault = InstallDirFault(config->szInstallDir))
        return Refuse(refusal, kRefuseInstallFolder, L"install folder", config->szInstallDir, fault);
    if (const WCHAR* fault = FileNameFault(config->szAPPFileName))
        return Refuse(refusal, kRefuseAppFileName, L"APPFileName", config->szAPPFileName, fault);
    if (const WCHAR* fault = FileNameFault(config->szAppName))
        return Refuse(refusal, kRefuseAppName, L"AppName", config->szAppName, fault);
    return kInstallAllowed;
}

const WCHAR* RefusalBoxText(InstallVerdict verdict)
{
    switch (verdict) {
    case kRefuseInstallFolder: return L"Fail to create the install folder!";
    case kRefuseAppFileName: return L"Fail to copy the application file!";
    case kRefuseAppName: return L"Fail to create the shortcuts!";
    case kInstallAllowed: break;
    }
    return NULL;
}

bool MayUninstall(const SetupConfig* config, InstallRefusal* refusal)
{
    InstallRefusal why;
    InstallVerdict verdict = JudgeInstall(config, &why);
    if (verdict == kInstallAllowed || verdict == kRefuseAppName)
        return true;
    if (refusal)
        *refusal = why;
    return false;
}

bool MayLaunchPayload(const SetupConfig* config, InstallRefusal* refusal)
{
    return JudgeInstall(config, refusal) == kInstallAllowed;
}

bool MayStartCleanupBatch(const WCHAR* installDir)
{
    if (!IsUsableInstallDir(installDir))
        return false;
    int percents = 0;
    for (const WCHAR* p = installDir; *p; ++p)
        if (*p == L'%')
            ++percents;
    return percents < 2;
}
