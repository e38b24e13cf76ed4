// The tree install (PayloadTree=1): every file and folder of the payload placed as one
// transaction, with a journal written ahead of each act and a record of what the
// install owns.
//
// The journal {install}\Uninstall\Install.jnl (engine/InstallRecord.h for the line form)
// holds, in this order:
//   begin    1, APPFolderName, version, install folder, the earlier version or "-"
//   folder   a folder this run creates (relative; "." the install folder itself)
//   backup   relative path, backup name: a file this run replaces or removes, moved to
//            {install}\Uninstall\Install.bak\{backup name} before it is
//   file     relative path, size: a file this run creates
//   regkey   key path below HKLM: a key this run creates
//   regval   key path, value name, then "absent" or the earlier type and data in hex
//   link     link path, the earlier link's backup name or "-"
//   linkdir  a Programs-menu folder this run creates
//   rmfolder a folder of the earlier version that the new one lacks, removed when empty
//   helper   "stopped" (the earlier service helper was stopped and removed) or
//            "installed" (the new one was asked to install the service)
//   commit   every act succeeded and the record is written
// Every act is announced and flushed before it starts. The whole plan of files and
// folders is known from the payload's listing before anything is touched, so it is
// announced at once with one flush; registry values, links and the helper follow with a
// flush each.
//
// The record {install}\Uninstall\Install.rec, written at commit, holds:
//   record   1, APPFolderName, version
//   folder   relative path of a folder the package owns
//   file     relative path, size, CRC-32 (hex) of a file the package owns
//   regkey   key path of the Uninstall entry; regval key path, value name (the autostart
//            value); link path: what else the install wrote, for the administrator
// The uninstall removes the files and folders of the record; the entry, the value and the
// links it finds by name as for every install (engine/ThisInstall.h).
#pragma once
#include <windows.h>

struct SetupConfig;
class PayloadSource;

// The whole tree install, after the judges of names and of the machine have allowed the
// configuration. Logs each step; shows a "Fail" box and returns FALSE when the
// install did not happen, with everything it did undone. hProgress, when given,
// receives WM_SETUP_BYTES as the files are written.
BOOL InstallTree(const WCHAR* szSourceDir, const SetupConfig* config, PayloadSource* source, HWND hProgress);

// Finishes the run whose journal is still in config's install folder: undone when it
// had not committed, completed when it had. Nothing when there is none. Every install
// and uninstall calls it first.
void RecoverUnfinishedRun(const WCHAR* installDir, const WCHAR* appFolderName);

// Whether {installDir}\Uninstall\Install.rec is there and names appFolderName.
bool HoldsInstallRecord(const WCHAR* installDir, const WCHAR* appFolderName);

// The uninstall's part: deletes every file of the record but the uninstaller's own
// (Uninstall\), and with removeFolders every folder of the record that is then empty;
// logs the files the record does not list that stay, and what could not go. When
// something of the record stays, the record is rewritten to that; true when nothing stays.
bool RemoveRecordedFiles(const WCHAR* installDir, bool removeFolders);

// Deletes the record once the uninstall is complete.
void DeleteInstallRecord(const WCHAR* installDir);

// Dotted version numbers compared part by part ("1.10" > "1.9"); <0, 0, >0.
int CompareVersions(const WCHAR* a, const WCHAR* b);
