// InstallPackage against real media in the test's prefix: files, registry, links,
// the service helper's calls, running payload windows and the failure paths.
#include "engine/Install.h"

#include <shlobj.h>

#include <cstdio>
#include <memory>
#include <set>

#include "engine/host/HostEnv.h"
#include "tests/support/Faults.h"
#include "tests/support/PackageFixture.h"

namespace {

const wchar_t* const kSevenModules[] = {L"setupENU.dll", L"setupCHT.dll", L"setupCHS.dll", L"setupJPN.dll",
                                        L"setupKOR.dll", L"setupFRA.dll", L"setupDEU.dll"};

std::set<std::wstring> LowerSet(const std::vector<std::wstring>& names)
{
    std::set<std::wstring> s;
    for (const std::wstring& n : names)
        s.insert(ts::Lower(n));
    return s;
}

DWORD BytesOf(const std::wstring& s) { return static_cast<DWORD>(sizeof(wchar_t) * (s.size() + 1)); }

bool CompatMarked(const std::wstring& path)
{
    DWORD v = 0;
    return ts::RegDword(HKEY_CURRENT_USER, ts::kPersistedKey, path.c_str(), &v) && v == 1;
}

std::vector<ts::HelperCall> Only(const std::vector<ts::HelperCall>& calls, const wchar_t* argument)
{
    std::vector<ts::HelperCall> out;
    for (const ts::HelperCall& c : calls)
        if (c.argument == argument)
            out.push_back(c);
    return out;
}

std::vector<std::wstring> Arguments(const std::vector<ts::HelperCall>& calls)
{
    std::vector<std::wstring> out;
    for (const ts::HelperCall& c : calls)
        if (c.argument != L"service")  // the service itself, started by the service manager
            out.push_back(c.argument);
    return out;
}

class InstallTest : public ts::PackageFixture {
protected:
    // Every module of the seven on the medium, so that the copy list can be checked
    // whichever modules the build has; two others that must stay behind.
    ts::MediumOptions FullMedium(const ts::Package& p)
    {
        ts::MediumOptions o = ts::MediumFor(p);
        for (const wchar_t* m : kSevenModules)
            if (!ts::Exists(ts::BinPath(m)))
                o.stubModules.push_back(m);
        o.stubModules.push_back(L"setupITA.dll");
        o.stubModules.push_back(L"setupESN.dll");
        return o;
    }

    // The setup never waits for the helper: its calls reach the log a little later.
    std::vector<ts::HelperCall> WaitForHelperCalls(size_t n)
    {
        std::vector<ts::HelperCall> calls;
        for (int i = 0; i < 100; ++i, Sleep(50)) {
            calls = HelperCalls();
            if (Arguments(calls).size() >= n)
                break;
        }
        return calls;
    }

    // The service reports running (NT 6 after -i).
    bool WaitForService(DWORD state)
    {
        for (int i = 0; i < 100; ++i) {
            if (ts::HelperServiceState() == state)
                return true;
            Sleep(50);
        }
        return false;
    }

    // Each link is checked on its own; one that cannot be read is a failure and the
    // others are still checked.
    void ExpectLinks(const ts::Package& p, const std::wstring& dir)
    {
        std::wstring programs = ts::ProgramsFolderPath(p.appName);
        const struct {
            const char* what;
            std::wstring lnk, target;
            const wchar_t* arguments;
        } links[] = {
            {"desktop link", ts::DesktopLinkPath(p.appName), dir + L"\\" + p.appFileName, L""},
            {"programs link", programs + L"\\" + p.appName + L".lnk", dir + L"\\" + p.appFileName, L""},
            {"uninstall link", programs + L"\\Uninstall.lnk", dir + L"\\Uninstall\\setup.exe", L"delpkg"},
        };
        for (const auto& l : links) {
            SCOPED_TRACE(l.what);
            ts::LinkInfo link;
            bool read = ts::ReadLink(l.lnk, &link);
            EXPECT_TRUE(read) << "cannot be read";
            if (!read)
                continue;
            EXPECT_TRUE(ts::SameText(l.target, link.target)) << link.target;
            EXPECT_EQ(l.arguments, link.arguments);
        }
        EXPECT_EQ(LowerSet({p.appName + L".lnk", L"Uninstall.lnk"}), LowerSet(ts::ListDir(programs)));
    }

    void ExpectNoLinks(const ts::Package& p)
    {
        EXPECT_FALSE(ts::Exists(ts::DesktopLinkPath(p.appName)));
        EXPECT_FALSE(ts::Exists(ts::ProgramsFolderPath(p.appName)));
    }

    void ExpectUninstallEntry(const ts::Package& p, const std::wstring& dir)
    {
        ts::UninstallEntry e = ts::ReadUninstallEntry(p.folderName);
        EXPECT_TRUE(e.keyExists);
        if (!e.keyExists)
            return;
        struct Row {
            const char* name;
            const ts::RegText& got;
            std::wstring want;
        } rows[] = {
            {"UninstallString", e.uninstallString, L"\"" + dir + L"\\Uninstall\\setup.exe\" delpkg"},
            {"DisplayName", e.displayName, p.appName},
            {"Publisher", e.publisher, p.company},
            {"DisplayVersion", e.displayVersion, p.version},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            EXPECT_TRUE(r.got.present);
            EXPECT_EQ(static_cast<DWORD>(REG_SZ), r.got.type);
            EXPECT_EQ(r.want, r.got.text);
            EXPECT_EQ(BytesOf(r.want), r.got.bytes);  // the terminator is counted
        }
        // Under WOW64 the entry lies in Wow6432Node, and only there.
        if (g_bWow64) {
            EXPECT_TRUE(ts::RegKeyExists(HKEY_LOCAL_MACHINE,
                                         L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
                                             p.folderName,
                                         KEY_WOW64_64KEY));
            EXPECT_FALSE(ts::RegKeyExists(HKEY_LOCAL_MACHINE, ts::UninstallKey(p.folderName), KEY_WOW64_64KEY));
        }
    }
};

}  // namespace

TEST_F(InstallTest, FullInstallPutsEveryPieceInPlace)
{
    ts::Package p = NewPackage();
    ts::MediumOptions o = FullMedium(p);
    std::wstring medium = NewMedium(o);
    ASSERT_FALSE(medium.empty());
    SetupConfig c = ConfigOf(medium);
    std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    ASSERT_EQ(dir, std::wstring(c.szInstallDir));

    std::vector<std::wstring> boxes;
    EXPECT_TRUE(Install(medium, c, &boxes));
    EXPECT_EQ(std::vector<std::wstring>{}, boxes);

    // Files: the helper on NT 6 only, no images without RiriDITitle.bmp on the medium.
    std::vector<std::wstring> top = {p.appFileName, L"mingwm10.dll", L"Uninstall"};
    if (g_bNt6)
        top.push_back(L"XSrvSetup.exe");
    EXPECT_EQ(LowerSet(top), LowerSet(ts::ListDir(dir)));
    std::vector<std::wstring> uninstall = {L"setup.exe", L"setup.ini"};
    for (const wchar_t* m : kSevenModules)
        uninstall.push_back(m);
    EXPECT_EQ(LowerSet(uninstall), LowerSet(ts::ListDir(dir + L"\\Uninstall")));  // no setupITA/ESN
    EXPECT_TRUE(ts::SameFile(medium + L"Application\\" + p.appFileName, dir + L"\\" + p.appFileName));
    EXPECT_TRUE(ts::SameFile(medium + L"setup.exe", dir + L"\\Uninstall\\setup.exe"));
    EXPECT_TRUE(ts::SameFile(medium + L"setup.ini", dir + L"\\Uninstall\\setup.ini"));

    // Autostart before NT 6 only, the payload path quoted.
    ts::RegText run = ts::ReadHklm32(ts::kRunKey, p.appName.c_str());
    if (g_bNt6) {
        EXPECT_FALSE(run.present);
    } else {
        std::wstring want = L"\"" + dir + L"\\" + p.appFileName + L"\" min";
        EXPECT_TRUE(run.present);
        EXPECT_EQ(static_cast<DWORD>(REG_SZ), run.type);
        EXPECT_EQ(want, run.text);
        EXPECT_EQ(BytesOf(want), run.bytes);
    }
    ExpectUninstallEntry(p, dir);
    ExpectLinks(p, dir);
    EXPECT_EQ(g_bNt6 != 0, CompatMarked(dir + L"\\" + p.appFileName));

    // The helper: on NT 6 one -i of the new copy (no earlier one to stop), none before.
    std::vector<ts::HelperCall> calls = WaitForHelperCalls(g_bNt6 ? 1 : 0);
    if (g_bNt6) {
        EXPECT_EQ(std::vector<std::wstring>{L"-i"}, Arguments(calls));
        for (const ts::HelperCall& call : calls)
            EXPECT_TRUE(ts::SameText(dir + L"\\XSrvSetup.exe", call.program)) << call.program;
        EXPECT_TRUE(WaitForService(SERVICE_RUNNING));
    } else {
        EXPECT_TRUE(calls.empty());
        EXPECT_FALSE(ts::HelperServiceExists());
    }

    // What was installed runs: the payload finds its DLL and its name in the installed layout.
    HANDLE app = StartProcess(ts::Quote(dir + L"\\" + p.appFileName));
    ASSERT_TRUE(app);
    EXPECT_TRUE(ts::WaitForWindow(p.appName)) << "installed payload shows no window titled AppName";
}

TEST_F(InstallTest, ImagesAreCopiedOnlyWithTheTitleImage)
{
    struct Row {
        bool title, about;
    } rows[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "RiriDITitle.bmp " << r.title << ", title_about.bmp " << r.about);
        ts::Package p = NewPackage(r.title ? (r.about ? L"TA" : L"T") : (r.about ? L"A" : L"N"));
        ts::MediumOptions o = ts::MediumFor(p);
        o.titleBmp = r.title;
        o.aboutBmp = r.about;
        std::wstring medium = NewMedium(o);
        std::vector<std::wstring> boxes;
        EXPECT_TRUE(Install(medium, ConfigOf(medium), &boxes));  // a missing title_about.bmp passes unnoticed
        EXPECT_EQ(std::vector<std::wstring>{}, boxes);
        std::wstring dir = ts::ExpectedInstallDir(p.folderName);
        EXPECT_EQ(r.title, ts::Exists(dir + L"\\RiriDITitle.bmp"));
        EXPECT_EQ(r.title && r.about, ts::Exists(dir + L"\\title_about.bmp"));
        ts::CleanInstall(p);
    }
}

// Over an earlier install: the helper of that install is stopped and removed first
// (NT 6), every file and link is replaced, and the user's QV.cfg stays.
TEST_F(InstallTest, ReinstallReplacesFilesAndLinksAndKeepsTheUsersSettings)
{
    ts::Package p = NewPackage();
    std::wstring first = NewMedium(ts::MediumFor(p));
    ASSERT_TRUE(Install(first, ConfigOf(first)));
    std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    if (g_bNt6) {
        ASSERT_TRUE(WaitForService(SERVICE_RUNNING));
    }

    // The user's settings and some damage to repair.
    ASSERT_TRUE(ts::WriteBytes(dir + L"\\QV.cfg", "300 200 640 480\r\n"));
    ASSERT_TRUE(ts::WriteBytes(dir + L"\\mingwm10.dll", "stale"));
    ASSERT_TRUE(ts::WriteBytes(dir + L"\\Uninstall\\setup.ini", "stale"));
    ASSERT_TRUE(ts::WriteBytes(ts::DesktopLinkPath(p.appName), "stale"));
    ASSERT_TRUE(ts::WriteBytes(ts::ProgramsFolderPath(p.appName) + L"\\Uninstall.lnk", "stale"));
    // A program where an unquoted "C:\Program Files..." command line would start it.
    std::wstring planted = L"C:\\Program.exe";
    ASSERT_FALSE(ts::Exists(planted));
    ASSERT_TRUE(CopyFileW(ts::BinPath(L"XSrvSetup.exe").c_str(), planted.c_str(), TRUE));
    ts::DeleteTree(log_);

    ts::Package next = p;
    next.version = L"2.0.0";
    std::wstring second = NewMedium(ts::MediumFor(next));
    std::vector<std::wstring> boxes;
    BOOL ok = Install(second, ConfigOf(second), &boxes);
    DeleteFileW(planted.c_str());
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::vector<std::wstring>{}, boxes);

    std::string cfg;
    EXPECT_TRUE(ts::ReadBytes(dir + L"\\QV.cfg", &cfg));
    EXPECT_EQ("300 200 640 480\r\n", cfg);
    EXPECT_TRUE(ts::SameFile(second + L"Application\\mingwm10.dll", dir + L"\\mingwm10.dll"));
    EXPECT_TRUE(ts::SameFile(second + L"setup.ini", dir + L"\\Uninstall\\setup.ini"));
    ExpectLinks(next, dir);
    ExpectUninstallEntry(next, dir);

    std::vector<ts::HelperCall> calls = WaitForHelperCalls(g_bNt6 ? 3 : 0);
    if (!g_bNt6) {
        EXPECT_TRUE(calls.empty());
        return;
    }
    ASSERT_EQ((std::vector<std::wstring>{L"-k", L"-u", L"-i"}), Arguments(calls));
    for (const ts::HelperCall& call : calls)
        EXPECT_TRUE(ts::SameText(dir + L"\\XSrvSetup.exe", call.program)) << call.program;
    ts::HelperCall k = Only(calls, L"-k")[0], u = Only(calls, L"-u")[0], i = Only(calls, L"-i")[0];
    EXPECT_GE(u.ms - k.ms, 1000u);
    EXPECT_GE(i.ms - u.ms, 1000u);
    std::printf("helper pauses: -k to -u %llu ms, -u to -i %llu ms\n", u.ms - k.ms, i.ms - u.ms);
    EXPECT_TRUE(WaitForService(SERVICE_RUNNING));
}

TEST_F(InstallTest, RunningPayloadIsClosedBeforeItsFilesAreReplaced)
{
    ts::Package p = NewPackage();
    std::wstring medium = NewMedium(ts::MediumFor(p));
    ASSERT_TRUE(Install(medium, ConfigOf(medium)));
    std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    if (g_bNt6) {
        ASSERT_TRUE(WaitForService(SERVICE_RUNNING));
    }

    // The installed payload runs (its image cannot be replaced while it does) beside a
    // window whose title only contains AppName.
    HANDLE app = StartProcess(ts::Quote(dir + L"\\" + p.appFileName));
    ASSERT_TRUE(app);
    ASSERT_TRUE(ts::WaitForWindow(p.appName));
    std::wstring other = p.appName + L" Viewer";
    ASSERT_TRUE(StartProcess(ts::Quote(ts::BinPath(L"install_window_holder.exe")) + L" pump " + ts::Quote(other)));
    ASSERT_TRUE(ts::WaitForWindow(other));

    std::vector<std::wstring> boxes;
    DWORD elapsed = 0;
    EXPECT_TRUE(Install(medium, ConfigOf(medium), &boxes, &elapsed));
    EXPECT_EQ(std::vector<std::wstring>{}, boxes);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(app, 0)) << "the payload still runs";
    EXPECT_TRUE(ts::Exists(dir + L"\\QV.cfg")) << "the payload did not handle WM_CLOSE";
    EXPECT_GE(elapsed, 1000u);
    EXPECT_TRUE(FindWindowW(NULL, other.c_str())) << "a window that only contains AppName was closed";
}

TEST_F(InstallTest, HungPayloadWindowDoesNotHangTheInstall)
{
    ts::Package p = NewPackage();
    std::wstring medium = NewMedium(ts::MediumFor(p));
    ASSERT_TRUE(StartProcess(ts::Quote(ts::BinPath(L"install_window_holder.exe")) + L" hung " + ts::Quote(p.appName)));
    HWND hung = ts::WaitForWindow(p.appName);
    ASSERT_TRUE(hung);

    std::vector<std::wstring> boxes;
    DWORD elapsed = 0;
    EXPECT_TRUE(Install(medium, ConfigOf(medium), &boxes, &elapsed));
    EXPECT_EQ(std::vector<std::wstring>{}, boxes);
    EXPECT_GE(elapsed, 1000u);
    EXPECT_LT(elapsed, 10000u);
    EXPECT_TRUE(IsWindow(hung));
    ExpectLinks(p, ts::ExpectedInstallDir(p.folderName));
}

// Which missing or blocked files make the install fail: the required ones, and a
// language module that is on the medium but cannot be copied; absent modules do not. An
// install that cannot place every file takes back what it wrote and writes no entry,
// value or link (nothing would remove them); over an earlier install, that install is
// left as it was, its entry and links working.
TEST_F(InstallTest, RequiredFilesDecideTheResult)
{
    struct Row {
        const wchar_t* tag;
        void (*edit)(ts::MediumOptions&);
        const wchar_t* held;  // a target below the install folder held open, or NULL
        bool want;
        bool uninstaller;     // the uninstaller is placed: the entry and the links follow
        // The install folder is there without its Uninstall subfolder, holding the
        // user's QV.cfg: what a wizard uninstall leaves under Wine, so a reinstall meets it.
        bool folderWithoutUninstall = false;
        bool installedFirst = false;  // the fault meets a complete earlier install
    } rows[] = {
        {L"Complete", [](ts::MediumOptions&) {}, NULL, true, true},
        {L"NoModules", [](ts::MediumOptions& o) { o.languageModules = false; o.stubModules.clear(); }, NULL, true, true},
        {L"NoSetupExe", [](ts::MediumOptions& o) { o.setupExe = false; }, NULL, false, false},
        {L"NoSetupIni", [](ts::MediumOptions& o) { o.setupIni = false; }, NULL, false, false},
        {L"NoDll", [](ts::MediumOptions& o) { o.mingw = false; }, NULL, false, false},
        {L"NoPayload", [](ts::MediumOptions& o) { o.payload = false; }, NULL, false, false},
        {L"HeldModule", [](ts::MediumOptions& o) { o.stubModules = {L"setupKOR.dll"}; }, L"Uninstall\\setupKOR.dll",
         false, false},
        {L"HeldPayload", [](ts::MediumOptions&) {}, L"CorviskApp.exe", false, true, false, true},
        {L"FolderWithoutUninstall", [](ts::MediumOptions&) {}, NULL, true, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.tag);
        ts::Package p = NewPackage(r.tag);
        ts::MediumOptions o = ts::MediumFor(p);
        r.edit(o);
        std::wstring medium = NewMedium(o);
        SetupConfig c = ConfigOf(medium);  // the medium's setup.ini, or our own when it has none
        if (!o.setupIni) {
            ts::MediumOptions withIni = ts::MediumFor(p);
            c = ConfigOf(NewMedium(withIni));
        }
        std::wstring dir = ts::ExpectedInstallDir(p.folderName);
        if (r.installedFirst) {
            ASSERT_TRUE(Install(medium, c));
            if (g_bNt6) {
                ASSERT_TRUE(ts::WaitForHelperService());
            }
        }
        std::unique_ptr<ts::Fault> held;
        if (r.held) {
            CreateDirectoryW(dir.c_str(), NULL);
            CreateDirectoryW((dir + L"\\Uninstall").c_str(), NULL);
            held = ts::HoldFile(dir + L"\\" + r.held);
            ASSERT_TRUE(held->armed);
        }
        if (r.folderWithoutUninstall) {
            ASSERT_TRUE(CreateDirectoryW(dir.c_str(), NULL));
            ASSERT_TRUE(ts::WriteBytes(dir + L"\\QV.cfg", "settings"));
        }
        std::vector<std::wstring> boxes;
        EXPECT_EQ(r.want, Install(medium, c, &boxes) != FALSE);
        // Copy failures show nothing.
        EXPECT_EQ(std::vector<std::wstring>{}, boxes);
        EXPECT_EQ(r.uninstaller, ts::ReadUninstallEntry(p.folderName).displayName.present);
        EXPECT_EQ(r.uninstaller, ts::Exists(ts::DesktopLinkPath(p.appName)));
        if (r.uninstaller) {
            EXPECT_TRUE(ts::Exists(dir + L"\\Uninstall\\setup.exe"));
            EXPECT_TRUE(ts::Exists(dir + L"\\Uninstall\\setup.ini"));
            for (const std::wstring& name : ts::ListDir(dir))
                EXPECT_TRUE(name.size() < 4 || (name.compare(name.size() - 4, 4, L".new") != 0 &&
                                                name.compare(name.size() - 4, 4, L".old") != 0))
                    << "a part or a backup stayed: " << ts::Utf8(name);
        } else if (!r.held) {
            EXPECT_FALSE(ts::Exists(dir)) << "what the install placed was not taken back";
        } else {
            // The folder was there before: only what the install placed is taken back.
            EXPECT_EQ(std::vector<std::wstring>{L"setupKOR.dll"}, ts::ListDir(dir + L"\\Uninstall"));
        }
        if (r.folderWithoutUninstall) {
            EXPECT_TRUE(ts::SameFile(medium + L"setup.exe", dir + L"\\Uninstall\\setup.exe"));
            std::string cfg;
            EXPECT_TRUE(ts::ReadBytes(dir + L"\\QV.cfg", &cfg));
            EXPECT_EQ("settings", cfg);
        }
        held.reset();
        ts::CleanInstall(p);
    }
}

TEST_F(InstallTest, HelperThatCannotStartEndsTheInstallBeforeTheLinks)
{
    ts::Package p = NewPackage();
    ts::MediumOptions o = ts::MediumFor(p);
    o.helper = false;
    std::wstring medium = NewMedium(o);
    std::wstring dir = ts::ExpectedInstallDir(p.folderName);

    std::vector<std::wstring> boxes;
    BOOL ok = Install(medium, ConfigOf(medium), &boxes);
    if (!g_bNt6) {
        // No helper is needed before NT 6.
        EXPECT_TRUE(ok);
        EXPECT_EQ(std::vector<std::wstring>{}, boxes);
        ExpectLinks(p, dir);
        return;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(std::vector<std::wstring>{L"Fail to install the service!"}, boxes);
    ExpectNoLinks(p);
    EXPECT_FALSE(CompatMarked(dir + L"\\" + p.appFileName));
    // A helper that is not there is a file the install cannot place: it takes back what
    // it wrote, and no entry leads to a half install.
    EXPECT_FALSE(ts::Exists(dir));
    EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
}

// An Uninstall entry that cannot be written: the install takes back what it wrote, the
// files, the autostart value and the folders, since nothing would remove them.
TEST_F(InstallTest, UninstallKeyThatCannotBeCreatedFailsSilently)
{
    ts::Package p = NewPackage();
    std::wstring medium = NewMedium(ts::MediumFor(p));
    std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    BOOL ok;
    std::vector<std::wstring> boxes;
    {
        std::unique_ptr<ts::Fault> lock = ts::LockKey(ts::UninstallKey(p.folderName));
        ASSERT_TRUE(lock->armed);
        ok = Install(medium, ConfigOf(medium), &boxes);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(std::vector<std::wstring>{}, boxes);
    ts::UninstallEntry e = ts::ReadUninstallEntry(p.folderName);
    EXPECT_FALSE(e.uninstallString.present);
    EXPECT_FALSE(e.displayName.present);
    EXPECT_FALSE(ts::Exists(dir));
    EXPECT_FALSE(ts::ReadHklm32(ts::kRunKey, p.appName.c_str()).present);
    ExpectNoLinks(p);
    EXPECT_FALSE(CompatMarked(dir + L"\\" + p.appFileName));
}

// An empty, relative or climbing install folder: nothing is written anywhere.
TEST_F(InstallTest, UnusableInstallFolderIsRefused)
{
    const wchar_t* dirs[] = {
        L"",        L"\\Evil",       L"Evil",  L"C:",  L"C:\\", L"C:\\Program Files\\..\\Evil",
        L"C:\\Program Files\\.\\Evil", L"C:\\Program Files\\Evil\\", L"\\\\server\\share\\Evil",
    };
    ts::Package p = NewPackage();
    std::wstring medium = NewMedium(ts::MediumFor(p));
    wchar_t cwd[MAX_PATH] = {0};
    GetCurrentDirectoryW(MAX_PATH, cwd);
    std::wstring cwdRoot = std::wstring(cwd).substr(0, 3);
    for (const wchar_t* d : dirs) {
        SCOPED_TRACE(testing::Message() << "install folder \"" << std::string(d, d + wcslen(d)) << "\"");
        SetupConfig c = ConfigOf(medium);
        lstrcpynW(c.szInstallDir, d, MAX_PATH);
        std::vector<std::wstring> boxes;
        EXPECT_FALSE(Install(medium, c, &boxes));
        EXPECT_EQ(std::vector<std::wstring>{L"Fail to create the install folder!"}, boxes);
        for (const std::wstring& path :
             {std::wstring(L"C:\\Uninstall"), std::wstring(L"C:\\mingwm10.dll"), L"C:\\" + p.appFileName,
              std::wstring(L"C:\\Evil"), cwdRoot + L"Uninstall", cwdRoot + L"mingwm10.dll", ts::ExpectedInstallDir(L"Evil")})
            EXPECT_FALSE(ts::Exists(path)) << std::string(path.begin(), path.end());
        EXPECT_FALSE(ts::RegKeyExists(HKEY_LOCAL_MACHINE, ts::UninstallKey(p.folderName), KEY_WOW64_32KEY));
        EXPECT_FALSE(ts::ReadHklm32(ts::kRunKey, p.appName.c_str()).present);
        ExpectNoLinks(p);
        EXPECT_TRUE(HelperCalls().empty());
    }
}

// A file name that would not fit beside the install folder is refused before anything
// is touched, never cut into another name.
TEST_F(InstallTest, OverlongPathsAreRefusedNotCut)
{
    ts::Package p = NewPackage();
    ts::MediumOptions o = ts::MediumFor(p);
    o.payload = false;
    std::wstring medium = NewMedium(o);
    SetupConfig c = ConfigOf(medium);
    std::wstring dir = c.szInstallDir;
    std::wstring name(MAX_PATH - 1 - dir.size() - 1 - 4 + 1, L'a');  // one character too many
    name += L".exe";
    lstrcpynW(c.szAPPFileName, name.c_str(), MAX_PATH);
    std::vector<std::wstring> boxes;
    EXPECT_FALSE(Install(medium, c, &boxes));
    EXPECT_EQ(std::vector<std::wstring>{L"Fail to copy the application file!"}, boxes);
    EXPECT_FALSE(ts::Exists(dir));
    EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
    EXPECT_FALSE(ts::ReadHklm32(ts::kRunKey, p.appName.c_str()).present);
    ExpectNoLinks(p);
}
