#include "engine/machine/Shell.h"

#include <objbase.h>
#include <shlobj.h>

#include "engine/host/HostEnv.h"
#include "engine/config/NameRules.h"
#include "engine/config/SetupConfig.h"
#include "engine/host/PathUtil.h"
#include "engine/host/SetupLog.h"

HANDLE RunProgram(WCHAR* commandLine, int show)
{
    STARTUPINFOW startupInfo;
    PROCESS_INFORMATION processInformation;
    ZeroMemory(&startupInfo, sizeof startupInfo);
    ZeroMemory(&processInformation, sizeof processInformation);
    startupInfo.cb = sizeof startupInfo;
    startupInfo.dwFlags = STARTF_USESHOWWINDOW;
    startupInfo.wShowWindow = show ? SW_SHOW : SW_HIDE;
    // The program is the command line's first token, so callers quote its path.
    if (!CreateProcessW(NULL, commandLine, NULL, NULL, FALSE, REALTIME_PRIORITY_CLASS, NULL, NULL, &startupInfo,
                        &processInformation))
        return NULL;
    CloseHandle(processInformation.hThread);
    return processInformation.hProcess;
}

namespace {

// COM for the duration of one link operation on this thread. A thread that already
// runs another apartment model keeps it (CoInitialize fails with RPC_E_CHANGED_MODE):
// the link objects work there too, and only a successful CoInitialize is undone.
class ComScope {
public:
    ComScope() : m_hr(CoInitialize(NULL)) {}
    ~ComScope()
    {
        if (SUCCEEDED(m_hr))
            CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT m_hr;
};

// A shell link object with its IPersistFile, released in reverse order.
class LinkObject {
public:
    LinkObject()
    {
        if (FAILED(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(&m_link))))
            m_link = NULL;
        else if (FAILED(m_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&m_file))))
            m_file = NULL;
    }
    ~LinkObject()
    {
        if (m_file)
            m_file->Release();
        if (m_link)
            m_link->Release();
    }
    LinkObject(const LinkObject&) = delete;
    LinkObject& operator=(const LinkObject&) = delete;

    bool Usable() const { return m_link && m_file; }
    IShellLinkW* Link() { return m_link; }
    IPersistFile* File() { return m_file; }

private:
    IShellLinkW* m_link = NULL;
    IPersistFile* m_file = NULL;
};

// Link and folder names are single file names: an empty one would name the desktop or
// the Programs folder itself, one with a backslash or ".." a place outside them. A
// trailing dot or space is dropped from the folder's name, as the system would.
// A quiet run is how deployment tools install, often as the system account, whose own
// desktop no user sees: its link goes to the all-users desktop.
int DesktopFolderId(DesktopOf which)
{
    if (which == kDesktopOfThisRun)
        which = g_bQuiet ? kDesktopOfAllUsers : kDesktopOfUser;
    return which == kDesktopOfAllUsers ? CSIDL_COMMON_DESKTOPDIRECTORY : CSIDL_DESKTOPDIRECTORY;
}

bool DesktopLinkPath(const WCHAR* name, WCHAR (&path)[MAX_PATH], DesktopOf which)
{
    WCHAR link[MAX_PATH];
    if (!LinkFileNameOf(name, link))
        return false;
    WCHAR desktop[MAX_PATH] = {0};
    SHGetSpecialFolderPathW(NULL, desktop, DesktopFolderId(which), FALSE);
    return desktop[0] && Concat(path, {desktop, L"\\", link});
}

bool ProgramsPaths(const WCHAR* folderName, const WCHAR* linkName, WCHAR (&folder)[MAX_PATH],
                   WCHAR (&path)[MAX_PATH])
{
    WCHAR name[MAX_PATH], link[MAX_PATH];
    if (!ProgramsFolderNameOf(folderName, name) || !IsValidFileName(name) || !LinkFileNameOf(linkName, link))
        return false;
    WCHAR programs[MAX_PATH] = {0};
    SHGetSpecialFolderPathW(NULL, programs, CSIDL_COMMON_PROGRAMS, FALSE);
    return programs[0] && Concat(folder, {programs, L"\\", name}) && Concat(path, {folder, L"\\", link});
}

bool IsEmptyFolder(const WCHAR* folder)
{
    WCHAR pattern[MAX_PATH];
    if (!Concat(pattern, {folder, L"\\*"}))
        return false;
    bool empty = true;
    ForEachEntry(pattern, [&](const WIN32_FIND_DATAW&) { return empty = false; });
    return empty;
}

// Saves the link and logs the step with the path and the system's reason.
bool SaveLink(LinkObject& link, const WCHAR* path)
{
    HRESULT hr = link.File()->Save(path, TRUE);
    bool ok = SUCCEEDED(hr) && PathExists(path);
    LogStep(L"Create link", path, ok, FAILED(hr) ? ErrorOfResult(hr) : 0);
    return ok;
}

// Deletes the link and logs what it found; true when it is not there afterwards. One
// that is not there is not an error.
bool DeleteLinkFile(const WCHAR* path)
{
    if (!PathExists(path)) {
        LogNote(L"Delete link", path, L"not there");
        return true;
    }
    bool deleted = DeleteFileW(path) != 0;
    DWORD error = deleted ? 0 : GetLastError();
    bool gone = !PathExists(path);
    LogStep(L"Delete link", path, gone, gone ? 0 : error);
    return gone;
}

// Removes the Programs-menu folder when it is empty and logs what it found; true when
// the folder is gone or holds other files, which keep it.
bool RemoveLinkFolder(const WCHAR* folder)
{
    if (RemoveDirectoryW(folder)) {
        LogStep(L"Remove folder", folder, true);
        return true;
    }
    DWORD error = GetLastError();
    if (!PathExists(folder)) {
        LogNote(L"Remove folder", folder, L"not there");
        return true;
    }
    if (!IsEmptyFolder(folder)) {
        LogNote(L"Remove folder", folder, L"kept: it holds other files");
        return true;
    }
    LogStep(L"Remove folder", folder, false, error);
    return false;
}

// A folder of the host, long names, no trailing backslash; left empty when unknown.
void StoreHostFolder(WCHAR (&out)[MAX_PATH], const WCHAR* path)
{
    out[0] = 0;
    if (!path || !path[0])
        return;
    const DWORD n = GetLongPathNameW(path, out, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        lstrcpynW(out, path, MAX_PATH);
    int len = lstrlenW(out);
    while (len > 3 && out[len - 1] == L'\\')
        out[--len] = 0;
}

// What the place of an install folder is judged against: the local fixed disks, the
// Windows and system folders, and every Program Files folder (the shell's, and each
// name the install uses on a host of another language or width).
void ReadInstallPlaces(HostPlaces* places)
{
    places->realFolderOf = RealFolderOf;
    const DWORD drives = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (!(drives & (1u << i)))
            continue;
        const WCHAR root[] = {static_cast<WCHAR>(L'A' + i), L':', L'\\', 0};
        if (GetDriveTypeW(root) == DRIVE_FIXED)
            places->dwFixedDrives |= 1u << i;
    }
    WCHAR path[MAX_PATH];
    UINT n = GetWindowsDirectoryW(path, MAX_PATH);
    StoreHostFolder(places->szSystemFolders[0], n && n < MAX_PATH ? path : NULL);
    n = GetSystemDirectoryW(path, MAX_PATH);
    StoreHostFolder(places->szSystemFolders[1], n && n < MAX_PATH ? path : NULL);
    // Kernel32 of XP before SP2 has no GetSystemWow64DirectoryW: looked up by name.
    typedef UINT(WINAPI * GetWow64DirFn)(LPWSTR, UINT);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    GetWow64DirFn getWow64Dir =
        kernel ? reinterpret_cast<GetWow64DirFn>(
                     reinterpret_cast<void*>(GetProcAddress(kernel, "GetSystemWow64DirectoryW")))
               : NULL;
    n = getWow64Dir ? getWow64Dir(path, MAX_PATH) : 0;
    StoreHostFolder(places->szSystemFolders[2], n && n < MAX_PATH ? path : NULL);

    int k = 0;
    for (int csidl : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86}) {
        path[0] = 0;
        if (SHGetSpecialFolderPathW(NULL, path, csidl, FALSE))
            StoreHostFolder(places->szProgramFilesFolders[k++], path);
    }
    WCHAR root[MAX_PATH];
    GetInstallRoot(root);
    const WCHAR* const names[] = {GetProgramFilesName(0, 0, 0, 0), GetProgramFilesName(0, 0, 1, 0),
                                  GetProgramFilesName(1, 0, 0, 0), GetProgramFilesName(0, 1, 0, 0)};
    for (const WCHAR* name : names)
        if (root[0] && k < kMaxProgramFilesFolders && Concat(path, {root, name}))
            StoreHostFolder(places->szProgramFilesFolders[k++], path);
}

}  // namespace

bool CreateDesktopShortcut(const WCHAR* targetPath, const WCHAR* name, const WCHAR* workingDir)
{
    ComScope com;
    LinkObject link;
    if (!link.Usable()) {
        LogNote(L"Create link", name, L"failed: no shell link object");
        return false;
    }
    // A refused target still gives a link file: the desktop link is saved regardless.
    link.Link()->SetPath(targetPath);
    if (workingDir)
        link.Link()->SetWorkingDirectory(workingDir);
    WCHAR path[MAX_PATH];
    if (!DesktopLinkPath(name, path, kDesktopOfThisRun)) {
        LogNote(L"Create link", name, L"failed: no desktop link path for this name");
        return false;
    }
    if (PathExists(path))
        DeleteDesktopShortcut(name);
    return SaveLink(link, path);
}

bool DeleteDesktopShortcut(const WCHAR* name, DesktopOf which)
{
    WCHAR path[MAX_PATH];
    if (!DesktopLinkPath(name, path, which)) {
        LogNote(L"Delete link", name, L"failed: no desktop link path for this name");
        return false;
    }
    return DeleteLinkFile(path);
}

bool DesktopShortcutPath(const WCHAR* name, WCHAR (&path)[MAX_PATH], DesktopOf which)
{
    return DesktopLinkPath(name, path, which);
}

bool ProgramsShortcutPaths(const WCHAR* folderName, const WCHAR* linkName, WCHAR (&folder)[MAX_PATH],
                           WCHAR (&path)[MAX_PATH])
{
    return ProgramsPaths(folderName, linkName, folder, path);
}

bool CreateProgramsShortcut(const WCHAR* folderName, const WCHAR* targetPath, const WCHAR* linkName,
                            const WCHAR* arguments, const WCHAR* workingDir)
{
    ComScope com;
    LinkObject link;
    if (!link.Usable()) {
        LogNote(L"Create link", linkName, L"failed: no shell link object");
        return false;
    }
    HRESULT hr = link.Link()->SetPath(targetPath);
    if (FAILED(hr)) {
        LogStep(L"Create link to", targetPath, false, ErrorOfResult(hr));
        return false;
    }
    if (arguments)
        link.Link()->SetArguments(arguments);
    if (workingDir)
        link.Link()->SetWorkingDirectory(workingDir);
    WCHAR folder[MAX_PATH], path[MAX_PATH];
    if (!ProgramsPaths(folderName, linkName, folder, path)) {
        LogNote(L"Create link", linkName, L"failed: no Programs-menu path for this name");
        return false;
    }
    if (!PathExists(folder)) {
        bool made = CreateDirectoryW(folder, NULL) != 0;
        LogStep(L"Create folder", folder, made, made ? 0 : GetLastError());
    } else if (PathExists(path)) {
        DeleteProgramsShortcut(folderName, linkName, 0);
    }
    return SaveLink(link, path);
}

bool DeleteProgramsShortcut(const WCHAR* folderName, const WCHAR* linkName, int removeFolder)
{
    WCHAR folder[MAX_PATH], path[MAX_PATH];
    if (!ProgramsPaths(folderName, linkName, folder, path)) {
        LogNote(L"Delete link", linkName, L"failed: no Programs-menu path for this name");
        return false;
    }
    bool gone = DeleteLinkFile(path);
    if (!removeFolder)
        return gone;
    // Only an empty folder goes: another program's files in it keep it.
    return RemoveLinkFolder(folder) && gone;
}

bool RemoveProgramsFolderIfEmpty(const WCHAR* folderName)
{
    WCHAR folder[MAX_PATH], path[MAX_PATH];
    if (!ProgramsPaths(folderName, L"Uninstall", folder, path)) {
        LogNote(L"Remove folder", folderName, L"failed: no Programs-menu folder for this name");
        return false;
    }
    return RemoveLinkFolder(folder);
}

bool ReadShortcutTarget(const WCHAR* linkPath, WCHAR (&target)[MAX_PATH])
{
    target[0] = 0;
    ComScope com;
    LinkObject link;
    if (!link.Usable() || FAILED(link.File()->Load(linkPath, STGM_READ)))
        return false;
    WIN32_FIND_DATAW fd;
    return SUCCEEDED(link.Link()->GetPath(target, MAX_PATH, &fd, SLGP_RAWPATH)) && target[0];
}

void ReadHostPlaces(HostPlaces* places)
{
    ZeroMemory(places, sizeof *places);
    SHGetSpecialFolderPathW(NULL, places->szDesktop, DesktopFolderId(kDesktopOfThisRun), FALSE);
    ReadInstallPlaces(places);
    SHGetSpecialFolderPathW(NULL, places->szPrograms, CSIDL_COMMON_PROGRAMS, FALSE);
    // The special folders that live inside a Programs menu, by the name this host gives
    // them ("StartUp" under Wine, "Autostart" on a German Windows).
    const int kInsidePrograms[] = {CSIDL_STARTUP,   CSIDL_COMMON_STARTUP,   CSIDL_ALTSTARTUP,
                                   CSIDL_COMMON_ALTSTARTUP, CSIDL_ADMINTOOLS, CSIDL_COMMON_ADMINTOOLS};
    for (int csidl : kInsidePrograms) {
        WCHAR path[MAX_PATH] = {0};
        if (!SHGetSpecialFolderPathW(NULL, path, csidl, FALSE) || !path[0])
            continue;
        const WCHAR* last = path;
        for (const WCHAR* p = path; *p; ++p)
            if (*p == L'\\' && p[1])
                last = p + 1;
        WCHAR name[MAX_PATH];
        lstrcpynW(name, last, MAX_PATH);
        int n = lstrlenW(name);
        if (n > 0 && name[n - 1] == L'\\')
            name[n - 1] = 0;
        if (name[0] && places->nShellNames < kMaxHostShellNames)
            lstrcpynW(places->szShellNames[places->nShellNames++], name, MAX_PATH);
    }
}
