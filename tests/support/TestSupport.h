// Helpers for tests under Wine: temporary folders, files, processes, registry views,
// shell links; the watcher of the windows a run shows (WindowWatcher.h).
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/WindowWatcher.h"

namespace ts {

// The build folder as a Windows path (SETUP_TEST_BUILD), e.g. Z:\...\build.
std::wstring BuildDir();
// SETUP_TEST_HOST: "xp32" or "w7x64".
std::wstring HostName();
// build\bin\<name>
std::wstring BinPath(const wchar_t* name);

// A new empty folder below C:\tests\, unique in this prefix run; tag names it.
std::wstring MakeTempDir(const wchar_t* tag);
bool CopyTree(const std::wstring& from, const std::wstring& to);
bool DeleteTree(const std::wstring& path);
bool Exists(const std::wstring& path);
bool WriteBytes(const std::wstring& path, const std::string& bytes);
bool ReadBytes(const std::wstring& path, std::string* bytes);
// The lines of a text file, split at "\n" (a "\r" before it is dropped); empty when the
// file cannot be read.
std::vector<std::string> ReadLines(const std::wstring& path);
// Names in a folder ("." and ".." left out), sorted.
std::vector<std::wstring> ListDir(const std::wstring& dir);

// Guards for the tests without the package fixture: what they changed comes back
// whatever their assertions said.
// An environment variable of this process set (NULL: removed) for the guard's life;
// the value it had comes back.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const wchar_t* value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::wstring name_, saved_;
    bool had_ = false;
};
// A file or folder tree deleted when the guard goes.
class ScopedPath {
public:
    explicit ScopedPath(const std::wstring& path) : path_(path) {}
    ~ScopedPath() { DeleteTree(path_); }
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
};

struct ProcResult {
    bool started = false;
    bool timedOut = false;  // the process was killed after the timeout
    DWORD exitCode = 0;
};
// Runs a command line and waits for it; kills it after timeoutMs.
ProcResult Run(const std::wstring& commandLine, DWORD timeoutMs = 60000, const wchar_t* cwd = NULL);
// Runs program with the arguments as a new Wine process whose locale is locale (an
// LC_ALL value such as "de_DE.UTF-8"), from C:\, and waits for it. Under Wine a process
// takes its locale from the Unix environment it starts with, which a Windows process
// cannot hand its children; so the start goes through /usr/bin/env and the loader
// with this prefix's settings, and run_in_locale.exe records the exit code.
ProcResult RunInLocale(const wchar_t* locale, const std::wstring& program, const std::vector<std::wstring>& args,
                       DWORD timeoutMs = 60000);

// The ids of the running processes whose program file is named exeName ("cmd.exe").
std::vector<DWORD> ProcessesNamed(const wchar_t* exeName);

// Runs program with the arguments as RunInLocale does (in C.UTF-8), with the size of every
// file it writes limited to kib KiB: a write beyond fails as on a full disk.
ProcResult RunWithFileSizeLimit(unsigned long kib, const std::wstring& program, const std::vector<std::wstring>& args,
                                DWORD timeoutMs = 60000);

// Starts without waiting; the caller closes the handle.
HANDLE Start(const std::wstring& commandLine, const wchar_t* cwd = NULL);
// The first process whose parent is pid (a program's child, such as the setup.exe a
// single file starts), or 0 when there is none.
DWORD ChildProcessOf(DWORD pid);

// Registry reads in an explicit view: KEY_WOW64_32KEY or KEY_WOW64_64KEY (0: default).
bool RegString(HKEY root, const std::wstring& key, const wchar_t* value, std::wstring* out,
               REGSAM view = 0, DWORD* type = NULL, DWORD* bytes = NULL);
bool RegDword(HKEY root, const std::wstring& key, const wchar_t* value, DWORD* out, REGSAM view = 0);
bool RegKeyExists(HKEY root, const std::wstring& key, REGSAM view = 0);
bool RegValueExists(HKEY root, const std::wstring& key, const wchar_t* value, REGSAM view = 0);
void RegDeleteTreeW(HKEY root, const std::wstring& key, REGSAM view = 0);

struct LinkInfo {
    std::wstring target;
    std::wstring arguments;
};
bool ReadLink(const std::wstring& lnkPath, LinkInfo* info);

// CSIDL folder path (SHGetSpecialFolderPathW, not created).
std::wstring SpecialFolder(int csidl);

// Quoted for a command line.
std::wstring Quote(const std::wstring& s);

// The first top-level window titled exactly title, polled for up to timeoutMs; NULL
// when none came.
HWND WaitForWindow(const std::wstring& title, DWORD timeoutMs = 10000);
// Asks the window to close and waits for its process to end (killed after timeoutMs).
void CloseAndWait(HWND window, DWORD timeoutMs = 10000);

std::wstring Lower(std::wstring s);                          // ASCII letters only
bool SameText(const std::wstring& a, const std::wstring& b);  // case-blind
bool SameFile(const std::wstring& a, const std::wstring& b);  // both readable, same bytes
std::string Utf8(const std::wstring& s);
// This 32-bit process runs under WOW64 (the w7x64 host).
bool IsWow64Host();

// Plants a link of the Unix file system at link (a path of this prefix) that leads to
// target, as someone with a shell on the machine would: Wine starts /bin/ln. Wine
// follows such a link and shows it as a plain file (or, to a folder, as a folder and a
// reparse point); its CreateSymbolicLinkW returns TRUE and makes nothing, and its
// DeleteFileW of such a link deletes the file the link leads to, not the link.
bool PlantUnixLink(const std::wstring& target, const std::wstring& link);
// Runs a command of the Unix shell (sh -c; no double quotes in it) and waits for it
// to end: its exit code, 9999 when it could not be started or did not end within
// timeoutMs. (A Unix program started through Wine has no process handle to wait on.)
ProcResult RunUnixCommand(const std::wstring& script, DWORD timeoutMs = 30000);
// Removes such a link itself (never what it leads to); true when it is gone.
bool RemoveUnixLink(const std::wstring& link);
// The Unix path of a path of this prefix, or "" where Wine does not say.
std::wstring UnixPathOfPrefixPath(const std::wstring& path);

// Runs every test (RUN_ALL_TESTS, after InitGoogleTest) on a thread of its own and
// then waits until no thread but the calling one is left in the process, so that the
// process ends with its main thread alone. The tests' result, or 1 when a thread still
// runs after timeoutMs.
int RunAllTestsThenEndAlone(DWORD timeoutMs = 10000);

}  // namespace ts
