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

bool IsValidFileName(const WCHAR* name)
{
    if (!name || !name[0])
        return false;
    size_t len = 0;
    for (; name[len]; ++len)
        if (IsForbiddenChar(name[len]))
            return false;
    // Also covers "." and "..".
    if (name[len - 1] == L'.' || name[len - 1] == L' ')
        return false;
    return !IsReservedDeviceName(name);
}

bool IsUsableInstallDir(const WCHAR* dir)
{
    if (!dir)
        return false;
    WCHAR c = dir[0];
    bool letter = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
    if (!letter || dir[1] != L':' || dir[2] != L'\\' || dir[3] == 0)
        return false;
    // Every component after the root is one valid name: an empty one ("\\" or a
    // trailing backslash), ".", "..", a wildcard or a device would reach another
    // folder than the one written.
    const WCHAR* p = dir + 3;
    for (;;) {
        const WCHAR* start = p;
        while (*p && *p != L'\\')
            ++p;
        size_t n = static_cast<size_t>(p - start);
        if (n == 0 || n >= MAX_PATH)
            return false;
        WCHAR part[MAX_PATH];
        lstrcpynW(part, start, static_cast<int>(n + 1));
        if (!IsValidFileName(part))
            return false;
        if (*p == 0)
            return true;
        ++p;
    }
}

InstallVerdict JudgeInstall(const SetupConfig* config)
{
    // The folder name is the last component of the install folder and the name of the
    // Uninstall entry's key; the payload's name one file inside that folder; AppName
    // names the desktop link, the Programs-menu folder and its link.
    if (!config || !IsUsableInstallDir(config->szInstallDir) || !IsValidFileName(config->szAPPFolderName))
        return kRefuseInstallFolder;
    if (!IsValidFileName(config->szAPPFileName))
        return kRefuseAppFileName;
    if (!IsValidFileName(config->szAppName))
        return kRefuseAppName;
    return kInstallAllowed;
}

bool MayUninstall(const SetupConfig* config)
{
    InstallVerdict verdict = JudgeInstall(config);
    return verdict == kInstallAllowed || verdict == kRefuseAppName;
}

bool MayLaunchPayload(const SetupConfig* config) { return JudgeInstall(config) == kInstallAllowed; }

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
