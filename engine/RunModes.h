// The procedures that the run modes of start-up call: the silent install, the quiet
// uninstall, the start of the installed payload after an install, and the header that
// opens a run's log.
#pragma once
#include "engine/SetupConfig.h"

// Reads setup.ini from szSourceDir (the program's folder, ending with a backslash),
// installs on the calling thread and starts the payload when LaunchAPInSilentMode is
// set, except in a quiet run, which starts no program with a window. Returns
// InstallPackage's result.
BOOL SilentInstall(const WCHAR* szSourceDir, int bAlternateSection);

// Reads setup.ini from szSourceDir and uninstalls on the calling thread, the clean-up
// batch included when configured. Returns UninstallPackage's result.
BOOL SilentUninstall(const WCHAR* szSourceDir, int bAlternateSection);

// Starts the installed payload, {install}\{APPFileName}, shown: only when the
// configuration passes every rule of the install (MayLaunchPayload), the install folder
// is this install's (OwnerOfInstallFolder) and the file is there. config may be NULL to
// read setup.ini from szSourceDir afresh.
void LaunchPayload(const WCHAR* szSourceDir, const SetupConfig* config, int bAlternateSection);

// Writes the header of this run to the log: date and time, process, command line,
// host, language module, mode, section of setup.ini and install folder. szMode names
// the run mode in words.
void LogRunHeader(const WCHAR* szSourceDir, const WCHAR* szMode, int bAlternateSection);

// The first two lines of the header alone (date and time, process, command line), for
// a run that ends before start-up has probed anything.
void LogRunStart();
