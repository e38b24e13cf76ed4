/*
 * Finds the processes that hold the files a run replaces, asks the package's own ones to close and
 * waits a bounded time for them. FreeFilesInUse drives the step: it probes each file with
 * FileInUseError and collects the held ones. FindHolders then fills a HolderList, first from the
 * process and module snapshots and then from Restart Manager. AskHoldersToClose posts WM_CLOSE to
 * the windows of holders marked bOurs, and the wait polls FirstFileInUse until every file is free.
 * AskRetryInUse passes a file still held to the wizard thread, and RestartRenamesPendingBelow
 * reads the renames the system has queued for the next restart.
 */
#include "engine/machine/InUse.h"

#include <tlhelp32.h>

#include "engine/host/DelayLoad.h"
#include "engine/host/HostEnv.h"
#include "engine/host/PathUtil.h"
#include "engine/host/SetupLog.h"

bool g_bRestartNeeded = false;
volatile LONG g_lCancelRun = 0;

DWORD FileInUseError(const WCHAR* path)
{
    // Only a file is held by a program; a folder in a file's place is the replacing
    // step's to report.
    DWORD attributes = GetFileAttributesW(path);
    // A missing path counts as free, so a file that a first install only adds never reports as
    // held.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return 0;
    // A running program's file and a file another process opened without sharing
    // deletion both refuse this open; the rename that replaces the file would fail alike.
    HANDLE h = CreateFileW(path, GENERIC_READ | DELETE, 0, NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // A file that vanishes between the attribute test and the open is treated as free. Any
        // other failure is returned as the reason the file is held.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : error;
    }
    CloseHandle(h);
    return 0;
}

const WCHAR* PathBelow(const WCHAR* path, const WCHAR* folder)
{
    int n = lstrlenW(folder);
    // The folder must be non-empty, and the path must go on past a backslash at exactly the
    // folder's length. For example, with folder "C:\App" (6 characters), "C:\App\x.exe" passes and
    // yields "x.exe". "C:\App\" (7 characters, which is n + 1) and "C:\Apps\x" (an 's' at index 6)
    // both give NULL.
    if (!n || lstrlenW(path) <= n + 1 || path[n] != L'\\')
        return NULL;
    return CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, path, n, folder, n) == CSTR_EQUAL ? path + n + 1
                                                                                                  : NULL;
}

void HolderList::Add(DWORD pid, const WCHAR* name, bool ours)
{
    // A process already listed is not added twice. Its bOurs only ever turns on, so a holder that
    // Restart Manager names (never ours) and the module walk names (ours) stays askable whichever
    // comes first.
    for (int i = 0; i < count; ++i)
        if (items[i].pid == pid) {
            items[i].bOurs = items[i].bOurs || ours;
            return;
        }
    // Holders beyond kMaxHolders are dropped without notice.
    if (count >= kMaxHolders)
        return;
    items[count].pid = pid;
    items[count].bOurs = ours;
    // An empty or null name is shown as "a program".
    lstrcpynW(items[count].szName, name && name[0] ? name : L"a program", MAX_PATH);
    ++count;
}

void HolderList::Describe(WCHAR* out, int cap) const
{
    out[0] = 0;
    for (int i = 0; i < count; ++i) {
        WCHAR one[MAX_PATH + 48];
        // Entries after the first are prefixed with ", ".
        Concat(one, {i ? L", " : L"", items[i].szName, L" (process ", DecimalText(items[i].pid).c_str(), L")"});
        int used = lstrlenW(out);
        // Each entry is appended at the current end of out. lstrcpynW cuts the entry that reaches
        // cap, and out stays null-terminated.
        lstrcpynW(out + used, one, cap - used);
    }
}

namespace {

// Restart Manager (rstrtmgr.dll, NT 6): loaded from the system folder when it is there.
typedef DWORD(WINAPI* RmStartSessionFn)(DWORD*, DWORD, WCHAR*);
typedef DWORD(WINAPI* RmEndSessionFn)(DWORD);
typedef DWORD(WINAPI* RmRegisterResourcesFn)(DWORD, UINT, LPCWSTR*, UINT, void*, UINT, LPCWSTR*);
// Laid out as the RM_PROCESS_INFO that RmGetList fills, so an array of it can be passed in that
// structure's place.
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

void AddRestartManagerHolders(const WCHAR* const* held, int heldCount, HolderList* out)
{
    // With no file in use there is nothing to register, and the library is not loaded.
    if (!heldCount)
        return;
    HMODULE rm = LoadSystemDll("rstrtmgr.dll");  // from the system folder, never beside setup.exe
    if (!rm)
        return;
    auto start = reinterpret_cast<RmStartSessionFn>(reinterpret_cast<void*>(GetProcAddress(rm, "RmStartSession")));
    auto end = reinterpret_cast<RmEndSessionFn>(reinterpret_cast<void*>(GetProcAddress(rm, "RmEndSession")));
    auto reg = reinterpret_cast<RmRegisterResourcesFn>(reinterpret_cast<void*>(GetProcAddress(rm, "RmRegisterResources")));
    auto list = reinterpret_cast<RmGetListFn>(reinterpret_cast<void*>(GetProcAddress(rm, "RmGetList")));
    DWORD session = 0;
    WCHAR key[64] = {0};
    // All four entry points must be found and a session started. Otherwise Restart Manager adds
    // nobody, and the process-list result stands alone.
    if (start && end && reg && list && start(&session, 0, key) == ERROR_SUCCESS) {
        // Room for kMaxHolders entries. When more processes hold the files, RmGetList does not
        // return ERROR_SUCCESS and none of them is added.
        RmProcessInfoLite info[kMaxHolders];
        UINT needed = 0, count = kMaxHolders;
        DWORD reasons = 0;
        if (reg(session, static_cast<UINT>(heldCount), const_cast<LPCWSTR*>(held), 0, NULL, 0, NULL) ==
                ERROR_SUCCESS &&
            list(session, &needed, &count, info, &reasons) == ERROR_SUCCESS) {
            // Restart Manager holders are added as not ours: from this source alone they are named
            // but never asked to close. The current process is excluded.
            for (UINT i = 0; i < count && i < static_cast<UINT>(kMaxHolders); ++i)
                if (info[i].dwProcessId != GetCurrentProcessId())
                    out->Add(info[i].dwProcessId, info[i].strAppName, false);
        }
        // Each session that starts is ended before the library is freed.
        end(session);
    }
    FreeLibrary(rm);
}

// The windows a holder is asked to close through.
struct CloseWalk {
    // The process whose windows are asked.
    DWORD pid;
    // When true, hidden windows are skipped.
    bool visibleOnly;
    // Counts the WM_CLOSE messages that were posted successfully.
    int asked;
};

BOOL CALLBACK AskWindow(HWND hwnd, LPARAM param)
{
    CloseWalk* walk = reinterpret_cast<CloseWalk*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    // Only unowned top-level windows of the target process are asked, since EnumWindows lists
    // top-level windows only and owned ones are skipped here. Returning TRUE keeps the enumeration
    // going in every case.
    if (pid != walk->pid || GetWindow(hwnd, GW_OWNER) || (walk->visibleOnly && !IsWindowVisible(hwnd)))
        return TRUE;
    // Posted, not sent: a program that does not answer must not stop the run; the wait
    // below is what is bounded.
    if (PostMessageW(hwnd, WM_CLOSE, 0, 0))
        ++walk->asked;
    return TRUE;
}

}  // namespace

void FindHolders(const InUseFiles& files, const WCHAR* const* held, int heldCount, HolderList* out)
{
    HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (processes != INVALID_HANDLE_VALUE) {
        PROCESSENTRY32W pe;
        pe.dwSize = sizeof pe;
        for (BOOL more = Process32FirstW(processes, &pe); more; more = Process32NextW(processes, &pe)) {
            // Skips this process and process id 0.
            if (pe.th32ProcessID == GetCurrentProcessId() || pe.th32ProcessID == 0)
                continue;
            // A process of another bitness or one this user may not read has no list:
            // passed over (Restart Manager may still name it).
            HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pe.th32ProcessID);
            if (modules == INVALID_HANDLE_VALUE)
                continue;
            // The first module is the program itself.
            MODULEENTRY32W me;
            me.dwSize = sizeof me;
            bool first = true, ours = false;
            for (BOOL m = Module32FirstW(modules, &me); m; m = Module32NextW(modules, &me), first = false) {
                if (first)
                    ours = files.Within(me.szExePath);
                // A process is a holder when any of its modules is one of the files. When at least
                // one file is in use, any program running from the install folder is also a
                // holder, whatever it loaded.
                if (files.Holds(me.szExePath) || (first && ours && heldCount)) {
                    out->Add(pe.th32ProcessID, pe.szExeFile, ours);
                    break;
                }
            }
            CloseHandle(modules);
        }
        CloseHandle(processes);
    }
    // Restart Manager adds processes that hold files open without loading them, and merges into
    // entries already found.
    AddRestartManagerHolders(held, heldCount, out);
}

void DescribeHoldersOf(const WCHAR* path, WCHAR* out, int cap)
{
    HolderList list;
    // Only Restart Manager is asked here. Without it (before NT 6) out stays "".
    AddRestartManagerHolders(&path, 1, &list);
    list.Describe(out, cap);
}

int AskHoldersToClose(const HolderList& holders)
{
    int asked = 0;
    for (int i = 0; i < holders.count; ++i) {
        WCHAR who[MAX_PATH + 32];
        Concat(who, {holders.items[i].szName, L" (process ", DecimalText(holders.items[i].pid).c_str(), L")"});
        // Holders outside the install folder are only logged.
        if (!holders.items[i].bOurs) {
            LogNote(L"Ask to close", who, L"not asked: it is not a program of this package");
            continue;
        }
        CloseWalk walk = {holders.items[i].pid, true, 0};
        // Visible windows are tried first. All of the process's unowned top-level windows are
        // tried only when no visible one took the message.
        EnumWindows(AskWindow, reinterpret_cast<LPARAM>(&walk));
        if (!walk.asked) {
            walk.visibleOnly = false;
            EnumWindows(AskWindow, reinterpret_cast<LPARAM>(&walk));
        }
        LogNote(L"Ask to close", who,
                walk.asked ? L"asked through its windows" : L"has no window to ask: it cannot be asked to close");
        if (walk.asked)
            ++asked;
    }
    return asked;
}

int FirstFileInUse(const InUseFiles& files, DWORD* error)
{
    for (int i = 0; i < files.Count(); ++i) {
        WCHAR path[MAX_PATH];
        // An index with no path is passed over.
        if (!files.PathAt(i, path))
            continue;
        DWORD e = FileInUseError(path);
        if (e) {
            *error = e;
            return i;
        }
    }
    return -1;
}

int FreeFilesInUse(const InUseFiles& files, DWORD waitMs, HolderList* holders)
{
    // Holders are reset, so a list from an earlier call is not mixed in.
    holders->count = 0;
    // A run that replaces no file that is there (a first install) has nobody to ask.
    bool any = false;
    // Stops at the first file that exists.
    for (int i = 0; i < files.Count() && !any; ++i) {
        WCHAR path[MAX_PATH];
        any = files.PathAt(i, path) && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
    }
    if (!any)
        return -1;
    DWORD error = 0;
    int first = FirstFileInUse(files, &error);
    // Every file in use, for the log and for Restart Manager.
    const int kHeldCap = 64;
    // 64 paths of MAX_PATH characters each. Static storage means two calls must not overlap.
    static WCHAR held[kHeldCap][MAX_PATH];  // one run at a time; kept off the worker's stack
    const WCHAR* heldPtrs[kHeldCap];
    int heldCount = 0;
    // Starts at the first held file; when none is held, the loop does not run. At most kHeldCap
    // held files are collected, and later ones are neither logged nor registered.
    for (int i = first < 0 ? files.Count() : first; i < files.Count() && heldCount < kHeldCap; ++i) {
        if (!files.PathAt(i, held[heldCount]))
            continue;
        DWORD e = FileInUseError(held[heldCount]);
        if (!e)
            continue;
        LogStep(L"In use", held[heldCount], false, e);
        heldPtrs[heldCount] = held[heldCount];
        ++heldCount;
    }
    // A program of ours is found by its files even where the system lets a running
    // program's file be renamed: it is asked to close before its files are replaced.
    FindHolders(files, heldPtrs, heldCount, holders);
    if (!holders->count) {
        if (heldCount)
            LogNote(L"Held by", held[0], L"the system does not say which process holds it");
        // first may be -1 here when no file was in use and no process loads one.
        return first;
    }
    WCHAR who[1024];
    holders->Describe(who, 1024);
    LogNote(L"Held by", heldCount ? held[0] : L"files this run replaces", who);
    // When no holder could be asked, the wait is skipped and the first held file is returned at
    // once.
    if (!AskHoldersToClose(*holders))
        return first;
    // Waited for until they have ended and every file is free, at most waitMs.
    HANDLE processes[kMaxHolders];
    DWORD n = 0;
    for (int i = 0; i < holders->count; ++i)
        if (holders->items[i].bOurs) {
            // Only the holders that were asked are waited on. A process that cannot be opened, or
            // has already ended, is simply not waited for.
            HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, holders->items[i].pid);
            if (h)
                processes[n++] = h;
        }
    DWORD started = GetTickCount();
    if (n)
        WaitForMultipleObjects(n, processes, TRUE, waitMs);
    for (DWORD i = 0; i < n; ++i)
        CloseHandle(processes[i]);
    // Polls every 100 ms from the same start time, so the process wait and the polling share one
    // budget. For example, with waitMs 5000 and the holders gone at 1200 ms, files still locked
    // are rechecked until 5000 ms. If the process wait itself used all 5000 ms, only one check is
    // made.
    for (;;) {
        int still = FirstFileInUse(files, &error);
        if (still < 0) {
            LogNote(L"In use", L"the files this run replaces", L"free now");
            return -1;
        }
        // Unsigned subtraction keeps the elapsed time right across a GetTickCount wrap.
        if (GetTickCount() - started >= waitMs) {
            WCHAR path[MAX_PATH] = {};
            files.PathAt(still, path);
            LogStep(L"Still in use after the wait", path, false, error);
            return still;
        }
        Sleep(100);
    }
}

bool AskRetryInUse(HWND owner, const WCHAR* path, const HolderList& holders)
{
    InUseQuestion q;
    q.path = path;
    holders.Describe(q.szPrograms, 1024);
    // SendMessageW blocks until the wizard's thread answers. That is what lets it read q, which
    // lives on this stack. Any answer other than IDRETRY counts as Cancel.
    int answer = static_cast<int>(SendMessageW(owner, WM_SETUP_INUSE, 0, reinterpret_cast<LPARAM>(&q)));
    LogNote(L"Message box \"in use\"", q.szPrograms[0] ? q.szPrograms : path,
            answer == IDRETRY ? L"Retry" : L"Cancel");
    return answer == IDRETRY;
}

bool RestartRenamesPendingBelow(const WCHAR* folder)
{
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, bytes = 0;
    bool found = false;
    if (RegQueryValueExW(key, L"PendingFileRenameOperations", NULL, &type, NULL, &bytes) == ERROR_SUCCESS &&
        type == REG_MULTI_SZ && bytes >= 2 && bytes < 64u * 1024 * 1024) {
        // The buffer is zeroed with 4 spare bytes, so even data without its closing nulls ends in
        // a null string and the walk stops.
        WCHAR* data = static_cast<WCHAR*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes + 4));
        if (data && RegQueryValueExW(key, L"PendingFileRenameOperations", NULL, &type,
                                     reinterpret_cast<BYTE*>(data), &bytes) == ERROR_SUCCESS) {
            // Each entry a path in the system's form, "\??\C:\...", or "!\??\..." for a target.
            int chars = static_cast<int>(bytes / 2);
            // Walks every string, source and target paths alike. An empty target (a pending
            // delete) has length 0 and advances by one character.
            for (int i = 0; i < chars && !found;) {
                const WCHAR* entry = data + i;
                int n = lstrlenW(entry);
                const WCHAR* p = entry;
                if (*p == L'!')
                    ++p;
                if (p[0] == L'\\' && p[1] == L'?' && p[2] == L'?' && p[3] == L'\\')
                    p += 4;
                if (PathBelow(p, folder))
                    found = true;
                i += n + 1;
            }
        }
        if (data)
            HeapFree(GetProcessHeap(), 0, data);
    }
    RegCloseKey(key);
    return found;
}
