// The uninstall procedure.
#pragma once
#include "engine/SetupConfig.h"

// Removes what InstallPackage put on the machine; returns TRUE only when nothing of
// it stays: every file the install copies (the uninstaller's own folder, which only
// the cleanup batch removes, aside), the Uninstall entry, the autostart value and the
// three links. Never acts on a configuration the install would not act on.
BOOL UninstallPackage(const SetupConfig* config);

// The file and registry step of UninstallPackage.
BOOL RemoveFilesAndRegistry(const SetupConfig* config);
