// The package's outside components as the setup relies on them: the payload's window
// and its DLL, and the service helper's commands and log.
#include <gtest/gtest.h>

#include "package/HelperService.h"
#include "tests/support/PackageFixture.h"

namespace {

class PackageTest : public ts::PackageFixture {
protected:
    // The installed layout: payload and DLL, setup.ini in Uninstall\.
    std::wstring InstalledLayout(const std::string& ini, bool titleBmp, bool dll = true)
    {
        std::wstring d = NewTempDir(L"payload");
        CopyFileW(ts::BinPath(L"CorviskApp.exe").c_str(), (d + L"\\CorviskApp.exe").c_str(), FALSE);
        if (dll)
            CopyFileW(ts::BinPath(L"mingwm10.dll").c_str(), (d + L"\\mingwm10.dll").c_str(), FALSE);
        CreateDirectoryW((d + L"\\Uninstall").c_str(), NULL);
        ts::WriteBytes(d + L"\\Uninstall\\setup.ini", ini);
        if (titleBmp)
            ts::WriteBytes(d + L"\\RiriDITitle.bmp", "BM");
        return d + L"\\";
    }
};

// The payload's window once it is shown: the window exists from CreateWindowEx on, but
// is minimised (or not) only by the ShowWindow that follows.
// NULL when none came or it was not shown within ten seconds.
HWND WaitForShownWindow(const std::wstring& title)
{
    HWND w = ts::WaitForWindow(title);
    return w && wz::WaitUntil([&] { return IsWindowVisible(w) != FALSE; }, 10000) ? w : NULL;
}

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::string TwoSections(const std::string& normal, const std::string& alternate)
{
    return ts::SetupIni()
        .Set(ts::kNormalSection, L"AppName", Wide(normal))
        .Set(ts::kAlternateSection, L"AppName", Wide(alternate))
        .Bytes();
}

std::string AppNameOnly(const std::string& name) { return ts::SetupIni().Key(L"AppName", Wide(name)).Bytes(); }

}  // namespace

TEST_F(PackageTest, PayloadWindowBearsTheAppNameOfItsLayout)
{
    std::string pid = std::to_string(GetCurrentProcessId());
    std::string normal = "Payload Normal " + pid, alternate = "Payload Alternate " + pid;
    struct Row {
        const char* layout;
        bool installed, titleBmp;
        const std::string& want;
    } rows[] = {
        {"medium", false, false, normal},
        {"medium with RiriDITitle.bmp", false, true, alternate},
        {"installed", true, false, normal},
        {"installed with RiriDITitle.bmp", true, true, alternate},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.layout);
        std::wstring folder;
        if (r.installed) {
            folder = InstalledLayout(TwoSections(normal, alternate), r.titleBmp);
        } else {
            ts::MediumOptions o;
            o.ini = TwoSections(normal, alternate);
            o.titleBmp = r.titleBmp;
            folder = NewMedium(o) + L"Application\\";
        }
        std::wstring title(r.want.begin(), r.want.end());
        HANDLE app = StartProcess(ts::Quote(folder + L"CorviskApp.exe"));
        ASSERT_TRUE(app);
        HWND w = WaitForShownWindow(title);
        ASSERT_TRUE(w);
        EXPECT_FALSE(IsIconic(w));
        // It closes on WM_CLOSE and remembers where it was.
        PostMessageW(w, WM_CLOSE, 0, 0);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(app, 10000));
        DWORD code = 99;
        GetExitCodeProcess(app, &code);
        EXPECT_EQ(0u, code);
        EXPECT_TRUE(ts::Exists(folder + L"QV.cfg"));
    }
}

TEST_F(PackageTest, PayloadStartsMinimisedWithMinAndNeedsItsDll)
{
    std::string name = "Payload Min " + std::to_string(GetCurrentProcessId());
    std::wstring title(name.begin(), name.end());
    std::wstring folder = InstalledLayout(AppNameOnly(name), false);
    HANDLE app = StartProcess(ts::Quote(folder + L"CorviskApp.exe") + L" min");
    ASSERT_TRUE(app);
    HWND w = WaitForShownWindow(title);
    ASSERT_TRUE(w);
    EXPECT_TRUE(IsIconic(w));
    PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(app, 10000));

    // Without mingwm10.dll beside it, it ends with an error and shows nothing.
    std::wstring bare = InstalledLayout(AppNameOnly(name), false, false);
    ts::ProcResult r = ts::Run(ts::Quote(bare + L"CorviskApp.exe"), 20000);
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(2u, r.exitCode);
    EXPECT_FALSE(FindWindowW(NULL, title.c_str()));
}

TEST_F(PackageTest, HelperInstallsStopsAndRemovesItsService)
{
    ts::RemoveHelperService();
    std::wstring dir = NewTempDir(L"helper") + L"\\with space";
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), NULL));
    std::wstring helper = dir + L"\\XSrvSetup.exe";
    ASSERT_TRUE(CopyFileW(ts::BinPath(L"XSrvSetup.exe").c_str(), helper.c_str(), FALSE));

    struct Step {
        const wchar_t* argument;
        DWORD state;  // of the service afterwards; 0: not registered
    } steps[] = {{L"-i", SERVICE_RUNNING}, {L"-k", SERVICE_STOPPED}, {L"-u", 0}};
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << std::string(s.argument, s.argument + 2));
        ts::ProcResult r = ts::Run(ts::Quote(helper) + L" " + s.argument, 30000);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(0u, r.exitCode);
        DWORD state = ts::HelperServiceState();
        for (int i = 0; i < 100 && state != s.state; ++i, Sleep(50))
            state = ts::HelperServiceState();
        EXPECT_EQ(s.state, state);
    }
    // Its service ran as the same program, and every call is in the log in order.
    std::vector<ts::HelperCall> calls = HelperCalls();
    std::vector<std::wstring> args;
    for (const ts::HelperCall& c : calls) {
        args.push_back(c.argument);
        EXPECT_TRUE(ts::SameText(helper, c.program)) << std::string(c.program.begin(), c.program.end());
    }
    EXPECT_EQ((std::vector<std::wstring>{L"-i", L"service", L"-k", L"-u"}), args);
    for (size_t i = 1; i < calls.size(); ++i)
        EXPECT_LE(calls[i - 1].ms, calls[i].ms);
}
