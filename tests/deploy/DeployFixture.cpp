/*
 * Gives each deploy test its own packages, media, folders and processes, and records each one so
 * that TearDown can undo them. TearDown ends the started processes first, then cleans each
 * package's install, then deletes the folders. SetUp points the service helper's log into a test
 * folder through XSRV_LOG. RunSetup watches top-level windows while setup.exe runs from C:\, and
 * InstallQuietly builds on it to require a silent, successful install.
 */
#include "DeployFixture.h"

void DeployFixture::SetUp()
{
    // The service helper logs its calls; its default log would lie at C:\.
    std::wstring dir = NewFolder(L"xsrv log");
    helperLog_ = dir + L"\\xsrv.log";
    // Setting it in this process's environment lets the setup and helper processes started later
    // see it.
    SetEnvironmentVariableW(L"XSRV_LOG", helperLog_.c_str());
}

void DeployFixture::TearDown()
{
    for (HANDLE h : processes_) {
        TerminateProcess(h, 1);
        WaitForSingleObject(h, 5000);
        CloseHandle(h);
    }
    for (const ts::Package& p : packages_)
        ts::CleanInstall(p);
    for (const std::wstring& f : folders_)
        ts::DeleteTree(f);
    // Cleared so that later tests in this process do not inherit a log path whose folder is gone.
    SetEnvironmentVariableW(L"XSRV_LOG", NULL);
}

ts::Package DeployFixture::NewPackage(const std::wstring& tag)
{
    const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::wstring base;
    // Keeps at most 20 characters of the test name, widened one byte to one character, so
    // "InstallsQuietlyIntoTheDefault" becomes "InstallsQuietlyIntoT" before the tag and process id
    // are added.
    for (const char* p = name; *p && base.size() < 20; ++p)
        base += static_cast<wchar_t>(*p);
    std::wstring id = base + tag + L"-" + std::to_wstring(GetCurrentProcessId());
    ts::Package p;
    p.folderName = L"Dep " + id;
    p.appName = L"Dep App " + id;
    packages_.push_back(p);
    // Clears leftovers of an earlier run that used the same names.
    ts::CleanInstall(p);
    return p;
}

std::wstring DeployFixture::NewMedium(const ts::Package& p, bool deleteFolder, bool payload, bool languageModules)
{
    ts::MediumOptions o = ts::MediumFor(p);
    if (deleteFolder)
        o.ini.insert(o.ini.find("\r\n") + 2, "DeleteAPFolder=1\r\n");
    o.payload = payload;
    o.languageModules = languageModules;
    std::wstring m = ts::MakeMedium(o, L"deploy medium");
    EXPECT_FALSE(m.empty()) << "medium not made";
    if (!m.empty())
        folders_.push_back(m.substr(0, m.size() - 1));
    return m;
}

std::wstring DeployFixture::NewFolder(const wchar_t* tag)
{
    std::wstring f = ts::MakeTempDir(tag);
    EXPECT_FALSE(f.empty());
    folders_.push_back(f);
    return f;
}

HANDLE DeployFixture::StartProcess(const std::wstring& commandLine)
{
    HANDLE h = ts::Start(commandLine);
    if (h)
        processes_.push_back(h);
    return h;
}

SetupRun DeployFixture::RunSetup(const std::wstring& dir, const std::wstring& args, DWORD timeoutMs)
{
    SetupRun run;
    ts::WindowWatcher watcher;
    run.result = ts::Run(ts::Quote(dir + L"setup.exe") + L" " + args, timeoutMs, L"C:\\");
    run.windows = watcher.Seen();
    return run;
}

void DeployFixture::InstallQuietly(const std::wstring& medium)
{
    SetupRun run = RunSetup(medium, L"s /quiet");
    ASSERT_TRUE(run.result.started);
    ASSERT_EQ(0u, run.result.exitCode);
    EXPECT_TRUE(run.windows.empty()) << Utf8(ts::JoinLines(run.windows));
    WaitForHelperService();
}

void DeployFixture::WaitForHelperService()
{
    // Gives up after at most 100 × 50 ms = 5 s without failing.
    for (int i = 0; Nt6() && i < 100 && ts::HelperServiceState() != SERVICE_RUNNING; ++i)
        Sleep(50);
}

std::string Utf8(const std::wstring& s)
{
    // The first call only measures the size; an empty input gives 0 and an empty result.
    int n = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), NULL, 0, NULL, NULL);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), &out[0], n, NULL, NULL);
    return out;
}

std::wstring LogArg(const std::wstring& path) { return ts::Quote(L"/log=" + path); }
