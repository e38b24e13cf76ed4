// The recovery of a tree install's run from its journal: undone line by line from the
// last, each step only as far as the disk shows its act happened, or finished when it
// had committed. The rules cited are TreeJournal.h's.
#include "engine/tree/TreeInstall.h"

#include "engine/machine/CleanupBatch.h"
#include "engine/host/HostEnv.h"
#include "engine/machine/InUse.h"
#include "engine/host/PathUtil.h"
#include "engine/host/SetupLog.h"
#include "engine/machine/SharedSteps.h"
#include "engine/machine/Shell.h"
#include "engine/machine/ThisInstall.h"
#include "engine/tree/TreeJournal.h"

struct TreeUndo {
    const TreePaths* p;
    const RunFacts* facts;
    bool staged;  // the journal holds "staged" (rule 3)
    bool restartHelper;
    bool madeDir, madeUninstall;
    WCHAR self[MAX_PATH];  // the running program (rule 6)
};

namespace {

bool IsRunningProgram(const TreeUndo* u, const WCHAR* path) { return u->self[0] && SpellsSameFile(path, u->self); }

// {dir}\{rel} when every folder to it is a plain folder (rule 10); an earlier folder that
// is gone (removed with the run's rmfolder, or never there) is made again when make.
bool PlacePath(TreeUndo* u, const WCHAR* rel, WCHAR (&path)[MAX_PATH], bool make)
{
    WCHAR where[MAX_PATH];
    if (!JoinRel(path, u->p->dir, rel))
        return false;
    while (!PlainFoldersTo(u->p->dir, rel, where)) {
        if (!make || !where[0] || TypeOf(where) != kEntryNone) {
            LogNote(L"Undo: left alone", path, L"a folder on its way is a link or no folder: not followed");
            return false;
        }
        if (!CreateDirectoryW(where, NULL)) {
            LogStep(L"Undo: create folder", where, false, GetLastError());
            return false;
        }
        LogStep(L"Undo: create folder", where, true);
    }
    return true;
}

bool Rename(const WCHAR* from, const WCHAR* to, bool replace, const WCHAR* what)
{
    DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    bool ok = MoveFileExW(from, to, flags) != 0;
    LogStep(what, to, ok, ok ? 0 : GetLastError());
    return ok;
}

}  // namespace

// The undo of each kind of the table (TreeJournal.cpp).

void UndoFolder(TreeUndo* u, const RecordReader& r, int line)
{
    WCHAR rel[MAX_PATH], path[MAX_PATH];
    if (!r.Field(line, 1, rel))
        return;
    if (!lstrcmpW(rel, L".")) {
        u->madeDir = true;
        return;
    }
    if (!lstrcmpW(rel, L"Uninstall")) {
        u->madeUninstall = true;
        return;
    }
    // Removed only when empty: a user's file keeps it.
    if (PlacePath(u, rel, path, false) && TypeOf(path) == kEntryFolder && RemoveDirectoryW(path))
        LogStep(L"Undo: remove folder", path, true);
}

void UndoBackup(TreeUndo* u, const RecordReader& r, int line)
{
    WCHAR rel[MAX_PATH], number[16], path[MAX_PATH], backup[MAX_PATH];
    if (!r.Field(line, 1, rel) || !r.Field(line, 2, number) || !Concat(backup, {u->p->backupDir, L"\\", number}))
        return;
    // Rule 1: only a backup that is there was moved aside.
    if (TypeOf(backup) != kEntryFile || !PlacePath(u, rel, path, true))
        return;
    EntryType t = TypeOf(path);
    if (t != kEntryNone && t != kEntryFile) {
        LogNote(L"Undo: left alone", path, L"a folder or link is where the earlier file goes back: not followed");
        return;
    }
    Rename(backup, path, true, L"Undo: restore file");
}

void UndoNew(TreeUndo* u, const RecordReader& r, int line)
{
    WCHAR rel[MAX_PATH], path[MAX_PATH], staged[MAX_PATH];
    if (!u->staged)
        return;  // rule 2
    unsigned long long n = r.Number(line, 2);
    if (!r.Field(line, 1, rel) || !NumberedPath(staged, u->p->stagingDir, static_cast<unsigned>(n)))
        return;
    // Rule 3: still staged, never placed.
    if (TypeOf(staged) != kEntryNone || !PlacePath(u, rel, path, false))
        return;
    EntryType t = TypeOf(path);
    if (t == kEntryLink)
        LogNote(L"Undo: left alone", path, L"a link where the run placed a file: not followed");
    if (t != kEntryFile)
        return;
    if (IsRunningProgram(u, path)) {
        LogNote(L"Undo: kept", path, L"the running uninstaller stays until its clean-up removes it");
        return;
    }
    Rename(path, staged, false, L"Undo: take back file");
}

// A new file left for the restart goes back to Install.new, where the undo of its
// "new" finds it never placed (rule 1: only when the disk shows the move happened). The
// system's rename for the restart then finds no file to move and does nothing.
void UndoPending(TreeUndo* u, const RecordReader& r, int line)
{
    WCHAR pending[MAX_PATH], staged[MAX_PATH];
    unsigned long long n = r.Number(line, 2);
    if (!NumberedPath(pending, u->p->pendingDir, static_cast<unsigned>(n)) ||
        !NumberedPath(staged, u->p->stagingDir, static_cast<unsigned>(n)) || TypeOf(pending) != kEntryFile ||
        TypeOf(staged) != kEntryNone)
        return;
    Rename(pending, staged, false, L"Undo: take back file left for the restart");
}

void UndoOver(TreeUndo* u, const RecordReader& r, int line)
{
    WCHAR rel[MAX_PATH], number[16], path[MAX_PATH], backup[MAX_PATH];
    if (!r.Field(line, 1, rel) || !r.Field(line, 4, number) || !Concat(backup, {u->p->backupDir, L"\\", number}) ||
        TypeOf(backup) != kEntryFile || !PlacePath(u, rel, path, true))
        return;
    if (TypeOf(path) == kEntryLink || TypeOf(path) == kEntryFolder) {
        LogNote(L"Undo: left alone", path, L"a folder or link is where the earlier file goes back: not followed");
        return;
    }
    if (IsRunningProgram(u, path)) {
        // Rule 6: the running program is not replaced; it is this package's uninstaller.
        LogNote(L"Undo: kept", path, L"the running uninstaller is not replaced by its earlier copy");
        return;
    }
    Rename(backup, path, true, L"Undo: restore file");
}

void UndoRegKey(TreeUndo* u, const RecordReader& r, int line)
{
    (void)u;
    WCHAR keyPath[kKeyCap];
    if (!r.Field(line, 1, keyPath))
        return;
    LONG res = RegDeleteKeyW(HKEY_LOCAL_MACHINE, keyPath);
    if (res != ERROR_FILE_NOT_FOUND)
        LogStep(L"Undo: delete key", RegistryText(keyPath).c_str(), res == ERROR_SUCCESS, static_cast<DWORD>(res));
}

void UndoRegVal(TreeUndo* u, const RecordReader& r, int line)
{
    (void)u;
    WCHAR keyPath[kKeyCap], name[MAX_PATH], state[16];
    if (!r.Field(line, 1, keyPath) || !r.Field(line, 2, name) || !r.Field(line, 3, state))
        return;
    HKEY key = NULL;
    LONG res = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_SET_VALUE, &key);
    if (res != ERROR_SUCCESS) {
        if (res != ERROR_FILE_NOT_FOUND)
            LogStep(L"Undo: open key", RegistryText(keyPath).c_str(), false, static_cast<DWORD>(res));
        return;
    }
    if (!lstrcmpW(state, L"absent")) {
        res = RegDeleteValueW(key, name);
        if (res != ERROR_FILE_NOT_FOUND)
            LogStep(L"Undo: delete value", RegistryText(keyPath, name).c_str(), res == ERROR_SUCCESS,
                    static_cast<DWORD>(res));
    } else {
        // The data passed the judge of rule 11 when the journal was read.
        static const int kHexCap = 8200;
        WCHAR* hex = static_cast<WCHAR*>(HeapAlloc(GetProcessHeap(), 0, sizeof(WCHAR) * kHexCap));
        BYTE data[4096];
        DWORD n = 0;
        if (hex && r.Field(line, 4, hex, kHexCap) && HexToBytes(hex, data, sizeof data, &n)) {
            res = RegSetValueExW(key, name, 0, static_cast<DWORD>(r.Number(line, 3)), data, n);
            LogStep(L"Undo: restore value", RegistryText(keyPath, name).c_str(), res == ERROR_SUCCESS,
                    static_cast<DWORD>(res));
        }
        if (hex)
            HeapFree(GetProcessHeap(), 0, hex);
    }
    RegCloseKey(key);
}

void UndoLinkDir(TreeUndo* u, const RecordReader& r, int line)
{
    (void)u;
    WCHAR path[MAX_PATH];
    if (r.Field(line, 1, path) && TypeOf(path) == kEntryFolder) {
        bool ok = RemoveDirectoryW(path) != 0;
        LogStep(L"Undo: remove folder", path, ok, ok ? 0 : GetLastError());
    }
}

void UndoLink(TreeUndo* u, const RecordReader& r, int line)
{
    WCHAR path[MAX_PATH], name[16], backup[MAX_PATH];
    if (!r.Field(line, 1, path) || !r.Field(line, 2, name))
        return;
    bool restore = lstrcmpW(name, L"-") && Concat(backup, {u->p->backupDir, L"\\", name}) &&
                   TypeOf(backup) == kEntryFile;
    if (restore) {
        // Rule 11: the earlier link leads to this package's program, or is no link that
        // can be read (a damaged link of ours by its name).
        const SetupConfig* c = &u->facts->config;
        WCHAR target[MAX_PATH], folder[MAX_PATH], uninstallLink[MAX_PATH];
        bool uninstaller = ProgramsShortcutPaths(c->szAppName, L"Uninstall", folder, uninstallLink) &&
                           SameTextNoCase(uninstallLink, path);
        if (!(uninstaller ? UninstallerPathOf(c, target) : PayloadPathOf(c, target)))
            return;
        Ownership o = OwnerOfLink(c, backup, target);
        if (o.owner != kOwnerThisInstall && o.owner != kOwnerThisPackage) {
            LogLine({L"Undo: ", path, L": the earlier link is not written back: ", o.reason, L": ", o.szLeadsTo});
            restore = false;
        }
    }
    EntryType t = TypeOf(path);
    if (t == kEntryLink) {
        LogNote(L"Undo: left alone", path, L"a link of the file system where the run wrote a link: not followed");
        return;
    }
    if (t == kEntryFile) {
        if (restore) {
            Rename(backup, path, true, L"Undo: restore link");
            return;
        }
        bool ok = DeleteFileW(path) != 0;
        LogStep(L"Undo: delete link", path, ok, ok ? 0 : GetLastError());
    } else if (restore && t == kEntryNone) {
        MoveFileExW(backup, path, MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH);
        LogStep(L"Undo: restore link", path, TypeOf(path) == kEntryFile, 0);
    }
}

void UndoHelper(TreeUndo* u, const RecordReader& r, int line)
{
    WCHAR what[16];
    if (!r.Field(line, 1, what))
        return;
    if (!lstrcmpW(what, L"installed")) {
        HANDLE stop = RunServiceHelperAndPause(u->p->dir, L"-k");
        HANDLE remove = RunServiceHelperAndPause(u->p->dir, L"-u");
        WaitForServiceHelpers(stop, remove);
    } else {
        u->restartHelper = true;
    }
}

void UndoRmFolder(TreeUndo* u, const RecordReader& r, int line)
{
    WCHAR rel[MAX_PATH], path[MAX_PATH];
    if (r.Field(line, 1, rel) && PlacePath(u, rel, path, true) && TypeOf(path) == kEntryNone) {
        bool ok = CreateDirectoryW(path, NULL) != 0;
        LogStep(L"Undo: create folder", path, ok, ok ? 0 : GetLastError());
    }
}

namespace {

// Rule 7: the leftovers of a run whose journal is gone.
void DropLeftovers(const TreePaths& p)
{
    if (TypeOf(p.backupDir) != kEntryNone) {
        bool ok = EmptyRunFolder(p.backupDir);
        LogStep(L"Delete backups", p.backupDir, ok, ok ? 0 : ERROR_DIR_NOT_EMPTY);
    }
    if (TypeOf(p.stagingDir) != kEntryNone) {
        bool ok = EmptyRunFolder(p.stagingDir);
        LogStep(L"Delete staged files", p.stagingDir, ok, ok ? 0 : ERROR_DIR_NOT_EMPTY);
    }
    if (TypeOf(p.recordNew) == kEntryFile)
        DeleteFileW(p.recordNew);
    // New files left for a restart that has come (or whose renames are gone): nobody
    // needs them any more.
    if (TypeOf(p.pendingDir) == kEntryFolder && !RestartRenamesPendingBelow(p.pendingDir)) {
        bool ok = EmptyRunFolder(p.pendingDir);
        LogStep(L"Delete files left for the restart", p.pendingDir, ok, ok ? 0 : ERROR_DIR_NOT_EMPTY);
    }
}

}  // namespace

void UndoTreeRun(const TreePaths& p, const RunFacts& facts, const CheckedFile& j)
{
    const RecordReader& r = j.lines;
    LogLine({L"Undo: the run of ", p.journal, L" is taken back (", DecimalText(r.Lines()).c_str(), L" lines)"});
    TreeUndo u;
    ZeroMemory(&u, sizeof u);
    u.p = &p;
    u.facts = &facts;
    u.staged = j.staged >= 0;
    DWORD n = GetModuleFileNameW(NULL, u.self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        u.self[0] = 0;
    for (int i = r.Lines() - 1; i >= 0; --i) {
        TreeLine kind = KindOf(r, i, true);
        if (kind < kTreeLineCount && kTreeLines[kind].undo)
            kTreeLines[kind].undo(&u, r, i);
    }
    // The earlier helper, back in place, gets its service again.
    WCHAR helper[MAX_PATH];
    if (u.restartHelper && Concat(helper, {p.dir, L"\\XSrvSetup.exe"}) && TypeOf(helper) == kEntryFile) {
        HANDLE process = RunServiceHelper(p.dir, L"-i");
        LogStep(L"Undo: reinstall the earlier service", helper, process != NULL, process ? 0 : GetLastError());
        if (process)
            CloseHandle(process);
    }
    // Rule 7: the journal goes once every line is undone, then what the run kept aside.
    bool ok = DeleteFileW(p.journal) != 0;
    LogStep(L"Undo: delete journal", p.journal, ok, ok ? 0 : GetLastError());
    if (!ok)
        return;
    DropLeftovers(p);
    if (u.madeUninstall && TypeOf(p.uninstallDir) == kEntryFolder && RemoveDirectoryW(p.uninstallDir))
        LogStep(L"Undo: remove folder", p.uninstallDir, true);
    if (u.madeDir && TypeOf(p.dir) == kEntryFolder && RemoveDirectoryW(p.dir))
        LogStep(L"Undo: remove folder", p.dir, true);
}

void FinishCommittedRun(const TreePaths& p)
{
    // Rule 8.
    if (TypeOf(p.recordNew) == kEntryFile) {
        bool ok = MoveFileExW(p.recordNew, p.record, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        LogStep(L"Rename file", p.record, ok, ok ? 0 : GetLastError());
        if (!ok)
            return;
    }
    if (!DeleteFileW(p.journal)) {
        LogStep(L"Delete journal", p.journal, false, GetLastError());
        return;
    }
    DropLeftovers(p);
}

void DropRunLeftovers(const TreePaths& p) { DropLeftovers(p); }

// Finishes or undoes the run of p's journal; the journal read and checked first.
static RecoverResult Recover(const TreePaths& p, const WCHAR* appFolderName)
{
    if (TypeOf(p.journal) == kEntryNone) {
        // Rule 7: a run stopped after its journal went leaves only what nobody needs.
        if (TypeOf(p.uninstallDir) == kEntryFolder && RunFoldersArePlain(p))
            DropRunLeftovers(p);
        return kRecoverNothing;
    }
    if (!RunFoldersArePlain(p))
        return kRecoverRefused;
    RunFacts facts;
    CheckedFile j;
    if (!LoadJournal(p, appFolderName, &facts, &j)) {
        if (j.refused)
            return kRecoverRefused;
        return kRecoverNothing;
    }
    if (j.lines.Lines() == 0) {
        // Stopped before its first line was whole on the disk: it had touched nothing
        // but the journal and, perhaps, the two folders that hold it.
        LogLine({L"Recover: a run in ", p.dir, L" stopped before it began"});
        bool ok = DeleteFileW(p.journal) != 0;
        LogStep(L"Undo: delete journal", p.journal, ok, ok ? 0 : GetLastError());
        DropLeftovers(p);
        if (RemoveDirectoryW(p.uninstallDir) && RemoveDirectoryW(p.dir))
            LogStep(L"Undo: remove folder", p.dir, true);
        return kRecoverDone;
    }
    LogLine({L"Recover: an earlier run of ", facts.config.szAPPFolderName, L" in ", p.dir, L" did not finish; it is ",
             j.committed ? L"completed" : L"undone"});
    if (j.committed)
        FinishCommittedRun(p);
    else
        UndoTreeRun(p, facts, j);
    return kRecoverDone;
}

bool RecoverUnfinishedRun(const WCHAR* installDir, const WCHAR* appFolderName)
{
    TreePaths p;
    if (!installDir || !installDir[0] || !p.Make(installDir))
        return true;
    return Recover(p, appFolderName) != kRecoverRefused;
}

RecoverResult RecoverRunBesideProgram(const WCHAR* szProgramFolder)
{
    // {dir}\Uninstall\ : the installed uninstaller's folder.
    const WCHAR kTail[] = L"\\Uninstall\\";
    const int tail = lstrlenW(kTail);
    int len = szProgramFolder ? lstrlenW(szProgramFolder) : 0;
    if (len <= tail || lstrcmpiW(szProgramFolder + len - tail, kTail) != 0 || len - tail >= MAX_PATH)
        return kRecoverNothing;
    WCHAR dir[MAX_PATH];
    lstrcpynW(dir, szProgramFolder, len - tail + 1);
    TreePaths p;
    if (!p.Make(dir) || TypeOf(p.journal) == kEntryNone)
        return kRecoverNothing;
    // The package is the one the uninstaller's own setup.ini names (a whole copy is
    // always there, rule 6): a journal naming another package is refused, since its
    // lines would reach that package's entry.
    {
        RunFacts facts;
        CheckedFile j;
        if (!RunFoldersArePlain(p) || !LoadJournal(p, NULL, &facts, &j))
            return j.refused || TypeOf(p.journal) != kEntryNone ? kRecoverRefused : kRecoverNothing;
        if (j.lines.Lines() > 0 && !HoldsThisPackage(p.dir, facts.config.szAPPFolderName)) {
            LogLine({L"Refused: ", p.journal, L": line 1: the journal's package \"", facts.config.szAPPFolderName,
                     L"\" is not the one this uninstaller's setup.ini names; nothing of it is acted on"});
            return kRecoverRefused;
        }
    }
    RecoverResult result = Recover(p, NULL);
    if (result != kRecoverDone)
        return result;
    // An undone first install leaves nothing of the package but the running uninstaller.
    WCHAR ini[MAX_PATH];
    if (Concat(ini, {p.uninstallDir, L"\\setup.ini"}) && TypeOf(ini) == kEntryNone) {
        LogLine({L"Recover: nothing of the package is installed in ", p.dir,
                 L" any more; the clean-up removes the uninstaller"});
        StartCleanupBatch(p.dir);
        return kRecoverNothingLeft;
    }
    return kRecoverDone;
}
