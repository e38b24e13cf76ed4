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

// What the install page tells before the click: the version, the folder, the size, and
// what the install will do to an earlier install of the package in that folder.
enum InstallKind { kInstallFirst, kInstallUpgrade, kInstallReinstall, kInstallDowngrade };
struct InstallFacts {
    WCHAR szVersion[MAX_PATH];
    WCHAR szInstallDir[MAX_PATH];
    unsigned long long bytes;     // the payload's files
    InstallKind kind;
    WCHAR szEarlier[MAX_PATH];    // the installed version (upgrade, reinstall, downgrade)
};
// From config and the payload of szSourceDir (the handed package, else Application\);
// the earlier version as the install itself judges it (engine/TreeInstall.h).
void ReadInstallFacts(const WCHAR* szSourceDir, const SetupConfig* config, InstallFacts* facts);

// The folder, file and registry step of InstallPackage.
BOOL InstallFilesAndRegistry(const WCHAR* szSourceDir, const SetupConfig* config);

// The value of the Uninstall entry that names the highest folder an install made above
// its install folder ("/DIR=" with parents that were not there).

// Removes the folders above dir up to topMade (which must lie above dir), lowest first,
// each only when empty; stops at the first that stays.
void RemoveMadeParents(const WCHAR* dir, const WCHAR* topMade);
