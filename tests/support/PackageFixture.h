// The one fixture of the end-to-end tests: packages named after the test, media made
// for them, installs laid down by hand, the places an install of them uses, the service
// helper's log, processes and the wizard started on the way, and a clean-up in
// TearDown that runs whatever the test's assertions said, so that no install, window or
// process outlives the test that made it.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/config/SetupConfig.h"
#include "tests/support/Medium.h"
#include "tests/support/RunWatch.h"
#include "tests/support/Snapshot.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WizardDriver.h"

namespace ts {

// What an install leaves, laid down by hand for the tests of the uninstall: files of
// the install folder, the uninstaller's folder with its setup.ini (UTF-16, so that
// names may hold any character), the Uninstall entry, the autostart value, the links
// and the compatibility mark. Stand-in bytes everywhere; no helper service. The
// object removes all of it again when it goes (the fixture's LayDownInstall keeps it
// until TearDown).
struct InstallOptions {
    bool deleteFolder = false;       // DeleteAPFolder in setup.ini
    bool titleBmp = true;            // {install}\RiriDITitle.bmp
    bool aboutBmp = true;            // {install}\title_about.bmp
    bool qvCfg = true;               // {install}\QV.cfg
    bool helper = true;              // {install}\XSrvSetup.exe (a stand-in that does not start)
    bool runValue = true;            // the autostart value, also on NT 6 (to see it kept there)
    bool otherProgramsFile = false;  // a foreign file in the Programs-menu folder
};

class Installed {
public:
    // Folder name and AppName alike.
    explicit Installed(const std::wstring& name, const InstallOptions& o = InstallOptions());
    ~Installed();
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

    bool ok = false;               // every part was laid down
    std::wstring folderName, appName, appFileName;
    std::wstring dir;              // the install folder, from ReadSetupConfig
    std::wstring uninstallerDir;   // {install}\Uninstall\ (trailing backslash)
    std::wstring desktopLink, programsDir;
    SetupConfig config;            // read from the uninstaller's setup.ini

    std::wstring Path(const std::wstring& name) const { return dir + L"\\" + name; }
    bool EntryExists() const;
    bool RunValueExists() const;
    bool MarkExists() const;
};

// "<tag>-<pid>-<n>": unique in this prefix run.
std::wstring UniqueName(const std::wstring& tag);

class PackageFixture : public ::testing::Test {
protected:
    // Sets the host flags as start-up does (the engine runs in-process here too) and
    // gives the service helper a log of this test's own (XSRV_LOG).
    void SetUp() override;
    void TearDown() override;

    // A package named after the test and tag ("T-<test><tag>-<pid>", AppName with
    // blanks), cleaned up now and after the test.
    Package NewPackage(const std::wstring& tag = L"");
    // A package whose names the test chose itself: cleaned up now and after the test.
    void Track(const Package& p);
    // An install of the package in another folder than this host's own (another
    // Program Files name): cleaned up after the test as well.
    void TrackInstallAt(const Package& p, const std::wstring& installDir);
    // A file, folder or compatibility mark (a value name of the Persisted key) that
    // the test made or caused, removed after the test.
    void TrackPath(const std::wstring& path);
    void TrackMark(const std::wstring& valueName);
    // An environment variable of this process set for the test (NULL: removed); what
    // it was comes back after the test.
    void SetVariable(const wchar_t* name, const wchar_t* value);

    // A medium below C:\tests (its folder with a trailing backslash), deleted after the
    // test together with the compatibility mark of its setup.exe.
    std::wstring NewMedium(const MediumOptions& o, const wchar_t* tag = L"medium");
    // An empty folder below C:\tests, deleted after the test.
    std::wstring NewTempDir(const wchar_t* tag);
    // An install laid down by hand, named "<tag>-<pid>-<n>", removed after the test; ok
    // says whether every part of it is in place.
    const Installed& LayDownInstall(const std::wstring& tag, const InstallOptions& o = InstallOptions());
    SetupConfig ConfigOf(const std::wstring& medium, int bAlternateSection = 0);

    // Starts a process that is ended after the test if it still runs.
    HANDLE StartProcess(const std::wstring& commandLine, const wchar_t* cwd = NULL);
    // Starts {dir}setup.exe with args and waits for its wizard (wz::StartWizard) into
    // wizard_, which is ended after the test if it still runs; a wizard the test
    // started before is ended first.
    bool StartWizard(const std::wstring& dir, const std::wstring& args, DWORD timeoutMs = 30000);
    // Calls to the service helper so far (its log, XSRV_LOG of this test).
    std::vector<HelperCall> HelperCalls();

    // InstallPackage / UninstallPackage in this process, with the "Fail" boxes they
    // showed (a watcher presses OK) and the time they took.
    BOOL Install(const std::wstring& medium, const SetupConfig& c, std::vector<std::wstring>* boxes = NULL,
                 DWORD* elapsedMs = NULL);
    BOOL Uninstall(const SetupConfig& c, std::vector<std::wstring>* boxes = NULL);
    // {medium}{exeName} with the arguments, run from C:\ and waited for, with the "Fail"
    // boxes it showed.
    ProcResult RunSetup(const std::wstring& medium, const std::wstring& args, std::vector<std::wstring>* boxes = NULL,
                        DWORD timeoutMs = 90000, const wchar_t* exeName = L"setup.exe");
    // The same with every top-level window of the prefix watched: the "Fail" boxes it
    // showed and every window of any process that appeared meanwhile (each dismissed),
    // for the runs that must show nothing at all.
    struct Seen {
        std::vector<std::wstring> boxes;
        std::vector<std::wstring> windows;
    };
    ProcResult RunSetupWatched(const std::wstring& medium, const std::wstring& args, Seen* seen,
                               DWORD timeoutMs = 90000);
    // setup.exe s /quiet from the medium, which must succeed without any window; on NT
    // 6 it then waits for the helper's service, which the install does not wait for.
    // The verdict: ASSERT_TRUE(InstallQuietly(medium)) stops the test where it failed.
    bool InstallQuietly(const std::wstring& medium);

    // Everything that changed since the listing outside the allowed places is a
    // failure; returns the listing taken now.
    Snapshot ExpectOnlyChangesIn(const Snapshot& before, const std::vector<std::wstring>& allowed);

    std::wstring log_;     // the service helper's log
    wz::Wizard wizard_;    // the wizard of StartWizard

private:
    std::wstring savedLog_;
    struct Placed {
        Package package;
        std::wstring dir;  // empty: this host's own install folder
    };
    std::vector<std::unique_ptr<Installed>> installed_;
    std::vector<std::unique_ptr<ScopedVariable>> variables_;
    std::vector<Placed> packages_;
    std::vector<std::wstring> media_;
    std::vector<std::wstring> paths_;
    std::vector<std::wstring> marks_;
    std::vector<HANDLE> processes_;
};

}  // namespace ts
