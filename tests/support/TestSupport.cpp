#include "TestSupport.h"

#include "engine/host/HostEnv.h"

#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace ts {

static std::wstring Env(const wchar_t* name)
{
    wchar_t buf[4096];
    DWORD n = GetEnvironmentVariableW(name, buf, 4096);
    // A value too long for the buffer makes the call return the size it needs, which is over 4095,
    // so a value that is too long and an unset variable both give "".
    if (n == 0 || n >= 4096)
        return L"";
    std::wstring s(buf, n);
    std::replace(s.begin(), s.end(), L'/', L'\\');
    return s;
}

std::wstring BuildDir() { return Env(L"SETUP_TEST_BUILD"); }
std::wstring HostName() { return Env(L"SETUP_TEST_HOST"); }
std::wstring BinPath(const wchar_t* name) { return BuildDir() + L"\\bin\\" + name; }

std::wstring MakeTempDir(const wchar_t* tag)
{
    // Shared by every call in the process and raised atomically, so two threads never build the
    // same name.
    static LONG counter = 0;
    CreateDirectoryW(L"C:\\tests", NULL);
    wchar_t buf[MAX_PATH];
    for (;;) {
        swprintf(buf, MAX_PATH, L"C:\\tests\\%ls-%lu-%ld", tag, GetCurrentProcessId(),
                 InterlockedIncrement(&counter));
        if (CreateDirectoryW(buf, NULL))
            return buf;
        // A name left over from an earlier process with the same id is skipped by trying the next
        // number; any other failure gives "".
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return L"";
    }
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::wstring> ListDir(const std::wstring& dir)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (wcscmp(fd.cFileName, L".") && wcscmp(fd.cFileName, L".."))
            names.push_back(fd.cFileName);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    // std::sort orders by UTF-16 code unit, so upper-case names come before lower-case ones.
    std::sort(names.begin(), names.end());
    return names;
}

bool CopyTree(const std::wstring& from, const std::wstring& to)
{
    DWORD attr = GetFileAttributesW(from.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES)
        return false;
    if (!(attr & FILE_ATTRIBUTE_DIRECTORY))
        return CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
    CreateDirectoryW(to.c_str(), NULL);
    bool ok = true;
    for (const std::wstring& name : ListDir(from))
        ok = CopyTree(from + L"\\" + name, to + L"\\" + name) && ok;
    return ok;
}

bool DeleteTree(const std::wstring& path)
{
    DWORD attr = GetFileAttributesW(path.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES)
        return true;
    if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) {
        // Clears a read-only attribute, which would otherwise make DeleteFileW fail.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        return DeleteFileW(path.c_str()) != 0;
    }
    // A link to a folder (a junction, or a Unix link under Wine) goes itself; what it
    // leads to is never entered.
    if (attr & FILE_ATTRIBUTE_REPARSE_POINT)
        return RemoveDirectoryW(path.c_str()) || RemoveUnixLink(path);
    for (const std::wstring& name : ListDir(path))
        DeleteTree(path + L"\\" + name);
    return RemoveDirectoryW(path.c_str()) != 0;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes)
{
    // CREATE_ALWAYS truncates an existing file; no sharing is allowed while it is written.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // Empty content skips WriteFile; written then stays 0, which equals the size, so an empty file
    // counts as written.
    BOOL ok = bytes.empty() || WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL);
    CloseHandle(h);
    return ok && written == bytes.size();
}

bool ReadBytes(const std::wstring& path, std::string* bytes)
{
    // Sharing read and write lets a file that another process still holds open be read.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bytes->clear();
    char buf[65536];
    DWORD got = 0;
    // Reads 64 KiB chunks until ReadFile reports zero bytes at end of file; true means the file
    // opened, whatever was read.
    while (ReadFile(h, buf, sizeof buf, &got, NULL) && got)
        bytes->append(buf, got);
    CloseHandle(h);
    return true;
}

std::vector<std::string> ReadLines(const std::wstring& path)
{
    std::vector<std::string> lines;
    std::string bytes;
    if (!ReadBytes(path, &bytes))
        return lines;
    size_t pos = 0;
    // For example, "a\r\nb\n\nc" gives "a", "b", "" and "c"; a final "\n" adds no empty line,
    // because pos then equals the size and the loop stops.
    while (pos < bytes.size()) {
        size_t end = bytes.find('\n', pos);
        if (end == std::string::npos)
            end = bytes.size();
        std::string line = bytes.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

ScopedVariable::ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name)
{
    // 32768 characters hold the largest value an environment variable can have.
    std::vector<wchar_t> buf(32768);
    DWORD n = GetEnvironmentVariableW(name, buf.data(), static_cast<DWORD>(buf.size()));
    // A variable that is unset, or has an empty value, returns 0, so it comes back as removed.
    had_ = n > 0 && n < buf.size();
    if (had_)
        saved_.assign(buf.data(), n);
    SetEnvironmentVariableW(name, value);
}

ScopedVariable::~ScopedVariable() { SetEnvironmentVariableW(name_.c_str(), had_ ? saved_.c_str() : NULL); }

std::vector<DWORD> ProcessesNamed(const wchar_t* exeName)
{
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (_wcsicmp(entry.szExeFile, exeName) == 0)
            ids.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return ids;
}

HANDLE Start(const std::wstring& commandLine, const wchar_t* cwd)
{
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    // CreateProcessW may write into its command line, so it gets a writable copy that ends in a
    // zero.
    std::vector<wchar_t> cmd(commandLine.begin(), commandLine.end());
    cmd.push_back(0);
    if (!CreateProcessW(NULL, cmd.data(), NULL, NULL, FALSE, 0, NULL, cwd, &si, &pi))
        return NULL;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

ProcResult Run(const std::wstring& commandLine, DWORD timeoutMs, const wchar_t* cwd)
{
    ProcResult r;
    HANDLE h = Start(commandLine, cwd);
    // A start that fails returns with started false and exitCode 0.
    if (!h)
        return r;
    r.started = true;
    if (WaitForSingleObject(h, timeoutMs) != WAIT_OBJECT_0) {
        r.timedOut = true;
        // Killed with exit code 9999; if the process has not ended within the next 5 s,
        // GetExitCodeProcess reports STILL_ACTIVE (259).
        TerminateProcess(h, 9999);
        WaitForSingleObject(h, 5000);
    }
    GetExitCodeProcess(h, &r.exitCode);
    CloseHandle(h);
    return r;
}

// A Unix path from one of Wine's "\??\Z:\..." variables, or "" when it is not one.
static std::wstring UnixPathOf(const std::wstring& nt)
{
    const std::wstring prefix = L"\\??\\Z:";
    if (nt.compare(0, prefix.size(), prefix) != 0)
        return L"";
    std::wstring s = nt.substr(prefix.size());
    std::replace(s.begin(), s.end(), L'\\', L'/');
    return s;
}

static std::wstring RawEnv(const wchar_t* name)
{
    wchar_t buf[4096];
    DWORD n = GetEnvironmentVariableW(name, buf, 4096);
    // Unlike Env, slashes are left as they are, since these values are handed to Unix programs.
    return n > 0 && n < 4096 ? std::wstring(buf, n) : L"";
}

// Runs program as a new Wine process started from the Unix side: launcher (a Unix
// command line that ends by running its arguments, or "") starts /usr/bin/env, which
// starts the loader with this prefix's settings and the locale.
static ProcResult RunFromUnix(const std::wstring& launcher, const wchar_t* locale, const std::wstring& program,
                              const std::vector<std::wstring>& args, DWORD timeoutMs)
{
    ProcResult r;
    std::wstring dir = MakeTempDir(L"locale");
    if (dir.empty())
        return r;
    std::wstring result = dir + L"\\exit.txt";
    std::wstring loader = RawEnv(L"WINELOADER");
    std::wstring cmd = launcher + (launcher.empty() ? L"Z:\\usr\\bin\\env" : L" /usr/bin/env");
    std::wstring home = UnixPathOf(RawEnv(L"WINEHOMEDIR"));
    if (!home.empty())
        cmd += L" " + Quote(L"HOME=" + home);
    // Each variable is passed only when it is set and not empty, so an unset one does not reach
    // the new process as empty.
    for (const wchar_t* name : {L"WINEPREFIX", L"WINEDEBUG", L"WINEDLLOVERRIDES", L"DISPLAY", L"LOCPATH"}) {
        std::wstring value = RawEnv(name);
        if (!value.empty())
            cmd += L" " + Quote(std::wstring(name) + L"=" + value);
    }
    cmd += L" " + Quote(std::wstring(L"LC_ALL=") + locale);
    cmd += L" " + Quote(loader.empty() ? L"/usr/bin/wine" : loader);
    // run_in_locale.exe gets the result file first, then the program and its arguments.
    cmd += L" " + Quote(BinPath(L"run_in_locale.exe")) + L" " + Quote(result) + L" " + Quote(program);
    for (const std::wstring& a : args)
        cmd += L" " + Quote(a);
    // Wine starts a Unix program without a process handle (the call succeeds, the
    // handle is null): the result file tells when it has ended.
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    ZeroMemory(&pi, sizeof pi);
    std::vector<wchar_t> line(cmd.begin(), cmd.end());
    line.push_back(0);
    bool spawned = CreateProcessW(NULL, line.data(), NULL, NULL, FALSE, 0, NULL, L"C:\\", &si, &pi) != 0;
    // Each handle is closed only when Wine gave one, since a Unix program comes back with none.
    if (pi.hThread)
        CloseHandle(pi.hThread);
    if (pi.hProcess)
        CloseHandle(pi.hProcess);
    DWORD start = GetTickCount();
    std::string text;
    // Polls every 50 ms until the result file can be opened. A failed spawn returns at once with
    // started false; a timeout returns with started and timedOut true and exitCode 0.
    while (!ReadBytes(result, &text)) {
        if (!spawned || GetTickCount() - start > timeoutMs) {
            r.started = spawned;
            r.timedOut = spawned;
            DeleteTree(dir);
            return r;
        }
        Sleep(50);
    }
    // The file holds a decimal number; -1 makes started false, and any other value is the exit
    // code.
    long code = std::strtol(text.c_str(), NULL, 10);
    r.started = code != -1;
    r.exitCode = static_cast<DWORD>(code);
    DeleteTree(dir);
    return r;
}

ProcResult RunInLocale(const wchar_t* locale, const std::wstring& program, const std::vector<std::wstring>& args,
                       DWORD timeoutMs)
{
    return RunFromUnix(L"", locale, program, args, timeoutMs);
}

ProcResult RunWithFileSizeLimit(unsigned long kib, const std::wstring& program, const std::vector<std::wstring>& args,
                                DWORD timeoutMs)
{
    // The shell ignores the signal of the limit, so that its children do too: a write
    // over the limit then fails with an error, as on a full disk, instead of ending the
    // program.
    std::wstring launcher = L"Z:\\bin\\sh -c \"trap '' XFSZ; ulimit -f " + std::to_wstring(kib) +
                            L"; exec \\\"$0\\\" \\\"$@\\\"\"";
    // Resource limits pass to child processes, so the limit set in the launcher covers env, the
    // loader and the program they start.
    return RunFromUnix(launcher, L"C.UTF-8", program, args, timeoutMs);
}

static HKEY OpenRead(HKEY root, const std::wstring& key, REGSAM view)
{
    HKEY h = NULL;
    // The view flag is combined with KEY_READ to choose the 32-bit or 64-bit view; any failure
    // gives NULL.
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &h) != ERROR_SUCCESS)
        return NULL;
    return h;
}

bool RegString(HKEY root, const std::wstring& key, const wchar_t* value, std::wstring* out, REGSAM view,
               DWORD* type, DWORD* bytes)
{
    HKEY h = OpenRead(root, key, view);
    if (!h)
        return false;
    wchar_t buf[4096] = {0};
    // The buffer is zero-filled and one character is held back, so the string always ends in a
    // zero, even when the stored data has none; data over 8190 bytes makes the query fail.
    DWORD t = 0, cb = sizeof buf - sizeof(wchar_t);
    LONG r = RegQueryValueExW(h, value, NULL, &t, reinterpret_cast<BYTE*>(buf), &cb);
    RegCloseKey(h);
    if (r != ERROR_SUCCESS)
        return false;
    if (type)
        *type = t;
    if (bytes)
        *bytes = cb;
    // The type is not checked: REG_MULTI_SZ data yields only its first string, while bytes reports
    // the full size read.
    if (out)
        *out = buf;
    return true;
}

bool RegDword(HKEY root, const std::wstring& key, const wchar_t* value, DWORD* out, REGSAM view)
{
    HKEY h = OpenRead(root, key, view);
    if (!h)
        return false;
    DWORD t = 0, cb = sizeof(DWORD), v = 0;
    LONG r = RegQueryValueExW(h, value, NULL, &t, reinterpret_cast<BYTE*>(&v), &cb);
    RegCloseKey(h);
    // A value of any type other than REG_DWORD gives false, and out is left as it was.
    if (r != ERROR_SUCCESS || t != REG_DWORD)
        return false;
    *out = v;
    return true;
}

bool RegKeyExists(HKEY root, const std::wstring& key, REGSAM view)
{
    HKEY h = OpenRead(root, key, view);
    if (!h)
        return false;
    RegCloseKey(h);
    return true;
}

bool RegValueExists(HKEY root, const std::wstring& key, const wchar_t* value, REGSAM view)
{
    HKEY h = OpenRead(root, key, view);
    if (!h)
        return false;
    LONG r = RegQueryValueExW(h, value, NULL, NULL, NULL, NULL);
    RegCloseKey(h);
    return r == ERROR_SUCCESS;
}

void RegDeleteTreeW(HKEY root, const std::wstring& key, REGSAM view)
{
    HKEY h = NULL;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_ALL_ACCESS | view, &h) != ERROR_SUCCESS)
        return;
    for (;;) {
        wchar_t name[512];
        DWORD n = 512;
        // Index 0 is read each time because each deletion moves the remaining subkeys down; the
        // loop ends when the enumeration fails.
        if (RegEnumKeyExW(h, 0, name, &n, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        RegDeleteTreeW(root, key + L"\\" + name, view);
    }
    RegCloseKey(h);
    RegDeleteKeyW(root, key.c_str());
}

bool ReadLink(const std::wstring& lnkPath, LinkInfo* info)
{
    // CoUninitialize runs only when this CoInitialize succeeded, either S_OK or S_FALSE, which
    // keeps the thread's COM count balanced.
    HRESULT init = CoInitialize(NULL);
    bool ok = false;
    IShellLinkW* link = NULL;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
        IPersistFile* file = NULL;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            if (SUCCEEDED(file->Load(lnkPath.c_str(), STGM_READ))) {
                wchar_t buf[MAX_PATH * 2] = {0};
                WIN32_FIND_DATAW fd;
                // SLGP_RAWPATH returns the target as stored, with environment variables left
                // unexpanded.
                link->GetPath(buf, MAX_PATH * 2, &fd, SLGP_RAWPATH);
                info->target = buf;
                // Cleared so that a failing GetArguments leaves "" in place of the target path.
                buf[0] = 0;
                link->GetArguments(buf, MAX_PATH * 2);
                info->arguments = buf;
                ok = true;
            }
            file->Release();
        }
        link->Release();
    }
    if (SUCCEEDED(init))
        CoUninitialize();
    return ok;
}

std::wstring SpecialFolder(int csidl)
{
    wchar_t buf[MAX_PATH] = {0};
    // FALSE means the folder is not created; a failed call leaves the zeroed buffer, so the result
    // is "".
    SHGetSpecialFolderPathW(NULL, buf, csidl, FALSE);
    return buf;
}

std::wstring Quote(const std::wstring& s) { return L"\"" + s + L"\""; }

HWND WaitForWindow(const std::wstring& title, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        HWND w = FindWindowW(NULL, title.c_str());
        if (w)
            return w;
        // Unsigned subtraction keeps the elapsed time right across GetTickCount's wraparound; a
        // window that already exists is returned even with a timeout of 0.
        if (GetTickCount() - start >= timeoutMs)
            return NULL;
        Sleep(20);
    }
}

void CloseAndWait(HWND window, DWORD timeoutMs)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    // The process is opened before the post, so the handle stays usable even if the process ends
    // at once; if the open fails, the message is still posted but nothing is waited for.
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    PostMessageW(window, WM_CLOSE, 0, 0);
    if (h) {
        if (WaitForSingleObject(h, timeoutMs) != WAIT_OBJECT_0)
            TerminateProcess(h, 1);
        WaitForSingleObject(h, 5000);
        CloseHandle(h);
    }
}

std::wstring Lower(std::wstring s)
{
    for (wchar_t& c : s)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return s;
}

bool SameText(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

bool SameFile(const std::wstring& a, const std::wstring& b)
{
    std::string x, y;
    // False when either file cannot be read, so two missing files are not the same.
    return ReadBytes(a, &x) && ReadBytes(b, &y) && x == y;
}

std::string Utf8(const std::wstring& s)
{
    // The first call only measures; the explicit length keeps the terminating zero out of the
    // result, and empty input gives an empty string.
    int n = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), NULL, 0, NULL, NULL);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), &out[0], n, NULL, NULL);
    return out;
}

bool IsWow64Host() { return ProbeHost().bWow64 != 0; }

DWORD ChildProcessOf(DWORD pid)
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W e;
    e.dwSize = sizeof e;
    DWORD child = 0;
    // Stops at the first process in snapshot order whose parent id matches.
    for (BOOL more = Process32FirstW(snap, &e); more && !child; more = Process32NextW(snap, &e))
        if (e.th32ParentProcessID == pid)
            child = e.th32ProcessID;
    CloseHandle(snap);
    return child;
}

namespace {

// The Unix path of a path of this prefix (Wine's own export, in UTF-8), or "".
std::wstring UnixFileName(const std::wstring& path)
{
    typedef char*(__cdecl * UnixNameFn)(const WCHAR*);
    UnixNameFn unixName = reinterpret_cast<UnixNameFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = unixName ? unixName(path.c_str()) : NULL;
    if (!name)
        return L"";
    // The UTF-8 byte count is never less than the number of UTF-16 units it decodes to; the
    // conversion with -1 counts the terminating zero, hence the -1 in resize.
    std::wstring out(strlen(name), L'\0');
    out.resize(MultiByteToWideChar(CP_UTF8, 0, name, -1, &out[0], static_cast<int>(out.size()) + 1) - 1);
    // The name is allocated on the process heap, and this code frees it there.
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

}  // namespace

std::wstring UnixPathOfPrefixPath(const std::wstring& path) { return UnixFileName(path); }

ProcResult RunUnixCommand(const std::wstring& script, DWORD timeoutMs)
{
    ProcResult r;
    const std::wstring dir = MakeTempDir(L"unix");
    const std::wstring result = dir + L"\\exit.txt";
    const std::wstring unixResult = UnixFileName(result);
    // The script sits inside a double-quoted sh -c argument and the result path inside single
    // quotes, so quotes in either are refused; started then stays false.
    if (dir.empty() || unixResult.empty() || unixResult.find_first_of(L"'\"") != std::wstring::npos ||
        script.find(L'"') != std::wstring::npos) {
        DeleteTree(dir);
        return r;
    }
    // Wine starts a Unix program without a process handle (the call succeeds, the handle
    // is null), so nothing can be waited for: the script's exit code goes into a file,
    // whole (renamed into place), and its arrival says the script has ended.
    const std::wstring line = L"Z:\\bin\\sh -c \"" + script + L"; echo $? >'" + unixResult + L".part'; mv '" +
                              unixResult + L".part' '" + unixResult + L"'\"";
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    ZeroMemory(&pi, sizeof pi);
    std::vector<wchar_t> cmd(line.begin(), line.end());
    cmd.push_back(0);
    const bool spawned = CreateProcessW(NULL, cmd.data(), NULL, NULL, FALSE, 0, NULL, L"C:\\", &si, &pi) != 0;
    if (pi.hThread)
        CloseHandle(pi.hThread);
    if (pi.hProcess)
        CloseHandle(pi.hProcess);
    r.started = spawned;
    std::string text;
    const DWORD start = GetTickCount();
    while (spawned && !ReadBytes(result, &text)) {
        if (GetTickCount() - start > timeoutMs) {
            r.timedOut = true;
            break;
        }
        Sleep(20);
    }
    // 9999 stands for both a timeout and a failed spawn; otherwise the file's decimal text is the
    // exit code.
    r.exitCode = r.timedOut || !spawned ? 9999u : static_cast<DWORD>(std::strtol(text.c_str(), NULL, 10));
    DeleteTree(dir);
    return r;
}

bool RemoveUnixLink(const std::wstring& link)
{
    const std::wstring l = UnixFileName(link);
    // The Unix path goes inside single quotes, so a path that contains one is refused.
    if (l.empty() || l.find(L'\'') != std::wstring::npos)
        return false;
    // rm -f removes the link itself; success needs exit code 0 and also the path no longer being
    // visible through Wine.
    return RunUnixCommand(L"rm -f '" + l + L"'").exitCode == 0 && GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES;
}

bool PlantUnixLink(const std::wstring& target, const std::wstring& link)
{
    const std::wstring t = UnixFileName(target), l = UnixFileName(link);
    if (t.empty() || l.empty() || t.find(L'\'') != std::wstring::npos || l.find(L'\'') != std::wstring::npos)
        return false;
    // -f replaces an existing link, and -n treats an existing link to a folder as the link itself
    // instead of entering the folder.
    return RunUnixCommand(L"ln -sfn '" + t + L"' '" + l + L"'").exitCode == 0;
}

}  // namespace ts
