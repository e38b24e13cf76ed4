// Which system DLLs each run mode of the shipped setup.exe loads, and from where: the
// silent install does without the common controls, the wizard without COM and the
// shell until it installs, and a DLL bound on first use comes from the system
// folder even when a file of its name lies beside setup.exe.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/DelayLoad.h"
#include "tests/support/Medium.h"
#include "tests/support/TestSupport.h"

namespace {

std::wstring Lower(std::wstring s)
{
    for (wchar_t& c : s)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return s;
}

// Lower-cased full paths of the modules loaded in the process.
std::vector<std::wstring> LoadedModules(DWORD pid)
{
    std::vector<std::wstring> paths;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, pid);
    if (snap == INVALID_HANDLE_VALUE)
        return paths;
    MODULEENTRY32W me = {};
    me.dwSize = sizeof me;
    for (BOOL ok = Module32FirstW(snap, &me); ok; ok = Module32NextW(snap, &me))
        paths.push_back(Lower(me.szExePath));
    CloseHandle(snap);
    return paths;
}

// The loaded module of that file name ("" when none is loaded).
std::wstring ModulePath(const std::vector<std::wstring>& modules, const wchar_t* name)
{
    const std::wstring tail = L"\\" + Lower(name);
    for (const std::wstring& m : modules)
        if (m.size() >= tail.size() && m.compare(m.size() - tail.size(), tail.size(), tail) == 0)
            return m;
    return L"";
}

std::wstring SystemDir()
{
    wchar_t dir[MAX_PATH] = {0};
    GetSystemDirectoryW(dir, MAX_PATH);
    return Lower(dir);
}

struct WizardFind {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK FindWizard(HWND h, LPARAM lp)
{
    WizardFind* f = reinterpret_cast<WizardFind*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid == f->pid && IsWindowVisible(h) && GetDlgItem(h, 1000)) {
        f->found = h;
        return FALSE;
    }
    return TRUE;
}

HWND WaitWizard(DWORD pid, DWORD timeoutMs)
{
    for (DWORD start = GetTickCount(); GetTickCount() - start < timeoutMs; Sleep(20)) {
        WizardFind f = {pid, NULL};
        EnumWindows(FindWizard, reinterpret_cast<LPARAM>(&f));
        if (f.found)
            return f.found;
    }
    return NULL;
}

class RunModeModules : public testing::Test {
protected:
    void SetUp() override
    {
        package_.folderName = L"CorviskRelease";
        package_.appName = L"Corvisk Release Check";
        ts::CleanInstall(package_);
    }
    void TearDown() override
    {
        if (process_) {
            TerminateProcess(process_, 1);
            WaitForSingleObject(process_, 10000);
            CloseHandle(process_);
        }
        if (holder_) {
            TerminateProcess(holder_, 1);
            WaitForSingleObject(holder_, 5000);
            CloseHandle(holder_);
        }
        ts::CleanInstall(package_);
        if (!medium_.empty())
            ts::DeleteTree(medium_);
    }

    ts::Package package_;
    std::wstring medium_;
    HANDLE process_ = NULL;
    HANDLE holder_ = NULL;
};

TEST(DelayLoad, SystemDllPathIsTheSystemFolderAndAPlainName)
{
    struct Case {
        const char* name;
        const wchar_t* expected;  // NULL: refused
    } cases[] = {
        {"shell32.dll", L"C:\\windows\\system32\\shell32.dll"},
        {"COMCTL32.DLL", L"C:\\windows\\system32\\COMCTL32.DLL"},
        {"", NULL},
        {"..\\evil.dll", NULL},
        {"sub/evil.dll", NULL},
        {"D:evil.dll", NULL},
        {"caf\xe9.dll", NULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WCHAR path[MAX_PATH] = L"stale";
        EXPECT_EQ(c.expected != NULL, ComposeSystemDllPath(L"C:\\windows\\system32", c.name, path));
        EXPECT_STREQ(c.expected ? c.expected : L"", path);
    }
    // A name that would not fit is refused, never cut.
    std::string longName(300, 'a');
    WCHAR path[MAX_PATH];
    EXPECT_FALSE(ComposeSystemDllPath(L"C:\\windows\\system32", longName.c_str(), path));

    HMODULE shell = LoadSystemDll("shell32.dll");
    ASSERT_TRUE(shell != NULL);
    wchar_t got[MAX_PATH] = {0};
    GetModuleFileNameW(shell, got, MAX_PATH);
    EXPECT_EQ(SystemDir() + L"\\shell32.dll", Lower(got));
}

// The wizard, from a medium with an unusable comctl32.dll beside setup.exe: the common
// controls come from the system folder, and the shell is not loaded while the wizard
// waits for its Install click. (COM is not asked about: the host's own window and
// theme libraries may load ole32 for themselves.)
TEST_F(RunModeModules, WizardLoadsCommonControlsFromTheSystemFolderAndNoShell)
{
    ts::MediumOptions o = ts::MediumFor(package_);
    o.stubModules.push_back(L"comctl32.dll");
    medium_ = ts::MakeMedium(o, L"release-wizard");
    ASSERT_FALSE(medium_.empty());
    process_ = ts::Start(ts::Quote(medium_ + L"setup.exe"), medium_.c_str());
    ASSERT_TRUE(process_ != NULL);
    ASSERT_TRUE(WaitWizard(GetProcessId(process_), 20000) != NULL) << "no wizard";

    std::vector<std::wstring> modules = LoadedModules(GetProcessId(process_));
    ASSERT_FALSE(modules.empty());
    EXPECT_EQ(SystemDir() + L"\\comctl32.dll", ModulePath(modules, L"comctl32.dll"));
    EXPECT_EQ(L"", ModulePath(modules, L"shell32.dll"));
}

// The silent install, held in its one-second pause after closing the payload's
// window: it has loaded no common controls.
TEST_F(RunModeModules, SilentInstallLoadsNoCommonControls)
{
    medium_ = ts::MakeMedium(ts::MediumFor(package_), L"release-silent");
    ASSERT_FALSE(medium_.empty());
    holder_ = ts::Start(ts::Quote(ts::BinPath(L"install_window_holder.exe")) + L" pump " + ts::Quote(package_.appName));
    ASSERT_TRUE(holder_ != NULL);
    HWND window = NULL;
    for (DWORD start = GetTickCount(); !window && GetTickCount() - start < 10000; Sleep(10))
        window = FindWindowW(NULL, package_.appName.c_str());
    ASSERT_TRUE(window != NULL) << "the payload's stand-in window did not show";

    process_ = ts::Start(ts::Quote(medium_ + L"setup.exe") + L" s", medium_.c_str());
    ASSERT_TRUE(process_ != NULL);
    // The window closes on the install's WM_CLOSE; the pause of one second follows.
    for (DWORD start = GetTickCount(); IsWindow(window) && GetTickCount() - start < 10000;)
        Sleep(2);
    ASSERT_FALSE(IsWindow(window));
    std::vector<std::wstring> modules = LoadedModules(GetProcessId(process_));
    ASSERT_EQ(WAIT_TIMEOUT, WaitForSingleObject(process_, 0)) << "the install ended before the modules were read";
    ASSERT_FALSE(modules.empty());
    EXPECT_NE(L"", ModulePath(modules, L"advapi32.dll"));
    EXPECT_EQ(L"", ModulePath(modules, L"comctl32.dll"));

    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process_, 60000));
    DWORD code = 1;
    GetExitCodeProcess(process_, &code);
    EXPECT_EQ(0u, code);
}

}  // namespace
