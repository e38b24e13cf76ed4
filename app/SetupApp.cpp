#include "app/SetupApp.h"

#include "app/CommandLine.h"
#include "app/LangModule.h"
#include "app/WizardRun.h"
#include "engine/package/HandOver.h"
#include "engine/host/HostEnv.h"
#include "engine/machine/InUse.h"
#include "engine/package/PackageSource.h"
#include "engine/host/PathUtil.h"
#include "engine/config/RunLog.h"
#include "engine/config/SetupConfig.h"
#include "engine/host/SetupLog.h"
#include "engine/tree/TreeInstall.h"

CSetupApp theApp;

namespace {

// The program's full path, its folder (ending with a backslash, in the letter case the
// system reported) and the path lower-cased in A-Z only, whatever the locale: the
// language module and the compatibility mark are named from that form.
struct ProgramPaths {
    WCHAR szModulePath[MAX_PATH] = {};
    WCHAR szSourceDir[MAX_PATH] = {};
    WCHAR szLowerPath[MAX_PATH] = {};

    explicit ProgramPaths(HINSTANCE hInstance)
    {
        GetModuleFileNameW(hInstance, szModulePath, MAX_PATH);
        GetFolderOfPath(szModulePath, szSourceDir);
        lstrcpyW(szLowerPath, szModulePath);
        for (WCHAR* s = szLowerPath; *s; ++s)
            if (*s >= L'A' && *s <= L'Z')
                *s = static_cast<WCHAR>(*s - L'A' + L'a');
    }
};

// The command line; the log it asks for is open from here on.
void ReadCommandLineAndOpenLog(CSetupCommandLineInfo& cmdInfo, WCHAR (&szLogNote)[3 * MAX_PATH])
{
    theApp.ParseCommandLine(cmdInfo);
    g_bQuiet = cmdInfo.m_options.bQuiet;
    g_bInUseFail = cmdInfo.m_options.bInUseFail != 0;
    OpenRunLog(cmdInfo.m_options, szLogNote);
}

// The host, and on NT 6 the compatibility mark for this program, unless it runs from the
// temporary folder (a single file's setup.exe), which is gone after the run.
HostFacts ProbeAndMarkHost(const ProgramPaths& paths)
{
    const HostFacts host = ProbeHost();
    SetHostFlags(host);
    if (g_bNt6 && !IsInTemporaryFolder(paths.szModulePath))
        MarkCompatibilityPersisted(paths.szLowerPath);
    return host;
}

// The installed uninstaller first finishes or undoes a tree install that was stopped in
// its own folder, before it reads anything there (its language module, its setup.ini,
// which such a run may have been replacing). False when the run ends here, with
// *exitCode set.
bool FinishRunBesideProgram(const ProgramPaths& paths, int* exitCode)
{
    RecoverResult recovered = RecoverRunBesideProgram(paths.szSourceDir);
    if (recovered != kRecoverRefused && recovered != kRecoverNothingLeft)
        return true;
    *exitCode = recovered == kRecoverRefused ? SETUP_EXIT_INSTALL_FAILED : SETUP_EXIT_OK;
    return false;
}

// The single file's package, when one is handed over: the payload is read from it, and
// the run-mode choice asks it for the alternate image. Its boot files must be the ones
// beside this program; only those are taken from here on. False when the package is
// refused.
bool TakeHandedPackage(const RunOptions& options, const ProgramPaths& paths)
{
    HandedPackage handed = OpenHandedPackage(options);
    SetHandedSourceDir(paths.szSourceDir);
    if (handed == HANDED_OK && !CheckHandedMedium(paths.szSourceDir))
        handed = HANDED_REFUSED;
    return handed != HANDED_REFUSED;
}

// The language module, and the folder-name flags from the languages it tried.
void TakeLanguageModule(const ProgramPaths& paths)
{
    LanguageAttempts tried;
    g_hLangModule = LoadLanguageModule(paths.szLowerPath, &tried);
    SetLanguageFlags(tried);
}

// The section of setup.ini, and the install folder that "/DIR=" chose.
void TakeChoice(const RunChoice& choice, const RunOptions& options)
{
    g_bAlternateSection = choice.bAlternateSection;
    if (choice.bTakeInstallDir) {
        g_bInstallDirChosen = 1;
        ChosenInstallDirOf(options.szInstallDir, g_szChosenInstallDir);
    }
    // The administrator's switches and settings are an install's.
    if (choice.mode == RUN_INSTALL_WIZARD || choice.mode == RUN_SILENT_INSTALL) {
        g_bNoDesktop = options.bNoDesktop;
        g_bNoAutostart = options.bNoAutostart;
        g_pszSettingWords = options.szSettingWords;
    }
}

// The log's header and what start-up found.
void LogStart(const ProgramPaths& paths, const HostFacts& host, const RunChoice& choice, const RunOptions& options,
              const WCHAR* szLogNote)
{
    LogRunHeader(paths.szSourceDir, host, DescribeRunMode(choice.mode), g_bAlternateSection, szLogNote);
    if (options.bInstallDir)
        LogInstallDirOption(options, choice.bTakeInstallDir != 0);
    LogHandedPackage();
    LogHandedMedium();
}

}  // namespace

CSetupApp::CSetupApp() : CWinApp(NULL), m_hMutex(NULL) {}

BOOL CSetupApp::InitInstance()
{
    // One instance at a time; the name is fixed, whatever the package.
    bool bAnotherRuns = false;
    m_hMutex = TakeSetupMutex(&bAnotherRuns);
    if (bAnotherRuns) {
        EndAsSecondInstance();
        return FALSE;
    }
    const ProgramPaths paths(m_hInstance);
    CSetupCommandLineInfo cmdInfo;
    WCHAR szLogNote[3 * MAX_PATH];
    ReadCommandLineAndOpenLog(cmdInfo, szLogNote);
    const HostFacts host = ProbeAndMarkHost(paths);
    RunWords words = cmdInfo.GetRunWords();
    if (words.bUninstall && !FinishRunBesideProgram(paths, &m_nExitCode))
        return FALSE;
    words.bRefusedPackage = TakeHandedPackage(cmdInfo.m_options, paths) ? 0 : 1;
    TakeLanguageModule(paths);

    RunChoice choice;
    ChooseRun(words, paths.szSourceDir, HandedPayloadExists, &choice);
    TakeChoice(choice, cmdInfo.m_options);
    LogStart(paths, host, choice, cmdInfo.m_options, szLogNote);
    if (choice.bEndRefused) {
        ShowFailure(L"Fail to unpack the setup: the file is damaged or incomplete!", L"the run ends");
        m_nExitCode = SETUP_EXIT_PACKAGE_DAMAGED;
        return FALSE;
    }
    m_nExitCode = RunChosenMode(choice.mode, paths.szSourceDir);
    return FALSE;
}

int CSetupApp::RunChosenMode(RunMode mode, const WCHAR* szSourceDir)
{
    switch (mode) {
    case RUN_SILENT_INSTALL:
        // No window at all; the language module is not needed.
        if (!SilentInstall(szSourceDir, g_bAlternateSection))
            return FailedRunExitCode();
        return g_bRestartNeeded ? SETUP_EXIT_RESTART_REQUIRED : SETUP_EXIT_OK;
    case RUN_QUIET_UNINSTALL:
        // The uninstall on this thread; the process ends when it is done.
        return SilentUninstall(szSourceDir, g_bAlternateSection) ? SETUP_EXIT_OK : SETUP_EXIT_INSTALL_FAILED;
    case RUN_UNINSTALL_WIZARD:
        return RunWizard(szSourceDir, 1);
    case RUN_INSTALL_WIZARD:
        break;
    }
    return RunWizard(szSourceDir, 0);
}

void CSetupApp::EndAsSecondInstance()
{
    // Nothing of start-up runs. Only the log the command line asks for says why this
    // run did nothing; parsing the words touches nothing.
    m_nExitCode = SETUP_EXIT_ALREADY_RUNNING;
    CSetupCommandLineInfo cmdInfo;
    ParseCommandLine(cmdInfo);
    WCHAR szLogNote[3 * MAX_PATH];
    OpenRunLog(cmdInfo.m_options, szLogNote);
    LogRunStart(szLogNote);
    LogAnotherSetupRuns();
}

int CSetupApp::ExitInstance()
{
    LogExitCode(m_nExitCode);
    CloseSetupLog();
    if (m_hMutex) {
        CloseHandle(m_hMutex);
        m_hMutex = NULL;
    }
    if (g_hLangModule) {
        FreeLibrary(g_hLangModule);
        g_hLangModule = NULL;
    }
    return CWinApp::ExitInstance();
}
