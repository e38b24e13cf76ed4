// The run modes of start-up: their choice from the command line, and the procedures
// they call: the silent install, the quiet uninstall, the start of the installed
// payload after an install.
#pragma once
#include "engine/config/SetupConfig.h"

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

// The run modes of start-up.
enum RunMode {
    RUN_INSTALL_WIZARD,
    RUN_UNINSTALL_WIZARD,
    RUN_SILENT_INSTALL,   // "s", or "/quiet" without "delpkg": no window, on the main thread
    RUN_QUIET_UNINSTALL,  // "delpkg /quiet": the uninstall on the main thread
};

// What the command line said, as the parser counted it.
struct RunWords {
    int nModeParams = 0;  // the parameters other than the run options
    int bUninstall = 0;   // "delpkg"
    int bSilent = 0;      // "s"
    int bQuiet = 0;       // "/quiet"
    int bInstallDir = 0;  // "/DIR=" or "/D=" named a folder
    // Not a word: the single file's package that "/package=" handed over failed its
    // checks (a damaged block, boot files that are not the package's own).
    int bRefusedPackage = 0;
};

// The choice of start-up: the run mode, the image whose presence selects the alternate
// section of setup.ini for it (empty when the mode looks for none), and that section.
struct RunChoice {
    RunMode mode = RUN_INSTALL_WIZARD;
    WCHAR szImageProbe[MAX_PATH] = {};
    int bAlternateSection = 0;
    int bTakeInstallDir = 0;  // the folder of "/DIR=" is the install's
    int bEndRefused = 0;      // nothing runs: the package could not be checked (1620)
};

// The choice, from the words, the program's folder (ending with a backslash) and an
// existence test for the image (PathExists at start-up; tests pass their own). The first
// rule that matches wins: no mode words ("/quiet" and "/log=" are none) -> the install
// wizard, probing {folder}Application\RiriDITitle.bmp; "delpkg" -> the uninstall wizard,
// probing the folder's text in front of its first "Uninstall" (exact case) followed by
// RiriDITitle.bmp, nothing when the folder has no "Uninstall"; "s" -> the silent
// install, probing as for no words; other words -> the install wizard, probing nothing.
// "/quiet" turns the wizards into their runs without a window: the install wizard into
// the silent install (which probes as the silent install does), the uninstall wizard
// into the quiet uninstall. "/DIR=" names the install's folder in the two install modes
// only: an uninstall removes the install its copy runs from, wherever that is. A refused
// package ends the run in every mode, before anything runs.
void ChooseRun(const RunWords& words, const WCHAR* szSourceDir, bool (*exists)(const WCHAR* path),
               RunChoice* choice);

// The mode in words, for the log's header ("silent install", "uninstall wizard", ...).
const WCHAR* DescribeRunMode(RunMode mode);
