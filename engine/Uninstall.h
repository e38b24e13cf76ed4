// The uninstall procedure.
#pragma once
#include "engine/config/SetupConfig.h"

// Removes what InstallPackage put on the machine; returns TRUE only when nothing of
// this install stays: every file the install copies (the uninstaller's own folder,
// which only the cleanup batch removes, aside), the Uninstall entry, the autostart
// value and the three links. Never acts on a configuration the install would not act
// on, nor on an install folder that is not this package's (engine/machine/ThisInstall.h).
//
// Where it acts: the installed uninstaller runs from {install}\Uninstall\ and acts on
// that install alone (FindOwnInstallDir), even when setup.ini and today's host flags give
// another folder; started from anywhere else (a medium), on the folder of config. The
// Uninstall entry, the autostart value and the links are found by name and removed only
// where they are this install's: they may belong to an install of the same package in
// another folder, or to another product.
//
// The order leaves a way back: the autostart value and the links first, then the files,
// and the Uninstall entry and the uninstaller last, only when nothing else stays. The
// clean-up batch (DeleteAPFolder=1) starts before the entry goes, waits for this process
// to end, and removes the uninstaller only once the entry is gone: an uninstall that
// fails or is stopped at any point keeps the entry, the uninstaller, or both, and the
// one that is there completes the work when run again.
BOOL UninstallPackage(const SetupConfig* config);

// The file and registry step of UninstallPackage on its own: the autostart value and the
// files, then the Uninstall entry when nothing of those stays.
BOOL RemoveFilesAndRegistry(const SetupConfig* config);

// The install folder of an uninstaller that runs from szProgramFolder (ending with a
// backslash): {folder} when szProgramFolder is {folder}\Uninstall\ and no medium (no
// Application folder beside the program), in the letter case of szProgramFolder. That
// install is the one the installed uninstaller acts on, and the only one: whether it may
// is the judge's (MayUninstall) and the folder's owner's (OwnerOfInstallFolder).
// Otherwise false and dir empty.
bool FindOwnInstallDir(const WCHAR* szProgramFolder, const SetupConfig* config, WCHAR (&dir)[MAX_PATH]);
