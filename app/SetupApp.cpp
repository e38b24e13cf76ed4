#include "app/SetupApp.h"

#include "app/CommandLine.h"
#include "app/LangModule.h"
#include "app/WizardRun.h"
#include "engine/HostEnv.h"
#include "engine/PathUtil.h"
#include "engine/RunModes.h"
#include "engine/SetupConfig.h"
#include "engine/SetupLog.h"

#include <cwchar>

CSetupApp theApp;

namespace {

const WCHAR kMutexName[] = L"Corvisk";
const WCHAR kAlternateImage[] = L"RiriDITitle.bmp";

// Lower-cases A-Z only, whatever the locale: the module name and the compatibility
// mark are built from this form of the path.
void LowerAscii(WCHAR* s)
{
    for (; *s; ++s)
        if (*s >= L'A' && *s <= L'Z')
            *s = static_cast<WCHAR>(*s - L'A' + L'a');
}

// The image whose presence selects the alternate section for this run mode; an empty
// path when the mode probes nothing.
void ComposeImageProbe(const WCHAR* szSourceDir, const CSetupCommandLineInfo& cmdInfo, int bSilent,
                       WCHAR (&szProbe)[MAX_PATH])
{
    szProbe[0] = 0;
    if (cmdInfo.GetModeParamCount() < 1 || (!cmdInfo.m_bUninstall && bSilent)) {
        Concat(szProbe, {szSourceDir, L"Application\\", kAlternateImage});
    } else if (cmdInfo.m_bUninstall) {
        // The installed uninstaller runs from {install}\Uninstall\ and finds the image
        // the install copied to {install}\. The search is case-sensitive on purpose:
        // a medium folder that merely contains "uninstall" probes nothing.
        const WCHAR* hit = wcsstr(szSourceDir, L"Uninstall");
        if (!hit)
            return;
        WCHAR szBase[MAX_PATH] = {0};
        wmemcpy(szBase, szSourceDir, static_cast<size_t>(hit - szSourceDir));
        Concat(szProbe, {szBase, kAlternateImage});
    }
}

// Opens the run's log when the command line asks for one: the path of "/log=", or the
// fixed place under %TEMP% for "/quiet" without it, or when the named log cannot be
// opened. A log that cannot be opened anywhere leaves the run without one. Returns a
// note for the log about a named log that could not be used, or an empty text.
void OpenRunLog(const CSetupCommandLineInfo& cmdInfo, WCHAR (&szNote)[2 * MAX_PATH])
{
    szNote[0] = 0;
    if (!cmdInfo.m_bQuiet && !cmdInfo.m_bLog)
        return;
    const WCHAR* named = cmdInfo.m_bLog && cmdInfo.m_szLogPath[0] ? cmdInfo.m_szLogPath : NULL;
    if (named && OpenSetupLog(named))
        return;
    DWORD error = named ? GetLastError() : 0;
    WCHAR szDefault[MAX_PATH];
    if (!GetDefaultSetupLogPath(szDefault) || !OpenSetupLog(szDefault))
        return;
    if (named)
        Concat(szNote, {L"Log: \"", named, L"\" cannot be opened (error ", DecimalText(error).c_str(),
                        L"); this run's log is here instead"});
    else if (cmdInfo.m_bLogPathTooLong)
        Concat(szNote, {L"Log: the path of /log= does not fit in 259 characters; this run's log is here instead"});
}

}  // namespace

CSetupApp::CSetupApp() : CWinApp(NULL), m_hMutex(NULL) {}

BOOL CSetupApp::InitInstance()
{
    // 1-2. One instance at a time; the name is fixed, whatever the package.
    HANDLE hOther = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, kMutexName);
    if (hOther) {
        CloseHandle(hOther);
        EndAsSecondInstance();
        return FALSE;
    }
    m_hMutex = CreateMutexW(NULL, FALSE, kMutexName);
    // Two programs started at the same moment can both pass the test above; only the
    // one that really created the mutex goes on.
    if (m_hMutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(m_hMutex);
        m_hMutex = NULL;
        EndAsSecondInstance();
        return FALSE;
    }

    // 3-5. The program's path and folder; the folder keeps the system's letter case.
    WCHAR szModulePath[MAX_PATH] = {0};
    WCHAR szSourceDir[MAX_PATH] = {0};
    GetModuleFileNameW(m_hInstance, szModulePath, MAX_PATH);
    GetFolderOfPath(szModulePath, szSourceDir);
    LowerAscii(szModulePath);

    // 6. Command line; the log it asks for is open from here on.
    CSetupCommandLineInfo cmdInfo;
    ParseCommandLine(cmdInfo);
    g_bQuiet = cmdInfo.m_bQuiet;
    WCHAR szLogNote[2 * MAX_PATH];
    OpenRunLog(cmdInfo, szLogNote);

    // 7. Host flags, and on NT 6 the compatibility mark for this program.
    g_bWow64 = IsWow64();
    g_bNt6 = IsNt6();
    if (g_bNt6)
        MarkCompatibilityPersisted(szModulePath);

    // 8. Language module; settles the German and Spanish flags too.
    g_hLangModule = LoadLanguageModule(szModulePath);

    // 9. Run mode and the alternate section. The run options do not count as words
    // here: a log or a quiet run changes neither the mode nor the section. "/quiet"
    // turns the wizards into their runs without a window: the silent install, and for
    // "delpkg" the uninstall on this thread.
    int bUninstall = 0;
    int bSilent = 0;
    if (cmdInfo.GetModeParamCount() >= 1) {
        if (cmdInfo.m_bUninstall)
            bUninstall = 1;
        else if (cmdInfo.m_bSilent)
            bSilent = 1;
    }
    if (g_bQuiet && !bUninstall)
        bSilent = 1;
    WCHAR szProbe[MAX_PATH];
    ComposeImageProbe(szSourceDir, cmdInfo, bSilent, szProbe);
    if (szProbe[0] && PathExists(szProbe))
        g_bAlternateSection = 1;

    const WCHAR* szMode = bSilent ? L"silent install"
                          : bUninstall ? (g_bQuiet ? L"uninstall" : L"uninstall wizard")
                                       : L"install wizard";
    LogRunHeader(szSourceDir, szMode, g_bAlternateSection);
    if (szLogNote[0])
        LogText({szLogNote});

    if (bSilent) {
        // 10. No window at all; the language module is not needed.
        m_nExitCode = SilentInstall(szSourceDir, g_bAlternateSection) ? SETUP_EXIT_OK : SETUP_EXIT_INSTALL_FAILED;
    } else if (bUninstall && g_bQuiet) {
        // The uninstall on this thread; the process ends when it is done.
        m_nExitCode = SilentUninstall(szSourceDir, g_bAlternateSection) ? SETUP_EXIT_OK : SETUP_EXIT_INSTALL_FAILED;
    } else {
        // 11. Install or uninstall wizard.
        m_nExitCode = RunWizard(szSourceDir, bUninstall);
    }
    // 12. The command-line object ends with this scope.
    return FALSE;
}

void CSetupApp::EndAsSecondInstance()
{
    // Nothing of start-up runs. Only the log the command line asks for says why this
    // run did nothing; parsing the words touches nothing.
    m_nExitCode = SETUP_EXIT_ALREADY_RUNNING;
    CSetupCommandLineInfo cmdInfo;
    ParseCommandLine(cmdInfo);
    WCHAR szLogNote[2 * MAX_PATH];
    OpenRunLog(cmdInfo, szLogNote);
    LogRunStart();
    if (szLogNote[0])
        LogText({szLogNote});
    LogLine({L"Another setup is running (it holds the \"", kMutexName, L"\" mutex): nothing was done"});
}

int CSetupApp::ExitInstance()
{
    LogLine({L"Exit code ", DecimalText(static_cast<unsigned>(m_nExitCode)).c_str(), L": ",
             DescribeExitCode(m_nExitCode)});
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
