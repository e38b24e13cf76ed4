// Program starts and shell links on the desktop and in the all-users Programs menu.
#pragma once
#include <windows.h>

// Starts the command line (the program is its first token). show != 0: SW_SHOW, else
// SW_HIDE. Returns the process handle, or NULL when the process cannot be created.
HANDLE RunProgram(WCHAR* commandLine, int show);

// The Create functions return true when the link file is in place afterwards. The
// desktop link goes to this run's desktop (kDesktopOfThisRun below). workingDir, when
// given, is the folder the program starts in (a tree install's links start the program
// in the install folder); NULL leaves it unset, as links always were.
bool CreateDesktopShortcut(const WCHAR* targetPath, const WCHAR* name, const WCHAR* workingDir = NULL);
// arguments may be NULL.
bool CreateProgramsShortcut(const WCHAR* folderName, const WCHAR* targetPath, const WCHAR* linkName,
                            const WCHAR* arguments, const WCHAR* workingDir = NULL);

// The Delete functions delete the link {name}.lnk (and with removeFolder the
// Programs-menu folder when it is empty afterwards); whose link it is, is the caller's
// judgement (engine/machine/ThisInstall.h). They return true when the link is gone and the
// folder is gone or holds other files. A name that gives no link or folder name is
// never acted on and gives false.
// Which desktop: this run's (a quiet run's link goes to the all-users desktop, any other
// run's to the user's), or one of the two by name (the uninstall looks at both).
enum DesktopOf { kDesktopOfThisRun, kDesktopOfUser, kDesktopOfAllUsers };
bool DeleteDesktopShortcut(const WCHAR* name, DesktopOf which = kDesktopOfThisRun);
bool DeleteProgramsShortcut(const WCHAR* folderName, const WCHAR* linkName, int removeFolder);

// Removes the Programs-menu folder of folderName when it is empty; true when it is gone
// or holds other files, which keep it.
bool RemoveProgramsFolderIfEmpty(const WCHAR* folderName);

// Where the links are: {desktop}\{name}.lnk; the Programs-menu folder of folderName
// (ProgramsFolderNameOf: "Acme Inc." gives "Acme Inc") and {folder}\{linkName}.lnk in it.
// False when a name gives no valid name or a path does not fit.
bool DesktopShortcutPath(const WCHAR* name, WCHAR (&path)[MAX_PATH], DesktopOf which = kDesktopOfThisRun);
bool ProgramsShortcutPaths(const WCHAR* folderName, const WCHAR* linkName, WCHAR (&folder)[MAX_PATH],
                           WCHAR (&path)[MAX_PATH]);

// The target path of a link file, as saved; false when the file is not a link that
// can be read.
bool ReadShortcutTarget(const WCHAR* linkPath, WCHAR (&target)[MAX_PATH]);

// The desktop and Programs folders and the names of the special folders inside the
// Programs menus (Startup, Administrative Tools, ... in this host's language), for the
// judge of names and paths (engine/config/InstallJudge.h).
struct HostPlaces;
void ReadHostPlaces(HostPlaces* places);
