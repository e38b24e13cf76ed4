// The wizard run: the install or uninstall wizard, modal, and the launch after it.
#include "app/WizardRun.h"

#include "engine/config/RunContract.h"
#include "engine/host/HostEnv.h"
#include "engine/package/PackageSource.h"
#include "engine/RunModes.h"
#include "engine/host/SetupLog.h"
#include "fw/App.h"
#include "wizard/SetupDlg.h"

int RunWizard(const WCHAR* szSourceDir, int bUninstall)
{
    // The wizard's texts come from the language module only: without one there is
    // no wizard and no message; the run did nothing, which its exit code says.
    if (!g_hLangModule) {
        LogLine({L"No language module: the wizard cannot show its texts, nothing was done"});
        return SETUP_EXIT_INSTALL_FAILED;
    }

    CSetupDlg dlg(szSourceDir, bUninstall, NULL);
    CWinApp* pApp = AfxGetApp();
    if (pApp)
        pApp->m_pMainWnd = &dlg;
    INT_PTR nResult = dlg.DoModal();
    if (pApp)
        pApp->m_pMainWnd = NULL;  // the dialog object ends with this function

    // Finish after a successful install with the launch box ticked: start the
    // payload from a fresh read of setup.ini.
    if (nResult == IDOK && g_bLaunchApp)
        LaunchPayload(szSourceDir, NULL, g_bAlternateSection);

    if (!dlg.WorkStarted()) {
        LogLine({L"Wizard closed before the work ran"});
        return nResult == -1 ? SETUP_EXIT_INSTALL_FAILED : SETUP_EXIT_USER_CANCELLED;
    }
    if (dlg.WorkCancelled()) {
        LogLine({L"Wizard cancelled: the run was taken back"});
        return SETUP_EXIT_USER_CANCELLED;
    }
    return dlg.WorkSucceeded() ? SETUP_EXIT_OK : FailedRunExitCode();
}
