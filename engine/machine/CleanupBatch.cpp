#include "engine/machine/CleanupBatch.h"

#include <shellapi.h>

#include "engine/host/HostEnv.h"
#include "engine/config/NameRules.h"
#include "engine/config/SetupConfig.h"
#include "engine/host/PathUtil.h"
#include "engine/host/SetupLog.h"

namespace {

// How long the batch waits: passes of about a second each (one "ping" of two echoes).
const int kWaitForUninstallerPasses = 1800;
const int kRetryPasses = 10;
// How long an install waits for a pending clean-up to give its token back and to end.
const DWORD kCancelWaitMs = 10000;

// A wide buffer of kCleanupBatchCap characters from the process heap: the batch is
// composed on the worker thread too, whose stack is no place for it.
class WideBuffer {
public:
    WideBuffer() : m_p(static_cast<WCHAR*>(HeapAlloc(GetProcessHeap(), 0, kCleanupBatchCap * sizeof(WCHAR)))) {}
    ~WideBuffer()
    {
        if (m_p)
            HeapFree(GetProcessHeap(), 0, m_p);
    }
    WideBuffer(const WideBuffer&) = delete;
    WideBuffer& operator=(const WideBuffer&) = delete;
    WCHAR* get() const { return m_p; }

private:
    WCHAR* m_p;
};

// Appends to a bounded wide text; once something did not fit, the text stays refused.
struct BatchText {
    WideBuffer storage;
    WCHAR* buf = storage.get();
    int len = 0;
    bool ok = buf != NULL;

    void Put(WCHAR c)
    {
        if (!ok || len + 1 >= kCleanupBatchCap) {
            ok = false;
            return;
        }
        buf[len++] = c;
        buf[len] = 0;
    }
    void Text(const WCHAR* s)
    {
        for (; *s; ++s)
            Put(*s);
    }
    // The interpreter expands "%" wherever it stands, so a path's "%" is written doubled;
    // everything else stands for itself.
    void Path(const WCHAR* path)
    {
        for (const WCHAR* p = path; *p; ++p) {
            if (*p == L'%')
                Put(L'%');
            Put(*p);
        }
    }
    void Line(std::initializer_list<const WCHAR*> parts)
    {
        for (const WCHAR* part : parts)
            Text(part);
        Put(L'\r');
        Put(L'\n');
    }
};

// "QvUninst-{id}{suffix}"
bool TokenName(const WCHAR* id, const WCHAR* suffix, WCHAR (&name)[MAX_PATH])
{
    return Concat(name, {kCleanupTokenPrefix, id, suffix});
}

bool IsTokenId(const WCHAR* id)
{
    int n = 0;
    for (; id[n]; ++n) {
        WCHAR c = id[n];
        if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F')))
            return false;
    }
    return n == 8;
}

void NewTokenId(WCHAR (&id)[16])
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    DWORD value = (GetCurrentProcessId() << 16) ^ GetTickCount() ^ counter.LowPart;
    wsprintfW(id, L"%08X", value);
}

// The locks this process holds for the batches it started: open until the process ends.
HANDLE g_heldLocks[4];

void HoldUntilExit(HANDLE h)
{
    for (HANDLE& slot : g_heldLocks)
        if (!slot) {
            slot = h;
            return;
        }
    // More batches than slots in one process: the handle is simply never closed.
}

void ReleaseHeld(HANDLE h)
{
    for (HANDLE& slot : g_heldLocks)
        if (slot == h)
            slot = NULL;
    CloseHandle(h);
}

}  // namespace

int ComposeCleanupBatch(const WCHAR* installDir, const WCHAR* tokenId, char* out, int cap, const WCHAR* entryKey,
                        const WCHAR* madeParents, const WCHAR* ownBatchPath)
{
    if (ownBatchPath && !IsUsableInstallDir(ownBatchPath))
        return 0;
    if (madeParents && (!IsUsableInstallDir(madeParents) || !IsPathWithin(installDir, madeParents) ||
                        SameTextNoCase(installDir, madeParents)))
        return 0;
    // A folder the install could not have made, or one whose name would break the
    // quoting or the line ("*?<>| and control characters), gets no batch.
    if (!IsUsableInstallDir(installDir) || !tokenId || !IsTokenId(tokenId) || cap <= 0)
        return 0;
    WCHAR idle[MAX_PATH], busy[MAX_PATH], lock[MAX_PATH], probe[MAX_PATH];
    // Every path the batch names fits: the longest are a language module's copy and the
    // token while it is claimed.
    if (!TokenName(tokenId, kCleanupTokenIdle, idle) || !TokenName(tokenId, kCleanupTokenBusy, busy) ||
        !TokenName(tokenId, kCleanupTokenLock, lock) ||
        !Concat(probe, {installDir, L"\\Uninstall\\", L"setupENU.dll", kPartSuffix}) ||
        !Concat(probe, {installDir, L"\\", busy}))
        return 0;

    BatchText t;
    if (!t.ok)
        return 0;
    t.buf[0] = 0;
    WCHAR waits[16], tries[16];
    wsprintfW(waits, L"%d", kWaitForUninstallerPasses);
    wsprintfW(tries, L"%d", kRetryPasses);
    WCHAR idleIn[MAX_PATH], busyIn[MAX_PATH], lockIn[MAX_PATH], quotedIdle[MAX_PATH], quotedBusy[MAX_PATH],
        trace[MAX_PATH], batch[MAX_PATH];
    if (!Concat(idleIn, {L"\\", idle}) || !Concat(busyIn, {L"\\", busy}) || !Concat(lockIn, {L"\\", lock}) ||
        !Concat(quotedIdle, {L" \"", idle, L"\" 2>nul"}) || !Concat(quotedBusy, {L" \"", busy, L"\" 2>nul"}) ||
        !Concat(trace, {L"\\", kCleanupTraceName}) || !Concat(batch, {L"\\", kCleanupBatchName}))
        return 0;
    // One line naming a path in the folder: {head}"{installDir}{rest}"{tail}. The folder
    // is written out on every line: Wine's interpreter reads a variable's value again
    // for "%" after it expands it, so a folder kept in a variable would lose a "%".
    auto line = [&](const WCHAR* head, const WCHAR* rest, const WCHAR* tail) {
        t.Text(head);
        t.Text(L"\"");
        t.Path(installDir);
        t.Text(rest);
        t.Text(L"\"");
        t.Line({tail});
    };

    // Every deletion checks the claim again: a batch held up in the middle of a pass
    // (a machine under load) that a newer install took the folder from stops at its next
    // line, not at its next pass.
    // The batch file itself: in the install folder, or where ownBatchPath says.
    auto batchLine = [&](const WCHAR* head, const WCHAR* tail) {
        if (!ownBatchPath) {
            line(head, batch, tail);
            return;
        }
        t.Text(head);
        t.Text(L"\"");
        t.Path(ownBatchPath);
        t.Text(L"\"");
        t.Line({tail});
    };

    auto claimed = [&](const WCHAR* head, const WCHAR* rest, const WCHAR* tail) {
        line(L"if exist ", busyIn, L"");
        t.len -= 2;  // the condition and its command share the line
        t.Text(L" ");
        line(head, rest, tail);
    };

    t.Line({L"@echo off"});
    t.Line({L"set QvWait=0"});
    t.Line({L"set QvTry=0"});
    t.Line({L":DEL_DIR"});
    // The claim: without the token a newer install has taken the folder.
    line(L"ren ", idleIn, quotedBusy);
    line(L"if not exist ", busyIn, L" goto END");
    // The process that started the batch holds its lock until it ends: while it runs,
    // wait. (A medium's setup.exe may still be at work in the folder.)
    claimed(L"del ", lockIn, L" 2>nul");
    line(L"if exist ", lockIn, L" goto WAIT");
    // An uninstall that ended before it removed its Uninstall entry keeps the
    // uninstaller the entry leads to.
    if (entryKey) {
        t.Text(L"reg query \"HKLM\\");
        t.Path(entryKey);
        t.Line({L"\" >nul 2>&1"});
        t.Line({L"if not errorlevel 1 goto KEEP"});
    }
    // The running uninstaller keeps its image: while it runs, wait.
    claimed(L"del ", L"\\Uninstall\\setup.exe", L" 2>nul");
    line(L"if exist ", L"\\Uninstall\\setup.exe", L" goto WAIT");
    WCHAR rest[MAX_PATH];
    for (const WCHAR* module : kLanguageModules)
        if (Concat(rest, {L"\\Uninstall\\", module}))
            claimed(L"del ", rest, L" 2>nul");
    for (const WCHAR* name : {L"setup.exe", L"setup.ini"})
        if (Concat(rest, {L"\\Uninstall\\", name, kPartSuffix}))
            claimed(L"del ", rest, L" 2>nul");
    for (const WCHAR* suffix : {kPartSuffix, kBackupSuffix})
        for (const WCHAR* module : kLanguageModules)
            if (Concat(rest, {L"\\Uninstall\\", module, suffix}))
                claimed(L"del ", rest, L" 2>nul");
    for (const WCHAR* name : {L"setup.exe", L"setup.ini"})
        if (Concat(rest, {L"\\Uninstall\\", name, kBackupSuffix}))
            claimed(L"del ", rest, L" 2>nul");
    // Its setup.ini last: until then the folder says whose it is.
    claimed(L"del ", L"\\Uninstall\\setup.ini", L" 2>nul");
    claimed(L"rd ", L"\\Uninstall", L" 2>nul");
    // A folder that stays is tried again, within the bound: a file of ours in it that
    // could not go yet, or a moment when someone had the folder open (a listing of it),
    // which makes "rd" fail though it is empty. One that holds another's file keeps it,
    // and the batch gives up with its trace.
    line(L"if exist ", L"\\Uninstall", L" goto RETRY");
    claimed(L"del ", trace, L" 2>nul");
    line(L"del ", busyIn, L"");
    // One line, read whole before it runs: Windows' interpreter cannot read on once its
    // file is gone. Under Wine the open batch file keeps the folder until the end.
    t.Text(L"del ");
    batchLine(L"", L"");
    t.len -= 2;  // the two commands share the line
    line(L" & rd ", L"", L" 2>nul");
    if (madeParents) {
        // The folders the install made above its own, lowest first, on the same line. The
        // batch file lies outside the install folder then (ownBatchPath), so that an
        // interpreter that holds it open to the end (Wine's) keeps none of them.
        t.len -= 2;
        WCHAR parent[MAX_PATH];
        lstrcpynW(parent, installDir, MAX_PATH);
        for (;;) {
            int i = lstrlenW(parent) - 1;
            while (i > 2 && parent[i] != L'\\')
                --i;
            if (i <= 2)
                break;
            parent[i] = 0;
            if (!IsPathWithin(parent, madeParents))
                break;
            t.Text(L" & rd \"");
            t.Path(parent);
            t.Text(L"\" 2>nul");
        }
        t.Line({L""});
    }
    t.Line({L"goto :eof"});
    t.Line({L":WAIT"});
    line(L"ren ", busyIn, quotedIdle);
    t.Line({L"set /a QvWait+=1"});
    t.Line({L"if %QvWait% geq ", waits, L" goto GIVE_UP"});
    t.Line({L"ping -n 2 127.0.0.1 >nul"});
    t.Line({L"goto DEL_DIR"});
    t.Line({L":RETRY"});
    line(L"ren ", busyIn, quotedIdle);
    t.Line({L"set /a QvTry+=1"});
    t.Line({L"if %QvTry% geq ", tries, L" goto GIVE_UP"});
    t.Line({L"ping -n 2 127.0.0.1 >nul"});
    t.Line({L"goto DEL_DIR"});
    // "echo {time} The clean-up of "{folder}"{why}>>"{trace}"", then the claim given up.
    auto traceAndEnd = [&](const WCHAR* why) {
        t.Text(L"echo %DATE% %TIME% The clean-up of ");
        line(L"", L"", L"");
        t.len -= 2;
        t.Text(why);
        line(L"", trace, L"");
        line(L"del ", busyIn, L"");
    };
    if (entryKey) {
        t.Line({L":KEEP"});
        traceAndEnd(L" ended without deleting anything: the uninstall's Uninstall entry is still there, and so is the "
                    L"uninstaller it leads to.>>");
        t.Line({L"goto END"});
    }
    t.Line({L":GIVE_UP"});
    line(L"ren ", idleIn, quotedBusy);
    line(L"if not exist ", busyIn, L" goto END");
    traceAndEnd(L" gave up after %QvWait% waits for the uninstaller and %QvTry% tries: what stays in the folder could "
                L"not be deleted.>>");
    t.Line({L":END"});
    batchLine(L"del ", L" 2>nul");
    if (!t.ok)
        return 0;

    // The interpreter reads the file in the OEM code page. A character that code page
    // cannot hold exactly (a default character or a best-fit look-alike) would name
    // another folder, so the whole batch is refused; converting back must give the
    // text unchanged.
    BOOL usedDefault = FALSE;
    int n = WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, t.buf, t.len, out, cap, NULL, &usedDefault);
    if (n <= 0 || usedDefault)
        return 0;
    WideBuffer storage;
    WCHAR* back = storage.get();
    int m = back ? MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, out, n, back, kCleanupBatchCap) : 0;
    if (m != t.len)
        return 0;
    for (int i = 0; i < m; ++i)
        if (back[i] != t.buf[i])
            return 0;
    return n;
}

namespace {

bool WriteWhole(const WCHAR* path, const char* bytes, int n, DWORD disposition)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, disposition, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = n == 0 || (WriteFile(file, bytes, static_cast<DWORD>(n), &written, NULL) && written == static_cast<DWORD>(n));
    ok = CloseHandle(file) && ok;
    if (!ok)
        DeleteFileW(path);
    return ok;
}

}  // namespace

BOOL WriteCleanupBatch(const WCHAR* installDir, WCHAR (&batchPath)[MAX_PATH], WCHAR (&tokenPath)[MAX_PATH],
                       const WCHAR* entryKey, const WCHAR* madeParents)
{
    // A batch that cannot be started exactly is not written: the path handed to the
    // shell would reach another folder's batch.
    if (!MayStartCleanupBatch(installDir) || !Concat(batchPath, {installDir, L"\\", kCleanupBatchName}))
        return FALSE;
    WCHAR id[16], idle[MAX_PATH];
    NewTokenId(id);
    // With folders to remove above the install folder the batch file lies in the
    // temporary folder, which no interpreter that holds it open keeps from going.
    const WCHAR* own = NULL;
    WCHAR temp[MAX_PATH];
    const DWORD tempChars = madeParents ? GetTempPathW(MAX_PATH, temp) : 0;
    if (tempChars > 3 && tempChars < MAX_PATH && temp[tempChars - 1] == L'\\' &&
        Concat(batchPath, {temp, kCleanupTokenPrefix, id, L".bat"}) && MayStartCleanupBatch(batchPath))
        own = batchPath;
    else if (!Concat(batchPath, {installDir, L"\\", kCleanupBatchName}))
        return FALSE;
    if (!TokenName(id, kCleanupTokenIdle, idle) || !Concat(tokenPath, {installDir, L"\\", idle}))
        return FALSE;
    char* bytes = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, kCleanupBatchCap));
    int n = bytes ? ComposeCleanupBatch(installDir, id, bytes, kCleanupBatchCap, entryKey, own ? madeParents : NULL, own) : 0;
    // A temporary folder the batch cannot name exactly (a character the OEM code page
    // lacks, a pair of "%"): the batch in the install folder, which leaves the parents.
    if (bytes && n == 0 && own) {
        own = NULL;
        if (Concat(batchPath, {installDir, L"\\", kCleanupBatchName}))
            n = ComposeCleanupBatch(installDir, id, bytes, kCleanupBatchCap, entryKey);
    }
    bool written = n > 0 && WriteWhole(tokenPath, "", 0, CREATE_NEW);
    // A batch with a cut line must never run, nor stay behind to be run.
    if (written && !WriteWhole(batchPath, bytes, n, CREATE_ALWAYS)) {
        DeleteFileW(tokenPath);
        written = false;
    }
    if (bytes)
        HeapFree(GetProcessHeap(), 0, bytes);
    return written ? TRUE : FALSE;
}


bool StartCleanupBatch(const WCHAR* installDir, const WCHAR* entryKey, const WCHAR* madeParents)
{
    // The shell and the command interpreter would expand a pair of "%" in the path
    // they are handed and could start another folder's batch: none is written then.
    if (!MayStartCleanupBatch(installDir)) {
        LogNote(L"Write the clean-up batch", installDir,
                L"skipped: the shell would expand the pair of \"%\" in the folder, so the batch could not be "
                L"started exactly; the folder stays");
        return false;
    }
    WCHAR batch[MAX_PATH], token[MAX_PATH], lock[MAX_PATH];
    if (!WriteCleanupBatch(installDir, batch, token, entryKey, madeParents)) {
        LogNote(L"Write the clean-up batch", installDir,
                L"failed: the folder cannot be named exactly in the batch, or the file cannot be written");
        return false;
    }
    LogStep(L"Write the clean-up batch", batch, true);
    // The lock: "{token without its ending}.lock", open without sharing for the rest of
    // this process's life (the system closes it when the process ends, however it ends).
    const int stem = lstrlenW(token) - lstrlenW(kCleanupTokenIdle);
    HANDLE held = INVALID_HANDLE_VALUE;
    if (stem > 0 && stem < MAX_PATH) {
        lstrcpynW(lock, token, stem + 1);
        if (Concat(lock, {lock, kCleanupTokenLock}))
            held = CreateFileW(lock, GENERIC_READ, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    }
    if (held == INVALID_HANDLE_VALUE) {
        LogStep(L"Hold the clean-up's lock", installDir, false, GetLastError());
        DeleteFileW(token);
        DeleteFileW(batch);
        return false;
    }
    HoldUntilExit(held);
    HINSTANCE started = ShellExecuteW(NULL, L"open", batch, NULL, L"c:\\", SW_HIDE);
    // ShellExecuteW gives a value above 32 when the shell started it, else an error
    // code of its own, whose small values are those of the system (2: file not found).
    INT_PTR result = reinterpret_cast<INT_PTR>(started);
    bool ok = result > 32;
    LogStep(L"Start the clean-up batch", batch, ok, ok ? 0 : static_cast<DWORD>(result));
    if (!ok) {
        // Nothing runs it: neither it nor its token may stay to hold up a later install.
        DeleteFileW(token);
        DeleteFileW(batch);
        ReleaseHeld(held);
        DeleteFileW(lock);
    }
    return ok;
}

namespace {

// Deletes every idle token of the folder, and every lock that no process holds; tells
// whether a token is busy.
void CancelTokens(const WCHAR* installDir, bool* busy)
{
    *busy = false;
    WCHAR pattern[MAX_PATH];
    if (!Concat(pattern, {installDir, L"\\", kCleanupTokenPrefix, L"*"}))
        return;
    ForEachEntry(pattern, [&](const WIN32_FIND_DATAW& fd) {
        int n = lstrlenW(fd.cFileName);
        int idle = lstrlenW(kCleanupTokenIdle), claimed = lstrlenW(kCleanupTokenBusy);
        WCHAR path[MAX_PATH];
        if (!Concat(path, {installDir, L"\\", fd.cFileName}))
            return true;
        if (n > idle && SameTextNoCase(fd.cFileName + n - idle, kCleanupTokenIdle)) {
            bool ok = DeleteFileW(path) != 0;
            LogStep(L"Cancel the pending clean-up", path, ok, ok ? 0 : GetLastError());
        } else if (n > claimed && SameTextNoCase(fd.cFileName + n - claimed, kCleanupTokenBusy)) {
            *busy = true;
        } else if (n > claimed && SameTextNoCase(fd.cFileName + n - claimed, kCleanupTokenLock)) {
            // Held by a process that still runs, it stays; one that nothing holds goes.
            if (DeleteFileW(path))
                LogStep(L"Delete the lock of a clean-up whose process has ended", path, true);
        }
        return true;
    });
}

// Deletes the busy tokens that no batch gave back.
void DeleteStaleTokens(const WCHAR* installDir)
{
    WCHAR pattern[MAX_PATH];
    if (!Concat(pattern, {installDir, L"\\", kCleanupTokenPrefix, L"*", kCleanupTokenBusy}))
        return;
    ForEachEntry(pattern, [&](const WIN32_FIND_DATAW& fd) {
        WCHAR path[MAX_PATH];
        if (Concat(path, {installDir, L"\\", fd.cFileName})) {
            bool ok = DeleteFileW(path) != 0;
            LogStep(L"Delete the token of a clean-up that no longer runs", path, ok, ok ? 0 : GetLastError());
        }
        return true;
    });
}

}  // namespace

void CancelPendingCleanup(const WCHAR* installDir)
{
    WCHAR batch[MAX_PATH];
    if (!installDir || !installDir[0] || !Concat(batch, {installDir, L"\\", kCleanupBatchName}))
        return;
    DWORD start = GetTickCount();
    bool busy = false;
    // A batch that holds its claim gives it back within its pass (a few deletions).
    for (;;) {
        CancelTokens(installDir, &busy);
        if (!busy || GetTickCount() - start >= kCancelWaitMs)
            break;
        Sleep(50);
    }
    if (busy)
        DeleteStaleTokens(installDir);
    if (!PathExists(batch))
        return;
    // Without its token a batch deletes nothing, whether its interpreter still runs (it
    // ends at its next pass) or never started (a run stopped before it could start it):
    // its file goes now. (An interpreter that still reads it goes on to its end, where it
    // finds no token and deletes nothing.)
    bool ok = DeleteFileW(batch) != 0;
    LogStep(L"Delete the cancelled clean-up's batch", batch, ok, ok ? 0 : GetLastError());
}
