#include "engine/RunModes.h"

#include "engine/HostEnv.h"
#include "engine/Install.h"
#include "engine/NameRules.h"
#include "engine/PathUtil.h"
#include "engine/SetupLog.h"
#include "engine/SharedSteps.h"
#include "engine/Shell.h"
#include "engine/ThisInstall.h"
#include "engine/Uninstall.h"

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

void LogRunStart()
{
    LogText({L"==== Setup run, ", DateTimeText().c_str(), L", process ", DecimalText(GetCurrentProcessId()).c_str(),
             L" ===="});
    LogText({L"Command line: ", GetCommandLineW()});
}

void LogRunHeader(const WCHAR* szSourceDir, const WCHAR* szMode, int bAlternateSection)
{
    if (!SetupLogIsOpen())
        return;
    OSVERSIONINFOW version;
    ZeroMemory(&version, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExW(&version);
    WCHAR szModule[MAX_PATH] = {0};
    if (!g_hLangModule || !GetModuleFileNameW(g_hLangModule, szModule, MAX_PATH))
        lstrcpyW(szModule, L"none");
    SetupConfig config;
    ReadSetupConfig(szSourceDir, &config, bAlternateSection);
    auto yesNo = [](int flag) { return flag ? L"yes" : L"no"; };

    LogRunStart();
    LogText({L"Host: Windows ", DecimalText(version.dwMajorVersion).c_str(), L".",
             DecimalText(version.dwMinorVersion).c_str(), L".", DecimalText(version.dwBuildNumber).c_str(),
             L", WOW64: ", yesNo(g_bWow64), L", NT 6: ", yesNo(g_bNt6), L", German UI: ", yesNo(g_bGermanUi),
             L", Spanish system: ", yesNo(g_bSpanishSystem)});
    LogText({L"Language module: ", szModule});
    LogText({L"Mode: ", szMode, g_bQuiet ? L", quiet" : L""});
    LogText({L"Section: ", bAlternateSection ? kSectionAlternate : kSectionNormal, L" of ", szSourceDir,
             L"setup.ini"});
    LogText({L"Install folder: ", config.szInstallDir[0] ? config.szInstallDir : L"(none)"});
}
