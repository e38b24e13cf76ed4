// "This install": the one answer to "is this ours?" that the install, the uninstall
// and the clean-up share.
//
// This install is the package of one configuration in one folder: the configuration's
// szInstallDir (what setup.ini and the host give today; a folder chosen otherwise is
// handed over in the same field), its payload {dir}\{APPFileName}, its uninstaller
// {dir}\Uninstall\setup.exe, and what Windows finds by the package's names: the
// Uninstall entry {APPFolderName}, the autostart value {AppName}, the desktop link and
// the Programs-menu links. Each of those is judged by what it leads to, compared as
// files (SpellsSameFile: long and short names, letter case, environment variables,
// quotes, the spelling Wine's shell reads back), never by its name alone.
//
// The evidence that a folder holds this package is a list (OwnerOfInstallFolder): its
// uninstaller's setup.ini, this package's Uninstall entry, or nothing in it but what an
// install or a clean-up of ours leaves, or the record of a tree install of this package
// in its Uninstall folder (HoldsInstallRecord, engine/record/InstallRecord.h).
#pragma once
#include <windows.h>

#include "engine/config/InstallJudge.h"

struct SetupConfig;

enum Owner {
    kOwnerNone,         // nothing of that name is there
    kOwnerThisInstall,  // this install's: it leads into this install's folder, or is a leftover of ours
    kOwnerThisPackage,  // another install of this package made it: it leads into a folder that holds this package
    kOwnerOther,        // another product's
};

struct Ownership {
    Owner owner;
    const WCHAR* reason;             // in words, for the log
    WCHAR szLeadsTo[2 * MAX_PATH];   // what the entry, value or link leads to, or what is in the folder
    bool bStale;                     // kOwnerThisPackage: its program is gone with its folder's uninstaller
};

// The install folder. This install's when it holds this package (HoldsThisPackage), when
// this package's Uninstall entry starts an uninstaller in it, or when nothing is in it but
// what an install or a clean-up of ours leaves behind when it is stopped half-way (an
// Uninstall folder with copies still being made, the clean-up's batch, token and trace,
// the payload's settings QV.cfg). Anything else there is another's ("Common Files",
// another vendor's folder, a user's folder with files, a file in the folder's place).
Ownership OwnerOfInstallFolder(const SetupConfig* config);

// The Uninstall entry {prefix}Uninstall\{APPFolderName}: this install's when its
// UninstallString (or, where that is not written yet, its QuietUninstallString) starts
// this install's uninstaller (whatever the arguments), or when the key is empty (an
// install stopped between creating it and writing its values). One that starts
// "{X}\Uninstall\setup.exe" where no such file is any more (its folder deleted by hand)
// is a stale entry of this package (kOwnerThisPackage, bStale): the install replaces it
// and the uninstall removes it.
Ownership OwnerOfUninstallEntry(const SetupConfig* config);

// The autostart value {AppName} under {prefix}Run: this install's when it starts this
// install's payload, with whatever arguments.
Ownership OwnerOfRunValue(const SetupConfig* config);

// A link file at linkPath that this install makes: this install's when it leads to
// ourTarget (the payload, or the uninstaller for the "Uninstall" link), or when it is no
// link that can be read (a damaged link of ours by its name).
Ownership OwnerOfLink(const SetupConfig* config, const WCHAR* linkPath, const WCHAR* ourTarget);

// A command as the Uninstall entry (uninstaller: the UninstallString or the
// QuietUninstallString) or the autostart value would hold it, judged as
// OwnerOfUninstallEntry and OwnerOfRunValue judge what they find: a value that is to be
// written back (the earlier value an undo restores) is asked here first.
Ownership OwnerOfCommandText(const SetupConfig* config, const WCHAR* command, bool uninstaller);

// True when {dir}\Uninstall\setup.ini names appFolderName in either section (the
// uninstaller of this package lives there).
bool HoldsThisPackage(const WCHAR* dir, const WCHAR* appFolderName);

// Deletes the parts ("{name}.new") and backups ("{name}.old") of the package's own names
// that a run stopped half-way left in the install folder and, with uninstallFolder, in
// its Uninstall folder; each deletion logged. True when none stays in the install
// folder (what stays in the Uninstall folder is the clean-up batch's to remove, as the
// uninstaller is).
bool RemovePackageLeftovers(const SetupConfig* config, bool uninstallFolder);

// Whether name is one of the uninstaller's own files in its folder: setup.exe, setup.ini
// or a language module.
bool IsUninstallerName(const WCHAR* name);

// This install's payload and uninstaller; false when a path does not fit.
bool PayloadPathOf(const SetupConfig* config, WCHAR (&path)[MAX_PATH]);
bool UninstallerPathOf(const SetupConfig* config, WCHAR (&path)[MAX_PATH]);

// Before the install touches anything: the first thing it would write into or over that
// is another product's. kInstallAllowed when everything is free, this install's or this
// package's (an install of this package in another folder hands its entry, value and
// links over to the newer one).
struct MachineRefusal {
    const WCHAR* what;           // "install folder", "Uninstall entry", "autostart value", "link"
    WCHAR szPlace[1024 + MAX_PATH];
    Ownership found;
};
InstallVerdict JudgeMachineForInstall(const SetupConfig* config, MachineRefusal* refusal);

// Where this package is installed: the folder whose uninstaller this package's Uninstall
// entry starts, when that folder holds this package (its uninstaller's setup.ini or its
// record), in its long names. False when the package is not installed, or its entry is
// stale or another's. One place per package: an upgrade, repair or reinstall goes there.
bool FindInstalledFolder(const SetupConfig* config, WCHAR (&dir)[MAX_PATH]);

// An install folder that is not this package's by the evidence above may still be taken
// by the install when it holds nothing anybody claims: only files (no folder but an
// Uninstall folder of nothing but our leftovers), none of them a program or library (by
// its extension or an "MZ" image), none of the package's own names, and no other product's Uninstall entry
// leading into it (its InstallLocation or uninstaller). Such files (the payload's log,
// a user's document, an uninstall's log) stay where they are: the folder an uninstall
// with DeleteAPFolder=1 had to leave is installed into again. *first names the first
// thing that is claimed when it is not.
bool HoldsOnlyUnclaimedFiles(const SetupConfig* config, WCHAR (&first)[MAX_PATH]);
