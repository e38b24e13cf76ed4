// The uninstall procedure.
#pragma once
#include "engine/SetupConfig.h"

// Removes what InstallPackage put on the machine; returns TRUE only when nothing of
// it stays: every file the install copies (the uninstaller's own folder, which only
// the cleanup batch removes, aside), the Uninstall entry, the autostart value and the
// three links. Never acts on a configuration the install would not act on.
//
// Where it acts: the installed uninstaller runs from {install}\Uninstall\ and acts on
// that install (FindOwnInstallDir), even when setup.ini and today's host flags give
// another folder; it then removes the Uninstall entry, the autostart value and the
// links only where they lead to its own folder, since those are found by name and may
// belong to an install of the same package in another folder. Started from anywhere
// else (a medium), it acts on the folder of config and on everything of the package's
// names.
BOOL UninstallPackage(const SetupConfig* config);

// The file and registry step of UninstallPackage, acting where it acts.
BOOL RemoveFilesAndRegistry(const SetupConfig* config);

// The install folder of an uninstaller that runs from szProgramFolder (ending with a
// backslash): when szProgramFolder is {folder}\Uninstall\ and {folder} is an install
// folder this configuration gives on this machine under some host's Program Files
// name ({root}{name}\{APPFolderName}, the root as ReadSetupConfig finds it), that
// folder in the letter case of szProgramFolder. Otherwise false and dir empty.
bool FindOwnInstallDir(const WCHAR* szProgramFolder, const SetupConfig* config, WCHAR (&dir)[MAX_PATH]);
