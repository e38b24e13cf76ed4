// Scaffolding of the unattended-run tests: packages with names of their own, media,
// setup.exe runs with their exit code and the windows they showed, and a complete
// clean-up.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/Medium.h"
#include "tests/support/RunWatch.h"
#include "tests/support/Snapshot.h"
#include "tests/support/TestSupport.h"

struct SetupRun {
    ts::ProcResult result;
    std::vector<std::wstring> windows;  // top-level windows that appeared meanwhile
};

class DeployFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A package named after the test, cleaned up before and after it.
    ts::Package NewPackage(const std::wstring& tag = L"");
    // A complete medium for the package; deleteFolder sets DeleteAPFolder=1.
    std::wstring NewMedium(const ts::Package& p, bool deleteFolder = false, bool payload = true,
                           bool languageModules = true);
    // A folder of its own below C:\tests, with a blank in its name, deleted afterwards.
    std::wstring NewFolder(const wchar_t* tag);
    // Started processes are ended after the test.
    HANDLE StartProcess(const std::wstring& commandLine);

    // {dir}setup.exe {args}, run from C:\ while the desktop is watched.
    SetupRun RunSetup(const std::wstring& dir, const std::wstring& args, DWORD timeoutMs = 90000);
    // A quiet install of the medium that must succeed.
    void InstallQuietly(const std::wstring& medium);
    // On NT 6 the install starts the helper's "-i" without waiting: wait for its service.
    void WaitForHelperService();

    bool Nt6() const { return ts::HostName() == L"w7x64"; }

private:
    std::vector<ts::Package> packages_;
    std::vector<std::wstring> folders_;
    std::vector<HANDLE> processes_;
    std::wstring helperLog_;
};

std::string Utf8(const std::wstring& s);
// "a" "/log=b": quoted for a command line.
std::wstring LogArg(const std::wstring& path);
