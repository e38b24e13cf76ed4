// The tree install's transaction: its states, the rules that make every undo step safe,
// the one table of the journal's and the record's line kinds, and the checks every line
// passes before anything acts on it. The run (TreeRun.cpp), the recovery
// (TreeRecovery.cpp) and the removal by the record (TreeRemoval.cpp) write and read
// through this table only, so a kind cannot exist without its checker and its undo.
//
// Places, all inside the install folder {dir}:
//   {dir}\Uninstall\Install.jnl       the journal of the run that is open
//   {dir}\Uninstall\Install.new\{N}   a new file of the run, written before it is placed
//   {dir}\Uninstall\Install.bak\{B}   an earlier file moved (or copied) aside by the run
//   {dir}\Uninstall\Install.rec(.new) the record of the committed install (the next one)
//   {dir}\Uninstall\Install.pend\{N}  a new file that replaces a file in use at the next
//                                     restart (the system's renames name it until then)
// N and B are decimal numbers the run hands out; links' backups are link0 to link2.
//
// STATES. A run is in one of these, and the journal on the disk tells which:
//
//     NONE ──begin+plan──▶ PLANNED ──staged──▶ STAGED ──commit──▶ COMMITTED ──▶ NONE
//       ▲                     │                   │                   (finish)
//       └──────── undo ───────┴───────────────────┘
//
//   NONE       no journal. Leftovers of a run that ended (Install.new, Install.bak,
//              Install.rec.new) may be there; they hold nothing anyone needs and go
//              before a new run begins (rule 7).
//   PLANNED    the journal holds "begin" and the whole plan (folder, backup, new, over),
//              flushed once. The run makes its folders and writes every new file into
//              Install.new; nothing of the tree's own paths is touched yet (rule 2).
//   STAGED     "staged" is flushed: every planned folder was made and every new file is
//              whole in Install.new. Now the files are placed (backups moved aside, new
//              files renamed into place), then the registry values (regkey, regval),
//              the helper, the links (linkdir, link) and the earlier folders to remove
//              (rmfolder) are each announced and flushed before they are acted on.
//   COMMITTED  "commit" is flushed after the new record is whole in Install.rec.new.
//              From here the run only goes forward (rule 8).
//
// RULES (cited in the code as "rule n"):
//   1. An act is undone only when the disk shows that it happened, told by a name only
//      this run makes: Install.new\{N} still there means file N was never placed;
//      Install.bak\{B} there means the earlier file was moved (or copied) aside whole.
//      Nothing is undone from what the journal merely announced.
//   2. Before "staged" no path of the tree has been touched: the undo of a PLANNED run
//      removes what is in Install.new and the folders it made (when empty), nothing else.
//   3. After "staged", a new file whose Install.new\{N} is gone is at its place: the
//      undo renames it back to Install.new\{N}. An earlier file is moved aside before the
//      new one takes its place, so an earlier file that is not in Install.bak is where it
//      was and is never touched.
//   4. A backup is renamed back over its place (replacing what is there in one step). A
//      backup made by copying (the uninstaller's own files, "over") is written as
//      {B}.part and renamed to {B} when whole, so {B} is always a whole copy.
//   5. Undo goes from the last line to the first, and every step leaves the disk as the
//      step's condition expects (a rename, never a copy or delete of the tree's files),
//      so an undo that is itself killed is undone again by the next run with the same
//      result (rules 1, 3, 4 hold after each step).
//   6. The uninstaller's own files (Uninstall\setup.exe, setup.ini, the language modules)
//      are never missing: each new copy replaces the earlier one in one rename after a
//      whole copy of the earlier one is in Install.bak ("over"). The running program is
//      never renamed or replaced by an undo: it is this package's uninstaller, complete
//      (only its build may differ); its backup is then dropped.
//   7. The journal is deleted only after every line is undone, or after a committed run
//      has put its record in place; then Install.new and Install.bak are emptied. A run
//      begins only when there is no journal, and first empties leftovers of both.
//   8. After "commit": the record into place, the journal deleted, the leftovers go.
//   9. No line acts unless every line of the file passed its check (TreeLineKind.check):
//      one line out of the grammar or the bounds refuses the whole file, the log names
//      its number and why, and the run ends with 1603 leaving everything as it is.
//  10. Nothing is followed through a link or reparse point: every folder between the
//      install folder and an entry is a plain folder, or the entry is left alone; a link
//      in a file's place is renamed or deleted as the link itself.
//  11. A value or link written back by an undo must be one this install could have
//      written: the judge of ThisInstall.h decides, and anything else is not written.
#pragma once
#include <windows.h>

#include <initializer_list>

#include "engine/host/LinkSafe.h"
#include "engine/record/InstallRecord.h"
#include "engine/config/SetupConfig.h"
#include "engine/machine/SharedSteps.h"

// Bounds of a journal and a record (kJournalMaxBytes, kJournalMaxLines): InstallRecord.h.
const int kLineMaxBytes = 16384;
// The largest backup or staging number a run hands out.
const unsigned kMaxRunNumber = 9999999;

extern const WCHAR kStagingFolderName[];  // "Install.new"
extern const WCHAR kPendingFolderName[];  // "Install.pend"

// The values of the Uninstall entry the run writes, and their types: what a "regval" of
// the entry may name and write back.
struct EntryValue {
    const WCHAR* name;
    DWORD type;
};
const int kEntryValueCount = 11;
extern const EntryValue kEntryValueTypes[kEntryValueCount];

// The places of one install folder's transaction.
struct TreePaths {
    WCHAR dir[MAX_PATH];
    WCHAR uninstallDir[MAX_PATH];
    WCHAR journal[MAX_PATH];
    WCHAR record[MAX_PATH];
    WCHAR recordNew[MAX_PATH];
    WCHAR backupDir[MAX_PATH];
    WCHAR stagingDir[MAX_PATH];
    WCHAR pendingDir[MAX_PATH];
    bool Make(const WCHAR* installDir);
};

// {dir}\{rel}; "." names dir itself.
bool JoinRel(WCHAR (&out)[MAX_PATH], const WCHAR* dir, const WCHAR* rel);
// {folder}\{number}
bool NumberedPath(WCHAR (&out)[MAX_PATH], const WCHAR* folder, unsigned number);

// What the journal's "begin" line says, and what every other line is checked against:
// the package (its APPFolderName, APPFileName, AppName), its install folder, versions.
struct RunFacts {
    SetupConfig config;
    WCHAR szEarlier[MAX_PATH];
};

// ---- The line kinds

enum TreeLine {
    // the journal
    kLineBegin,    // 2, APPFolderName, APPFileName, AppName, version, install folder, earlier version or "-"
    kLineFolder,   // rel: a folder this run creates ("." the install folder, "Uninstall")
    kLineBackup,   // rel, B: the earlier file at rel is moved to Install.bak\B
    kLineNew,      // rel, N, size: Install.new\N is renamed to rel (after its backup, if any)
    kLineOver,     // rel, N, size, B: a copy of rel goes to Install.bak\B, then Install.new\N over rel
    kLineStaged,   // every folder made, every new file whole in Install.new
    kLineRegKey,   // key: the package's Uninstall entry, created by this run
    kLineRegVal,   // key, name, type or "absent", data in hex or "-": a value and what it held
    kLineLinkDir,  // folder: the package's Programs-menu folder, created by this run
    kLineLink,     // link path, "link0".."link2" (a copy of the earlier link) or "-"
    kLineHelper,   // "stopped" or "installed"
    kLineRmFolder, // rel: an earlier version's folder the new one lacks, removed when empty
    kLinePending,  // rel, N: Install.new\N moved to Install.pend\N, to replace rel (in use) at the next restart
    kLineCommit,   // the new record is whole in Install.rec.new
    // the record
    kRecRecord,    // 1, APPFolderName, version
    kRecFolder,    // rel: a folder the package owns
    kRecFile,      // rel, size, CRC-32: a file the package owns
    kRecRegKey,    // the package's Uninstall entry
    kRecRegVal,    // the Run key, AppName: the autostart value
    kRecLink,      // a link of the package
    kTreeLineCount
};

class TreeCheck;
struct TreeUndo;
// Why line i of r is out of the grammar (for the log), NULL when it is in it.
typedef const WCHAR* (*TreeLineChecker)(TreeCheck* c, const RecordReader& r, int line);
// Undoes the act of line i, as far as the disk shows it happened (rule 1).
typedef void (*TreeLineUndo)(TreeUndo* u, const RecordReader& r, int line);

struct TreeLineKind {
    const char* name;
    int fields;  // after the kind
    bool journal;  // a line of the journal (else of the record)
    TreeLineChecker check;
    TreeLineUndo undo;  // the journal's kinds; NULL where there is nothing to undo
};
extern const TreeLineKind kTreeLines[kTreeLineCount];

// The kind of line i (kTreeLineCount when it is none of the file's kinds).
TreeLine KindOf(const RecordReader& r, int line, bool journal);
// Whether line i is of the kind, by the table's name of it: the one spelling every
// reader compares.
inline bool IsKind(const RecordReader& r, int line, TreeLine kind) { return r.Is(line, kTreeLines[kind].name); }

// Writes one line of a kind; false (and nothing written) when the field count is not the
// kind's.
bool PutLine(RecordWriter* w, TreeLine kind, std::initializer_list<const WCHAR*> fields);

// Reads a journal or a record whole and checks every line (rule 9). For a journal,
// facts receive what its "begin" says; appFolderName, when given, must be the one it
// names (else the begin line's is taken: the installed uninstaller before it reads its
// setup.ini). For a record, config is the package it must belong to. On a refusal the
// log has the line's number and why, and the result is false with refused set; a file
// that is not there gives false with refused unset.
struct CheckedFile {
    RecordReader lines;
    bool refused = false;
    int staged = -1;     // the journal's "staged" line, -1 without
    bool committed = false;
};
bool LoadJournal(const TreePaths& p, const WCHAR* appFolderName, RunFacts* facts, CheckedFile* out);
bool LoadRecord(const TreePaths& p, const SetupConfig* config, CheckedFile* out);

// Why rel is no relative path inside the install folder dir that a line may name (NULL
// when it is one): the install's judge of the payload's paths (TreeEntryFault), and the
// uninstaller's own files.
const WCHAR* RelPathFault(const WCHAR* dir, const WCHAR* rel);
// Whether rel names one of the uninstaller's own files (Uninstall\setup.exe, setup.ini,
// a language module).
bool IsUninstallerFile(const WCHAR* rel);

// ---- The disk, without following links (rule 10)

// (TypeOf, the link-safe test of one entry: engine/host/LinkSafe.h)
// Every folder between dir and rel's own entry is a plain folder that is there; false
// (with the first that is not in *where) otherwise. dir itself is not judged here.
bool PlainFoldersTo(const WCHAR* dir, const WCHAR* rel, WCHAR (&where)[MAX_PATH]);
// Deletes the plain files of folder (never what a link leads to) and the folder itself
// when it is then empty; a folder or link inside stays and is logged. True when it is gone.
bool EmptyRunFolder(const WCHAR* folder);

// "{action}: {path}: failed (error ...)", and for a file in use the processes that hold
// it, where the system says (Restart Manager, NT 6).
void LogTreeFailure(const WCHAR* action, const WCHAR* path, DWORD error);

// The folders of the transaction in the Uninstall folder: each a plain folder or not there.
bool RunFoldersArePlain(const TreePaths& p);

// Whether new files of the last run still wait in Install.pend for the restart that
// replaces files in use with them (logged as a refusal): until then neither an install
// nor the uninstall of the package may act, or the restart would undo their work.
bool WaitsForRestart(const TreePaths& p);

// The recovery's steps (TreeRecovery.cpp) that the run takes too: the undo of a journal
// read and checked, the end of a committed run, and the leftovers of a run that ended
// (rule 7).
void UndoTreeRun(const TreePaths& p, const RunFacts& facts, const CheckedFile& j);
void FinishCommittedRun(const TreePaths& p);
void DropRunLeftovers(const TreePaths& p);
