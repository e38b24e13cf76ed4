// Programs that hold the files a run is about to replace. Before anything is replaced
// the run finds them by what they hold (their program and module files, from the
// process list; on NT 6 also the files Restart Manager knows to be open), asks their
// top-level windows to close and waits a bounded time. What still holds on is the
// caller's to decide: the wizard asks a person to retry or cancel; a run without it has the file
// replaced at the next restart (exit code 3010) or fails, as the vendor or the
// administrator chose.
#pragma once
#include <windows.h>

// A file that cannot be replaced now: the error of opening it for deletion with no
// sharing (a running program's file, a file held open), 0 when it is free.
DWORD FileInUseError(const WCHAR* path);

// The files a run replaces, as the finder asks about them.
class InUseFiles {
public:
    virtual int Count() const = 0;
    // The full path of file i; false when there is none.
    virtual bool PathAt(int i, WCHAR (&path)[MAX_PATH]) const = 0;
    // Whether the full path names one of them (a module path from the process list).
    virtual bool Holds(const WCHAR* path) const = 0;
    // Whether the full path lies in the install folder: a program of the package, which
    // the run may ask to close (another's program that loads or opens a file of ours is
    // named, never asked).
    virtual bool Within(const WCHAR* path) const = 0;

protected:
    ~InUseFiles() {}
};

// The part of path after "{folder}\\" (letter case aside), NULL when path is not below folder.
const WCHAR* PathBelow(const WCHAR* path, const WCHAR* folder);

const int kMaxHolders = 16;
struct Holder {
    DWORD pid;
    bool bOurs;              // its program is in the install folder: it is asked to close
    WCHAR szName[MAX_PATH];  // the program's file name, or the name the system gives it
};
struct HolderList {
    Holder items[kMaxHolders];
    int count = 0;
    void Add(DWORD pid, const WCHAR* name, bool ours);
    // "A.exe (process 12), B.exe (process 40)" into out; "" when there are none.
    void Describe(WCHAR* out, int cap) const;
};

// The processes (but this one) whose program or a module is one of files; when heldCount
// files are in use (held), also every process whose program is in the install folder,
// and on NT 6 those Restart Manager says hold one of them open.
void FindHolders(const InUseFiles& files, const WCHAR* const* held, int heldCount, HolderList* out);

// The processes that hold path open, in words, as Restart Manager (NT 6) tells them;
// "" when the system does not say.
void DescribeHoldersOf(const WCHAR* path, WCHAR* out, int cap);

// Asks each holder of the package's own (bOurs) to close: WM_CLOSE to its visible
// top-level windows (all of its top-level windows when none is visible), whatever their
// titles. Logged; the number asked is returned.
int AskHoldersToClose(const HolderList& holders);

// The index of the first of files that is in use (its error in *error), -1 when all
// are free.
int FirstFileInUse(const InUseFiles& files, DWORD* error);

// The whole step before the files are replaced: the files in use found, their holders
// asked to close, and waited for up to waitMs. -1 when every file is free then; else the
// index of a file still held, with the holders found (for the question or the log).
int FreeFilesInUse(const InUseFiles& files, DWORD waitMs, HolderList* holders);

// The question the wizard (owner, WM_SETUP_INUSE) puts to a person about a file still
// in use: true for Retry, false for Cancel. The box names the programs that hold it (or
// the file, when the system does not say).
bool AskRetryInUse(HWND owner, const WCHAR* path, const HolderList& holders);

// Set by a run that left files to be replaced at the next restart: the run ends with
// exit code 3010.
extern bool g_bRestartNeeded;

// Sent by the worker to the wizard when a program still holds a file the run replaces:
// lParam an InUseQuestion; the result IDRETRY or IDCANCEL.
#define WM_SETUP_INUSE (WM_USER + 102)
struct InUseQuestion {
    const WCHAR* path;        // the first file still held
    WCHAR szPrograms[1024];   // the programs that hold the files, "" when the system does not say
};

// Set by the wizard's Cancel while a tree install runs: the run stops at its next file
// and undoes everything it did.
extern volatile LONG g_lCancelRun;

// Whether the system's renames for the next restart (PendingFileRenameOperations)
// still name a file below folder: a run of the package that left files for the restart
// and is not yet finished by it.
bool RestartRenamesPendingBelow(const WCHAR* folder);
