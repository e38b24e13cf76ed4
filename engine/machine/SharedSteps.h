// Steps that the install and the uninstall procedures take alike.
#pragma once
#include <windows.h>

#include <initializer_list>

struct InstallRefusal;

// A command line or registry value holds one quoted path and a short word; a key path
// below HKLM fits in kKeyCap characters.
const size_t kCommandCap = MAX_PATH + 32;
const size_t kKeyCap = 1024;

// "{path}" {word}: the program path (the parts joined) quoted, so that a path with
// spaces cannot start another program ("C:\Program.exe"). The one form of every command
// the procedures write, start or recognise. False when the path or the line does not fit.
bool ComposeCommand(WCHAR (&line)[kCommandCap], std::initializer_list<const WCHAR*> pathParts, const WCHAR* word);

// Logs why a procedure touches nothing: "{lead}{key} "{value}" {reason}".
void LogRefusal(const WCHAR* lead, const InstallRefusal& refusal);

// "SOFTWARE\Wow6432Node\Microsoft\Windows\CurrentVersion\" under WOW64, else
// "SOFTWARE\Microsoft\Windows\CurrentVersion\"; ends with a backslash.
const WCHAR* RegistryPrefix();

// The two keys of the package below HKLM, composed in one place: the Uninstall entry
// "{prefix}Uninstall\{folderName}" and the autostart key "{prefix}Run". False when the
// path does not fit.
bool UninstallEntryKeyOf(WCHAR (&keyPath)[kKeyCap], const WCHAR* folderName);
bool RunKeyPathOf(WCHAR (&keyPath)[kKeyCap]);

// Starts "{installDir}\XSrvSetup.exe" {argument} (the path quoted), shown. Returns the
// process handle, or NULL when the command does not fit or the process cannot start.
HANDLE RunServiceHelper(const WCHAR* installDir, const WCHAR* argument);

// RunServiceHelper, then the fixed one-second pause whether or not it started. Returns
// the process handle (NULL when it did not start), which WaitForServiceHelpers takes.
HANDLE RunServiceHelperAndPause(const WCHAR* installDir, const WCHAR* argument);

// After the fixed pauses: waits, bounded (30 seconds in all), for the helper processes
// that are still running, since a running helper keeps its file and a slow "-k" may
// still be stopping the service; logs how long it waited, or that it went on without
// them. Closes the handles (NULL ones are skipped).
void WaitForServiceHelpers(HANDLE stop, HANDLE remove);

// Sends WM_CLOSE to the first top-level window titled exactly appName and gives its
// program a second to end. A window that does not handle the message within a few
// seconds is left to itself; an empty title matches nothing.
void CloseRunningPayload(const WCHAR* appName);

// Creates the install folder with the access list of the Program Files folder, so that
// a folder chosen anywhere ("/DIR=") is written by administrators only, as one under
// Program Files is; the one function both modes create the install folder with. Logs
// the step; true when it made the folder. Where the Program Files folder's list cannot
// be read the folder gets its parent's, as any new folder.
bool CreateInstallDirectory(const WCHAR* path);
