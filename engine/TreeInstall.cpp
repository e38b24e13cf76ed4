/*
 * Installs a payload tree into the install folder as a journaled transaction, and later completes
 * or takes back a run that stopped halfway. TreeRun::Run drives it: Prepare lists the payload into
 * a path table and adds the uninstaller files from the medium, Plan gives every entry a kind, and
 * Begin writes and flushes journal lines that announce each act before anything is done. Folders,
 * backups, payload files, registry values, the service helper and links follow, and each step is
 * announced before it acts. Commit writes the new record, then the "commit" line, then finishes;
 * any failure replays the journal backwards through UndoJournal. RecoverUnfinishedRun applies the
 * same journal at a later start, and RemoveRecordedFiles uninstalls by the record.
 */
#include "engine/TreeInstall.h"

#include "engine/HandOver.h"

#include "engine/Crc32.h"
#include "engine/DelayLoad.h"
#include "engine/HostEnv.h"
#include "engine/Install.h"
#include "engine/InstallRecord.h"
#include "engine/NameRules.h"
#include "engine/PathUtil.h"
#include "engine/PayloadSource.h"
#include "engine/RunContract.h"
#include "engine/SetupConfig.h"
#include "engine/SetupLog.h"
#include "engine/SharedSteps.h"
#include "engine/Shell.h"
#include "engine/ThisInstall.h"
#include "engine/Worker.h"

namespace {

// What the plan does with an entry of the new tree (PathItem::kind).
enum PlanKind : unsigned {
    // The kinds take the low byte of PathItem::kind, which is why the code masks with 0xFF
    // wherever kFromMediumRoot (0x100) may be set in the same field.
    kPlanFolderMake = 1,  // a folder this run creates
    kPlanFolderThere,     // a folder that is there already
    kPlanFileCreate,      // a file where there is none
    kPlanFileReplace,     // a file of the earlier install, moved to the backups first
    // Only entries of Earlier::files carry this kind; Plan sets it and MoveToBackups and Begin
    // look for it there, never in the new tree.
    kPlanFileRemove,      // (earlier table) a file of the earlier install the new tree lacks
};
// Bits of an entry of the new tree.
const unsigned kFromMediumRoot = 0x100;  // an uninstaller file, read from the medium's own folder

// Every value the install may write under the package's Uninstall entry key; AnnounceRegistry
// journals each one's present contents, or that it is absent, so that undo can put it back or
// delete it.
const WCHAR* const kEntryValues[] = {
    L"UninstallString", L"DisplayName", L"Publisher", L"DisplayVersion", L"QuietUninstallString", L"InstallLocation",
    L"DisplayIcon",     L"EstimatedSize", L"InstallDate", L"NoModify",    L"NoRepair",
};

// One buffer of this size is allocated in Run and shared by every file write, and it is also the
// chunk asked of each PayloadReader::Read.
const DWORD kCopyBuffer = 1024 * 1024;

// An empty or "." relative path means the folder itself, so the journal line "folder ." addresses
// the install folder. For example, dir "C:\App" with rel "a\b" gives "C:\App\a\b". The result is
// false when the joined path does not fit in MAX_PATH.
bool Join(WCHAR (&out)[MAX_PATH], const WCHAR* dir, const WCHAR* rel)
{
    if (!rel[0] || (rel[0] == L'.' && !rel[1]))
        return Concat(out, {dir});
    return Concat(out, {dir, L"\\", rel});
}

// "Uninstall\..." : a file of the uninstaller's own folder.
bool StartsWithUninstall(const WCHAR* rel)
{
    // Eleven characters hold the ten of "Uninstall\" plus the terminator, so only that prefix is
    // compared. "uninstall\setup.exe" matches without regard to case, while a bare "Uninstall"
    // does not because it has no backslash.
    WCHAR head[11];
    lstrcpynW(head, rel, 11);
    return SameTextNoCase(head, L"Uninstall\\");
}

// A missing path gives INVALID_FILE_ATTRIBUTES, which has every bit set, including the directory
// bit; that is why both tests check for it first.
DWORD Attributes(const WCHAR* path) { return GetFileAttributesW(path); }
bool IsDir(DWORD a) { return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY); }
bool IsFile(DWORD a) { return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY); }

// The processes that hold path open, in words, as Restart Manager (NT 6) tells them;
// empty when the system does not say.
typedef DWORD(WINAPI* RmStartSessionFn)(DWORD*, DWORD, WCHAR*);
// These function types and the struct mirror the Restart Manager API so that it can be called
// through GetProcAddress, with no link-time dependency on rstrtmgr.dll.
typedef DWORD(WINAPI* RmEndSessionFn)(DWORD);
typedef DWORD(WINAPI* RmRegisterResourcesFn)(DWORD, UINT, LPCWSTR*, UINT, void*, UINT, LPCWSTR*);
// Its layout follows RM_PROCESS_INFO: 256 and 64 are the application-name and service-name buffers
// that RmGetList fills, and the entries of the array must have exactly this size.
struct RmProcessInfoLite {
    DWORD dwProcessId;
    FILETIME ProcessStartTime;
    WCHAR strAppName[256];
    WCHAR strServiceShortName[64];
    DWORD ApplicationType;
    DWORD AppStatus;
    DWORD TSSessionId;
    BOOL bRestartable;
};
typedef DWORD(WINAPI* RmGetListFn)(DWORD, UINT*, UINT*, RmProcessInfoLite*, DWORD*);

// Opens a Restart Manager session, registers the single path and asks which processes hold it.
// Each holder is appended as "name (process pid)", with ", " between holders. A missing DLL, a
// missing export or any failing call leaves out empty.
void HoldersOf(const WCHAR* path, WCHAR (&out)[512])
{
    out[0] = 0;
    HMODULE rm = LoadSystemDll("rstrtmgr.dll");  // NT 6 only; from the system folder, never beside setup.exe
    if (!rm)
        return;
    auto start = reinterpret_cast<RmStartSessionFn>(reinterpret_cast<void*>(GetProcAddress(rm, "RmStartSession")));
    auto end = reinterpret_cast<RmEndSessionFn>(reinterpret_cast<void*>(GetProcAddress(rm, "RmEndSession")));
    auto reg = reinterpret_cast<RmRegisterResourcesFn>(reinterpret_cast<void*>(GetProcAddress(rm, "RmRegisterResources")));
    auto list = reinterpret_cast<RmGetListFn>(reinterpret_cast<void*>(GetProcAddress(rm, "RmGetList")));
    DWORD session = 0;
    // Receives the session key that RmStartSession writes; the API needs at least 33 characters
    // here.
    WCHAR key[64] = {0};
    if (start && end && reg && list && start(&session, 0, key) == ERROR_SUCCESS) {
        LPCWSTR files[1] = {path};
        RmProcessInfoLite info[8];
        // count goes in as the capacity of info (8) and comes back as the number of entries
        // filled. When more processes hold the file, RmGetList does not return ERROR_SUCCESS and
        // nothing is named.
        UINT needed = 0, count = 8;
        DWORD reasons = 0;
        if (reg(session, 1, files, 0, NULL, 0, NULL) == ERROR_SUCCESS &&
            list(session, &needed, &count, info, &reasons) == ERROR_SUCCESS) {
            for (UINT i = 0; i < count && i < 8; ++i) {
                WCHAR one[300];
                Concat(one, {out[0] ? L", " : L"", info[i].strAppName, L" (process ",
                             DecimalText(info[i].dwProcessId).c_str(), L")"});
                int used = lstrlenW(out);
                // Appends at the current end, and lstrcpynW stops at the buffer's end. With 500
                // characters already used, at most 11 more go in, the last being the terminator,
                // so a long list is cut off rather than overrunning.
                lstrcpynW(out + used, one, 512 - used);
            }
        }
        end(session);
    }
    FreeLibrary(rm);
}

// "{action}: {path}: failed (error ...)", and for a file in use the processes that hold it.
void LogFailure(const WCHAR* action, const WCHAR* path, DWORD error)
{
    LogStep(action, path, false, error);
    // These are the errors another process holding the file can cause, so only for them is Restart
    // Manager asked, and the answer is logged as a second line.
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED) {
        WCHAR holders[512];
        HoldersOf(path, holders);
        LogNote(L"In use", path, holders[0] ? holders : L"the system does not say which process holds it");
    }
}

// Deletes only the plain files directly inside folder, then removes the folder. That fits the
// backup folder, which holds only flat names such as "0", "1" and "link0". The result is true when
// the folder was removed or is already gone, and false when the search pattern does not fit in
// MAX_PATH.
bool DeleteTreeFiles(const WCHAR* folder)
{
    WCHAR pattern[MAX_PATH];
    if (!Concat(pattern, {folder, L"\\*"}))
        return false;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern, &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (!lstrcmpW(fd.cFileName, L".") || !lstrcmpW(fd.cFileName, L".."))
                continue;
            WCHAR path[MAX_PATH];
            if (Concat(path, {folder, L"\\", fd.cFileName}) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW(path);
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    // RemoveDirectoryW fails on a folder that still holds a subfolder or an undeletable file; that
    // case gives false unless the folder has vanished anyway.
    return RemoveDirectoryW(folder) != 0 || !PathExists(folder);
}

// Every path a run needs, all derived from the install folder by Make, which fails when any of
// them does not fit in MAX_PATH. The journal, both records and the backups live in the Uninstall
// subfolder, so that folder must exist before the journal can be opened.
struct RunPaths {
    WCHAR dir[MAX_PATH];
    WCHAR uninstallDir[MAX_PATH];
    WCHAR journal[MAX_PATH];
    WCHAR record[MAX_PATH];
    WCHAR recordNew[MAX_PATH];
    WCHAR backupDir[MAX_PATH];

    bool Make(const WCHAR* installDir)
    {
        return Concat(dir, {installDir}) && Concat(uninstallDir, {installDir, L"\\Uninstall"}) &&
               Concat(journal, {uninstallDir, L"\\", kJournalName}) &&
               Concat(record, {uninstallDir, L"\\", kRecordName}) &&
               Concat(recordNew, {uninstallDir, L"\\", kRecordNewName}) &&
               Concat(backupDir, {uninstallDir, L"\\", kBackupFolderName});
    }
};

// Restores one registry value from a "regval" line.
void RestoreValue(const RecordReader& j, int line)
{
    // A "regval" line holds the key path (field 1), the value name (2), either "absent" or the
    // value type as a number (3), and the old data in hex (4).
    WCHAR keyPath[kKeyCap], name[MAX_PATH], state[16];
    if (!j.Field(line, 1, keyPath) || !j.Field(line, 2, name) || !j.Field(line, 3, state))
        return;
    HKEY key = NULL;
    // Only set access is asked for. A key that no longer exists has nothing to restore, so that
    // case passes without a log line.
    LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_SET_VALUE, &key);
    if (r != ERROR_SUCCESS) {
        if (r != ERROR_FILE_NOT_FOUND)
            LogStep(L"Undo: open key", RegistryText(keyPath).c_str(), false, static_cast<DWORD>(r));
        return;
    }
    // "absent" means the value did not exist before the run, so taking the run back deletes it.
    // ERROR_FILE_NOT_FOUND means it is already absent and is not logged.
    if (!lstrcmpW(state, L"absent")) {
        r = RegDeleteValueW(key, name);
        if (r != ERROR_FILE_NOT_FOUND)
            LogStep(L"Undo: delete value", RegistryText(keyPath, name).c_str(), r == ERROR_SUCCESS,
                    static_cast<DWORD>(r));
    } else {
        // Two hex digits make one byte, so 8192 hex characters decode into at most 4096 bytes, the
        // same cap AnnounceRegistry reads values with.
        static const int kHexCap = 8192;
        WCHAR hex[kHexCap];
        BYTE data[kHexCap / 2];
        DWORD n = 0;
        if (j.Field(line, 4, hex, kHexCap) && HexToBytes(hex, data, sizeof data, &n)) {
            // Field 3 is the old type as text, read back as a number, so the value regains its
            // original type, not only its bytes.
            r = RegSetValueExW(key, name, 0, static_cast<DWORD>(j.Number(line, 3)), data, n);
            LogStep(L"Undo: restore value", RegistryText(keyPath, name).c_str(), r == ERROR_SUCCESS,
                    static_cast<DWORD>(r));
        }
    }
    RegCloseKey(key);
}

// Undoes the run of the journal (read whole) in reverse order, checking the machine at
// every line: an announced file that is not there is not deleted, a backup that is not
// there is not restored. Then the backups, the journal and the folders that held them
// go.
void UndoJournal(const RunPaths& p, const RecordReader& j)
{
    LogLine({L"Undo: the run of ", p.journal, L" is taken back (", DecimalText(j.Lines()).c_str(), L" lines)"});
    bool restartHelper = false, madeDir = false, madeUninstall = false;
    // Reverse order takes the later acts back first. A replaced file was announced as "backup"
    // then "file", so here the new file is deleted before its backup comes back; files in a folder
    // go before the folder's "folder" line is reached.
    for (int i = j.Lines() - 1; i >= 0; --i) {
        WCHAR rel[MAX_PATH], path[MAX_PATH], other[MAX_PATH];
        if (j.Is(i, "folder")) {
            if (!j.Field(i, 1, rel))
                continue;
            // "." and "Uninstall" are the lines Begin writes for the two folders it made. They
            // hold the journal and the backups, so they are only flagged here and removed at the
            // very end.
            if (!lstrcmpW(rel, L".")) {
                madeDir = true;
            } else if (SameTextNoCase(rel, L"Uninstall")) {
                madeUninstall = true;
            } else if (Join(path, p.dir, rel) && IsDir(Attributes(path))) {
                bool ok = RemoveDirectoryW(path) != 0;
                LogStep(L"Undo: remove folder", path, ok, ok ? 0 : GetLastError());
            }
        } else if (j.Is(i, "rmfolder")) {
            // An earlier version's folder that Commit removed is made again only when nothing is
            // at its path.
            if (j.Field(i, 1, rel) && Join(path, p.dir, rel) && Attributes(path) == INVALID_FILE_ATTRIBUTES) {
                bool ok = CreateDirectoryW(path, NULL) != 0;
                LogStep(L"Undo: create folder", path, ok, ok ? 0 : GetLastError());
            }
        } else if (j.Is(i, "file")) {
            // A file line is written before its file, so the file may not exist; only an existing
            // plain file is deleted.
            if (j.Field(i, 1, rel) && Join(path, p.dir, rel) && IsFile(Attributes(path))) {
                bool ok = DeleteFileW(path) != 0;
                LogStep(L"Undo: delete file", path, ok, ok ? 0 : GetLastError());
            }
        } else if (j.Is(i, "backup")) {
            // Field 2 is the backup's name, the decimal index given in Plan. With no backup
            // present (the run stopped before the original was moved), the original is still in
            // place and nothing is done.
            WCHAR name[64];
            if (!j.Field(i, 1, rel) || !j.Field(i, 2, name) || !Join(path, p.dir, rel) ||
                !Concat(other, {p.backupDir, L"\\", name}) || !IsFile(Attributes(other)))
                continue;
            if (IsFile(Attributes(path)))
                DeleteFileW(path);
            // Write-through puts the restored file on the disk before the journal and the backups
            // are deleted below.
            bool ok = MoveFileExW(other, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
            LogStep(L"Undo: restore file", path, ok, ok ? 0 : GetLastError());
        } else if (j.Is(i, "regval")) {
            RestoreValue(j, i);
        } else if (j.Is(i, "regkey")) {
            WCHAR keyPath[kKeyCap];
            if (j.Field(i, 1, keyPath)) {
                // A "regkey" line means the entry key did not exist before the run, so the whole
                // key goes. RegDeleteKeyW removes only a key that has no subkeys.
                LONG r = RegDeleteKeyW(HKEY_LOCAL_MACHINE, keyPath);
                if (r != ERROR_FILE_NOT_FOUND)
                    LogStep(L"Undo: delete key", RegistryText(keyPath).c_str(), r == ERROR_SUCCESS,
                            static_cast<DWORD>(r));
            }
        } else if (j.Is(i, "link")) {
            // A link line holds the link's full path, since links live outside the install folder,
            // and either its backup name or "-" when no link was there before.
            WCHAR name[64];
            if (!j.Field(i, 1, path) || !j.Field(i, 2, name))
                continue;
            if (IsFile(Attributes(path))) {
                bool ok = DeleteFileW(path) != 0;
                LogStep(L"Undo: delete link", path, ok, ok ? 0 : GetLastError());
            }
            if (lstrcmpW(name, L"-") && Concat(other, {p.backupDir, L"\\", name}) && IsFile(Attributes(other))) {
                // The desktop and the Programs menu may lie on a different volume from the backup
                // folder, so MOVEFILE_COPY_ALLOWED lets the move become a copy and a delete.
                bool ok = MoveFileExW(other, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != 0;
                LogStep(L"Undo: restore link", path, ok, ok ? 0 : GetLastError());
            }
        } else if (j.Is(i, "linkdir")) {
            // The Programs-menu folder that this run made; it is removed only if it is empty by
            // now.
            if (j.Field(i, 1, path) && IsDir(Attributes(path))) {
                bool ok = RemoveDirectoryW(path) != 0;
                LogStep(L"Undo: remove folder", path, ok, ok ? 0 : GetLastError());
            }
        } else if (j.Is(i, "helper")) {
            WCHAR what[16];
            if (!j.Field(i, 1, what))
                continue;
            // "installed" means this run installed the new helper, so its service is undone with
            // the same "-k" and "-u" runs Run uses before replacing a helper. "stopped" means an
            // earlier helper was stopped, and it is restarted after the loop.
            if (!lstrcmpW(what, L"installed")) {
                HANDLE stop = RunServiceHelperAndPause(p.dir, L"-k");
                HANDLE remove = RunServiceHelperAndPause(p.dir, L"-u");
                WaitForServiceHelpers(stop, remove);
            } else {
                restartHelper = true;
            }
        }
    }
    // The earlier helper, back in place, gets its service again.
    WCHAR helper[MAX_PATH];
    // This runs after the loop because only then has the backup of the earlier XSrvSetup.exe been
    // moved back; without the file there is nothing to run.
    if (restartHelper && Concat(helper, {p.dir, L"\\XSrvSetup.exe"}) && IsFile(Attributes(helper))) {
        HANDLE process = RunServiceHelper(p.dir, L"-i");
        LogStep(L"Undo: reinstall the earlier service", helper, process != NULL, process ? 0 : GetLastError());
        if (process)
            CloseHandle(process);
    }
    // The backups go only after every restore above, and the journal goes after them. A crash
    // before this point leaves the journal, so a later recovery repeats the undo, which is
    // harmless because every line checks the disk first.
    if (IsDir(Attributes(p.backupDir)))
        DeleteTreeFiles(p.backupDir);
    DeleteFileW(p.recordNew);
    bool ok = DeleteFileW(p.journal) != 0;
    LogStep(L"Undo: delete journal", p.journal, ok, ok ? 0 : GetLastError());
    // The two folders that held the journal and the backups come last, and only when this run made
    // them; RemoveDirectoryW leaves them if anything is still inside.
    if (madeUninstall && IsDir(Attributes(p.uninstallDir)))
        LogStep(L"Undo: remove folder", p.uninstallDir, RemoveDirectoryW(p.uninstallDir) != 0, GetLastError());
    if (madeDir && IsDir(Attributes(p.dir)))
        LogStep(L"Undo: remove folder", p.dir, RemoveDirectoryW(p.dir) != 0, GetLastError());
}

// After the commit line: the new record into place, the backups deleted, the journal gone.
void FinishCommitted(const RunPaths& p)
{
    // Each step checks what is on the disk, so running this again after a crash partway through
    // does no harm. The record moves into place first and the journal goes last, so an interrupted
    // finish still leaves a journal with "commit" for recovery.
    if (IsFile(Attributes(p.recordNew))) {
        bool ok = MoveFileExW(p.recordNew, p.record, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        LogStep(L"Rename file", p.record, ok, ok ? 0 : GetLastError());
    }
    if (IsDir(Attributes(p.backupDir))) {
        bool ok = DeleteTreeFiles(p.backupDir);
        LogStep(L"Delete backups", p.backupDir, ok, ok ? 0 : GetLastError());
    }
    DeleteFileW(p.journal);
}

// The files the earlier install of this package owns: its record, or for an install
// without one (the default mode) the fixed files it places.
struct Earlier {
    // Relative paths with the size and CRC that the record gave, or with none for the fixed list
    // of a record-less install.
    PathTable files;
    PathTable folders;
    WCHAR szVersion[MAX_PATH] = {};
    bool bThere = false;
};

// Returns false only when a record exists but names another package, or when a table cannot take a
// path. No earlier install returns true with bThere false and both tables empty.
bool ReadEarlier(const RunPaths& p, const SetupConfig* config, Earlier* e)
{
    RecordReader r;
    if (r.Load(p.record)) {
        for (int i = 0; i < r.Lines(); ++i) {
            WCHAR rel[MAX_PATH];
            // The header line "record" holds the package's folder name in field 2 and its version
            // in field 3; a different name ends the whole install.
            if (r.Is(i, "record")) {
                WCHAR name[MAX_PATH];
                if (!r.Field(i, 2, name) || !SameTextNoCase(name, config->szAPPFolderName))
                    return false;
                r.Field(i, 3, e->szVersion);
                e->bThere = true;
            } else if (r.Is(i, "file") && r.Field(i, 1, rel)) {
                // Add returns the entry's index, or a negative number when it cannot be held.
                int k = e->files.Add(rel);
                if (k < 0)
                    return false;
                e->files.At(k).size = r.Number(i, 2);
                e->files.At(k).crc = r.Hex(i, 3);
            } else if (r.Is(i, "folder") && r.Field(i, 1, rel)) {
                if (e->folders.Add(rel) < 0)
                    return false;
            }
        }
        return true;
    }
    // Without a record, a folder that does not hold this package counts as no earlier install at
    // all.
    if (!HoldsThisPackage(p.dir, config->szAPPFolderName))
        return true;
    e->bThere = true;
    WCHAR ini[MAX_PATH];
    if (Concat(ini, {p.uninstallDir, L"\\setup.ini"}))
        GetPrivateProfileStringW(kSectionStartup, L"Version", L"", e->szVersion, MAX_PATH, ini);
    // The fixed set of files a record-less install places. Listing them lets Plan replace them, or
    // remove them when the new tree lacks them, instead of refusing to overwrite.
    for (const WCHAR* name : {L"mingwm10.dll", config->szAPPFileName, L"RiriDITitle.bmp", L"title_about.bmp",
                              L"XSrvSetup.exe", L"Uninstall\\setup.ini", L"Uninstall\\setup.exe"})
        e->files.Add(name);
    for (const WCHAR* module : kLanguageModules) {
        WCHAR rel[MAX_PATH];
        if (Concat(rel, {L"Uninstall\\", module}))
            e->files.Add(rel);
    }
    return true;
}

// The listing of the payload into the new tree's table, each path judged.
class TreeLister : public PayloadListSink {
public:
    TreeLister(PathTable* tree, const WCHAR* dir) : m_tree(tree), m_dir(dir) {}
    bool OnListed(const PayloadEntry& e) override
    {
        const WCHAR* fault = TreeEntryFault(m_dir, e.path, e.bFolder);
        bool added = false;
        int k = fault ? -1 : m_tree->Add(e.path, &added);
        // Add found an existing entry instead of adding one, which for two distinct listed names
        // means they match apart from letter case.
        if (!fault && k >= 0 && !added)
            fault = L"differs from another name of the payload only in letter case";
        if (!fault && k < 0)
            fault = L"cannot be held: out of memory";
        if (fault) {
            LogLine({L"Refused: the payload's ", e.bFolder ? L"folder \"" : L"file \"", e.path, L"\" ", fault});
            return false;
        }
        m_tree->At(k).kind = e.bFolder ? kPlanFolderMake : kPlanFileCreate;
        m_tree->At(k).size = e.size;
        // Only file sizes count towards bytes, which becomes the progress total.
        if (!e.bFolder)
            bytes += e.size;
        return true;
    }
    unsigned long long bytes = 0;

private:
    PathTable* m_tree;
    const WCHAR* m_dir;
};

// Sends bytes done and the total, both in KiB, to the progress window, at most every 50 ms unless
// forced. The unsigned subtraction also works across a GetTickCount wrap. For example, 5,000,000
// bytes done posts 4882.
struct Progress {
    HWND hwnd = NULL;
    unsigned long long total = 0, done = 0;
    DWORD lastPost = 0;
    void Post(bool force)
    {
        DWORD now = GetTickCount();
        if (!hwnd || (!force && now - lastPost < 50))
            return;
        lastPost = now;
        PostMessageW(hwnd, WM_SETUP_BYTES, static_cast<WPARAM>(done / 1024), static_cast<LPARAM>(total / 1024));
    }
};

// Writes one file from reader into {dir}\{rel}, new (never over anything), with its CRC
// while it is written.
bool WriteFileFrom(const WCHAR* target, const PayloadEntry& e, PayloadReader* reader, BYTE* buf, Progress* progress,
                   unsigned* crcOut, PayloadFault* readFault)
{
    // CREATE_NEW fails when anything is already at the target. Plan and MoveToBackups have cleared
    // every path the payload uses, so a failure here means the path is occupied, and nothing is
    // overwritten.
    HANDLE out = CreateFileW(target, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                             NULL);
    if (out == INVALID_HANDLE_VALUE) {
        LogFailure(L"Write file", target, GetLastError());
        return false;
    }
    unsigned crc = 0;
    unsigned long long written = 0;
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        // Reads until Read reports zero bytes. A failed read or write leaves the partial file,
        // which the journal already announced, so Undo deletes it.
        if (!reader->Read(buf, kCopyBuffer, &got, readFault)) {
            LogNote(L"Read file", e.path, readFault->kind == kPayloadDamaged ? L"failed: not the size listed"
                                                                              : L"failed: the payload cannot be read");
            if (readFault->error)
                LogStep(L"Read file", e.path, false, readFault->error);
            ok = false;
            break;
        }
        if (!got)
            break;
        // The CRC covers exactly the bytes written and is stored in the record for the file.
        crc = Crc32Update(crc, buf, got);
        DWORD put = 0;
        if (!WriteFile(out, buf, got, &put, NULL) || put != got) {
            DWORD error = GetLastError();
            // A short write with no error code set is reported as a full disk.
            LogFailure(L"Write file", target, error ? error : ERROR_DISK_FULL);
            ok = false;
            break;
        }
        written += got;
        progress->done += got;
        progress->Post(false);
    }
    CloseHandle(out);
    if (ok) {
        WCHAR line[MAX_PATH + 64];
        Concat(line, {target, L" (", DecimalText(written).c_str(), L" bytes, CRC-32 ", HexText(crc).c_str(), L")"});
        LogStep(L"Install file", line, true);
        *crcOut = crc;
    }
    return ok;
}

class FileReaderOnDisk : public PayloadReader {
public:
    // Wraps a plain file handle as a PayloadReader so that the uninstaller files from the medium
    // go through the same WriteFileFrom as payload files; every read failure counts as
    // cannot-read.
    explicit FileReaderOnDisk(HANDLE h) : m_h(h) {}
    bool Read(void* buf, DWORD cb, DWORD* got, PayloadFault* fault) override
    {
        if (ReadFile(m_h, buf, cb, got, NULL))
            return true;
        fault->kind = kPayloadCannotRead;
        fault->error = GetLastError();
        return false;
    }

private:
    HANDLE m_h;
};

// The transaction of one tree install.
class TreeRun : public PayloadSink {
public:
    TreeRun(const WCHAR* szSourceDir, const SetupConfig* config, PayloadSource* source, HWND hProgress)
        : m_src(szSourceDir), m_config(config), m_source(source)
    {
        m_progress.hwnd = hProgress;
    }
    ~TreeRun()
    {
        if (m_buf)
            HeapFree(GetProcessHeap(), 0, m_buf);
    }

    bool Run();

    bool Wants(const PayloadEntry& e) override { return !e.bFolder; }
    bool Place(const PayloadEntry& e, PayloadReader* data) override;

private:
    bool Prepare();
    bool Plan();
    bool Begin();
    bool Announce(bool ok);
    bool MakeFolders();
    bool MoveToBackups();
    bool PlaceUninstallerFiles();
    bool AnnounceRegistry();
    bool MakeLinks();
    bool Commit();
    void Undo();

    const WCHAR* m_src;
    const SetupConfig* m_config;
    PayloadSource* m_source;
    RunPaths m_p;
    PathTable m_tree;
    Earlier m_earlier;
    RecordWriter m_journal;
    Progress m_progress;
    // The copy buffer, allocated in Run after planning and freed by the destructor, so every exit
    // path releases it.
    BYTE* m_buf = NULL;
    bool m_madeDir = false, m_madeUninstall = false, m_hasHelper = false;
    // m_backups is the next free backup index, shared by replaced and removed files; m_files
    // counts the payload files Place has written.
    unsigned m_backups = 0, m_files = 0;
    // Up to three link paths (desktop, program, uninstall), announced in MakeLinks and listed in
    // the record by Commit.
    WCHAR m_links[3][MAX_PATH] = {};
    int m_linkCount = 0;
    // Filled by AnnounceRegistry, then written to the new record by Commit.
    WCHAR m_entryKey[kKeyCap] = {}, m_runKey[kKeyCap] = {};
};

// A step's journal lines count only once they are flushed to the disk. A failed Line call (ok
// false) or a failed flush is logged with the writer's error, and the caller must not act.
bool TreeRun::Announce(bool ok)
{
    if (ok && m_journal.Flush())
        return true;
    LogStep(L"Write journal", m_p.journal, false, m_journal.error);
    return false;
}

bool TreeRun::Prepare()
{
    const SetupConfig* c = m_config;
    if (!m_p.Make(c->szInstallDir))
        return false;
    TreeLister lister(&m_tree, m_p.dir);
    PayloadFault fault;
    if (!m_source->List(&lister, &fault)) {
        if (fault.kind != kPayloadStoppedBySink)
            LogStep(L"List the payload", fault.szPath, false, fault.error);
        return false;
    }
    m_progress.total = lister.bytes;
    int app = m_tree.Find(c->szAPPFileName);
    // The program must be a file to create at the root: found in the tree, of kind create (not a
    // folder), and a single valid file name without a folder part.
    if (app < 0 || m_tree.At(app).kind != kPlanFileCreate || !IsValidFileName(c->szAPPFileName)) {
        LogLine({L"Refused: APPFileName \"", c->szAPPFileName, L"\" is not a file in the root of the payload's tree"});
        return false;
    }
    int helper = m_tree.Find(L"XSrvSetup.exe");
    // The service helper is handled only on NT 6 and only when the payload puts XSrvSetup.exe at
    // the root.
    m_hasHelper = g_bNt6 && helper >= 0 && m_tree.At(helper).kind == kPlanFileCreate;
    // The uninstaller's files come from the medium's own folder.
    WCHAR from[MAX_PATH];
    // setup.ini first, then each language module found with the medium's boot files, then
    // setup.exe last; PlaceUninstallerFiles keeps this order.
    const WCHAR* names[2 + 7];
    int n = 0;
    names[n++] = L"setup.ini";
    for (const WCHAR* module : kLanguageModules)
        if (IsMediumBootFile(m_src, module))
            names[n++] = module;
    names[n++] = L"setup.exe";
    for (int i = 0; i < n; ++i) {
        WCHAR rel[MAX_PATH];
        // The medium's folder is joined to the name with no backslash between, and each file lands
        // under "Uninstall\" in the tree.
        if (!Concat(rel, {L"Uninstall\\", names[i]}) || !Concat(from, {m_src, names[i]}))
            return false;
        HANDLE h = CreateFileW(from, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (h == INVALID_HANDLE_VALUE) {
            LogStep(L"Open file", from, false, GetLastError());
            return false;
        }
        // The size joins the high and low halves; for example, high 1 and low 16 give 4294967312.
        DWORD high = 0, low = GetFileSize(h, &high);
        CloseHandle(h);
        int k = m_tree.Add(rel);
        if (k < 0)
            return false;
        // The extra bit lets Plan treat these paths as ours to replace and tells
        // PlaceUninstallerFiles to read them from the medium.
        m_tree.At(k).kind = kPlanFileCreate | kFromMediumRoot;
        m_tree.At(k).size = (static_cast<unsigned long long>(high) << 32) | low;
        m_progress.total += m_tree.At(k).size;
    }
    if (!ReadEarlier(m_p, c, &m_earlier)) {
        LogLine({L"Refused: the record in ", m_p.uninstallDir, L" is not this package's"});
        return false;
    }
    // The check applies only when an earlier version is known. CompareVersions("2.10", "2.9") is
    // 1, because 10 beats 9 as a number, so that install would be refused unless a downgrade is
    // allowed.
    if (m_earlier.bThere && m_earlier.szVersion[0] && CompareVersions(m_earlier.szVersion, c->szVersion) > 0) {
        if (!c->bAllowDowngrade) {
            LogLine({L"Refused: the installed version ", m_earlier.szVersion, L" is newer than this package's ",
                     c->szVersion, L"; a downgrade needs AllowDowngrade=1 in setup.ini"});
            return false;
        }
        LogLine({L"Downgrade from ", m_earlier.szVersion, L" to ", c->szVersion, L": allowed by AllowDowngrade=1"});
    }
    return true;
}

// Decides every act before anything is touched; a path that holds what the install may
// not replace ends the run here.
bool TreeRun::Plan()
{
    // An existing folder becomes "there", so undo never removes it. An existing file must be the
    // earlier install's or the uninstaller's own, and it gets the next backup index in aux; an
    // absent path keeps its create kind.
    for (int i = 0; i < m_tree.Count(); ++i) {
        PathItem& item = m_tree.At(i);
        WCHAR path[MAX_PATH];
        if (!Join(path, m_p.dir, item.path))
            return false;
        DWORD a = Attributes(path);
        unsigned kind = item.kind & 0xFF;
        if (kind == kPlanFolderMake) {
            if (IsFile(a)) {
                LogLine({L"Refused: a file is where the folder of the payload goes: ", path});
                return false;
            }
            if (IsDir(a))
                item.kind = (item.kind & ~0xFFu) | kPlanFolderThere;
        } else if (a != INVALID_FILE_ATTRIBUTES) {
            if (IsDir(a)) {
                LogLine({L"Refused: a folder is where the file of the payload goes: ", path});
                return false;
            }
            // Ours to replace: a file of the earlier install, or the uninstaller's own.
            bool ours = m_earlier.files.Find(item.path) >= 0 || (item.kind & kFromMediumRoot);
            if (!ours) {
                LogLine({L"Refused: the file ", path,
                         L" is not this package's (no install of it put it there): it is not overwritten"});
                return false;
            }
            item.kind = (item.kind & ~0xFFu) | kPlanFileReplace;
            item.aux = static_cast<int>(m_backups++);
        }
    }
    // What the earlier install had and this one has not goes, backed up.
    for (int i = 0; i < m_earlier.files.Count(); ++i) {
        PathItem& old = m_earlier.files.At(i);
        WCHAR path[MAX_PATH];
        if (m_tree.Find(old.path) >= 0 || !Join(path, m_p.dir, old.path) || !IsFile(Attributes(path)))
            continue;
        old.kind = kPlanFileRemove;
        old.aux = static_cast<int>(m_backups++);
    }
    return true;
}

bool TreeRun::Begin()
{
    // The install folder and its Uninstall folder hold the journal: made first, and
    // announced as the journal's first lines.
    m_madeDir = !IsDir(Attributes(m_p.dir));
    if (m_madeDir) {
        bool ok = CreateDirectoryW(m_p.dir, NULL) != 0;
        LogStep(L"Create folder", m_p.dir, ok, ok ? 0 : GetLastError());
        if (!ok)
            return false;
    }
    m_madeUninstall = !IsDir(Attributes(m_p.uninstallDir));
    if (m_madeUninstall) {
        bool ok = CreateDirectoryW(m_p.uninstallDir, NULL) != 0;
        LogStep(L"Create folder", m_p.uninstallDir, ok, ok ? 0 : GetLastError());
        if (!ok) {
            if (m_madeDir)
                RemoveDirectoryW(m_p.dir);
            return false;
        }
    }
    if (!m_journal.Open(m_p.journal, false)) {
        LogStep(L"Create journal", m_p.journal, false, m_journal.error);
        if (m_madeUninstall)
            RemoveDirectoryW(m_p.uninstallDir);
        if (m_madeDir)
            RemoveDirectoryW(m_p.dir);
        return false;
    }
    // RecoverUnfinishedRun reads the package name from field 2 of this first line to tell whether
    // the journal is this package's.
    bool ok = m_journal.Line({L"begin", L"1", m_config->szAPPFolderName, m_config->szVersion, m_p.dir,
                              m_earlier.bThere && m_earlier.szVersion[0] ? m_earlier.szVersion : L"-"});
    if (m_madeDir)
        ok = ok && m_journal.Line({L"folder", L"."});
    if (m_madeUninstall)
        ok = ok && m_journal.Line({L"folder", L"Uninstall"});
    for (int i = 0; ok && i < m_tree.Count(); ++i) {
        const PathItem& item = m_tree.At(i);
        unsigned kind = item.kind & 0xFF;
        if (kind == kPlanFolderMake)
            ok = m_journal.Line({L"folder", item.path});
        else if (kind == kPlanFileReplace)
            ok = m_journal.Line({L"backup", item.path, DecimalText(item.aux).c_str()}) &&
                 m_journal.Line({L"file", item.path, DecimalText(item.size).c_str()});
        else if (kind == kPlanFileCreate)
            ok = m_journal.Line({L"file", item.path, DecimalText(item.size).c_str()});
    }
    for (int i = 0; ok && i < m_earlier.files.Count(); ++i) {
        const PathItem& old = m_earlier.files.At(i);
        if (old.kind == kPlanFileRemove)
            ok = m_journal.Line({L"backup", old.path, DecimalText(old.aux).c_str()});
    }
    return Announce(ok);
}

bool TreeRun::MakeFolders()
{
    // CreateDirectoryW makes one level at a time, so each folder relies on its parent coming
    // earlier in the table or already existing.
    for (int i = 0; i < m_tree.Count(); ++i) {
        const PathItem& item = m_tree.At(i);
        if ((item.kind & 0xFF) != kPlanFolderMake)
            continue;
        WCHAR path[MAX_PATH];
        if (!Join(path, m_p.dir, item.path))
            return false;
        bool ok = CreateDirectoryW(path, NULL) != 0;
        if (!ok) {
            LogFailure(L"Create folder", path, GetLastError());
            return false;
        }
        LogStep(L"Create folder", path, true);
    }
    return true;
}

// Moves every file planned to be replaced or removed to backupDir\{aux}. Both folders are in the
// install folder, so the move is a rename; the backup folder is made only when a backup is
// planned.
bool TreeRun::MoveToBackups()
{
    if (!m_backups)
        return true;
    if (!IsDir(Attributes(m_p.backupDir)) && !CreateDirectoryW(m_p.backupDir, NULL)) {
        LogStep(L"Create folder", m_p.backupDir, false, GetLastError());
        return false;
    }
    auto move = [&](const PathItem& item) {
        WCHAR path[MAX_PATH], backup[MAX_PATH];
        if (!Join(path, m_p.dir, item.path) || !Concat(backup, {m_p.backupDir, L"\\", DecimalText(item.aux).c_str()}))
            return false;
        // A file that another process holds cannot be replaced whole: found here, before
        // anything of it moves, with the process that holds it where the system says.
        HANDLE probe = CreateFileW(path, GENERIC_READ | DELETE, 0, NULL, OPEN_EXISTING, 0, NULL);
        if (probe == INVALID_HANDLE_VALUE) {
            LogFailure(L"Replace file", path, GetLastError());
            return false;
        }
        CloseHandle(probe);
        bool ok = MoveFileExW(path, backup, MOVEFILE_WRITE_THROUGH) != 0;
        if (!ok) {
            LogFailure(L"Back up file", path, GetLastError());
            return false;
        }
        return true;
    };
    for (int i = 0; i < m_tree.Count(); ++i)
        if ((m_tree.At(i).kind & 0xFF) == kPlanFileReplace && !move(m_tree.At(i)))
            return false;
    for (int i = 0; i < m_earlier.files.Count(); ++i) {
        if (m_earlier.files.At(i).kind == kPlanFileRemove) {
            if (!move(m_earlier.files.At(i)))
                return false;
            WCHAR path[MAX_PATH];
            // The same Join has just succeeded inside move, so path is complete here.
            Join(path, m_p.dir, m_earlier.files.At(i).path);
            LogNote(L"Remove file of the earlier version", path, L"backed up until the install commits");
        }
    }
    return true;
}

bool TreeRun::Place(const PayloadEntry& e, PayloadReader* data)
{
    // The source visits entries by their listed path, so an entry missing from the table means the
    // source and the listing disagree, and the visit stops.
    int k = m_tree.Find(e.path);
    WCHAR path[MAX_PATH];
    if (k < 0 || !Join(path, m_p.dir, e.path))
        return false;
    PayloadFault fault;
    unsigned crc = 0;
    if (!WriteFileFrom(path, e, data, m_buf, &m_progress, &crc, &fault))
        return false;
    m_tree.At(k).crc = crc;
    m_tree.At(k).aux = 1;  // written
    ++m_files;
    return true;
}

// Copies the uninstaller files from the medium in table order, which is the order Prepare added
// them, and stores each CRC for the record.
bool TreeRun::PlaceUninstallerFiles()
{
    // setup.exe last, as it is listed: the uninstaller is complete once it is there.
    for (int i = 0; i < m_tree.Count(); ++i) {
        PathItem& item = m_tree.At(i);
        if (!(item.kind & kFromMediumRoot))
            continue;
        WCHAR from[MAX_PATH], path[MAX_PATH];
        // Dropping the ten characters of "Uninstall\" leaves the bare name as it lies in the
        // medium's folder.
        if (!Concat(from, {m_src, item.path + lstrlenW(L"Uninstall\\")}) || !Join(path, m_p.dir, item.path))
            return false;
        HANDLE h = CreateFileW(from, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (h == INVALID_HANDLE_VALUE) {
            LogStep(L"Open file", from, false, GetLastError());
            return false;
        }
        FileReaderOnDisk reader(h);
        PayloadEntry e = {item.path, false, item.size};
        PayloadFault fault;
        unsigned crc = 0;
        bool ok = WriteFileFrom(path, e, &reader, m_buf, &m_progress, &crc, &fault);
        CloseHandle(h);
        if (!ok)
            return false;
        item.crc = crc;
    }
    return true;
}

// The registry values the install will write, with what they hold now.
bool TreeRun::AnnounceRegistry()
{
    bool ok = Concat(m_entryKey, {RegistryPrefix(), L"Uninstall\\", m_config->szAPPFolderName}) &&
              Concat(m_runKey, {RegistryPrefix(), L"Run"});
    if (!ok)
        return false;
    auto announceValue = [&](HKEY key, const WCHAR* keyPath, const WCHAR* name) {
        static const DWORD kCap = 4096;
        BYTE data[kCap];
        DWORD type = 0, bytes = kCap;
        // A NULL key, meaning the Run key could not be opened, counts as the value being absent.
        LONG r = key ? RegQueryValueExW(key, name, NULL, &type, data, &bytes) : ERROR_FILE_NOT_FOUND;
        if (r == ERROR_FILE_NOT_FOUND)
            return m_journal.Line({L"regval", keyPath, name, L"absent"});
        if (r != ERROR_SUCCESS) {
            LogStep(L"Read value", RegistryText(keyPath, name).c_str(), false, static_cast<DWORD>(r));
            return false;
        }
        WCHAR hex[2 * kCap + 1];
        return BytesToHex(data, bytes, hex, 2 * kCap + 1) &&
               m_journal.Line({L"regval", keyPath, name, DecimalText(type).c_str(), hex});
    };
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_entryKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        for (const WCHAR* name : kEntryValues)
            ok = ok && announceValue(key, m_entryKey, name);
        RegCloseKey(key);
    } else {
        ok = m_journal.Line({L"regkey", m_entryKey});
    }
    if (!g_bNt6) {
        key = NULL;
        // The result is not checked: a failed open leaves key NULL, which announceValue treats as
        // absent.
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_runKey, 0, KEY_QUERY_VALUE, &key);
        ok = ok && announceValue(key, m_runKey, m_config->szAppName);
        if (key)
            RegCloseKey(key);
    }
    return Announce(ok);
}

bool TreeRun::MakeLinks()
{
    const SetupConfig* c = m_config;
    WCHAR payload[MAX_PATH], uninstaller[MAX_PATH], desktop[MAX_PATH], folder[MAX_PATH], link[MAX_PATH],
        uninstallLink[MAX_PATH];
    if (!PayloadPathOf(c, payload) || !UninstallerPathOf(c, uninstaller) ||
        !DesktopShortcutPath(c->szAppName, desktop) ||
        !ProgramsShortcutPaths(c->szAppName, c->szAppName, folder, link) ||
        !ProgramsShortcutPaths(c->szAppName, L"Uninstall", folder, uninstallLink)) {
        LogNote(L"Create link", c->szAppName, L"failed: a link's path does not fit");
        return false;
    }
    // Each link announced with a copy of the one it replaces; the Programs folder when
    // this run makes it.
    bool ok = true;
    // A Programs folder that is missing now will be made by this run, so undo is told to remove
    // it.
    if (!IsDir(Attributes(folder)))
        ok = m_journal.Line({L"linkdir", folder});
    if (ok && !IsDir(Attributes(m_p.backupDir)) && !CreateDirectoryW(m_p.backupDir, NULL))
        ok = false;
    for (const WCHAR* path : {desktop, link, uninstallLink}) {
        if (!ok)
            break;
        WCHAR name[32], backup[MAX_PATH];
        // Gives names "link0" to "link2", which cannot clash with the numeric names of file
        // backups.
        Concat(name, {L"link", DecimalText(m_linkCount).c_str()});
        bool had = IsFile(Attributes(path));
        if (had) {
            // An existing link is copied rather than moved, so it stays in place until the new one
            // replaces it; CopyFileW also works across volumes.
            ok = Concat(backup, {m_p.backupDir, L"\\", name}) && CopyFileW(path, backup, FALSE);
            if (!ok)
                LogStep(L"Back up link", path, false, GetLastError());
        }
        ok = ok && m_journal.Line({L"link", path, had ? name : L"-"});
        lstrcpynW(m_links[m_linkCount++], path, MAX_PATH);
    }
    if (!Announce(ok))
        return false;
    ok = CreateDesktopShortcut(payload, c->szAppName, m_p.dir);
    ok = ok && CreateProgramsShortcut(c->szAppName, payload, c->szAppName, NULL, m_p.dir);
    ok = ok && CreateProgramsShortcut(c->szAppName, uninstaller, L"Uninstall", L"delpkg", m_p.uninstallDir);
    if (!ok)
        ShowFailure(L"Fail to create the shortcuts!");
    return ok;
}

// The new record beside the journal, then "commit", then the record into place.
bool TreeRun::Commit()
{
    // The earlier version's folders that the new tree lacks go when nothing is left in
    // them (a user's file keeps its folder, which stays in the record); deepest first.
    bool announced = true;
    // Folders of the earlier version that the new tree lacks are announced as "rmfolder" before
    // any is removed, so undo can make them again.
    for (int i = 0; announced && i < m_earlier.folders.Count(); ++i)
        if (m_tree.Find(m_earlier.folders.At(i).path) < 0)
            announced = m_journal.Line({L"rmfolder", m_earlier.folders.At(i).path});
    if (!Announce(announced))
        return false;
    // Reverse record order removes deeper folders first. RemoveDirectoryW fails on a folder that
    // still holds something, such as a user's file, and that folder stays.
    for (int i = m_earlier.folders.Count() - 1; i >= 0; --i) {
        WCHAR path[MAX_PATH];
        const WCHAR* rel = m_earlier.folders.At(i).path;
        if (m_tree.Find(rel) < 0 && Join(path, m_p.dir, rel) && IsDir(Attributes(path)) && RemoveDirectoryW(path))
            LogStep(L"Remove folder of the earlier version", path, true);
    }
    RecordWriter rec;
    bool ok = rec.Open(m_p.recordNew, false) &&
              rec.Line({L"record", L"1", m_config->szAPPFolderName, m_config->szVersion});
    // Earlier folders that are still there go into the new record, so a later uninstall deals with
    // them.
    for (int i = 0; ok && i < m_earlier.folders.Count(); ++i) {
        WCHAR path[MAX_PATH];
        const WCHAR* rel = m_earlier.folders.At(i).path;
        if (m_tree.Find(rel) < 0 && Join(path, m_p.dir, rel) && IsDir(Attributes(path)))
            ok = rec.Line({L"folder", rel});
    }
    for (int i = 0; ok && i < m_tree.Count(); ++i) {
        const PathItem& item = m_tree.At(i);
        unsigned kind = item.kind & 0xFF;
        // An existing folder is recorded only if the earlier install owned it; a folder that was
        // already there for another reason is left out and survives uninstall.
        bool earlierFolder = kind == kPlanFolderThere && m_earlier.folders.Find(item.path) >= 0;
        if (kind == kPlanFolderMake || earlierFolder)
            ok = rec.Line({L"folder", item.path});
        else if (kind == kPlanFileCreate || kind == kPlanFileReplace)
            ok = rec.Line({L"file", item.path, DecimalText(item.size).c_str(), HexText(item.crc).c_str()});
    }
    ok = ok && rec.Line({L"regkey", m_entryKey});
    if (!g_bNt6)
        ok = ok && rec.Line({L"regval", m_runKey, m_config->szAppName});
    for (int i = 0; ok && i < m_linkCount; ++i)
        ok = rec.Line({L"link", m_links[i]});
    ok = ok && rec.Flush();
    if (!ok) {
        LogStep(L"Write record", m_p.recordNew, false, rec.error);
        return false;
    }
    rec.Close();
    // Once the commit line is on the disk, a crash leads recovery to finish the run instead of
    // undoing it; before it, every failure undoes.
    if (!Announce(m_journal.Line({L"commit"})))
        return false;
    LogLine({L"Commit: ", DecimalText(m_files).c_str(), L" files of the payload in place; the journal took ",
             DecimalText(m_journal.flushes).c_str(), L" flushes (", DecimalText(m_journal.flushMs).c_str(), L" ms)"});
    m_journal.Close();
    RunPaths p = m_p;
    FinishCommitted(p);
    return true;
}

void TreeRun::Undo()
{
    // The writer is closed first so that the journal can be read whole and then deleted.
    m_journal.Close();
    RecordReader j;
    // Load fails when no journal file was made, and then the folders are the only thing this run
    // could have left.
    if (!j.Load(m_p.journal)) {
        // No journal was written: only the folders this run made can be there.
        if (m_madeUninstall)
            RemoveDirectoryW(m_p.uninstallDir);
        if (m_madeDir)
            RemoveDirectoryW(m_p.dir);
        return;
    }
    UndoJournal(m_p, j);
}

bool TreeRun::Run()
{
    if (!Prepare() || !Plan()) {
        ShowFailure(L"Fail to copy the application file!");
        return false;
    }
    m_buf = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, kCopyBuffer));
    // A missing buffer or a failed Begin comes before any payload act, so Undo has only the
    // journal and its folders to take away.
    if (!m_buf || !Begin()) {
        // A journal that could not be written whole: what it holds is undone (nothing
        // was acted on yet) and the folders made for it go.
        Undo();
        ShowFailure(L"Fail to create the install folder!");
        return false;
    }
    const SetupConfig* c = m_config;
    bool ok = true;
    // The earlier helper is stopped before its file is replaced.
    WCHAR helper[MAX_PATH];
    // An existing helper is announced as stopped before it is stopped, so undo restarts it once
    // its file is back.
    if (g_bNt6 && Concat(helper, {m_p.dir, L"\\XSrvSetup.exe"}) && IsFile(Attributes(helper))) {
        ok = Announce(m_journal.Line({L"helper", L"stopped"}));
        if (ok) {
            HANDLE stop = RunServiceHelperAndPause(m_p.dir, L"-k");
            HANDLE remove = RunServiceHelperAndPause(m_p.dir, L"-u");
            WaitForServiceHelpers(stop, remove);
        }
    }
    // Asks a window titled with the program's name to close, so that its files can be replaced.
    CloseRunningPayload(c->szAppName);

    DWORD started = GetTickCount();
    m_progress.Post(true);
    // Each step runs only if the one before succeeded; the first failure skips the rest and leads
    // to Undo below.
    ok = ok && MakeFolders() && MoveToBackups();
    if (ok) {
        PayloadFault fault;
        ok = m_source->Visit(this, &fault);
        if (!ok && fault.kind != kPayloadStoppedBySink)
            LogStep(L"Read the payload", fault.szPath, false, fault.error);
        if (!ok)
            ShowFailure(L"Fail to copy the application file!");
    }
    ok = ok && PlaceUninstallerFiles();
    m_progress.Post(true);
    DWORD ms = GetTickCount() - started;
    if (ok) {
        // One byte per millisecond is 1000 bytes per second, roughly one KB/s. For example,
        // 10,000,000 bytes in 2000 ms gives 5000; at 0 ms the byte count itself is shown.
        unsigned long long kbps = ms ? m_progress.done / ms : m_progress.done;  // bytes/ms = KB/s
        LogLine({L"Copied ", DecimalText(m_files).c_str(), L" files, ", DecimalText(m_progress.done).c_str(),
                 L" bytes in ", DecimalText(ms).c_str(), L" ms (", DecimalText(kbps).c_str(), L" KB/s)"});
    }
    // The size is given in KiB, rounded up: 1025 bytes gives 2.
    ok = ok && AnnounceRegistry() && WritePackageRegistry(c, static_cast<DWORD>((m_progress.total + 1023) / 1024));
    if (ok && m_hasHelper) {
        // The helper is announced before it is installed, so undo stops and removes its service
        // even if this run then fails.
        ok = Announce(m_journal.Line({L"helper", L"installed"}));
        HANDLE process = ok ? RunServiceHelper(m_p.dir, L"-i") : NULL;
        if (ok && !process) {
            LogStep(L"Start the service helper", helper, false, GetLastError());
            ShowFailure(L"Fail to install the service!");
            ok = false;
        }
        if (process)
            CloseHandle(process);
    }
    ok = ok && MakeLinks();
    if (ok && g_bNt6) {
        WCHAR payload[MAX_PATH];
        if (PayloadPathOf(c, payload)) {
            LONG r = MarkCompatibilityPersisted(payload);
            LogStep(L"Mark for the Compatibility Assistant", payload, r == ERROR_SUCCESS, static_cast<DWORD>(r));
        }
    }
    // Commit is the last step, so any earlier failure never reaches the commit line.
    ok = ok && Commit();
    if (!ok) {
        LogLine({L"The install failed: everything this run did is undone"});
        Undo();
    }
    return ok;
}

}  // namespace

// Compares runs of digits as numbers, one by one, with any other characters taken as separators
// and a missing part counted as 0. "1.2" and "1.2.0" are equal, and "1.10" is greater than "1.9".
// Returns -1, 0 or 1.
int CompareVersions(const WCHAR* a, const WCHAR* b)
{
    while (*a || *b) {
        unsigned long long x = 0, y = 0;
        while (*a >= L'0' && *a <= L'9')
            x = x * 10 + (*a++ - L'0');
        while (*b >= L'0' && *b <= L'9')
            y = y * 10 + (*b++ - L'0');
        if (x != y)
            return x < y ? -1 : 1;
        // Anything else between the numbers separates them.
        while (*a && !(*a >= L'0' && *a <= L'9'))
            ++a;
        while (*b && !(*b >= L'0' && *b <= L'9'))
            ++b;
    }
    return 0;
}

BOOL InstallTree(const WCHAR* szSourceDir, const SetupConfig* config, PayloadSource* source, HWND hProgress)
{
    TreeRun run(szSourceDir, config, source, hProgress);
    return run.Run() ? TRUE : FALSE;
}

// A journal left in the install folder means a run stopped. An empty journal is deleted along with
// its folders if they are empty; a journal whose first line is not this package's "begin" is left
// alone; otherwise a "commit" line anywhere decides between finishing and undoing.
void RecoverUnfinishedRun(const WCHAR* installDir, const WCHAR* appFolderName)
{
    RunPaths p;
    if (!installDir || !installDir[0] || !p.Make(installDir) || !IsFile(Attributes(p.journal)))
        return;
    RecordReader j;
    if (!j.Load(p.journal)) {
        LogStep(L"Read journal", p.journal, false, j.error);
        return;
    }
    WCHAR name[MAX_PATH];
    if (j.Lines() == 0) {
        // Stopped before its first line was on the disk: it had touched nothing but the
        // journal and, perhaps, the two folders that hold it.
        LogLine({L"Recover: an earlier run of this package in ", p.dir, L" stopped before it began"});
        bool ok = DeleteFileW(p.journal) != 0;
        LogStep(L"Undo: delete journal", p.journal, ok, ok ? 0 : GetLastError());
        // The install folder is tried only after its Uninstall folder is gone, and each removal
        // succeeds only on an empty folder.
        if (RemoveDirectoryW(p.uninstallDir) && RemoveDirectoryW(p.dir))
            LogStep(L"Undo: remove folder", p.dir, true);
        return;
    }
    if (!j.Is(0, "begin") || !j.Field(0, 2, name) || !SameTextNoCase(name, appFolderName)) {
        LogNote(L"Recover", p.journal, L"left alone: not a journal of this package");
        return;
    }
    bool committed = false;
    for (int i = 0; i < j.Lines(); ++i)
        committed = committed || j.Is(i, "commit");
    LogLine({L"Recover: an earlier run of this package in ", p.dir, L" did not finish; it is ",
             committed ? L"completed" : L"undone"});
    if (committed)
        FinishCommitted(p);
    else
        UndoJournal(p, j);
}

// True only when the record's first line is "record" and field 2 names this package, compared
// without regard to letter case.
bool HoldsInstallRecord(const WCHAR* installDir, const WCHAR* appFolderName)
{
    RunPaths p;
    if (!installDir || !p.Make(installDir) || !IsFile(Attributes(p.record)))
        return false;
    RecordReader r;
    WCHAR name[MAX_PATH];
    return r.Load(p.record) && r.Lines() > 0 && r.Is(0, "record") && r.Field(0, 2, name) &&
           SameTextNoCase(name, appFolderName);
}

// Uninstalls by the record. It deletes the recorded files except the uninstaller's own, removes
// the recorded folders deepest first when asked, and logs files the record does not list. When
// some file stays, it rewrites the record to list what is left. Returns true only when every
// recorded file is gone.
bool RemoveRecordedFiles(const WCHAR* installDir, bool removeFolders)
{
    RunPaths p;
    RecordReader r;
    if (!p.Make(installDir) || !r.Load(p.record)) {
        LogStep(L"Read record", p.record, false, r.error);
        return false;
    }
    PathTable listed;  // every file and folder of the record
    bool allGone = true;
    int stay = 0;
    // Lines of what stays, for the record that is kept: index into r, 1 per line.
    char* keep = static_cast<char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, r.Lines() + 1));
    if (!keep)
        return false;
    for (int i = 0; i < r.Lines(); ++i) {
        WCHAR rel[MAX_PATH], path[MAX_PATH];
        if (!(r.Is(i, "file") || r.Is(i, "folder")) || !r.Field(i, 1, rel))
            continue;
        // Every recorded path, including the uninstaller's, goes into listed, so that none of them
        // is reported as a user's file below.
        listed.Add(rel);
        if (!r.Is(i, "file") || !Join(path, installDir, rel))
            continue;
        // The uninstaller's own copies go with the clean-up, as for every install.
        if (StartsWithUninstall(rel))
            continue;
        DWORD a = Attributes(path);
        if (a == INVALID_FILE_ATTRIBUTES)
            continue;
        bool deleted = DeleteFileW(path) != 0;
        DWORD error = deleted ? 0 : GetLastError();
        // Success is judged by whether the path still exists, not by DeleteFileW's result. A
        // failure with no error code is logged as access denied.
        bool gone = !PathExists(path);
        if (gone)
            LogStep(L"Delete file", path, true);
        else
            LogFailure(L"Delete file", path, error ? error : ERROR_ACCESS_DENIED);
        if (!gone) {
            keep[i] = 1;
            ++stay;
            allGone = false;
        }
    }
    // Folders deepest first (the record lists a folder before what is in it); the
    // user's files in them stay and are named.
    for (int i = r.Lines() - 1; i >= 0; --i) {
        WCHAR rel[MAX_PATH], path[MAX_PATH];
        if (!r.Is(i, "folder") || !r.Field(i, 1, rel) || !Join(path, installDir, rel) || !IsDir(Attributes(path)))
            continue;
        // A folder that cannot be removed because it still holds something is flagged to stay, but
        // only when removal was asked for.
        if (removeFolders && RemoveDirectoryW(path)) {
            LogStep(L"Remove folder", path, true);
            continue;
        }
        if (removeFolders)
            keep[i] = 1;
    }
    // The files the record does not list, in the folders it does and in the install folder.
    for (int i = -1; i < r.Lines(); ++i) {
        WCHAR rel[MAX_PATH] = L"", pattern[MAX_PATH];
        if (i >= 0 && (!r.Is(i, "folder") || !r.Field(i, 1, rel)))
            continue;
        if (!Concat(pattern, {installDir, rel[0] ? L"\\" : L"", rel, L"\\*"}))
            continue;
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW(pattern, &fd);
        if (h == INVALID_HANDLE_VALUE)
            continue;
        do {
            if (!lstrcmpW(fd.cFileName, L".") || !lstrcmpW(fd.cFileName, L".."))
                continue;
            WCHAR child[MAX_PATH], full[MAX_PATH];
            if (!Concat(child, {rel, rel[0] ? L"\\" : L"", fd.cFileName}) || listed.Find(child) >= 0)
                continue;
            // At the root, the Uninstall folder and the cleanup batch file are skipped, since they
            // are neither user files nor part of this pass.
            if (!rel[0] && (SameTextNoCase(fd.cFileName, L"Uninstall") || SameTextNoCase(fd.cFileName, kCleanupBatchName)))
                continue;
            Concat(full, {installDir, L"\\", child});
            LogNote(L"Kept", full, L"not installed by this package: it stays");
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    if (!allGone) {
        // The record keeps what is left, so that a later uninstall removes it.
        RecordWriter w;
        bool ok = w.Open(p.recordNew, false);
        for (int i = 0; ok && i < r.Lines(); ++i) {
            WCHAR f[4][MAX_PATH] = {};
            WCHAR rel[MAX_PATH] = L"";
            r.Field(i, 1, rel);
            // The kept record holds the header line, the files that could not be deleted, every
            // folder line and the uninstaller's own files; registry and link lines are dropped.
            if (!(i == 0 || keep[i] || r.Is(i, "folder") || (r.Is(i, "file") && StartsWithUninstall(rel))))
                continue;
            // The buffers start empty, so a missing field writes as empty. FieldCount decides how
            // many are written, up to the four a "file" line has.
            for (int k = 0; k < 4; ++k)
                r.Field(i, k, f[k]);
            int n = r.FieldCount(i);
            ok = n >= 4   ? w.Line({f[0], f[1], f[2], f[3]})
                 : n == 3 ? w.Line({f[0], f[1], f[2]})
                 : n == 2 ? w.Line({f[0], f[1]})
                          : w.Line({f[0]});
        }
        ok = ok && w.Flush();
        w.Close();
        if (ok)
            MoveFileExW(p.recordNew, p.record, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        LogLine({L"Kept: the record lists the ", DecimalText(stay).c_str(), L" files that could not be removed"});
    }
    HeapFree(GetProcessHeap(), 0, keep);
    return allGone;
}

// Deletes the record alone, once nothing else needs it; a missing record is not logged.
void DeleteInstallRecord(const WCHAR* installDir)
{
    RunPaths p;
    if (!p.Make(installDir) || !IsFile(Attributes(p.record)))
        return;
    bool ok = DeleteFileW(p.record) != 0;
    LogStep(L"Delete file", p.record, ok, ok ? 0 : GetLastError());
}
