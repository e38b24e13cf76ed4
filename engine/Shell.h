// Program starts and shell links on the desktop and in the all-users Programs menu.
#pragma once
#include <windows.h>

// Starts the command line (the program is its first token). show != 0: SW_SHOW, else
// SW_HIDE. Returns the process handle, or NULL when the process cannot be created.
HANDLE RunProgram(WCHAR* commandLine, int show);

// The Create functions return true when the link file is in place afterwards.
bool CreateDesktopShortcut(const WCHAR* targetPath, const WCHAR* name);
// arguments may be NULL.
bool CreateProgramsShortcut(const WCHAR* folderName, const WCHAR* targetPath, const WCHAR* linkName,
                            const WCHAR* arguments);

// The Delete functions delete the link {name}.lnk (and with removeFolder the
// Programs-menu folder when it is empty afterwards). With ownTarget set, a link that
// leads to another program is another install's and stays; one whose target cannot
// be read is taken as ours. They return true when nothing of ours stays: the link is
// gone or is another install's, and the folder is gone or holds other files. A name
// that is not a single file name is never acted on and gives false.
bool DeleteDesktopShortcut(const WCHAR* name, const WCHAR* ownTarget = NULL);
bool DeleteProgramsShortcut(const WCHAR* folderName, const WCHAR* linkName, int removeFolder,
                            const WCHAR* ownTarget = NULL);

// The target path of a link file, as saved; false when the file is not a link that
// can be read.
bool ReadShortcutTarget(const WCHAR* linkPath, WCHAR (&target)[MAX_PATH]);
