// The run of a tree install: the plan, the staging of every new file, the placing, the
// registry, the helper and the links, each announced in the journal before it acts, and
// the commit. The states and rules cited are engine/tree/TreeJournal.h's.
#include "engine/tree/TreeInstall.h"
#include "engine/package/HandOver.h"

#include "engine/package/Crc32.h"
#include "engine/host/HostEnv.h"
#include "engine/machine/InUse.h"
#include "engine/record/InstallRecord.h"
#include "engine/config/NameRules.h"
#include "engine/host/PathUtil.h"
#include "engine/package/PayloadSource.h"
#include "engine/config/RunContract.h"
#include "engine/config/SetupConfig.h"
#include "engine/host/SetupLog.h"
#include "engine/machine/SharedSteps.h"
#include "engine/machine/Shell.h"
#include "engine/machine/ThisInstall.h"
#include "engine/tree/TreeJournal.h"
#include "engine/machine/PackageEntries.h"

namespace {

// What the plan does with an entry of the new tree (PathItem::kind).
enum PlanKind : unsigned {
    kPlanFolderMake = 1,  // a folder this run creates
    kPlanFolderThere,     // a folder that is there already
    kPlanFileCreate,      // a file where there is none ("new")
    kPlanFileReplace,     // a file of the earlier install, moved to the backups first ("backup", "new")
    kPlanFileOver,        // an uninstaller file replaced in one rename after a copy of it ("over")
    kPlanFileRemove,      // (earlier table) a file of the earlier install the new tree lacks ("backup")
    kPlanFileMaybe,       // a file of the earlier install of the new one's size: kept when it is the same
                          // (no line, no act), else replaced; told while the new file is read
    kPlanFileKeep,        // a file the run leaves where it is: the earlier install's and the new one's
    kPlanFilePending,     // a replaced file a program holds: the new one replaces it at the next restart
    kPlanFileRemoveHeld,  // (earlier table) a file to remove that a program holds: it stays, in the record
};

// The "Fail" box of a step, but not after the person's Cancel: what they asked for is
// no failure to report, and a box would hold the wizard until it is answered.
void Fail(const WCHAR* text)
{
    if (!g_lCancelRun)
        ShowFailure(text);
}

// How long the programs asked to close are waited for.
const DWORD kInUseWaitMs = 10000;

// The wizard's Cancel: the run stops at the next file or block and undoes what it did.
bool CancelAsked()
{
    if (!g_lCancelRun)
        return false;
    static bool logged = false;
    if (!logged)
        LogLine({L"Cancelled by the user: the run stops and everything it did is undone"});
    logged = true;
    return true;
}
// Bits of an entry of the new tree.
const unsigned kFromMediumRoot = 0x100;  // an uninstaller file, read from the medium's own folder

const DWORD kCopyBuffer = 1024 * 1024;

// The files the earlier install of this package owns: its record (checked whole), or for
// an install without one (the default mode) the fixed files it places.
struct Earlier {
    PathTable files;
    PathTable folders;
    WCHAR szVersion[MAX_PATH] = {};
    bool bThere = false;
    bool bRecord = false;  // from a record: each file's size and CRC-32 known
};

// False when the record is refused (logged): the run ends before it touches anything.
bool ReadEarlier(const TreePaths& p, const SetupConfig* config, Earlier* e)
{
    if (TypeOf(p.record) != kEntryNone) {
        CheckedFile checked;
        if (!LoadRecord(p, config, &checked))
            return false;
        const RecordReader& r = checked.lines;
        e->bRecord = true;
        for (int i = 0; i < r.Lines(); ++i) {
            WCHAR rel[MAX_PATH];
            if (IsKind(r, i, kRecRecord)) {
                r.Field(i, 3, e->szVersion);
                e->bThere = true;
            } else if (IsKind(r, i, kRecFile) && r.Field(i, 1, rel)) {
                int k = e->files.Add(rel);
                if (k < 0)
                    return false;
                e->files.At(k).size = r.Number(i, 2);
                e->files.At(k).crc = r.Hex(i, 3);
            } else if (IsKind(r, i, kRecFolder) && r.Field(i, 1, rel)) {
                if (e->folders.Add(rel) < 0)
                    return false;
            }
        }
        return true;
    }
    if (!HoldsThisPackage(p.dir, config->szAPPFolderName))
        return true;
    e->bThere = true;
    WCHAR ini[MAX_PATH];
    if (Concat(ini, {p.uninstallDir, L"\\setup.ini"}))
        GetPrivateProfileStringW(kSectionStartup, L"Version", L"", e->szVersion, MAX_PATH, ini);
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
        if (!e.bFolder)
            bytes += e.size;
        return true;
    }
    unsigned long long bytes = 0;

private:
    PathTable* m_tree;
    const WCHAR* m_dir;
};

// The bar's bytes, and a line of the log every few seconds of a long step, so that a
// log being read while a large tree is written shows how far the run is.
const DWORD kHeartbeatMs = 3000;
struct Progress {
    HWND hwnd = NULL;
    unsigned long long total = 0, done = 0;
    DWORD lastPost = 0, lastBeat = 0;
    const WCHAR* step = NULL;  // "Staged", "Placed": the step whose files are counted
    unsigned filesDone = 0, filesOf = 0;
    void Post(bool force)
    {
        DWORD now = GetTickCount();
        if (step && now - lastBeat >= kHeartbeatMs) {
            lastBeat = now;
            LogLine({L"Progress: ", step, L" ", DecimalText(filesDone).c_str(), L" of ",
                     DecimalText(filesOf).c_str(), L" files, ", DecimalText(done >> 20).c_str(), L" of ",
                     DecimalText(total >> 20).c_str(), L" MiB"});
        }
        if (!hwnd || (!force && now - lastPost < 50))
            return;
        lastPost = now;
        PostMessageW(hwnd, WM_SETUP_BYTES, static_cast<WPARAM>(done / 1024), static_cast<LPARAM>(total / 1024));
    }
    void StartStep(const WCHAR* name, unsigned files)
    {
        step = name;
        filesDone = 0;
        filesOf = files;
        lastBeat = GetTickCount();
    }
};

// Writes one file from reader into target, new (never over anything), with its CRC while
// it is written.
bool WriteFileFrom(const WCHAR* target, const WCHAR* shownAs, const PayloadEntry& e, PayloadReader* reader, BYTE* buf,
                   Progress* progress, unsigned* crcOut, PayloadFault* readFault)
{
    HANDLE out = CreateFileW(target, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                             NULL);
    if (out == INVALID_HANDLE_VALUE) {
        LogTreeFailure(L"Write file", target, GetLastError());
        return false;
    }
    unsigned crc = 0;
    unsigned long long written = 0;
    bool ok = true;
    for (;;) {
        DWORD got = 0;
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
        if (CancelAsked()) {
            ok = false;
            break;
        }
        crc = Crc32Update(crc, buf, got);
        DWORD put = 0;
        if (!WriteFile(out, buf, got, &put, NULL) || put != got) {
            DWORD error = GetLastError();
            LogTreeFailure(L"Write file", target, error ? error : ERROR_DISK_FULL);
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
        Concat(line, {shownAs, L" (", DecimalText(written).c_str(), L" bytes, CRC-32 ", HexText(crc).c_str(), L")"});
        LogStep(L"Install file", line, true);
        *crcOut = crc;
    }
    return ok;
}

// The bytes of a new file whose first part was found equal to the earlier file's: that
// part read again from the earlier file, then the part read already and not yet written,
// then the rest from the payload.
class SplicedReader : public PayloadReader {
public:
    SplicedReader(HANDLE earlier, unsigned long long same, const BYTE* pending, DWORD pendingBytes, PayloadReader* rest)
        : m_earlier(earlier), m_same(same), m_pending(pending), m_pendingBytes(pendingBytes), m_rest(rest)
    {
    }
    bool Read(void* buf, DWORD cb, DWORD* got, PayloadFault* fault) override
    {
        if (m_same) {
            DWORD want = m_same < cb ? static_cast<DWORD>(m_same) : cb;
            if (!ReadFile(m_earlier, buf, want, got, NULL) || *got != want) {
                fault->kind = kPayloadCannotRead;
                fault->error = GetLastError() ? GetLastError() : ERROR_HANDLE_EOF;
                return false;
            }
            m_same -= want;
            return true;
        }
        if (m_pendingBytes) {
            DWORD n = m_pendingBytes < cb ? m_pendingBytes : cb;
            CopyMemory(buf, m_pending, n);
            m_pending += n;
            m_pendingBytes -= n;
            *got = n;
            return true;
        }
        return m_rest->Read(buf, cb, got, fault);
    }

private:
    HANDLE m_earlier;
    unsigned long long m_same;
    const BYTE* m_pending;
    DWORD m_pendingBytes;
    PayloadReader* m_rest;
};

enum KeepOutcome { kKeepFailed, kKeepKept, kKeepStaged };

// The earlier file at path stays where it is when it is what the earlier install put
// there (the record's size and CRC-32, a plain file with one name: a second name would
// let whoever holds it change the installed file later) and byte for byte the new one.
// The new file's bytes are compared with it as they are read, so an unchanged file costs
// two reads and no write. Otherwise the new file is written whole to target, as
// WriteFileFrom does, the part found equal copied from the earlier file, which is held
// against writers meanwhile.
KeepOutcome KeepOrStage(const WCHAR* path, const WCHAR* target, const PayloadEntry& e, unsigned recordCrc,
                        PayloadReader* reader, BYTE* buf, BYTE* other, Progress* progress, unsigned* crcOut,
                        PayloadFault* readFault)
{
    HANDLE in = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    BY_HANDLE_FILE_INFORMATION info;
    bool differs = in == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(in, &info) ||
                   info.nNumberOfLinks != 1 ||
                   (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
                   ((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow) != e.size;
    unsigned long long same = 0;
    unsigned crc = 0;
    DWORD got = 0;
    while (!differs) {
        if (!reader->Read(buf, kCopyBuffer, &got, readFault)) {
            LogNote(L"Read file", e.path, readFault->kind == kPayloadDamaged ? L"failed: not the size listed"
                                                                              : L"failed: the payload cannot be read");
            if (readFault->error)
                LogStep(L"Read file", e.path, false, readFault->error);
            CloseHandle(in);
            return kKeepFailed;
        }
        if (!got)
            break;
        if (CancelAsked()) {
            CloseHandle(in);
            return kKeepFailed;
        }
        DWORD had = 0;
        if (!ReadFile(in, other, got, &had, NULL) || had != got || memcmp(buf, other, got)) {
            differs = true;
            break;
        }
        crc = Crc32Update(crc, other, got);
        same += got;
        progress->done += got;
        progress->Post(false);
    }
    if (!differs) {
        BYTE more = 0;
        DWORD had = 0;
        if (ReadFile(in, &more, 1, &had, NULL) && had == 0 && crc == recordCrc) {
            CloseHandle(in);
            *crcOut = crc;
            return kKeepKept;
        }
        got = 0;  // the same bytes, but not the record's file: written anew
    }
    LARGE_INTEGER zero = {};
    if (in != INVALID_HANDLE_VALUE && !SetFilePointerEx(in, zero, NULL, FILE_BEGIN)) {
        LogStep(L"Read file", path, false, GetLastError());
        CloseHandle(in);
        return kKeepFailed;
    }
    progress->done -= same;
    SplicedReader spliced(in, same, buf, got, reader);
    bool ok = WriteFileFrom(target, path, e, &spliced, other, progress, crcOut, readFault);
    if (in != INVALID_HANDLE_VALUE)
        CloseHandle(in);
    return ok ? kKeepStaged : kKeepFailed;
}

class FileReaderOnDisk : public PayloadReader {
public:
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

// The transaction of one tree install. As the list of files in use it offers the
// files it replaces or removes.
class TreeRun : public PayloadSink, public InUseFiles {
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

    int Count() const override { return m_tree.Count() + m_earlier.files.Count(); }
    bool PathAt(int i, WCHAR (&path)[MAX_PATH]) const override;
    bool Holds(const WCHAR* path) const override;
    bool Within(const WCHAR* path) const override { return PathBelow(path, m_p.dir) != NULL; }

private:
    bool Prepare();
    bool Plan();
    bool Begin();
    bool Announce(bool ok);
    bool MakeFolders();
    bool StageUninstallerFiles();
    bool MarkStaged();
    bool FreeHeldFiles();
    bool LeaveHeldFilesToRestart();
    bool PlaceFiles();
    bool AnnounceRegistry();
    bool MakeLinks();
    bool Commit();
    void Undo();
    bool Staging(const PathItem& item, WCHAR (&path)[MAX_PATH]) const
    {
        return NumberedPath(path, m_p.stagingDir, static_cast<unsigned>(item.aux));
    }
    bool Backup(const PathItem& item, WCHAR (&path)[MAX_PATH]) const
    {
        return NumberedPath(path, m_p.backupDir, static_cast<unsigned>(item.aux));
    }

    const WCHAR* m_src;
    const SetupConfig* m_config;
    PayloadSource* m_source;
    TreePaths m_p;
    PathTable m_tree;
    Earlier m_earlier;
    RecordWriter m_journal;
    Progress m_progress;
    BYTE* m_buf = NULL;
    bool m_madeDir = false, m_madeUninstall = false, m_hasHelper = false;
    unsigned m_numbers = 0, m_backups = 0, m_files = 0, m_kept = 0, m_removed = 0, m_pending = 0;
    WCHAR m_links[3][MAX_PATH] = {};
    int m_linkCount = 0;
    WCHAR m_entryKey[kKeyCap] = {}, m_runKey[kKeyCap] = {};
};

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
    if (app < 0 || m_tree.At(app).kind != kPlanFileCreate || !IsValidFileName(c->szAPPFileName)) {
        LogLine({L"Refused: APPFileName \"", c->szAPPFileName, L"\" is not a file in the root of the payload's tree"});
        return false;
    }
    int helper = m_tree.Find(L"XSrvSetup.exe");
    m_hasHelper = g_bNt6 && helper >= 0 && m_tree.At(helper).kind == kPlanFileCreate;
    // The uninstaller's files come from the medium's own folder.
    WCHAR from[MAX_PATH];
    const WCHAR* names[2 + 7];
    int n = 0;
    names[n++] = L"setup.ini";
    for (const WCHAR* module : kLanguageModules)
        if (MayTakeBootFile(module) && Concat(from, {m_src, module}) && TypeOf(from) == kEntryFile)
            names[n++] = module;
    names[n++] = L"setup.exe";
    for (int i = 0; i < n; ++i) {
        WCHAR rel[MAX_PATH];
        if (!Concat(rel, {L"Uninstall\\", names[i]}) || !Concat(from, {m_src, names[i]}))
            return false;
        HANDLE h = CreateFileW(from, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (h == INVALID_HANDLE_VALUE) {
            LogStep(L"Open file", from, false, GetLastError());
            return false;
        }
        DWORD high = 0, low = GetFileSize(h, &high);
        CloseHandle(h);
        int k = m_tree.Add(rel);
        if (k < 0)
            return false;
        m_tree.At(k).kind = kPlanFileCreate | kFromMediumRoot;
        m_tree.At(k).size = (static_cast<unsigned long long>(high) << 32) | low;
        m_progress.total += m_tree.At(k).size;
    }
    if (!RunFoldersArePlain(m_p) || WaitsForRestart(m_p))
        return false;
    if (!ReadEarlier(m_p, c, &m_earlier)) {
        LogLine({L"Refused: the record in ", m_p.uninstallDir, L" is not this package's or is damaged"});
        return false;
    }
    if (m_earlier.bThere && m_earlier.szVersion[0] && CompareVersions(m_earlier.szVersion, c->szVersion) > 0) {
        if (!c->bAllowDowngrade) {
            LogLine({L"Refused: the installed version ", m_earlier.szVersion, L" is newer than this package's ",
                     c->szVersion, L"; a downgrade needs AllowDowngrade=1 in setup.ini"});
            NoteNewerVersionInstalled();
            return false;
        }
        LogLine({L"Downgrade from ", m_earlier.szVersion, L" to ", c->szVersion, L": allowed by AllowDowngrade=1"});
    }
    return true;
}

// Decides every act before anything is touched; a path that holds what the install may
// not replace, or that a link leads through, ends the run here.
bool TreeRun::Plan()
{
    for (int i = 0; i < m_tree.Count(); ++i) {
        PathItem& item = m_tree.At(i);
        WCHAR path[MAX_PATH], where[MAX_PATH];
        if (!JoinRel(path, m_p.dir, item.path))
            return false;
        // Rule 10: every folder on the way is a plain folder, or not there yet.
        if (!PlainFoldersTo(m_p.dir, item.path, where) && where[0] && TypeOf(where) != kEntryNone) {
            LogLine({L"Refused: ", where, L" is a link or no folder where the payload has a folder: not followed"});
            return false;
        }
        EntryType t = TypeOf(path);
        unsigned kind = item.kind & 0xFF;
        if (t == kEntryLink || t == kEntryUnknown) {
            LogLine({L"Refused: ", path, L" is a link or cannot be looked at: it is not written through"});
            return false;
        }
        if (kind == kPlanFolderMake) {
            if (t == kEntryFile) {
                LogLine({L"Refused: a file is where the folder of the payload goes: ", path});
                return false;
            }
            if (t == kEntryFolder)
                item.kind = (item.kind & ~0xFFu) | kPlanFolderThere;
            continue;
        }
        item.aux = static_cast<int>(m_numbers++);
        if (t == kEntryNone)
            continue;
        if (t == kEntryFolder) {
            LogLine({L"Refused: a folder is where the file of the payload goes: ", path});
            return false;
        }
        // Ours to replace: a file of the earlier install, or the uninstaller's own.
        bool uninstaller = (item.kind & kFromMediumRoot) != 0;
        int earlier = uninstaller ? -1 : m_earlier.files.Find(item.path);
        if (!uninstaller && earlier < 0) {
            LogLine({L"Refused: the file ", path,
                     L" is not this package's (no install of it put it there): it is not overwritten"});
            return false;
        }
        // A file of the record with the new one's size may be the same: told while the
        // new one is read, and kept then.
        bool maybe = !uninstaller && m_earlier.bRecord && m_earlier.files.At(earlier).size == item.size;
        item.kind = (item.kind & ~0xFFu) | (uninstaller ? kPlanFileOver : maybe ? kPlanFileMaybe : kPlanFileReplace);
        ++m_backups;
    }
    // What the earlier install had and this one has not goes, backed up.
    for (int i = 0; i < m_earlier.files.Count(); ++i) {
        PathItem& old = m_earlier.files.At(i);
        WCHAR path[MAX_PATH], where[MAX_PATH];
        if (m_tree.Find(old.path) >= 0 || !JoinRel(path, m_p.dir, old.path) ||
            !PlainFoldersTo(m_p.dir, old.path, where) || TypeOf(path) != kEntryFile)
            continue;
        old.kind = kPlanFileRemove;
        old.aux = static_cast<int>(m_numbers++);
        ++m_backups;
        ++m_removed;
    }
    if (m_numbers > kMaxRunNumber) {
        LogLine({L"Refused: the payload has more files than one run takes"});
        return false;
    }
    return true;
}

bool TreeRun::Begin()
{
    // The install folder and its Uninstall folder hold the journal: made first, and
    // announced as the journal's first lines.
    m_madeDir = TypeOf(m_p.dir) == kEntryNone;
    if (m_madeDir && !CreateInstallDirectory(m_p.dir))
        return false;
    m_madeUninstall = TypeOf(m_p.uninstallDir) == kEntryNone;
    if (m_madeUninstall) {
        bool ok = CreateDirectoryW(m_p.uninstallDir, NULL) != 0;
        LogStep(L"Create folder", m_p.uninstallDir, ok, ok ? 0 : GetLastError());
        if (!ok) {
            if (m_madeDir)
                RemoveDirectoryW(m_p.dir);
            return false;
        }
    }
    // Rule 7: no journal is there (the recovery ran first); what an ended run left goes.
    DropRunLeftovers(m_p);
    if (!m_journal.Open(m_p.journal, false)) {
        LogStep(L"Create journal", m_p.journal, false, m_journal.error);
        if (m_madeUninstall)
            RemoveDirectoryW(m_p.uninstallDir);
        if (m_madeDir)
            RemoveDirectoryW(m_p.dir);
        return false;
    }
    const SetupConfig* c = m_config;
    bool ok = PutLine(&m_journal, kLineBegin,
                      {L"2", c->szAPPFolderName, c->szAPPFileName, c->szAppName, c->szVersion, m_p.dir,
                       m_earlier.bThere && m_earlier.szVersion[0] ? m_earlier.szVersion : L"-"});
    if (m_madeDir)
        ok = ok && PutLine(&m_journal, kLineFolder, {L"."});
    if (m_madeUninstall)
        ok = ok && PutLine(&m_journal, kLineFolder, {L"Uninstall"});
    for (int i = 0; ok && i < m_tree.Count(); ++i) {
        const PathItem& item = m_tree.At(i);
        unsigned kind = item.kind & 0xFF;
        DecimalText number(static_cast<unsigned>(item.aux > 0 ? item.aux : 0)), size(item.size);
        if (kind == kPlanFolderMake)
            ok = PutLine(&m_journal, kLineFolder, {item.path});
        else if (kind == kPlanFileReplace)
            ok = PutLine(&m_journal, kLineBackup, {item.path, number.c_str()}) &&
                 PutLine(&m_journal, kLineNew, {item.path, number.c_str(), size.c_str()});
        else if (kind == kPlanFileCreate)
            ok = PutLine(&m_journal, kLineNew, {item.path, number.c_str(), size.c_str()});
        else if (kind == kPlanFileOver)
            ok = PutLine(&m_journal, kLineOver, {item.path, number.c_str(), size.c_str(), number.c_str()});
    }
    for (int i = 0; ok && i < m_earlier.files.Count(); ++i) {
        const PathItem& old = m_earlier.files.At(i);
        if (old.kind == kPlanFileRemove)
            ok = PutLine(&m_journal, kLineBackup, {old.path, DecimalText(static_cast<unsigned>(old.aux)).c_str()});
    }
    return Announce(ok);
}

bool TreeRun::MakeFolders()
{
    for (int i = 0; i < m_tree.Count(); ++i) {
        const PathItem& item = m_tree.At(i);
        if ((item.kind & 0xFF) != kPlanFolderMake)
            continue;
        WCHAR path[MAX_PATH];
        if (!JoinRel(path, m_p.dir, item.path))
            return false;
        bool ok = CreateDirectoryW(path, NULL) != 0;
        if (!ok) {
            LogTreeFailure(L"Create folder", path, GetLastError());
            return false;
        }
        LogStep(L"Create folder", path, true);
    }
    bool ok = CreateDirectoryW(m_p.stagingDir, NULL) != 0;
    if (!ok)
        LogStep(L"Create folder", m_p.stagingDir, false, GetLastError());
    return ok;
}

// Every new file is written into Install.new under its number (state PLANNED).
bool TreeRun::Place(const PayloadEntry& e, PayloadReader* data)
{
    int k = m_tree.Find(e.path);
    WCHAR path[MAX_PATH], staged[MAX_PATH];
    if (k < 0 || !JoinRel(path, m_p.dir, e.path) || !Staging(m_tree.At(k), staged))
        return false;
    PayloadFault fault;
    unsigned crc = 0;
    PathItem& item = m_tree.At(k);
    ++m_progress.filesDone;
    if ((item.kind & 0xFF) == kPlanFileMaybe) {
        int earlier = m_earlier.files.Find(item.path);
        KeepOutcome outcome = KeepOrStage(path, staged, e, m_earlier.files.At(earlier).crc, data, m_buf,
                                          m_buf + kCopyBuffer, &m_progress, &crc, &fault);
        if (outcome == kKeepFailed)
            return false;
        item.crc = crc;
        if (outcome == kKeepKept) {
            // No act: no line of the journal, so no undo ever touches it.
            item.kind = (item.kind & ~0xFFu) | kPlanFileKeep;
            ++m_kept;
            LogNote(L"Keep file", path, L"unchanged");
            return true;
        }
        // Not the same: replaced as the plan's other files are. The lines reach the disk
        // with "staged"; a run ended before that empties Install.new (rule 2).
        item.kind = (item.kind & ~0xFFu) | kPlanFileReplace;
        DecimalText number(static_cast<unsigned>(item.aux)), size(item.size);
        if (!PutLine(&m_journal, kLineBackup, {item.path, number.c_str()}) ||
            !PutLine(&m_journal, kLineNew, {item.path, number.c_str(), size.c_str()})) {
            LogStep(L"Write journal", m_p.journal, false, m_journal.error);
            return false;
        }
        ++m_files;
        return true;
    }
    if (!WriteFileFrom(staged, path, e, data, m_buf, &m_progress, &crc, &fault))
        return false;
    item.crc = crc;
    ++m_files;
    return true;
}

bool TreeRun::StageUninstallerFiles()
{
    for (int i = 0; i < m_tree.Count(); ++i) {
        PathItem& item = m_tree.At(i);
        if (!(item.kind & kFromMediumRoot))
            continue;
        WCHAR from[MAX_PATH], path[MAX_PATH], staged[MAX_PATH];
        if (!Concat(from, {m_src, item.path + lstrlenW(L"Uninstall\\")}) || !JoinRel(path, m_p.dir, item.path) ||
            !Staging(item, staged))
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
        bool ok = WriteFileFrom(staged, path, e, &reader, m_buf, &m_progress, &crc, &fault);
        CloseHandle(h);
        if (!ok)
            return false;
        item.crc = crc;
    }
    return true;
}

bool TreeRun::PathAt(int i, WCHAR (&path)[MAX_PATH]) const
{
    const PathItem* item = NULL;
    if (i < m_tree.Count()) {
        item = &m_tree.At(i);
        if ((item->kind & 0xFF) != kPlanFileReplace)
            return false;
    } else {
        item = &m_earlier.files.At(i - m_tree.Count());
        if (item->kind != kPlanFileRemove)
            return false;
    }
    return JoinRel(path, m_p.dir, item->path);
}

bool TreeRun::Holds(const WCHAR* path) const
{
    const WCHAR* rel = PathBelow(path, m_p.dir);
    if (!rel)
        return false;
    int k = m_tree.Find(rel);
    if (k >= 0)
        return (m_tree.At(k).kind & 0xFF) == kPlanFileReplace;
    k = m_earlier.files.Find(rel);
    return k >= 0 && m_earlier.files.At(k).kind == kPlanFileRemove;
}

// Before an earlier file is moved: the programs that hold one are asked to close and
// waited for. What still holds on: in the wizard a person chooses Retry or Cancel; a run
// without the wizard leaves those files to the next restart, or fails where InUse=fail
// (setup.ini or the command line) says so.
bool TreeRun::FreeHeldFiles()
{
    for (;;) {
        HolderList holders;
        int still = FreeFilesInUse(*this, kInUseWaitMs, &holders);
        if (still < 0)
            return true;
        WCHAR path[MAX_PATH] = {};
        PathAt(still, path);
        if (m_progress.hwnd) {
            if (AskRetryInUse(m_progress.hwnd, path, holders))
                continue;
            // The person's Cancel, as the wizard's own: the run is taken back (1602).
            InterlockedExchange(&g_lCancelRun, 1);
            LogLine({L"Cancelled: a program holds ", path, L"; everything this run did is undone"});
            return false;
        }
        if (m_config->bInUseFail) {
            LogLine({L"Refused: ", path, L" is in use and InUse=fail: the install fails, everything it did undone"});
            return false;
        }
        return LeaveHeldFilesToRestart();
    }
}

// Each replaced file still held: its new file moved from Install.new to Install.pend
// (announced first, so the undo takes it back) and named to the system for the next
// restart, which renames it over the held one. An earlier file to remove that is held
// stays where it is and in the record, for the uninstall.
bool TreeRun::LeaveHeldFilesToRestart()
{
    bool announced = true;
    for (int i = 0; i < m_tree.Count() && announced; ++i) {
        PathItem& item = m_tree.At(i);
        WCHAR path[MAX_PATH];
        if ((item.kind & 0xFF) != kPlanFileReplace || !JoinRel(path, m_p.dir, item.path) || !FileInUseError(path))
            continue;
        item.kind = (item.kind & ~0xFFu) | kPlanFilePending;
        announced = PutLine(&m_journal, kLinePending, {item.path, DecimalText(static_cast<unsigned>(item.aux)).c_str()});
    }
    if (!Announce(announced))
        return false;
    if (TypeOf(m_p.pendingDir) == kEntryNone && !CreateDirectoryW(m_p.pendingDir, NULL)) {
        LogStep(L"Create folder", m_p.pendingDir, false, GetLastError());
        return false;
    }
    for (int i = 0; i < m_tree.Count(); ++i) {
        const PathItem& item = m_tree.At(i);
        if ((item.kind & 0xFF) != kPlanFilePending)
            continue;
        WCHAR path[MAX_PATH], staged[MAX_PATH], pending[MAX_PATH];
        if (!JoinRel(path, m_p.dir, item.path) || !Staging(item, staged) ||
            !NumberedPath(pending, m_p.pendingDir, static_cast<unsigned>(item.aux)))
            return false;
        if (!MoveFileExW(staged, pending, 0)) {
            LogStep(L"Move file", pending, false, GetLastError());
            return false;
        }
        if (!MoveFileExW(pending, path, MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING)) {
            LogStep(L"Replace at the next restart", path, false, GetLastError());
            return false;
        }
        LogNote(L"Replace at the next restart", path, pending);
        ++m_pending;
    }
    for (int i = 0; i < m_earlier.files.Count(); ++i) {
        PathItem& old = m_earlier.files.At(i);
        WCHAR path[MAX_PATH];
        if (old.kind != kPlanFileRemove || !JoinRel(path, m_p.dir, old.path) || !FileInUseError(path))
            continue;
        old.kind = kPlanFileRemoveHeld;
        --m_removed;
        LogNote(L"Kept", path, L"a file of the earlier version in use: it stays in the record for the uninstall");
    }
    return true;
}

// "staged": every new file is whole in Install.new (state STAGED). The written data is
// put on the disk first, with one flush of the volume where the system allows it (an
// administrator's run on Windows), so that a power loss cannot leave "staged" over
// files the disk never received.
bool TreeRun::MarkStaged()
{
    WCHAR volume[8] = L"\\\\.\\C:";
    volume[4] = m_p.dir[0];
    HANDLE h = CreateFileW(volume, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (h != INVALID_HANDLE_VALUE) {
        FlushFileBuffers(h);
        CloseHandle(h);
    }
    return Announce(PutLine(&m_journal, kLineStaged, {}));
}

// Each earlier file moved aside before its new one takes its place (rule 3); each
// uninstaller file copied aside whole, then replaced in one rename (rules 4 and 6).
bool TreeRun::PlaceFiles()
{
    if (m_backups && TypeOf(m_p.backupDir) == kEntryNone && !CreateDirectoryW(m_p.backupDir, NULL)) {
        LogStep(L"Create folder", m_p.backupDir, false, GetLastError());
        return false;
    }
    m_progress.StartStep(L"placed", m_files - m_pending + m_removed);
    for (int i = 0; i < m_tree.Count(); ++i) {
        const PathItem& item = m_tree.At(i);
        unsigned kind = item.kind & 0xFF;
        if (kind != kPlanFileCreate && kind != kPlanFileReplace && kind != kPlanFileOver)
            continue;
        if (!(item.kind & kFromMediumRoot)) {
            ++m_progress.filesDone;
            m_progress.Post(false);
            if (CancelAsked())
                return false;
        }
        WCHAR path[MAX_PATH], staged[MAX_PATH], backup[MAX_PATH], part[MAX_PATH];
        if (!JoinRel(path, m_p.dir, item.path) || !Staging(item, staged) || !Backup(item, backup) ||
            !Concat(part, {backup, L".part"}))
            return false;
        if (kind == kPlanFileReplace && !MoveFileExW(path, backup, 0)) {
            LogTreeFailure(L"Back up file", path, GetLastError());
            return false;
        }
        if (kind == kPlanFileOver) {
            if (!CopyFileW(path, part, FALSE) || !MoveFileExW(part, backup, 0)) {
                LogTreeFailure(L"Back up file", path, GetLastError());
                return false;
            }
        }
        if (!MoveFileExW(staged, path, kind == kPlanFileOver ? MOVEFILE_REPLACE_EXISTING : 0)) {
            LogTreeFailure(L"Place file", path, GetLastError());
            return false;
        }
    }
    for (int i = 0; i < m_earlier.files.Count(); ++i) {
        const PathItem& old = m_earlier.files.At(i);
        if (old.kind != kPlanFileRemove)
            continue;
        WCHAR path[MAX_PATH], backup[MAX_PATH];
        if (!JoinRel(path, m_p.dir, old.path) || !Backup(old, backup))
            return false;
        ++m_progress.filesDone;
        m_progress.Post(false);
        if (!MoveFileExW(path, backup, 0)) {
            LogTreeFailure(L"Back up file", path, GetLastError());
            return false;
        }
        LogNote(L"Remove file of the earlier version", path, L"backed up until the install commits");
    }
    m_progress.step = NULL;
    return true;
}

// The registry values the install will write, with what they hold now.
bool TreeRun::AnnounceRegistry()
{
    bool ok = UninstallEntryKeyOf(m_entryKey, m_config->szAPPFolderName) &&
              RunKeyPathOf(m_runKey);
    if (!ok)
        return false;
    auto announceValue = [&](HKEY key, const WCHAR* keyPath, const WCHAR* name, DWORD ourType) {
        static const DWORD kCap = 4096;
        BYTE data[kCap + 2];
        DWORD type = 0, bytes = kCap;
        LONG r = key ? RegQueryValueExW(key, name, NULL, &type, data, &bytes) : ERROR_FILE_NOT_FOUND;
        if (r == ERROR_SUCCESS && type != ourType) {
            // Not a value this install writes: the undo removes it rather than write back
            // what the journal's reader would refuse.
            LogNote(L"Read value", RegistryText(keyPath, name).c_str(), L"of another type than this install writes");
            r = ERROR_FILE_NOT_FOUND;
        }
        if (r == ERROR_FILE_NOT_FOUND)
            return PutLine(&m_journal, kLineRegVal, {keyPath, name, L"absent", L"-"});
        if (r != ERROR_SUCCESS) {
            LogStep(L"Read value", RegistryText(keyPath, name).c_str(), false, static_cast<DWORD>(r));
            return false;
        }
        if (type == REG_SZ && (bytes < 2 || data[bytes - 1] || data[bytes - 2])) {
            data[bytes] = data[bytes + 1] = 0;  // text is written back with its end
            bytes += 2;
        }
        WCHAR hex[2 * (kCap + 2) + 1];
        return BytesToHex(data, bytes, hex, 2 * (kCap + 2) + 1) &&
               PutLine(&m_journal, kLineRegVal, {keyPath, name, DecimalText(type).c_str(), hex});
    };
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_entryKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        for (const EntryValue& v : kEntryValueTypes)
            ok = ok && announceValue(key, m_entryKey, v.name, v.type);
        RegCloseKey(key);
    } else {
        ok = PutLine(&m_journal, kLineRegKey, {m_entryKey});
    }
    if (!g_bNt6) {
        key = NULL;
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_runKey, 0, KEY_QUERY_VALUE, &key);
        ok = ok && announceValue(key, m_runKey, m_config->szAppName, REG_SZ);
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
    if (TypeOf(folder) == kEntryNone)
        ok = PutLine(&m_journal, kLineLinkDir, {folder});
    if (ok && TypeOf(m_p.backupDir) == kEntryNone && !CreateDirectoryW(m_p.backupDir, NULL))
        ok = false;
    for (const WCHAR* path : {desktop, link, uninstallLink}) {
        if (!ok)
            break;
        if (path == desktop && !c->bDesktopLink)
            continue;
        WCHAR name[32], backup[MAX_PATH];
        Concat(name, {L"link", DecimalText(m_linkCount).c_str()});
        bool had = TypeOf(path) == kEntryFile;
        if (had) {
            ok = Concat(backup, {m_p.backupDir, L"\\", name}) && CopyFileW(path, backup, FALSE);
            if (!ok)
                LogStep(L"Back up link", path, false, GetLastError());
        }
        ok = ok && PutLine(&m_journal, kLineLink, {path, had ? name : L"-"});
        lstrcpynW(m_links[m_linkCount++], path, MAX_PATH);
    }
    if (!Announce(ok))
        return false;
    if (c->bDesktopLink)
        ok = CreateDesktopShortcut(payload, c->szAppName, m_p.dir);
    else
        LogNote(L"Create link", c->szAppName, L"skipped: /NODESKTOP, no desktop link");
    ok = ok && CreateProgramsShortcut(c->szAppName, payload, c->szAppName, NULL, m_p.dir);
    ok = ok && CreateProgramsShortcut(c->szAppName, uninstaller, L"Uninstall", L"delpkg", m_p.uninstallDir);
    if (!ok)
        Fail(L"Fail to create the shortcuts!");
    return ok;
}

// The new record beside the journal, then "commit", then the record into place.
bool TreeRun::Commit()
{
    // The earlier version's folders that the new tree lacks go when nothing is left in
    // them (a user's file keeps its folder, which stays in the record); deepest first.
    bool announced = true, any = false;
    for (int i = 0; announced && i < m_earlier.folders.Count(); ++i)
        if (m_tree.Find(m_earlier.folders.At(i).path) < 0) {
            announced = PutLine(&m_journal, kLineRmFolder, {m_earlier.folders.At(i).path});
            any = true;
        }
    if (any && !Announce(announced))
        return false;
    for (int i = m_earlier.folders.Count() - 1; i >= 0; --i) {
        WCHAR path[MAX_PATH], where[MAX_PATH];
        const WCHAR* rel = m_earlier.folders.At(i).path;
        if (m_tree.Find(rel) < 0 && JoinRel(path, m_p.dir, rel) && PlainFoldersTo(m_p.dir, rel, where) &&
            TypeOf(path) == kEntryFolder && RemoveDirectoryW(path))
            LogStep(L"Remove folder of the earlier version", path, true);
    }
    RecordWriter rec;
    bool ok = rec.Open(m_p.recordNew, false) &&
              PutLine(&rec, kRecRecord, {L"1", m_config->szAPPFolderName, m_config->szVersion});
    for (int i = 0; ok && i < m_earlier.folders.Count(); ++i) {
        WCHAR path[MAX_PATH];
        const WCHAR* rel = m_earlier.folders.At(i).path;
        if (m_tree.Find(rel) < 0 && JoinRel(path, m_p.dir, rel) && TypeOf(path) == kEntryFolder)
            ok = PutLine(&rec, kRecFolder, {rel});
    }
    for (int i = 0; ok && i < m_tree.Count(); ++i) {
        const PathItem& item = m_tree.At(i);
        unsigned kind = item.kind & 0xFF;
        bool earlierFolder = kind == kPlanFolderThere && m_earlier.folders.Find(item.path) >= 0;
        if (kind == kPlanFolderMake || earlierFolder)
            ok = PutLine(&rec, kRecFolder, {item.path});
        else if (kind == kPlanFileCreate || kind == kPlanFileReplace || kind == kPlanFileOver ||
                 kind == kPlanFileKeep || kind == kPlanFilePending)
            // A file left to the restart is recorded as the new one: what the restart makes true.
            ok = PutLine(&rec, kRecFile, {item.path, DecimalText(item.size).c_str(), HexText(item.crc).c_str()});
    }
    for (int i = 0; ok && i < m_earlier.files.Count(); ++i) {
        const PathItem& old = m_earlier.files.At(i);
        if (old.kind == kPlanFileRemoveHeld)
            ok = PutLine(&rec, kRecFile, {old.path, DecimalText(old.size).c_str(), HexText(old.crc).c_str()});
    }
    ok = ok && PutLine(&rec, kRecRegKey, {m_entryKey});
    if (!g_bNt6)
        ok = ok && PutLine(&rec, kRecRegVal, {m_runKey, m_config->szAppName});
    for (int i = 0; ok && i < m_linkCount; ++i)
        ok = PutLine(&rec, kRecLink, {m_links[i]});
    ok = ok && rec.Flush();
    if (!ok) {
        LogStep(L"Write record", m_p.recordNew, false, rec.error);
        return false;
    }
    rec.Close();
    if (!Announce(PutLine(&m_journal, kLineCommit, {})))
        return false;
    LogLine({L"Commit: ", DecimalText(m_files).c_str(), L" files of the payload in place; the journal took ",
             DecimalText(m_journal.flushes).c_str(), L" flushes (", DecimalText(m_journal.flushMs).c_str(), L" ms)"});
    m_journal.Close();
    FinishCommittedRun(m_p);
    if (m_pending) {
        g_bRestartNeeded = true;
        LogLine({L"Restart needed: ", DecimalText(m_pending).c_str(),
                 L" files in use are replaced at the next restart"});
    }
    return true;
}

void TreeRun::Undo()
{
    m_journal.Close();
    RunFacts facts;
    CheckedFile j;
    if (TypeOf(m_p.journal) != kEntryFile || !LoadJournal(m_p, m_config->szAPPFolderName, &facts, &j)) {
        // No journal was written whole: only the folders this run made can be there.
        DeleteFileW(m_p.journal);
        DropRunLeftovers(m_p);
        if (m_madeUninstall)
            RemoveDirectoryW(m_p.uninstallDir);
        if (m_madeDir)
            RemoveDirectoryW(m_p.dir);
        return;
    }
    UndoTreeRun(m_p, facts, j);
}

bool TreeRun::Run()
{
    if (!Prepare() || !Plan()) {
        // A refused downgrade is told in its own words by the caller.
        if (!NewerVersionInstalled())
            Fail(L"Fail to copy the application file!");
        return false;
    }
    m_buf = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, 2 * kCopyBuffer));
    if (!m_buf || !Begin()) {
        // A journal that could not be written whole: what it holds is undone (nothing
        // was acted on yet) and the folders made for it go.
        Undo();
        Fail(L"Fail to create the install folder!");
        return false;
    }
    const SetupConfig* c = m_config;
    DWORD started = GetTickCount();
    m_progress.Post(true);
    // PLANNED: the folders, and every new file into Install.new.
    bool ok = MakeFolders();
    if (ok) {
        PayloadFault fault;
        unsigned payloadFiles = 0;
        for (int i = 0; i < m_tree.Count(); ++i)
            if (!(m_tree.At(i).kind & kFromMediumRoot) && (m_tree.At(i).kind & 0xFF) >= kPlanFileCreate)
                ++payloadFiles;
        m_progress.StartStep(L"staged", payloadFiles);
        ok = m_source->Visit(this, &fault);
        m_progress.step = NULL;
        if (!ok && fault.kind != kPayloadStoppedBySink)
            LogStep(L"Read the payload", fault.szPath, false, fault.error);
        if (!ok)
            Fail(L"Fail to copy the application file!");
    }
    ok = ok && StageUninstallerFiles() && MarkStaged();
    // STAGED: the earlier helper is stopped before its file is replaced, then the files
    // are placed.
    WCHAR helper[MAX_PATH];
    if (ok && g_bNt6 && Concat(helper, {m_p.dir, L"\\XSrvSetup.exe"}) && TypeOf(helper) == kEntryFile) {
        ok = Announce(PutLine(&m_journal, kLineHelper, {L"stopped"}));
        if (ok) {
            HANDLE stop = RunServiceHelperAndPause(m_p.dir, L"-k");
            HANDLE remove = RunServiceHelperAndPause(m_p.dir, L"-u");
            WaitForServiceHelpers(stop, remove);
        }
    }
    if (ok)
        CloseRunningPayload(c->szAppName);
    ok = ok && !CancelAsked() && FreeHeldFiles() && PlaceFiles();
    if (!ok)
        Fail(L"Fail to copy the application file!");
    m_progress.Post(true);
    DWORD ms = GetTickCount() - started;
    if (ok) {
        unsigned long long kbps = ms ? m_progress.done / ms : m_progress.done;  // bytes/ms = KB/s
        LogLine({L"Copied ", DecimalText(m_files).c_str(), L" files, ", DecimalText(m_progress.done).c_str(),
                 L" bytes in ", DecimalText(ms).c_str(), L" ms (", DecimalText(kbps).c_str(), L" KB/s)"});
        LogLine({L"Files of the payload: ", DecimalText(m_files).c_str(), L" written, ", DecimalText(m_kept).c_str(),
                 L" kept (unchanged), ", DecimalText(m_removed).c_str(), L" removed"});
    }
    ok = ok && AnnounceRegistry() && WritePackageRegistry(c, static_cast<DWORD>((m_progress.total + 1023) / 1024));
    if (ok && m_hasHelper) {
        ok = Announce(PutLine(&m_journal, kLineHelper, {L"installed"}));
        HANDLE process = ok ? RunServiceHelper(m_p.dir, L"-i") : NULL;
        if (ok && !process) {
            LogStep(L"Start the service helper", helper, false, GetLastError());
            Fail(L"Fail to install the service!");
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
    ok = ok && !CancelAsked() && Commit();
    if (!ok) {
        LogLine({L"The install failed: everything this run did is undone"});
        Undo();
    }
    return ok;
}

}  // namespace

bool InstalledVersionOf(const SetupConfig* config, WCHAR (&version)[MAX_PATH])
{
    version[0] = 0;
    TreePaths p;
    Earlier e;
    if (!config->szInstallDir[0] || !p.Make(config->szInstallDir) || !ReadEarlier(p, config, &e) || !e.bThere ||
        !e.szVersion[0])
        return false;
    lstrcpynW(version, e.szVersion, MAX_PATH);
    return true;
}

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
