#include "engine/config/NameRules.h"

#include "engine/host/HostEnv.h"
#include "engine/host/PathUtil.h"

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

// The rules of the place, for the folder as written or, linked, for where a link on its
// way leads (the reason then says so).
const WCHAR* PlaceRulesFault(const WCHAR* dir, const HostPlaces* places, bool linked)
{
    const WCHAR drive = UpperAscii(dir[0]);
    if (places->dwFixedDrives && drive >= L'A' && drive <= L'Z' && !(places->dwFixedDrives & (1u << (drive - L'A'))))
        return linked ? L"is not on a local fixed disk (a link on its way leads to a network, removable or missing "
                        L"drive)"
                      : L"is not on a local fixed disk (a network, removable or missing drive)";
    for (const WCHAR* folder : places->szSystemFolders)
        if (folder[0] && IsPathWithin(dir, folder))
            return linked ? L"lies in the Windows folder or a system folder (a link on its way leads there)"
                          : L"lies in the Windows folder or a system folder";
    for (const WCHAR* folder : places->szProgramFilesFolders)
        if (folder[0] && SameTextNoCase(dir, folder))
            return linked ? L"is a Program Files folder itself, which holds every other program (a link on its way "
                            L"leads there)"
                          : L"is a Program Files folder itself, which holds every other program";
    return NULL;
}

}  // namespace

const WCHAR* InstallPlaceFault(const WCHAR* dir, const HostPlaces* places)
{
    if (!places || !dir || !dir[0])
        return NULL;
    if (const WCHAR* fault = PlaceRulesFault(dir, places, false))
        return fault;
    if (!places->realFolderOf)
        return NULL;
    WCHAR real[MAX_PATH];
    if (!places->realFolderOf(dir, real))
        return L"leads through a link or a folder whose real place this host cannot tell";
    if (SameTextNoCase(real, dir))
        return NULL;
    // Where the way really ends must be a folder the install could have been given.
    if (InstallDirFault(real))
        return L"leads through a link to no folder an install may take (a drive's root, a network path)";
    return PlaceRulesFault(real, places, true);
}

const WCHAR kPartSuffix[] = L".new";
const WCHAR kBackupSuffix[] = L".old";
const WCHAR kCleanupBatchName[] = L"QvUninst.bat";
const WCHAR kCleanupTraceName[] = L"QvUninst.log";
const WCHAR kCleanupTokenPrefix[] = L"QvUninst-";
const WCHAR kCleanupTokenIdle[] = L".tok";
const WCHAR kCleanupTokenBusy[] = L".busy";
const WCHAR kCleanupTokenLock[] = L".lock";

// "%" is the one character a command line cannot carry safely: the command interpreter
// expands "%name%" even inside quotes, in the QuietUninstallString that a deployment
// tool hands to "cmd /c" and in the clean-up batch, and no quoting turns that off on the
// command line. "&", "(", ")" and "^" are read as themselves inside quotes, and every
// command the install writes quotes its paths, so they are fine.
const WCHAR kCommandLineFault[] =
    L"holds %, which the command interpreter expands even inside quotes (the QuietUninstallString run through "
    L"\"cmd /c\", the clean-up batch): a name with % cannot be handed to it exactly";

namespace {

bool HoldsCommandLineCharacter(const WCHAR* name)
{
    for (const WCHAR* p = name; *p; ++p)
        if (*p == L'%')
            return true;
    return false;
}

// The names a Programs menu carries for the system on the hosts we know, whatever the
// host reports of its own special folders.
const WCHAR* const kFixedShellNames[] = {
    L"Startup",     L"Uninstall",   L"Accessories", L"Accessibility", L"Administrative Tools",
    L"Games",       L"Maintenance", L"System Tools", L"Tablet PC",    L"Windows PowerShell",
};

}  // namespace

bool IsShellName(const WCHAR* folder, const HostPlaces* places)
{
    for (const WCHAR* name : kFixedShellNames)
        if (SameTextNoCase(folder, name))
            return true;
    if (places)
        for (int i = 0; i < places->nShellNames && i < kMaxHostShellNames; ++i)
            if (places->szShellNames[i][0] && SameTextNoCase(folder, places->szShellNames[i]))
                return true;
    return false;
}

namespace {

size_t Len(const WCHAR* s) { return s ? static_cast<size_t>(lstrlenW(s)) : 0; }

}  // namespace

const WCHAR* FolderNameFault(const WCHAR* name)
{
    if (const WCHAR* fault = FileNameFault(name))
        return fault;
    return HoldsCommandLineCharacter(name) ? kCommandLineFault : NULL;
}

const WCHAR* PayloadNameFault(const WCHAR* name) { return FolderNameFault(name); }

bool ProgramsFolderNameOf(const WCHAR* appName, WCHAR (&folder)[MAX_PATH])
{
    folder[0] = 0;
    size_t n = Len(appName);
    while (n > 0 && (appName[n - 1] == L'.' || appName[n - 1] == L' '))
        --n;
    if (n == 0 || n >= MAX_PATH)
        return false;
    lstrcpynW(folder, appName, static_cast<int>(n + 1));
    return true;
}

bool LinkFileNameOf(const WCHAR* name, WCHAR (&link)[MAX_PATH])
{
    if (!name || !name[0] || !Concat(link, {name, L".lnk"}) || !IsValidFileName(link)) {
        link[0] = 0;
        return false;
    }
    return true;
}

const WCHAR* AppNameFault(const WCHAR* name, const HostPlaces* places)
{
    if (!name || !name[0])
        return L"is empty";
    for (const WCHAR* p = name; *p; ++p)
        if (IsForbiddenChar(*p))
            return L"holds a character no file name may hold (\\ / : * ? \" < > | or a control character)";
    if (IsReservedDeviceName(name))
        return L"is a device name of the system";
    WCHAR folder[MAX_PATH], link[MAX_PATH];
    if (!ProgramsFolderNameOf(name, folder) || !IsValidFileName(folder) || !LinkFileNameOf(name, link))
        return L"names no folder once the system drops its trailing dots and spaces";
    if (IsShellName(folder, places))
        return L"is a name the Programs menu keeps for the system (Startup, Administrative Tools, Uninstall, ...): "
               L"its links would land there";
    return NULL;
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

const WCHAR* TreeEntryFault(const WCHAR* installDir, const WCHAR* rel, bool folder)
{
    if (!rel || !rel[0])
        return L"is empty";
    WCHAR part[MAX_PATH];
    int n = 0;
    bool first = true;
    for (const WCHAR* p = rel;; ++p) {
        if (*p == L'\\' || !*p) {
            part[n] = 0;
            if (const WCHAR* fault = FileNameFault(part))
                return fault;
            if (first && SameTextNoCase(part, L"Uninstall"))
                return L"is the uninstaller's own folder in the install folder";
            first = false;
            n = 0;
            if (!*p)
                break;
        } else if (n < MAX_PATH - 1) {
            part[n++] = *p;
        } else {
            return L"has a name longer than the system takes";
        }
    }
    WCHAR full[MAX_PATH];
    if (!Concat(full, {installDir, L"\\", rel}) ||
        (!folder && lstrlenW(full) + lstrlenW(kPartSuffix) >= MAX_PATH))
        return L"is too long for the install folder: the whole path would pass 259 characters";
    return NULL;
}
