// The one fixture of the tests that install packages: packages named after the test,
// media made for them, the places an install of them uses, the service helper's log,
// processes started on the way, and a clean-up in TearDown that runs whatever the
// test's assertions said, so that no install outlives the test that made it.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/SetupConfig.h"
#include "tests/support/Medium.h"
#include "tests/support/RunWatch.h"
#include "tests/support/Snapshot.h"
#include "tests/support/TestSupport.h"

namespace ts {

class PackageFixture : public ::testing::Test {
protected:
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

    // A medium below C:\tests (its folder with a trailing backslash), deleted after the
    // test together with the compatibility mark of its setup.exe.
    std::wstring NewMedium(const MediumOptions& o, const wchar_t* tag = L"medium");
    // An empty folder below C:\tests, deleted after the test.
    std::wstring NewTempDir(const wchar_t* tag);
    SetupConfig ConfigOf(const std::wstring& medium, int bAlternateSection = 0);

    // Starts a process that is ended after the test if it still runs.
    HANDLE StartProcess(const std::wstring& commandLine, const wchar_t* cwd = NULL);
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
    void InstallQuietly(const std::wstring& medium);

    // Everything that changed since the listing outside the allowed places is a
    // failure; returns the listing taken now.
    Snapshot ExpectOnlyChangesIn(const Snapshot& before, const std::vector<std::wstring>& allowed);

    std::wstring log_;  // the service helper's log

private:
    std::wstring savedLog_;
    struct Placed {
        Package package;
        std::wstring dir;  // empty: this host's own install folder
    };
    std::vector<Placed> packages_;
    std::vector<std::wstring> media_;
    std::vector<std::wstring> paths_;
    std::vector<std::wstring> marks_;
    std::vector<HANDLE> processes_;
};

}  // namespace ts
