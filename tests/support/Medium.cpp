/*
 * Builds package media in temporary folders, names the places an install uses, reads back what an
 * install wrote (32-bit registry values, the helper's log, the helper's service state) and removes
 * all of it again. MakeMedium copies built binaries from the build's bin folder and writes
 * setup.ini text made by SetupIni. CleanInstall undoes an install through RemoveHelperService,
 * which stops the service and waits for its process, before the install folder is deleted, because
 * a running image keeps its files in use.
 */
#include "Medium.h"

#include <shlobj.h>

#include <cstdio>
#include <cstdlib>

#include "TestSupport.h"
#include "package/HelperService.h"

namespace ts {

const wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kPersistedKey[] =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant\\Persisted";

// Keeps ASCII characters and puts '?' in place of every other one, so a name with an accented
// letter still gives plain bytes.
static std::string Narrow(const std::wstring& s)
{
    std::string out;
    for (wchar_t c : s)
        out += static_cast<char>(c < 0x80 ? c : '?');
    return out;
}

std::string SetupIniText(const Package& p, bool alternateSection) { return SetupIni(p, alternateSection).Bytes(); }

MediumOptions MediumFor(const Package& p, bool alternateSection)
{
    MediumOptions o;
    o.ini = SetupIniText(p, alternateSection);
    o.appFileName = p.appFileName;
    // The alternate section's medium carries the title image as well.
    o.titleBmp = alternateSection;
    return o;
}

static bool EndsWithNoCase(const std::wstring& s, const wchar_t* tail)
{
    size_t n = wcslen(tail);
    // A case-insensitive suffix test: "setupENU.DLL" ends with ".dll", and a tail longer than s
    // never matches.
    return s.size() >= n && _wcsicmp(s.c_str() + s.size() - n, tail) == 0;
}

std::wstring MakeMedium(const MediumOptions& o, const wchar_t* tag)
{
    std::wstring dir = MakeTempDir(tag);
    if (dir.empty())
        return L"";
    std::wstring bin = BuildDir() + L"\\bin";
    std::wstring app = dir + L"\\Application";
    // Each step below makes its call before "&& ok", so a failure does not skip the later steps;
    // ok only records whether all of them succeeded.
    bool ok = CreateDirectoryW(app.c_str(), NULL) != 0;

    if (o.setupExe) {
        std::wstring setup = bin + L"\\setup.exe";
        if (!Exists(setup))
            setup = bin + L"\\cmdline_probe.exe";
        ok = CopyFileW(setup.c_str(), (dir + L"\\setup.exe").c_str(), FALSE) && ok;
    }
    if (o.setupIni)
        ok = WriteBytes(dir + L"\\setup.ini", o.ini) && ok;
    if (o.languageModules) {
        // Copies every file of bin whose name starts with "setup" and ends with ".dll", ignoring
        // case.
        for (const std::wstring& name : ListDir(bin))
            if (_wcsnicmp(name.c_str(), L"setup", 5) == 0 && EndsWithNoCase(name, L".dll"))
                ok = CopyFileW((bin + L"\\" + name).c_str(), (dir + L"\\" + name).c_str(), FALSE) && ok;
    }
    for (const std::wstring& name : o.stubModules)
        ok = WriteBytes(dir + L"\\" + name, "stand-in language module " + Narrow(name)) && ok;
    if (o.payload)
        ok = CopyFileW((bin + L"\\CorviskApp.exe").c_str(), (app + L"\\" + o.appFileName).c_str(), FALSE) && ok;
    if (o.mingw)
        ok = CopyFileW((bin + L"\\mingwm10.dll").c_str(), (app + L"\\mingwm10.dll").c_str(), FALSE) && ok;
    if (o.helper)
        ok = CopyFileW((bin + L"\\XSrvSetup.exe").c_str(), (app + L"\\XSrvSetup.exe").c_str(), FALSE) && ok;
    // The setup never reads the images; any bytes will do.
    if (o.titleBmp)
        ok = WriteBytes(app + L"\\RiriDITitle.bmp", "BM title image") && ok;
    if (o.aboutBmp)
        ok = WriteBytes(app + L"\\title_about.bmp", "BM about image") && ok;
    // Any failed step discards the whole medium, so callers never get a partly built one.
    if (!ok) {
        DeleteTree(dir);
        return L"";
    }
    return dir + L"\\";
}

std::wstring InstallDirUnder(const wchar_t* programFiles, const std::wstring& folderName)
{
    wchar_t windows[MAX_PATH] = {0};
    GetWindowsDirectoryW(windows, MAX_PATH);
    std::wstring root(windows);
    // Keeps everything up to and including the last backslash: "C:\Windows" gives "C:\", and the
    // result is "C:\Program Files\name".
    root = root.substr(0, root.rfind(L'\\') + 1);
    return root + programFiles + L"\\" + folderName;
}

std::wstring ExpectedInstallDir(const std::wstring& folderName)
{
    // On a WOW64 host the expected folder is the (x86) one.
    return InstallDirUnder(IsWow64Host() ? L"Program Files (x86)" : L"Program Files", folderName);
}

std::wstring UninstallKey(const std::wstring& folderName)
{
    return L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + folderName;
}

std::wstring DesktopLinkPath(const std::wstring& appName)
{
    return SpecialFolder(CSIDL_DESKTOPDIRECTORY) + L"\\" + appName + L".lnk";
}

std::wstring ProgramsFolderPath(const std::wstring& appName)
{
    // The folder's name drops AppName's trailing dots and spaces, as the system does.
    std::wstring name = appName;
    // For example, "My App. ." becomes "My App".
    while (!name.empty() && (name.back() == L'.' || name.back() == L' '))
        name.pop_back();
    return SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + name;
}

RegText ReadHklm32(const std::wstring& key, const wchar_t* value)
{
    RegText r;
    r.present = RegString(HKEY_LOCAL_MACHINE, key, value, &r.text, KEY_WOW64_32KEY, &r.type, &r.bytes);
    return r;
}

UninstallEntry ReadUninstallEntry(const std::wstring& folderName)
{
    UninstallEntry e;
    std::wstring key = UninstallKey(folderName);
    e.keyExists = RegKeyExists(HKEY_LOCAL_MACHINE, key, KEY_WOW64_32KEY);
    e.uninstallString = ReadHklm32(key, L"UninstallString");
    e.displayName = ReadHklm32(key, L"DisplayName");
    e.publisher = ReadHklm32(key, L"Publisher");
    e.displayVersion = ReadHklm32(key, L"DisplayVersion");
    return e;
}

std::vector<HelperCall> ReadHelperLog(const std::wstring& logPath)
{
    std::vector<HelperCall> calls;
    for (const std::string& line : ReadLines(logPath)) {
        // "<ms> <argument> <program path>"
        size_t a = line.find(' ');
        // Lines without a space are skipped, and a stamp that is not a number gives 0. With no
        // second space, the argument runs to the end of the line and program stays empty; the
        // program part keeps its own spaces: "120 -i C:\P F\XSrvSetup.exe" gives 120, "-i" and
        // "C:\P F\XSrvSetup.exe".
        if (a == std::string::npos)
            continue;
        size_t b = line.find(' ', a + 1);
        HelperCall c;
        c.ms = std::strtoull(line.substr(0, a).c_str(), NULL, 10);
        std::string arg = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        std::string prog = b == std::string::npos ? "" : line.substr(b + 1);
        // Each byte becomes one wide character, so only ASCII text comes through unchanged.
        c.argument.assign(arg.begin(), arg.end());
        c.program.assign(prog.begin(), prog.end());
        calls.push_back(c);
    }
    return calls;
}

DWORD HelperServiceState()
{
    SC_HANDLE scm = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    // 0 stands for an unreachable service manager, a missing service and a failed query alike;
    // HelperServiceExists relies on that.
    if (!scm)
        return 0;
    DWORD state = 0;
    SC_HANDLE svc = OpenServiceW(scm, XSRV_SERVICE_NAME, SERVICE_QUERY_STATUS);
    if (svc) {
        SERVICE_STATUS st;
        if (QueryServiceStatus(svc, &st))
            state = st.dwCurrentState;
        CloseServiceHandle(svc);
    }
    CloseServiceHandle(scm);
    return state;
}

bool HelperServiceExists() { return HelperServiceState() != 0; }

static DWORD WaitWhilePending(SC_HANDLE svc, SERVICE_STATUS_PROCESS* sp)
{
    DWORD got = 0;
    // Polls at most 100 times at 50 ms, about 5 s. Returns 0 when the query fails, else the last
    // state, which may still be pending once the limit is reached.
    for (int i = 0; i < 100; ++i) {
        if (!QueryServiceStatusEx(svc, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(sp), sizeof *sp, &got))
            return 0;
        if (sp->dwCurrentState != SERVICE_START_PENDING && sp->dwCurrentState != SERVICE_STOP_PENDING)
            break;
        Sleep(50);
    }
    return sp->dwCurrentState;
}

void RemoveHelperService()
{
    SC_HANDLE scm = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    if (!scm)
        return;
    SC_HANDLE svc = OpenServiceW(scm, XSRV_SERVICE_NAME, SERVICE_ALL_ACCESS);
    if (svc) {
        SERVICE_STATUS_PROCESS sp;
        ZeroMemory(&sp, sizeof sp);
        DWORD state = WaitWhilePending(svc, &sp);
        // The process is opened before the stop so that it can still be waited for after the
        // service has stopped; a stopped service reports process id 0.
        HANDLE process = sp.dwProcessId ? OpenProcess(SYNCHRONIZE, FALSE, sp.dwProcessId) : NULL;
        if (state != 0 && state != SERVICE_STOPPED) {
            SERVICE_STATUS st;
            ControlService(svc, SERVICE_CONTROL_STOP, &st);
            WaitWhilePending(svc, &sp);
        }
        // Its image stays in use until the process has ended.
        if (process) {
            WaitForSingleObject(process, 5000);
            CloseHandle(process);
        }
        DeleteService(svc);
        CloseServiceHandle(svc);
    }
    CloseServiceHandle(scm);
}

void DeletePersistedValue(const std::wstring& name)
{
    HKEY h = NULL;
    // HKCU, without a 32-bit view flag; a missing key or value is ignored.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kPersistedKey, 0, KEY_SET_VALUE, &h) == ERROR_SUCCESS) {
        RegDeleteValueW(h, name.c_str());
        RegCloseKey(h);
    }
}

bool WaitForHelperService(DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (HelperServiceState() == SERVICE_RUNNING)
            return true;
        // Unsigned subtraction keeps the elapsed time right across a GetTickCount wrap.
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(50);
    }
}

void CleanInstall(const Package& p, const std::wstring& installDir, bool serviceMayCome)
{
    // An empty installDir means this host's expected folder for the package.
    std::wstring dir = installDir.empty() ? ExpectedInstallDir(p.folderName) : installDir;
    // The setup does not wait for "XSrvSetup.exe -i": give a service that is on its way
    // a moment to appear, so that it is removed rather than left behind. (Whether it
    // came does not matter here: what is there is removed either way.)
    if (serviceMayCome && Exists(dir + L"\\XSrvSetup.exe"))
        WaitForHelperService(2000);
    // The service goes first, because its running image would keep the install folder from being
    // deleted.
    RemoveHelperService();
    // A service or payload process that is still ending holds its image for a moment.
    for (int i = 0; i < 50 && Exists(dir) && !DeleteTree(dir); ++i)
        Sleep(100);
    // The registry parts follow the folder. The Run value is named by AppName, and the
    // compatibility mark by the payload's full path in the install folder.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, UninstallKey(p.folderName), KEY_WOW64_32KEY);
    HKEY h = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &h) == ERROR_SUCCESS) {
        RegDeleteValueW(h, p.appName.c_str());
        RegCloseKey(h);
    }
    DeletePersistedValue(dir + L"\\" + p.appFileName);
    DeleteFileW(DesktopLinkPath(p.appName).c_str());
    DeleteTree(ProgramsFolderPath(p.appName));
}

}  // namespace ts
