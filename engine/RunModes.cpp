#include "engine/RunModes.h"

#include "engine/Install.h"
#include "engine/PathUtil.h"
#include "engine/Shell.h"

BOOL SilentInstall(const WCHAR* szSourceDir, int bAlternateSection)
{
    SetupConfig config;
    ReadSetupConfig(szSourceDir, &config, bAlternateSection);
    BOOL bInstalled = InstallPackage(szSourceDir, &config);
    if (config.bLaunchAPInSilentMode)
        LaunchPayload(szSourceDir, &config, bAlternateSection);
    return bInstalled;
}

void LaunchPayload(const WCHAR* szSourceDir, const SetupConfig* config, int bAlternateSection)
{
    SetupConfig own;
    if (config)
        own = *config;
    else
        ReadSetupConfig(szSourceDir, &own, bAlternateSection);
    if (!own.szInstallDir[0] || !own.szAPPFileName[0])
        return;
    // Quoted: the install folder lies under "Program Files", and an unquoted path with
    // blanks lets CreateProcess try "C:\Program.exe" first.
    WCHAR szCommandLine[MAX_PATH + 2];
    if (!Concat(szCommandLine, {L"\"", own.szInstallDir, L"\\", own.szAPPFileName, L"\""}))
        return;
    HANDLE hProcess = RunProgram(szCommandLine, 1);
    // The payload runs on its own; nothing waits for it.
    if (hProcess)
        CloseHandle(hProcess);
}
