// The install procedure.
#pragma once
#include "engine/config/SetupConfig.h"

// Installs the package of szSourceDir (the program's folder, ending with a backslash)
// as config describes. Shows its failures in "Fail" message boxes and returns TRUE
// only when the install is complete. With PayloadTree=1 the whole Application\ tree is
// installed as one transaction (engine/tree/TreeInstall.h); hProgress, when given, then
// receives the bytes written (WM_SETUP_BYTES). Any run first finishes or undoes an
// earlier tree install of the folder that was stopped half-way.
BOOL InstallPackage(const WCHAR* szSourceDir, const SetupConfig* config, HWND hProgress = NULL);

// The folder, file and registry step of InstallPackage.
BOOL InstallFilesAndRegistry(const WCHAR* szSourceDir, const SetupConfig* config);
