#include "PackageFixture.h"

#include "engine/HostEnv.h"
#include "engine/Install.h"
#include "engine/Uninstall.h"

namespace ts {

void PackageFixture::SetUp()
{
    wchar_t saved[MAX_PATH] = {0};
    DWORD n = GetEnvironmentVariableW(L"XSRV_LOG", saved, MAX_PATH);
    savedLog_ = n > 0 && n < MAX_PATH ? saved : L"";
    std::wstring dir = MakeTempDir(L"xsrvlog");
    ASSERT_FALSE(dir.empty());
    log_ = dir + L"\\xsrv.log";
    SetEnvironmentVariableW(L"XSRV_LOG", log_.c_str());
}

void PackageFixture::TearDown()
{
    // Processes first: a running payload or helper holds its files.
    for (HANDLE h : processes_) {
        TerminateProcess(h, 1);
        WaitForSingleObject(h, 5000);
        CloseHandle(h);
    }
    processes_.clear();
    for (const Placed& p : packages_)
        CleanInstall(p.package, p.dir);
    packages_.clear();
    for (const std::wstring& m : media_) {
        DeletePersistedValue(Lower(m + L"setup.exe"));
        DeleteTree(m.substr(0, m.size() - 1));
    }
    media_.clear();
    for (const std::wstring& v : marks_)
        DeletePersistedValue(v);
    marks_.clear();
    // Made last, removed first: a folder the test made may hold one it made later.
    for (auto it = paths_.rbegin(); it != paths_.rend(); ++it)
        DeleteTree(*it);
    paths_.clear();
    if (!log_.empty())
        DeleteTree(log_.substr(0, log_.rfind(L'\\')));
    // The log the test binary set for itself, if any, comes back.
    SetEnvironmentVariableW(L"XSRV_LOG", savedLog_.empty() ? NULL : savedLog_.c_str());
}

Package PackageFixture::NewPackage(const std::wstring& tag)
{
    const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::wstring base;
    for (const char* p = name; *p && base.size() < 24; ++p)
        base += (*p == '/' ? L'-' : static_cast<wchar_t>(*p));
    std::wstring id = base + tag + L"-" + std::to_wstring(GetCurrentProcessId());
    Package p;
    p.folderName = L"T-" + id;
    // A blank in the name: links, values and window titles must take it as it is.
    p.appName = L"T App " + id;
    Track(p);
    return p;
}

void PackageFixture::Track(const Package& p)
{
    packages_.push_back({p, L""});
    CleanInstall(p);
}

void PackageFixture::TrackInstallAt(const Package& p, const std::wstring& installDir)
{
    packages_.push_back({p, installDir});
}

void PackageFixture::TrackPath(const std::wstring& path) { paths_.push_back(path); }

void PackageFixture::TrackMark(const std::wstring& valueName) { marks_.push_back(valueName); }

std::wstring PackageFixture::NewMedium(const MediumOptions& o, const wchar_t* tag)
{
    std::wstring m = MakeMedium(o, tag);
    EXPECT_FALSE(m.empty()) << "medium not made";
    if (!m.empty())
        media_.push_back(m);
    return m;
}

std::wstring PackageFixture::NewTempDir(const wchar_t* tag)
{
    std::wstring d = MakeTempDir(tag);
    EXPECT_FALSE(d.empty()) << "folder not made";
    if (!d.empty())
        paths_.push_back(d);
    return d;
}

SetupConfig PackageFixture::ConfigOf(const std::wstring& medium, int bAlternateSection)
{
    SetupConfig c;
    ReadSetupConfig(medium.c_str(), &c, bAlternateSection);
    return c;
}

HANDLE PackageFixture::StartProcess(const std::wstring& commandLine, const wchar_t* cwd)
{
    HANDLE h = Start(commandLine, cwd);
    if (h)
        processes_.push_back(h);
    return h;
}

std::vector<HelperCall> PackageFixture::HelperCalls() { return ReadHelperLog(log_); }

BOOL PackageFixture::Install(const std::wstring& medium, const SetupConfig& c, std::vector<std::wstring>* boxes,
                             DWORD* elapsedMs)
{
    MessageBoxWatcher watcher;
    DWORD start = GetTickCount();
    BOOL ok = InstallPackage(medium.c_str(), &c);
    if (elapsedMs)
        *elapsedMs = GetTickCount() - start;
    if (boxes)
        *boxes = watcher.Texts();
    return ok;
}

BOOL PackageFixture::Uninstall(const SetupConfig& c, std::vector<std::wstring>* boxes)
{
    MessageBoxWatcher watcher;
    BOOL ok = UninstallPackage(&c);
    if (boxes)
        *boxes = watcher.Texts();
    return ok;
}

ProcResult PackageFixture::RunSetup(const std::wstring& medium, const std::wstring& args,
                                    std::vector<std::wstring>* boxes, DWORD timeoutMs, const wchar_t* exeName)
{
    MessageBoxWatcher watcher;
    std::wstring cmd = Quote(medium + exeName);
    if (!args.empty())
        cmd += L" " + args;
    ProcResult r = ts::Run(cmd, timeoutMs, L"C:\\");
    // A box of the ended process may still be on its way to the watcher.
    if (boxes) {
        Sleep(200);
        *boxes = watcher.Texts();
    }
    return r;
}

ProcResult PackageFixture::RunSetupWatched(const std::wstring& medium, const std::wstring& args, Seen* seen,
                                           DWORD timeoutMs)
{
    WindowWatcher watcher;
    std::wstring cmd = Quote(medium + L"setup.exe");
    if (!args.empty())
        cmd += L" " + args;
    ProcResult r = ts::Run(cmd, timeoutMs, L"C:\\");
    // A window of the ended process may still be on its way to the watcher.
    Sleep(200);
    seen->boxes = watcher.BoxTexts(L"Fail");
    seen->windows = watcher.Seen();
    return r;
}

void PackageFixture::InstallQuietly(const std::wstring& medium)
{
    Seen seen;
    ProcResult r = RunSetupWatched(medium, L"s /quiet", &seen);
    ASSERT_TRUE(r.started);
    ASSERT_EQ(0u, r.exitCode);
    EXPECT_TRUE(seen.windows.empty()) << Utf8(JoinLines(seen.windows));
    if (ProbeHost().bNt6)
        WaitForHelperService();
}

Snapshot PackageFixture::ExpectOnlyChangesIn(const Snapshot& before, const std::vector<std::wstring>& allowed)
{
    Snapshot now = TakeSnapshot();
    std::vector<std::wstring> changes = SnapshotChanges(before, now, allowed);
    EXPECT_TRUE(changes.empty()) << "changed outside the install:\n" << Utf8(JoinLines(changes));
    return now;
}

}  // namespace ts
