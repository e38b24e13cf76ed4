// A vendor's programs (make_stub_fixture.py has tools/make-medium write them, with an
// AppName outside Latin-1): their log and the single file's folders carry the vendor's
// product name; a single file ended while its setup.exe runs leaves a folder that the
// next run removes, and on NT 6 no compatibility mark for a temporary path.
#include "engine/config/RunContract.h"
#include "tests/support/Medium.h"
#include "tests/support/RunWatch.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WizardDriver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Kept in step with make_stub_fixture.py: AppName "Северный Атлас Viewer".
const wchar_t kAppName[] = L"\u0421\u0435\u0432\u0435\u0440\u043d\u044b\u0439 \u0410\u0442\u043b\u0430\u0441 Viewer";
const wchar_t kRunName[] = L"\u0421\u0435\u0432\u0435\u0440\u043d\u044b\u0439\u0410\u0442\u043b\u0430\u0441ViewerSetup";

std::wstring Fixture(const wchar_t* name) { return ts::BuildDir() + L"\\stub-fixture\\" + name; }

std::wstring ProductNameOf(const std::wstring& program)
{
    WCHAR name[MAX_PATH] = L"(none)";
    HMODULE m = LoadLibraryExW(program.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC r = m ? FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16)) : NULL;
    HGLOBAL g = r ? LoadResource(m, r) : NULL;
    if (g)
        FindVersionString(LockResource(g), SizeofResource(m, r), L"ProductName", name, MAX_PATH);
    if (m)
        FreeLibrary(m);
    return name;
}

// The compatibility marks of the current user that name a program below folder.
std::vector<std::wstring> MarksBelow(const std::wstring& folder)
{
    std::vector<std::wstring> marks;
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, ts::kPersistedKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return marks;
    const std::wstring lower = ts::Lower(folder);
    WCHAR name[1024];
    for (DWORD i = 0;; ++i) {
        DWORD chars = 1024;
        if (RegEnumValueW(key, i, name, &chars, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        if (ts::Lower(name).find(lower) == 0)
            marks.push_back(name);
    }
    RegCloseKey(key);
    return marks;
}

// The vendor's single file in a download folder of its own, and a temporary folder of
// its own for the programs this test starts.
class VendorNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = ts::MakeTempDir(L"vendor-names");
        ASSERT_FALSE(root_.empty());
        temp_ = root_ + L"\\temp";
        ASSERT_TRUE(CreateDirectoryW(temp_.c_str(), NULL));
        single_ = root_ + L"\\" + kAppName + L" Setup.exe";
        flipped_ = root_ + L"\\damaged.exe";
        ASSERT_TRUE(CopyFileW(Fixture(L"vendor.exe").c_str(), single_.c_str(), FALSE));
        ASSERT_TRUE(CopyFileW(Fixture(L"vendor-flipped.exe").c_str(), flipped_.c_str(), FALSE));
        tmp_.reset(new ts::ScopedVariable(L"TMP", temp_.c_str()));
        temp2_.reset(new ts::ScopedVariable(L"TEMP", temp_.c_str()));
    }
    void TearDown() override
    {
        wz::Stop(&wizard_);
        if (stub_) {
            TerminateProcess(stub_, 1);
            CloseHandle(stub_);
        }
        tmp_.reset();
        temp2_.reset();
        // A mark that a failing run wrote for a program of this test's folders.
        HKEY key = NULL;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, ts::kPersistedKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
            for (const std::wstring& mark : MarksBelow(root_))
                RegDeleteValueW(key, mark.c_str());
            RegCloseKey(key);
        }
        ts::DeleteTree(root_);
    }
    std::wstring root_, temp_, single_, flipped_;
    std::unique_ptr<ts::ScopedVariable> tmp_, temp2_;  // the temporary folder, put back after the test
    wz::Wizard wizard_;
    HANDLE stub_ = NULL;
};

TEST_F(VendorNames, LogAndFoldersCarryTheVendorsProductName)
{
    const std::wstring setup = Fixture(L"vendor-medium\\setup.exe");
    EXPECT_EQ(kAppName, ProductNameOf(setup));
    EXPECT_EQ(kAppName, ProductNameOf(single_));
    const std::wstring log = temp_ + L"\\" + kRunName + L".log";

    // setup.exe while another setup runs, and the damaged single file: both log in the
    // vendor's fixed place, and nothing goes to ours.
    HANDLE mutex = CreateMutexW(NULL, FALSE, L"Corvisk");
    ASSERT_TRUE(mutex != NULL);
    ts::ProcResult r = ts::Run(ts::Quote(setup) + L" s /quiet", 60000);
    CloseHandle(mutex);
    EXPECT_EQ(1618u, r.exitCode);
    r = ts::Run(ts::Quote(flipped_) + L" /quiet", 60000);
    EXPECT_EQ(1620u, r.exitCode);
    const std::wstring text = ts::ReadSetupLog(log);
    EXPECT_EQ(2u, ts::LogLinesWith(text, {L"==== Setup run, "}).size()) << ts::Utf8(text);
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Exit code 1618: "}).size()) << ts::Utf8(text);
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Check the setup file: ", flipped_, L": failed"}).size())
        << ts::Utf8(text);
    EXPECT_EQ(std::vector<std::wstring>{std::wstring(kRunName) + L".log"}, ts::ListDir(temp_));
}

// The vendor's single file started as a user starts it, its wizard open, then the
// single file ended (a killed download, a crashed shell): its setup.exe goes on and
// holds the folder; once it has gone too, the next run removes the folder. setup.exe
// ran from the temporary folder and marked nothing for itself there.
TEST_F(VendorNames, AnEndedSingleFileLeavesNothingForGood)
{
    stub_ = ts::Start(ts::Quote(single_));
    ASSERT_TRUE(stub_ != NULL);
    DWORD setupPid = 0;
    ASSERT_TRUE(wz::WaitUntil(
        [&] {
            setupPid = setupPid ? setupPid : ts::ChildProcessOf(GetProcessId(stub_));
            wizard_.dialog = setupPid ? wz::FindWizardOf(setupPid) : NULL;
            return wizard_.dialog != NULL;
        },
        30000))
        << "no wizard from the single file's setup.exe";
    wizard_.pid = setupPid;
    wizard_.process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, setupPid);
    ASSERT_TRUE(wizard_.process != NULL);
    EXPECT_EQ(std::wstring(kAppName) + L" - Installation Wizard", wz::WindowText(wizard_.dialog));

    const std::vector<std::wstring> left = ts::ListDir(temp_);
    ASSERT_EQ(1u, left.size());
    const std::wstring folder = temp_ + L"\\" + left[0];
    EXPECT_EQ(0u, left[0].find(std::wstring(kRunName) + L"-")) << ts::Utf8(left[0]);
    EXPECT_EQ(std::wstring(kRunName).size() + 17, left[0].size());
    EXPECT_TRUE(MarksBelow(temp_).empty()) << ts::Utf8(MarksBelow(temp_)[0]);

    ASSERT_TRUE(TerminateProcess(stub_, 1));
    WaitForSingleObject(stub_, 5000);
    EXPECT_TRUE(ts::Exists(folder + L"\\setup.exe")) << "the folder went while its setup.exe ran";

    // The wizard closed: its setup.exe ends, the folder stays until the next run.
    wz::Click(wizard_.dialog, wz::kCancel);
    ASSERT_TRUE(wz::WaitExit(&wizard_));
    DWORD code = 0;
    GetExitCodeProcess(wizard_.process, &code);
    EXPECT_EQ(1602u, code);
    EXPECT_TRUE(ts::Exists(folder));

    ts::ProcResult r = ts::Run(ts::Quote(flipped_) + L" /quiet", 60000);
    EXPECT_EQ(1620u, r.exitCode);
    EXPECT_FALSE(ts::Exists(folder));
    const std::wstring log = ts::ReadSetupLog(temp_ + L"\\" + kRunName + L".log");
    EXPECT_EQ(1u, ts::LogLinesWith(log, {L"Remove the folder of an earlier run: " + folder + L": done"}).size())
        << ts::Utf8(log);
    EXPECT_EQ(std::vector<std::wstring>{std::wstring(kRunName) + L".log"}, ts::ListDir(temp_));
    EXPECT_TRUE(MarksBelow(temp_).empty());
    EXPECT_TRUE(MarksBelow(root_).empty());
}

}  // namespace
