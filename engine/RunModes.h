// The procedures that both run modes of start-up call: the silent install, and the
// start of the installed payload after it or after the wizard.
#pragma once
#include "engine/SetupConfig.h"

// Reads setup.ini from szSourceDir (the program's folder, ending with a backslash),
// installs on the calling thread and starts the payload when LaunchAPInSilentMode is
// set. Returns InstallPackage's result.
BOOL SilentInstall(const WCHAR* szSourceDir, int bAlternateSection);

// Starts the installed payload, {install}\{APPFileName}, shown: only when the
// configuration passes every rule of the install (MayLaunchPayload) and the file is
// there. config may be NULL to read setup.ini from szSourceDir afresh.
void LaunchPayload(const WCHAR* szSourceDir, const SetupConfig* config, int bAlternateSection);
