#include "engine/SharedSteps.h"

#include "engine/PathUtil.h"
#include "engine/Shell.h"
#include "engine/HostEnv.h"
#include "engine/SetupLog.h"

namespace {
// How long a payload window may take to handle WM_CLOSE before the procedure goes on.
const UINT kCloseTimeoutMs = 3000;
}  // namespace

const WCHAR* RegistryPrefix()
{
    return g_bWow64 ? L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\"
                    : L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\";
}

HANDLE RunServiceHelper(const WCHAR* installDir, const WCHAR* argument)
{
    // The quoted path of at most MAX_PATH - 1 characters and the short argument.
    WCHAR path[MAX_PATH];
    WCHAR line[MAX_PATH + 32];
    if (!Concat(path, {installDir, L"\\XSrvSetup.exe"}) || !Concat(line, {L"\"", path, L"\" ", argument})) {
        LogNote(L"Start service helper", argument, L"failed: its path does not fit in 259 characters");
        return NULL;
    }
    WCHAR shown[MAX_PATH + 32];
    lstrcpyW(shown, line);  // CreateProcessW may write into the line it is given
    // Shown as the design has it, but hidden in a quiet run, which shows no window.
    HANDLE process = RunProgram(line, g_bQuiet ? 0 : 1);
    LogStep(L"Start service helper", shown, process != NULL, process ? 0 : GetLastError());
    return process;
}

void RunServiceHelperAndPause(const WCHAR* installDir, const WCHAR* argument)
{
    HANDLE process = RunServiceHelper(installDir, argument);
    if (process)
        CloseHandle(process);
    Sleep(1000);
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
