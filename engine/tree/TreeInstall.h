// The tree install (PayloadTree=1): every file and folder of the payload placed as one
// transaction with a journal, and a record of what the install owns; the interface the
// install and uninstall procedures call. The transaction's states, rules and line kinds
// are engine/tree/TreeJournal.h's; the run is TreeRun.cpp, the recovery TreeRecovery.cpp, the
// removal by the record TreeRemoval.cpp.
#pragma once
#include <windows.h>

struct SetupConfig;
class PayloadSource;

// A tree install's bytes, posted to the window the install is given: wParam the KiB
// written so far, lParam the KiB to write in all. The worker's other messages follow it
// (engine/Worker.h).
#define WM_SETUP_BYTES (WM_USER + 101)

// The whole tree install, after the judges of names and of the machine have allowed the
// configuration. Logs each step; shows a "Fail" box and returns FALSE when the
// install did not happen, with everything it did undone. hProgress, when given,
// receives WM_SETUP_BYTES as the files are written.
BOOL InstallTree(const WCHAR* szSourceDir, const SetupConfig* config, PayloadSource* source, HWND hProgress);

// Finishes the run whose journal is still in the install folder: undone when it had not
// committed, completed when it had. Nothing when there is none. Every install and
// uninstall calls it first. False when the journal is refused (a line out of its
// grammar or bounds, another package's): nothing was done and the run must end (1603).
bool RecoverUnfinishedRun(const WCHAR* installDir, const WCHAR* appFolderName);

// The installed uninstaller's first step, before it reads its setup.ini: the run whose
// journal is in its own folder ({dir}\Uninstall\ = szProgramFolder), for the package
// the journal's first line names.
enum RecoverResult {
    kRecoverNothing,      // no journal there, or the program is not in an Uninstall folder
    kRecoverDone,         // finished or undone; the package is installed as before
    kRecoverNothingLeft,  // an undone first install: nothing of the package is left but this program
    kRecoverRefused,      // the journal is refused; nothing was done (1603)
};
RecoverResult RecoverRunBesideProgram(const WCHAR* szProgramFolder);

// (HoldsInstallRecord and HasInstallRecord: engine/record/InstallRecord.h)

// The uninstall's part: deletes every file of the record but the uninstaller's own
// (Uninstall\), and with removeFolders every folder of the record that is then empty;
// logs the files the record does not list that stay, and what could not go. When
// something of the record stays, the record is rewritten to that; true when nothing stays.
// A record out of its grammar is refused whole (false, nothing deleted).
bool RemoveRecordedFiles(const SetupConfig* config, bool removeFolders);

// The record read and checked whole, before the uninstall touches anything; false (the
// log says which line and why) when it is refused.
bool InstallRecordIsSound(const SetupConfig* config);

// Deletes the record once the uninstall is complete.
void DeleteInstallRecord(const WCHAR* installDir);

// The version of the package installed in config's install folder, as an install
// judges it before it acts: the record's, or for an install without one its
// Uninstall\setup.ini's when the folder is this package's. False when none is there
// (or the record is refused, which the install would refuse too).
bool InstalledVersionOf(const SetupConfig* config, WCHAR (&version)[MAX_PATH]);

// Dotted version numbers compared part by part ("1.10" > "1.9"); <0, 0, >0.
int CompareVersions(const WCHAR* a, const WCHAR* b);
