// show_install <medium folder>: prints what an install from that medium left on this
// machine: the install folder's files, the Uninstall entry and the autostart value in
// the 32-bit registry view (where the 32-bit setup.exe writes), the compatibility
// marks, and the three links with their targets and arguments. The install folder is
// worked out as setup.exe works it out on this host.
#include <objbase.h>
#include <shlobj.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "engine/host/HostEnv.h"
#include "app/LangModule.h"
#include "engine/host/PathUtil.h"
#include "engine/RunModes.h"
#include "engine/config/SetupConfig.h"

namespace {

// Converts the text to UTF-8 for stdout. The reported length includes the terminator, so the
// string holds n-1 bytes; for example "ab" gives n=3 and two bytes.
void Print(const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, NULL, 0, NULL, NULL);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, NULL, NULL);
    fputs(out.c_str(), stdout);
    fputc('\n', stdout);
}

// Recurses depth-first, printing directories with a trailing backslash and their entries two
// spaces further in; a folder that is missing or cannot be read prints nothing.
void ListTree(const std::wstring& dir, const std::wstring& indent)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            Print(indent + name + L"\\");
            ListTree(dir + L"\\" + name, indent + L"  ");
        } else {
            // Only the low 32 bits of the size are printed.
            Print(indent + name + L"  (" + std::to_wstring(fd.nFileSizeLow) + L" bytes)");
        }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

void PrintValues(HKEY root, const wchar_t* rootName, const std::wstring& key, const wchar_t* onlyValue)
{
    HKEY h = NULL;
    // KEY_WOW64_32KEY reads the 32-bit view even from a 64-bit build, which is where the 32-bit
    // setup writes.
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &h) != ERROR_SUCCESS) {
        Print(std::wstring(L"  ") + rootName + L"\\" + key + L": (missing)");
        return;
    }
    Print(std::wstring(L"  ") + rootName + L"\\" + key);
    bool any = false;
    // Enumeration ends when RegEnumValueW fails, which happens at ERROR_NO_MORE_ITEMS and also for
    // a name or data too long for the buffers.
    for (DWORD i = 0;; ++i) {
        wchar_t name[1024];
        BYTE data[4096];
        // Two bytes are held back so that a string value can be terminated in place even when it
        // fills the buffer.
        DWORD cch = 1024, cb = sizeof data - 2, type = 0;
        if (RegEnumValueW(h, i, name, &cch, NULL, &type, data, &cb) != ERROR_SUCCESS)
            break;
        // When onlyValue is set, only that value is printed, matched without regard to case.
        if (onlyValue && lstrcmpiW(onlyValue, name) != 0)
            continue;
        any = true;
        data[cb] = data[cb + 1] = 0;
        std::wstring shown;
        if (type == REG_SZ || type == REG_EXPAND_SZ)
            shown = L"REG_SZ     " + std::wstring(reinterpret_cast<wchar_t*>(data));
        else if (type == REG_DWORD)
            shown = L"REG_DWORD  " + std::to_wstring(*reinterpret_cast<DWORD*>(data));
        else
            shown = L"type " + std::to_wstring(type);
        Print(L"    " + std::wstring(name) + L" = " + shown);
    }
    if (!any)
        Print(onlyValue ? std::wstring(L"    ") + onlyValue + L": (missing)" : L"    (no values)");
    RegCloseKey(h);
}

void PrintLink(const std::wstring& path)
{
    IShellLinkW* link = NULL;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
        return;
    IPersistFile* file = NULL;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        if (SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
            wchar_t target[MAX_PATH] = {0}, args[MAX_PATH] = {0};
            WIN32_FIND_DATAW fd;
            // SLGP_RAWPATH gives the target as stored, without expanding environment variables.
            link->GetPath(target, MAX_PATH, &fd, SLGP_RAWPATH);
            link->GetArguments(args, MAX_PATH);
            Print(L"  " + path);
            Print(L"    -> " + std::wstring(target) + (args[0] ? L"  " + std::wstring(args) : L""));
        } else {
            // A link that cannot be loaded is reported as missing; if the shell link object cannot
            // be created, nothing is printed.
            Print(L"  " + path + L": (missing)");
        }
        file->Release();
    }
    link->Release();
}

std::wstring Special(int csidl)
{
    wchar_t buf[MAX_PATH] = {0};
    SHGetSpecialFolderPathW(NULL, buf, csidl, FALSE);
    return buf;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    // Exit code 2 means the arguments were wrong.
    if (argc < 2) {
        fputs("usage: show_install <medium folder>\n", stderr);
        return 2;
    }
    // The program's folder as setup.exe sees it: with its trailing backslash.
    WCHAR medium[MAX_PATH];
    std::wstring arg = argv[1];
    if (arg.empty() || arg.back() != L'\\')
        arg += L'\\';
    // Exit code 2 also covers the case where Concat fails.
    if (!Concat(medium, {arg.c_str()}))
        return 2;

    // The same host flags and section choice as setup.exe's start-up on this host.
    SetHostFlags(ProbeHost());
    WCHAR program[MAX_PATH];
    Concat(program, {medium, L"setup.exe"});
    // In the path given to LoadLanguageModule, ASCII capitals are folded to lowercase; other
    // characters are left as they are.
    for (WCHAR* p = program; *p; ++p)
        if (*p >= L'A' && *p <= L'Z')
            *p = static_cast<WCHAR>(*p - L'A' + L'a');
    LanguageAttempts tried;
    // The language module is loaded only so that SetLanguageFlags can record which attempts were
    // made; the module itself is released at once.
    HMODULE lang = LoadLanguageModule(program, &tried);
    SetLanguageFlags(tried);
    if (lang)
        FreeLibrary(lang);
    RunChoice choice;
    // ChooseRun decides whether the alternate section is read, and ReadSetupConfig then supplies
    // the install folder and the names used below.
    ChooseRun(RunWords(), medium, PathExists, &choice);
    const int alternate = choice.bAlternateSection;
    SetupConfig config;
    ReadSetupConfig(medium, &config, alternate);
    std::wstring dir = config.szInstallDir;
    std::wstring payload = dir + L"\\" + config.szAPPFileName;

    Print(L"Host: " + std::wstring(g_bNt6 ? L"NT 6" : L"before NT 6") + (g_bWow64 ? L", WOW64" : L"") +
          L"; section " + (alternate ? kSectionAlternate : kSectionNormal));
    Print(L"");
    Print(L"Install folder " + dir + (PathExists(dir.c_str()) ? L"" : L": (missing)"));
    ListTree(dir, L"  ");
    Print(L"");
    Print(L"Registry (32-bit view)");
    PrintValues(HKEY_LOCAL_MACHINE, L"HKLM",
                std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + config.szAPPFolderName,
                NULL);
    PrintValues(HKEY_LOCAL_MACHINE, L"HKLM", L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", config.szAppName);
    PrintValues(HKEY_CURRENT_USER, L"HKCU",
                L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant\\Persisted",
                NULL);
    Print(L"");
    Print(L"Links");
    // COM must be initialized on this thread before PrintLink creates shell link objects.
    CoInitialize(NULL);
    // The Start menu folder lies under the all-users Programs folder and is named after the app.
    std::wstring menu = Special(CSIDL_COMMON_PROGRAMS) + L"\\" + config.szAppName;
    PrintLink(Special(CSIDL_DESKTOPDIRECTORY) + L"\\" + config.szAppName + L".lnk");
    PrintLink(menu + L"\\" + config.szAppName + L".lnk");
    PrintLink(menu + L"\\Uninstall.lnk");
    CoUninitialize();
    fflush(stdout);
    // Exit code 0 means the installed payload file exists, and 1 means it does not.
    return PathExists(payload.c_str()) ? 0 : 1;
}
