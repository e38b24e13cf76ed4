// The application object: single-instance guard, command line, host probes, language
// module, and the choice between the install wizard, the uninstall wizard and the
// silent install.
#pragma once
#include "engine/config/RunContract.h"
#include "engine/RunModes.h"
#include "fw/App.h"

class CSetupApp : public CWinApp {
public:
    CSetupApp();

    // Does the whole run and always returns FALSE: there is no message loop.
    BOOL InitInstance() override;
    // Closes the mutex and frees the language module; the result is the exit code.
    int ExitInstance() override;

    HANDLE m_hMutex;

private:
    // Another instance runs: exit code 1618, and a line in the log when one is asked for.
    void EndAsSecondInstance();
    // The chosen run mode, run; returns its exit code.
    int RunChosenMode(RunMode mode, const WCHAR* szSourceDir);
};

extern CSetupApp theApp;
