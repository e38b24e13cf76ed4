// The rules of the names and paths that setup.ini puts on the machine, each a pure
// function: one file name, the install folder and its place, the folder and payload
// names, AppName, a tree payload's entries. The judge of a whole configuration that
// every procedure asks before it acts is engine/config/InstallJudge.h.
#pragma once
#include <windows.h>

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

// Why a folder or payload name (APPFolderName, APPFileName) cannot be used, NULL when
// it can: the rule of one file name, and no %, which the command interpreter expands
// even inside quotes in the commands that name them (the QuietUninstallString that
// deployment tools hand to "cmd /c", the clean-up batch). & ( ) ^ are fine: every
// command the install writes quotes the paths that carry them.
const WCHAR* FolderNameFault(const WCHAR* name);
const WCHAR* PayloadNameFault(const WCHAR* name);

// The Programs-menu folder that AppName names: AppName without its trailing dots and
// spaces, which the system drops from a folder name ("Acme Inc." names "Acme Inc").
// The install creates and the uninstall removes this one folder. False, with folder
// empty, when nothing is left or it does not fit.
bool ProgramsFolderNameOf(const WCHAR* appName, WCHAR (&folder)[MAX_PATH]);

// The link file named after name: "{name}.lnk". False, with link empty, when that is not
// one valid file name.
bool LinkFileNameOf(const WCHAR* name, WCHAR (&link)[MAX_PATH]);

// What the host contributes to the judgement: the folders the install writes links to
// and the names its Programs menu keeps for itself (the last part of each special
// folder inside it, as this host names them in its own language). ReadHostPlaces
// (engine/machine/Shell.cpp) asks the shell.
// The install folder's place is judged against the host's folders too (InstallPlaceFault):
// an empty entry or a zero drive mask (a host not read, as in a test's table) asks no
// rule of them.
enum { kMaxHostShellNames = 8, kMaxSystemFolders = 3, kMaxProgramFilesFolders = 6 };
struct HostPlaces {
    WCHAR szDesktop[MAX_PATH];   // the desktop folder this run's link goes to
    WCHAR szPrograms[MAX_PATH];  // the all-users Programs folder
    WCHAR szShellNames[kMaxHostShellNames][MAX_PATH];
    int nShellNames;
    WCHAR szSystemFolders[kMaxSystemFolders][MAX_PATH];             // Windows, system, 32-bit system
    WCHAR szProgramFilesFolders[kMaxProgramFilesFolders][MAX_PATH];  // every Program Files folder of the host
    DWORD dwFixedDrives;  // bit n: drive 'A' + n is a local fixed disk
    // Where a folder really is: every existing part of path resolved through the links
    // on its way (junctions, symbolic links; under Wine, links of the Unix file system),
    // the rest as written. False when the host cannot tell (a link it cannot resolve, a
    // folder it cannot open). NULL: nothing is looked up (a host not read, a test's table).
    bool (*realFolderOf)(const WCHAR* path, WCHAR (&real)[MAX_PATH]);
};

// Why the host cannot take an install folder where dir is (a usable install folder,
// IsUsableInstallDir), NULL when it can: on a drive that is no local fixed disk (a
// network, removable or missing drive: gone when the drive is), inside the Windows
// folder or a system folder, or a Program Files folder itself (whose contents are every
// other program's). The folder is judged as written and where it really is
// (realFolderOf): a link anywhere on the way is followed and its end judged by the same
// rules, and a way the host cannot resolve is refused. Whether the folder is another
// install's is the machine's judgement (JudgeMachineForInstall).
const WCHAR* InstallPlaceFault(const WCHAR* dir, const HostPlaces* places);

// Why AppName cannot be used, NULL when it can. AppName names the autostart value, the
// desktop link "{AppName}.lnk", the Programs-menu folder (ProgramsFolderNameOf) and its
// link; it never reaches a command line. So the rule is that of one file name, except
// that trailing dots and spaces are fine ("Acme Inc."); the folder it names must be a
// valid name too, and not one the Programs menu keeps for the system ("Startup", whose
// links run at every logon; "Uninstall", the name of the uninstaller's own link;
// "Administrative Tools", ...). places may be NULL: then only the fixed names count.
const WCHAR* AppNameFault(const WCHAR* name, const HostPlaces* places);

// Whether folder (a Programs-menu folder name) is one the Programs menu keeps for the
// system: a fixed name, or one of places (NULL: the fixed names only).
bool IsShellName(const WCHAR* folder, const HostPlaces* places);

// The reason FolderNameFault and PayloadNameFault give for a character the command
// interpreter reads: the judge counts it as a rule of the commands, not of the names.
extern const WCHAR kCommandLineFault[];

// Names the install and the clean-up place beside the package's files; the judge counts
// them in the path limits, and the install folder's judgement knows them as ours.
extern const WCHAR kPartSuffix[];          // ".new": a file while it is written, renamed into place when whole
extern const WCHAR kBackupSuffix[];        // ".old": the file it replaced, kept until the install commits
extern const WCHAR kCleanupBatchName[];    // "QvUninst.bat"
extern const WCHAR kCleanupTraceName[];    // "QvUninst.log": why a clean-up gave up
extern const WCHAR kCleanupTokenPrefix[];  // "QvUninst-": the token is "QvUninst-{8 hex digits}.tok"
extern const WCHAR kCleanupTokenIdle[];    // ".tok": the clean-up is pending
extern const WCHAR kCleanupTokenBusy[];    // ".busy": the clean-up is deleting right now
extern const WCHAR kCleanupTokenLock[];    // ".lock": held by the process that started the clean-up while it runs

// Why an entry of a tree payload (PayloadTree=1) cannot go to {installDir}\{rel}, NULL
// when it can: every part of rel one valid file name (IsValidFileName), the root's
// "Uninstall" kept for the uninstaller, and the whole path shorter than the system's
// limit (a file with room for kPartSuffix). The install asks it of every entry before
// anything is touched; make-medium asks it of the payload folder for every host.
const WCHAR* TreeEntryFault(const WCHAR* installDir, const WCHAR* rel, bool folder);

// May a cleanup batch for this install folder be started exactly: the shell and the
// command interpreter expand "%name%" in the path they are handed, so a path with two
// or more "%" could start the batch of another folder.
bool MayStartCleanupBatch(const WCHAR* installDir);
