/*
 * Provides a gtest fixture for package tests and a helper that lays an install down by hand. The
 * fixture records everything a test makes (packages, laid-down installs, media, folders,
 * compatibility marks, environment variables, started processes, a running wizard). TearDown
 * removes it in a fixed order: processes and windows first, since they hold files, then installs,
 * media, marks, folders, the helper's log and variables. SetUp points XSRV_LOG at a fresh
 * temporary folder, which HelperCalls reads back. Installed builds the files, registry values and
 * links of an install without running setup, and removes them in its destructor.
 */
#include "PackageFixture.h"

#include <shlobj.h>

#include "engine/host/HostEnv.h"
#include "engine/Install.h"
#include "engine/Uninstall.h"

namespace ts {

std::wstring UniqueName(const std::wstring& tag)
{
    static LONG counter = 0;
    // Joins the process id with a shared counter that is incremented atomically. The first two
    // calls with "inst" give "inst-<pid>-1" and "inst-<pid>-2", so names do not collide within one
    // process or between processes.
    return tag + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(InterlockedIncrement(&counter));
}

bool Installed::EntryExists() const { return RegKeyExists(HKEY_LOCAL_MACHINE, UninstallKey(folderName), KEY_WOW64_32KEY); }

bool Installed::RunValueExists() const
{
    return RegValueExists(HKEY_LOCAL_MACHINE, kRunKey, appName.c_str(), KEY_WOW64_32KEY);
}

// The value name is the same Path(appFileName) that LayDown passes to SetMark.
bool Installed::MarkExists() const { return RegValueExists(HKEY_CURRENT_USER, kPersistedKey, Path(appFileName).c_str()); }

namespace {

bool SetString(HKEY root, const std::wstring& key, const std::wstring& name, const std::wstring& data)
{
    HKEY h = NULL;
    if (RegCreateKeyExW(root, key.c_str(), 0, NULL, 0, KEY_WRITE | KEY_WOW64_32KEY, NULL, &h, NULL) != ERROR_SUCCESS)
        return false;
    // The size counts the terminating null: "abc" is (3 + 1) * 2 = 8 bytes. The key is created
    // when it is missing, in the 32-bit view.
    LONG r = RegSetValueExW(h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
    return r == ERROR_SUCCESS;
}

bool SetMark(const std::wstring& name)
{
    HKEY h = NULL;
    // No 32-bit view flag here: the mark lives in HKCU, where DeletePersistedValue reads it.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kPersistedKey, 0, NULL, 0, KEY_WRITE, NULL, &h, NULL) != ERROR_SUCCESS)
        return false;
    DWORD one = 1;
    LONG r = RegSetValueExW(h, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(h);
    return r == ERROR_SUCCESS;
}

// Lays down every part of the install; false when one of them could not be made.
bool LayDown(Installed* p, const InstallOptions& o)
{
    Package pkg;
    pkg.folderName = p->folderName;
    pkg.appName = p->appName;
    pkg.appFileName = p->appFileName;
    pkg.deleteFolder = o.deleteFolder ? L"1" : L"0";

    // The install folder as the program computes it, checked against the host's own.
    p->dir = SpecialFolder(CSIDL_PROGRAM_FILES) + L"\\" + p->folderName;
    p->uninstallerDir = p->dir + L"\\Uninstall\\";
    p->desktopLink = DesktopLinkPath(p->appName);
    p->programsDir = ProgramsFolderPath(p->appName);

    // CreateDirectoryW fails on an existing folder, so a leftover install of the same name makes
    // LayDown return false. setup.ini goes into the Uninstall folder as UTF-16.
    bool made = CreateDirectoryW(p->dir.c_str(), NULL) && CreateDirectoryW((p->dir + L"\\Uninstall").c_str(), NULL) &&
                SetupIni(pkg).Write(p->uninstallerDir + L"setup.ini", IniEncoding::Utf16);
    if (!made)
        return false;
    // Reading the written setup.ini back and requiring its install folder to equal dir makes sure
    // the laid-down install sits where the program under test will look for it.
    ReadSetupConfig(p->uninstallerDir.c_str(), &p->config, 0);
    if (p->dir != p->config.szInstallDir)
        return false;

    std::string stub = "stand-in";
    bool files = WriteBytes(p->Path(L"mingwm10.dll"), stub) && WriteBytes(p->Path(p->appFileName), stub) &&
                 WriteBytes(p->uninstallerDir + L"setup.exe", stub) && WriteBytes(p->uninstallerDir + L"setupENU.dll", stub);
    if (o.titleBmp)
        files = WriteBytes(p->Path(L"RiriDITitle.bmp"), stub) && files;
    if (o.aboutBmp)
        files = WriteBytes(p->Path(L"title_about.bmp"), stub) && files;
    if (o.qvCfg)
        files = WriteBytes(p->Path(L"QV.cfg"), stub) && files;
    if (o.helper)
        files = WriteBytes(p->Path(L"XSrvSetup.exe"), stub) && files;

    std::wstring entry = UninstallKey(p->folderName);
    bool reg = SetString(HKEY_LOCAL_MACHINE, entry, L"UninstallString", p->uninstallerDir + L"setup.exe delpkg") &&
               SetString(HKEY_LOCAL_MACHINE, entry, L"DisplayName", p->appName);
    if (o.runValue)
        reg = SetString(HKEY_LOCAL_MACHINE, kRunKey, p->appName, p->Path(p->appFileName) + L" min") && reg;
    reg = SetMark(p->Path(p->appFileName)) && reg;

    // Its result is ignored; a missing folder shows up as failed link writes below.
    CreateDirectoryW(p->programsDir.c_str(), NULL);
    bool links = WriteBytes(p->desktopLink, "link") && WriteBytes(p->programsDir + L"\\" + p->appName + L".lnk", "link") &&
                 WriteBytes(p->programsDir + L"\\Uninstall.lnk", "link");
    if (o.otherProgramsFile)
        links = WriteBytes(p->programsDir + L"\\Readme.txt", "other") && links;
    return files && reg && links;
}

// The payload's own window, titled with the package's AppName.
void ClosePayloadWindows(const Package& p)
{
    // Closes up to ten windows of the payload's class titled AppName, one per round, and stops at
    // the first round that finds none.
    for (int i = 0; i < 10; ++i) {
        HWND h = FindWindowW(L"CorviskAppWindow", p.appName.c_str());
        if (!h)
            return;
        CloseAndWait(h);
    }
}

}  // namespace

Installed::Installed(const std::wstring& name, const InstallOptions& o)
    : folderName(name), appName(name), appFileName(L"CorviskApp.exe")
{
    // Zeroed first because LayDown can return before ReadSetupConfig fills config.
    ZeroMemory(&config, sizeof config);
    ok = LayDown(this, o);
}

Installed::~Installed()
{
    Package p;
    p.folderName = folderName;
    p.appName = appName;
    p.appFileName = appFileName;
    // serviceMayCome is false: setup did not run, so CleanInstall does not wait for a helper's
    // service.
    CleanInstall(p, dir, false);
}

void PackageFixture::SetUp()
{
    SetHostFlags(ProbeHost());
    wchar_t saved[MAX_PATH] = {0};
    DWORD n = GetEnvironmentVariableW(L"XSRV_LOG", saved, MAX_PATH);
    // GetEnvironmentVariableW returns 0 when the variable is unset and the needed size when the
    // value does not fit; in either case no value is kept.
    savedLog_ = n > 0 && n < MAX_PATH ? saved : L"";
    std::wstring dir = MakeTempDir(L"xsrvlog");
    // ASSERT_FALSE returns from SetUp on failure and leaves log_ empty, which TearDown checks.
    ASSERT_FALSE(dir.empty());
    log_ = dir + L"\\xsrv.log";
    SetEnvironmentVariableW(L"XSRV_LOG", log_.c_str());
}

void PackageFixture::TearDown()
{
    // Processes first: a running wizard, payload or helper holds its files.
    wz::Stop(&wizard_);
    // Payload windows are closed through CloseAndWait before the tracked processes are killed.
    for (const Placed& p : packages_)
        ClosePayloadWindows(p.package);
    for (HANDLE h : processes_) {
        TerminateProcess(h, 1);
        WaitForSingleObject(h, 5000);
        CloseHandle(h);
    }
    processes_.clear();
    // Packages are cleaned with serviceMayCome left true, so a helper's service that is still
    // starting is waited for briefly and then removed.
    for (const Placed& p : packages_)
        CleanInstall(p.package, p.dir);
    packages_.clear();
    // Clearing installed_ runs each Installed destructor, which cleans its own laid-down install.
    installed_.clear();
    for (const std::wstring& m : media_) {
        // The medium's setup.exe may have a compatibility mark under its lower-cased path. The
        // trailing backslash is dropped before the folder is deleted.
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
    // log_ lies in a temporary folder of its own, which is removed whole.
    if (!log_.empty())
        DeleteTree(log_.substr(0, log_.rfind(L'\\')));
    // The log the test binary set for itself, if any, comes back.
    SetEnvironmentVariableW(L"XSRV_LOG", savedLog_.empty() ? NULL : savedLog_.c_str());
    // Last set, first put back: a variable set twice ends with its first value.
    while (!variables_.empty())
        variables_.pop_back();
}

Package PackageFixture::NewPackage(const std::wstring& tag)
{
    const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::wstring base;
    // Takes up to 24 characters of the test name, with each "/" of a parameterized name turned
    // into "-": "Runs/3" with tag "a" gives the folder "T-Runs-3a-<pid>".
    for (const char* p = name; *p && base.size() < 24; ++p)
        base += (*p == '/' ? L'-' : static_cast<wchar_t>(*p));
    std::wstring id = base + tag + L"-" + std::to_wstring(GetCurrentProcessId());
    Package p;
    p.folderName = L"T-" + id;
    // A blank in the name: links, values and window titles must take it as it is.
    p.appName = L"T App " + id;
    // Tracking also cleans up any leftover install of the same names right away.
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
    // Unlike Track, this cleans nothing now; the install at installDir is removed only in
    // TearDown.
    packages_.push_back({p, installDir});
}

const Installed& PackageFixture::LayDownInstall(const std::wstring& tag, const InstallOptions& o)
{
    // Held by unique_ptr, so the returned reference stays valid as installed_ grows.
    installed_.push_back(std::unique_ptr<Installed>(new Installed(UniqueName(tag), o)));
    return *installed_.back();
}

void PackageFixture::TrackPath(const std::wstring& path) { paths_.push_back(path); }

void PackageFixture::TrackMark(const std::wstring& valueName) { marks_.push_back(valueName); }

void PackageFixture::SetVariable(const wchar_t* name, const wchar_t* value)
{
    variables_.push_back(std::unique_ptr<ScopedVariable>(new ScopedVariable(name, value)));
}

std::wstring PackageFixture::NewMedium(const MediumOptions& o, const wchar_t* tag)
{
    std::wstring m = MakeMedium(o, tag);
    // A failed medium is reported but not tracked, and the empty string is still returned.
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

bool PackageFixture::StartWizard(const std::wstring& dir, const std::wstring& args, DWORD timeoutMs)
{
    // Any earlier wizard is stopped and its state reset before a new one starts.
    wz::Stop(&wizard_);
    wizard_ = wz::Wizard();
    return wz::StartWizard(dir, args, &wizard_, timeoutMs);
}

std::vector<HelperCall> PackageFixture::HelperCalls() { return ReadHelperLog(log_); }

BOOL PackageFixture::Install(const std::wstring& medium, const SetupConfig& c, std::vector<std::wstring>* boxes,
                             DWORD* elapsedMs)
{
    WindowWatcher watcher(L"Fail");
    // The watcher runs across the whole call. boxes gets its collected texts, and elapsedMs gets
    // the call's duration in ticks.
    DWORD start = GetTickCount();
    BOOL ok = InstallPackage(medium.c_str(), &c);
    if (elapsedMs)
        *elapsedMs = GetTickCount() - start;
    watcher.Stop();
    if (boxes)
        *boxes = watcher.Texts();
    return ok;
}

BOOL PackageFixture::Uninstall(const SetupConfig& c, std::vector<std::wstring>* boxes)
{
    WindowWatcher watcher(L"Fail");
    BOOL ok = UninstallPackage(&c);
    watcher.Stop();
    if (boxes)
        *boxes = watcher.Texts();
    return ok;
}

ProcResult PackageFixture::RunSetup(const std::wstring& medium, const std::wstring& args,
                                    std::vector<std::wstring>* boxes, DWORD timeoutMs, const wchar_t* exeName)
{
    WindowWatcher watcher(L"Fail");
    std::wstring cmd = Quote(medium + exeName);
    if (!args.empty())
        cmd += L" " + args;
    ProcResult r = ts::Run(cmd, timeoutMs, L"C:\\");
    watcher.Stop();
    if (boxes)
        *boxes = watcher.Texts();
    return r;
}

ProcResult PackageFixture::RunSetupWatched(const std::wstring& medium, const std::wstring& args, Seen* seen,
                                           DWORD timeoutMs)
{
    // This watcher takes no filter: seen->windows lists every window seen, while seen->boxes keeps
    // only those picked by BoxTexts(L"Fail").
    WindowWatcher watcher;
    std::wstring cmd = Quote(medium + L"setup.exe");
    if (!args.empty())
        cmd += L" " + args;
    ProcResult r = ts::Run(cmd, timeoutMs, L"C:\\");
    watcher.Stop();
    seen->boxes = watcher.BoxTexts(L"Fail");
    seen->windows = watcher.Seen();
    return r;
}

bool PackageFixture::InstallQuietly(const std::wstring& medium)
{
    Seen seen;
    // A quiet install must exit with 0 and show no window at all.
    ProcResult r = RunSetupWatched(medium, L"s /quiet", &seen);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(0u, r.exitCode) << "setup.exe s /quiet";
    EXPECT_TRUE(seen.windows.empty()) << Utf8(JoinLines(seen.windows));
    if (!r.started || r.exitCode != 0)
        return false;
    // When the medium carries the helper on an NT 6 host, this waits up to the default 5 s for its
    // service. A timeout fails the test but does not change the return value.
    if (ProbeHost().bNt6 && Exists(medium + L"Application\\XSrvSetup.exe")) {
        EXPECT_TRUE(WaitForHelperService()) << "the helper's service did not start";
    }
    return seen.windows.empty();
}

Snapshot PackageFixture::ExpectOnlyChangesIn(const Snapshot& before, const std::vector<std::wstring>& allowed)
{
    Snapshot now = TakeSnapshot();
    std::vector<std::wstring> changes = SnapshotChanges(before, now, allowed);
    // Returns the new snapshot so that it can serve as the next before.
    EXPECT_TRUE(changes.empty()) << "changed outside the install:\n" << Utf8(JoinLines(changes));
    return now;
}

}  // namespace ts
