// Which system DLLs each run mode of the shipped setup.exe loads, and from where: the
// silent install does without the common controls, the wizard without COM and the
// shell until it installs, and a DLL bound on first use comes from the system
// folder even when a file of its name lies beside setup.exe.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/host/DelayLoad.h"
#include "tests/support/PackageFixture.h"

namespace {

using ts::Lower;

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

// setup.exe of a medium of the test's own package, started by the package fixture.
class RunModeModules : public ts::PackageFixture {};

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
    ts::MediumOptions o = ts::MediumFor(NewPackage());
    o.stubModules.push_back(L"comctl32.dll");
    std::wstring medium = NewMedium(o, L"release-wizard");
    ASSERT_FALSE(medium.empty());
    ASSERT_TRUE(StartWizard(medium, L"", 20000)) << "no wizard";

    std::vector<std::wstring> modules = LoadedModules(wizard_.pid);
    ASSERT_FALSE(modules.empty());
    EXPECT_EQ(SystemDir() + L"\\comctl32.dll", ModulePath(modules, L"comctl32.dll"));
    EXPECT_EQ(L"", ModulePath(modules, L"shell32.dll"));
}

// The silent install, held in its one-second pause after closing the payload's
// window: it has loaded no common controls.
TEST_F(RunModeModules, SilentInstallLoadsNoCommonControls)
{
    ts::Package package = NewPackage();
    std::wstring medium = NewMedium(ts::MediumFor(package), L"release-silent");
    ASSERT_FALSE(medium.empty());
    HANDLE holder =
        StartProcess(ts::Quote(ts::BinPath(L"install_window_holder.exe")) + L" pump " + ts::Quote(package.appName));
    ASSERT_TRUE(holder != NULL);
    HWND window = NULL;
    ASSERT_TRUE(wz::WaitUntil([&] { return (window = FindWindowW(NULL, package.appName.c_str())) != NULL; }, 10000, 10))
        << "the payload's stand-in window did not show";

    HANDLE process = StartProcess(ts::Quote(medium + L"setup.exe") + L" s", medium.c_str());
    ASSERT_TRUE(process != NULL);
    // The window closes on the install's WM_CLOSE; the pause of one second follows.
    ASSERT_TRUE(wz::WaitUntil([&] { return !IsWindow(window); }, 10000, 2)) << "the install did not close the window";
    std::vector<std::wstring> modules = LoadedModules(GetProcessId(process));
    ASSERT_EQ(WAIT_TIMEOUT, WaitForSingleObject(process, 0)) << "the install ended before the modules were read";
    ASSERT_FALSE(modules.empty());
    EXPECT_NE(L"", ModulePath(modules, L"advapi32.dll"));
    EXPECT_EQ(L"", ModulePath(modules, L"comctl32.dll"));

    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 60000));
    DWORD code = 1;
    GetExitCodeProcess(process, &code);
    EXPECT_EQ(0u, code);
}

}  // namespace
