#include "engine/machine/SharedSteps.h"

#include <aclapi.h>
#include <shlobj.h>

#include "engine/config/NameRules.h"
#include "engine/host/PathUtil.h"
#include "engine/machine/Shell.h"
#include "engine/host/HostEnv.h"
#include "engine/host/SetupLog.h"
#include "engine/config/InstallJudge.h"

namespace {
// How long a payload window may take to handle WM_CLOSE before the procedure goes on.
const UINT kCloseTimeoutMs = 3000;
// How long the procedures wait for service helpers that run on after their pauses.
const DWORD kHelperWaitMs = 30000;
}  // namespace

bool ComposeCommand(WCHAR (&line)[kCommandCap], std::initializer_list<const WCHAR*> pathParts, const WCHAR* word)
{
    WCHAR path[MAX_PATH];
    return ConcatInto(path, MAX_PATH, pathParts) && Concat(line, {L"\"", path, L"\" ", word});
}

void LogRefusal(const WCHAR* lead, const InstallRefusal& refusal)
{
    LogLine({lead, refusal.key, L" \"", refusal.value, L"\" ", refusal.reason});
}

const WCHAR* RegistryPrefix()
{
    return g_bWow64 ? L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\"
                    : L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\";
}

bool UninstallEntryKeyOf(WCHAR (&keyPath)[kKeyCap], const WCHAR* folderName)
{
    return Concat(keyPath, {RegistryPrefix(), L"Uninstall\\", folderName});
}

bool RunKeyPathOf(WCHAR (&keyPath)[kKeyCap]) { return Concat(keyPath, {RegistryPrefix(), L"Run"}); }

HANDLE RunServiceHelper(const WCHAR* installDir, const WCHAR* argument)
{
    WCHAR line[kCommandCap];
    if (!ComposeCommand(line, {installDir, L"\\XSrvSetup.exe"}, argument)) {
        LogNote(L"Start service helper", argument, L"failed: its path does not fit in 259 characters");
        return NULL;
    }
    WCHAR shown[kCommandCap];
    lstrcpyW(shown, line);  // CreateProcessW may write into the line it is given
    // Shown as the design has it, but hidden in a quiet run, which shows no window.
    HANDLE process = RunProgram(line, g_bQuiet ? 0 : 1);
    LogStep(L"Start service helper", shown, process != NULL, process ? 0 : GetLastError());
    return process;
}

HANDLE RunServiceHelperAndPause(const WCHAR* installDir, const WCHAR* argument)
{
    HANDLE process = RunServiceHelper(installDir, argument);
    Sleep(1000);
    return process;
}

void WaitForServiceHelpers(HANDLE stop, HANDLE remove)
{
    HANDLE running[2];
    DWORD n = 0;
    for (HANDLE h : {stop, remove})
        if (h && WaitForSingleObject(h, 0) == WAIT_TIMEOUT)
            running[n++] = h;
    if (n > 0) {
        DWORD start = GetTickCount();
        DWORD r = WaitForMultipleObjects(n, running, TRUE, kHelperWaitMs);
        bool ended = r < WAIT_OBJECT_0 + n;
        LogLine({L"Wait for the service helper, still running after its pauses: ",
                 ended ? L"ended after " : L"still running after ", DecimalText(GetTickCount() - start).c_str(),
                 ended ? L" ms" : L" ms, going on without it"});
    }
    for (HANDLE h : {stop, remove})
        if (h)
            CloseHandle(h);
}

void CloseRunningPayload(const WCHAR* appName)
{
    // An empty title would match some untitled window of another program.
    if (!appName[0])
        return;
    HWND window = FindWindowW(NULL, appName);
    if (!window)
        return;
    DWORD_PTR result = 0;
    bool answered = SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, kCloseTimeoutMs, &result) != 0;
    LogNote(L"Close the running payload's window", appName,
            answered ? L"asked to close" : L"does not answer, going on without it");
    Sleep(1000);
}

bool CreateInstallDirectory(const WCHAR* path)
{
    WCHAR programFiles[MAX_PATH] = {0};
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR source = NULL;
    SECURITY_DESCRIPTOR sd;
    SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, FALSE};
    // The descriptor's list is the folder's own, with the inheritance flags of the
    // entries kept, so that what the install puts in it inherits them.
    if (SHGetSpecialFolderPathW(NULL, programFiles, CSIDL_PROGRAM_FILES, FALSE) &&
        GetNamedSecurityInfoW(programFiles, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL, &dacl, NULL,
                              &source) == ERROR_SUCCESS &&
        dacl && InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&sd, TRUE, dacl, FALSE))
        sa.lpSecurityDescriptor = &sd;
    bool ok = CreateDirectoryW(path, sa.lpSecurityDescriptor ? &sa : NULL) != 0;
    DWORD error = ok ? 0 : GetLastError();
    if (source)
        LocalFree(source);
    LogStep(L"Create folder", path, ok, error);
    return ok;
}
