// The one judge of the names and paths that setup.ini puts on the machine. Every
// procedure asks it before it acts, and each asks one question: the reading of
// setup.ini (which install folder a folder name gives), the install, the uninstall,
// the launch of the payload, the links, the cleanup batch and the make-medium check.
#pragma once
#include <windows.h>

struct SetupConfig;

// True when name can stand as one file or folder name inside a folder and names
// exactly that entry: not empty, not "." or "..", none of \ / : * ? " < > | and no
// control character, no trailing dot or space (the system drops them, so the name
// would reach another entry), and not a device name (IsReservedDeviceName).
bool IsValidFileName(const WCHAR* name);

// Why name is not a valid file name, in words for the log ("is empty", "ends with a dot
// or a space", ...); NULL when it is one. IsValidFileName asks this judge.
const WCHAR* FileNameFault(const WCHAR* name);

// True when name, or its part before the first dot, is a device name of the system:
// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1 to COM9 and LPT1 to LPT9, also with the
// superscript digits the system counts among them (COM¹, COM², COM³, LPT¹, ...).
bool IsReservedDeviceName(const WCHAR* name);

// An install folder the procedures may act on: "X:\" followed by one or more
// components, each a valid file name, and no trailing backslash.
bool IsUsableInstallDir(const WCHAR* dir);

// Why dir is not a usable install folder, in words for the log; NULL when it is one.
// IsUsableInstallDir asks this judge.
const WCHAR* InstallDirFault(const WCHAR* dir);

// What the install makes of a configuration, with the refusal that names the first
// value it cannot act on. The install shows one "Fail" box per refusal.
enum InstallVerdict {
    kInstallAllowed,
    kRefuseInstallFolder,  // the install folder or APPFolderName: "Fail to create the install folder!"
    kRefuseAppFileName,    // APPFileName: "Fail to copy the application file!"
    kRefuseAppName,        // AppName: "Fail to create the shortcuts!"
};

// The text of the "Fail" box the install shows for a refusal; NULL for kInstallAllowed.
const WCHAR* RefusalBoxText(InstallVerdict verdict);

// Why a configuration is refused, for the log: the value of setup.ini (or the install
// folder made from it) and the rule it breaks. The texts point into the configuration
// and into constant strings.
struct InstallRefusal {
    const WCHAR* key;     // "APPFolderName", "APPFileName", "AppName" or "install folder"
    const WCHAR* value;   // the value as read
    const WCHAR* reason;  // in words: "ends with a dot or a space, ...", "is empty", ...
};

// refusal, when given, receives the reason of a refusal (untouched when allowed).
InstallVerdict JudgeInstall(const SetupConfig* config, InstallRefusal* refusal = NULL);

// May the uninstall act on this configuration: its folder, folder name and payload
// name pass the install's rules. AppName only names the links and the autostart
// value; one the install would refuse leaves the links alone (the uninstall then
// reports that they stay). refusal as for JudgeInstall.
bool MayUninstall(const SetupConfig* config, InstallRefusal* refusal = NULL);

// May the installed payload be started: the configuration passes every rule of the
// install (a refused install must not start anything). Whether the file is there is
// the launch's own test. refusal as for JudgeInstall.
bool MayLaunchPayload(const SetupConfig* config, InstallRefusal* refusal = NULL);

// May a cleanup batch for this install folder be started exactly: the shell and the
// command interpreter expand "%name%" in the path they are handed, so a path with two
// or more "%" could start the batch of another folder.
bool MayStartCleanupBatch(const WCHAR* installDir);
