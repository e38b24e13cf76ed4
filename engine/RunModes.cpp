#include "engine/RunModes.h"

#include "engine/Install.h"
#include "engine/NameRules.h"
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
    // Only a payload the install could have put there: names that pass the install's
    // rules (a refused APPFileName ..\..\x.exe or x.exe" -y would start another
    // program, an APPFolderName Corvisk. one from a folder the install did not make),
    // and only a file that is there.
    if (!MayLaunchPayload(&own))
        return;
    WCHAR szPayload[MAX_PATH];
    if (!Concat(szPayload, {own.szInstallDir, L"\\", own.szAPPFileName}) || !PathExists(szPayload))
        return;
    // Quoted: the install folder lies under "Program Files", and an unquoted path with
    // blanks lets CreateProcess try "C:\Program.exe" first.
    WCHAR szCommandLine[MAX_PATH + 2];
    if (!Concat(szCommandLine, {L"\"", szPayload, L"\""}))
        return;
    HANDLE hProcess = RunProgram(szCommandLine, 1);
    // The payload runs on its own; nothing waits for it.
    if (hProcess)
        CloseHandle(hProcess);
}
