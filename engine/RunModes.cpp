#include "engine/RunModes.h"

#include "engine/host/HostEnv.h"
#include "engine/Install.h"
#include "engine/config/NameRules.h"
#include "engine/host/PathUtil.h"
#include "engine/host/SetupLog.h"
#include "engine/machine/SharedSteps.h"
#include "engine/machine/Shell.h"
#include "engine/machine/ThisInstall.h"
#include "engine/Uninstall.h"
#include "engine/machine/JudgeHere.h"

#include <cwchar>

BOOL SilentInstall(const WCHAR* szSourceDir, int bAlternateSection)
{
    SetupConfig config;
    ReadSetupConfig(szSourceDir, &config, bAlternateSection);
    BOOL bInstalled = InstallPackage(szSourceDir, &config);
    LogLine({L"Install: ", bInstalled ? L"complete" : L"not complete"});
    if (config.bLaunchAPInSilentMode) {
        if (g_bQuiet)
            LogNote(L"Start the payload", config.szAPPFileName, L"skipped: a quiet run starts no program with a window");
        else
            LaunchPayload(szSourceDir, &config, bAlternateSection);
    }
    return bInstalled;
}

BOOL SilentUninstall(const WCHAR* szSourceDir, int bAlternateSection)
{
    SetupConfig config;
    ReadSetupConfig(szSourceDir, &config, bAlternateSection);
    BOOL bRemoved = UninstallPackage(&config);
    LogLine({L"Uninstall: ", bRemoved ? L"complete" : L"not complete"});
    return bRemoved;
}

void LaunchPayload(const WCHAR* szSourceDir, const SetupConfig* config, int bAlternateSection)
{
    SetupConfig own;
    if (config)
        own = *config;
    else
        ReadSetupConfig(szSourceDir, &own, bAlternateSection);
    // The package where it is installed, wherever "/DIR=" put it.
    WCHAR installed[MAX_PATH];
    if (FindInstalledFolder(&own, installed))
        lstrcpynW(own.szInstallDir, installed, MAX_PATH);
    // Only a payload the install could have put there: names that pass the install's
    // rules (a refused APPFileName ..\..\x.exe or x.exe" -y would start another
    // program, an APPFolderName Corvisk. one from a folder the install did not make),
    // and only a file that is there.
    InstallRefusal refusal;
    if (!MayLaunchPayload(&own, &refusal)) {
        LogRefusal(L"Start the payload: skipped: ", refusal);
        return;
    }
    // Only from this install's folder: a program of that name in a folder of another
    // product (an install that was refused) is not ours to start.
    Ownership folder = OwnerOfInstallFolder(&own);
    if (folder.owner != kOwnerThisInstall) {
        LogLine({L"Start the payload: skipped: the install folder \"", own.szInstallDir, L"\" is not this install's: ",
                 folder.reason});
        return;
    }
    WCHAR szPayload[MAX_PATH];
    if (!Concat(szPayload, {own.szInstallDir, L"\\", own.szAPPFileName})) {
        LogNote(L"Start the payload", own.szAPPFileName, L"failed: its path does not fit in 259 characters");
        return;
    }
    if (!PathExists(szPayload)) {
        LogNote(L"Start the payload", szPayload, L"skipped: the file is not there");
        return;
    }
    // Quoted: the install folder lies under "Program Files", and an unquoted path with
    // blanks lets CreateProcess try "C:\Program.exe" first.
    WCHAR szCommandLine[MAX_PATH + 2];
    if (!Concat(szCommandLine, {L"\"", szPayload, L"\""})) {
        LogNote(L"Start the payload", szPayload, L"failed: its path does not fit in 259 characters");
        return;
    }
    WCHAR szShown[MAX_PATH + 2];
    lstrcpyW(szShown, szCommandLine);
    HANDLE hProcess = RunProgram(szCommandLine, 1);
    LogStep(L"Start the payload", szShown, hProcess != NULL, hProcess ? 0 : GetLastError());
    // The payload runs on its own; nothing waits for it.
    if (hProcess)
        CloseHandle(hProcess);
}

namespace {

const WCHAR kAlternateImage[] = L"RiriDITitle.bmp";

}  // namespace

void ChooseRun(const RunWords& words, const WCHAR* szSourceDir, bool (*exists)(const WCHAR* path),
               RunChoice* choice)
{
    *choice = RunChoice();
    const bool noWords = words.nModeParams < 1;
    if (!noWords && words.bUninstall)
        choice->mode = words.bQuiet ? RUN_QUIET_UNINSTALL : RUN_UNINSTALL_WIZARD;
    else if ((!noWords && words.bSilent) || words.bQuiet)
        choice->mode = RUN_SILENT_INSTALL;

    if (noWords || choice->mode == RUN_SILENT_INSTALL) {
        Concat(choice->szImageProbe, {szSourceDir, L"Application\\", kAlternateImage});
    } else if (words.bUninstall) {
        // The installed uninstaller runs from {install}\Uninstall\ and finds the image
        // the install copied to {install}\. The search is case-sensitive on purpose:
        // a medium folder that merely contains "uninstall" probes nothing.
        const WCHAR* hit = wcsstr(szSourceDir, L"Uninstall");
        if (hit) {
            WCHAR szBase[MAX_PATH] = {0};
            wmemcpy(szBase, szSourceDir, static_cast<size_t>(hit - szSourceDir));
            Concat(choice->szImageProbe, {szBase, kAlternateImage});
        }
    }
    choice->bAlternateSection = choice->szImageProbe[0] && exists(choice->szImageProbe) ? 1 : 0;
    const bool installMode = choice->mode == RUN_INSTALL_WIZARD || choice->mode == RUN_SILENT_INSTALL;
    choice->bTakeInstallDir = words.bInstallDir && installMode ? 1 : 0;
    choice->bEndRefused = words.bRefusedPackage ? 1 : 0;
}

const WCHAR* DescribeRunMode(RunMode mode)
{
    switch (mode) {
    case RUN_SILENT_INSTALL: return L"silent install";
    case RUN_QUIET_UNINSTALL: return L"uninstall";
    case RUN_UNINSTALL_WIZARD: return L"uninstall wizard";
    case RUN_INSTALL_WIZARD: break;
    }
    return L"install wizard";
}
