// The single-file program run for real from a download folder, with a stand-in
// setup.exe that reports its command line, its folder and the files beside it: the
// command line and the exit code pass through unchanged, the unpack folder is new each
// time and gone afterwards; a damaged file, a temporary folder that cannot be made and
// a running setup each end the run before anything is run or left behind.
#include "tests/support/PackageFixture.h"
#include "tests/support/RunWatch.h"
#include "tests/support/Snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

const wchar_t kDamaged[] = L"Fail to unpack the setup: the file is damaged or incomplete!";

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// The package fixture: the test's folder below C:\tests, and the variables the program
// and its stand-in read, put back after the test.
class StubRun : public ts::PackageFixture {
protected:
    void SetUp() override
    {
        ts::PackageFixture::SetUp();
        root_ = NewTempDir(L"stub-run");
        ASSERT_FALSE(root_.empty());
        temp_ = root_ + L"\\temp";
        downloads_ = root_ + L"\\down loads";
        ASSERT_TRUE(CreateDirectoryW(temp_.c_str(), NULL));
        ASSERT_TRUE(CreateDirectoryW(downloads_.c_str(), NULL));
        echo_ = root_ + L"\\echo.txt";
        SetTemp(temp_);
        SetVariable(L"STUB_ECHO_OUT", echo_.c_str());
    }
    void TearDown() override
    {
        for (HANDLE h : held_) {
            TerminateProcess(h, 1);
            WaitForSingleObject(h, 5000);
            CloseHandle(h);
        }
        ts::PackageFixture::TearDown();
    }
    void SetTemp(const std::wstring& dir)
    {
        SetVariable(L"TMP", dir.c_str());
        SetVariable(L"TEMP", dir.c_str());
    }

    // A copy of a fixture in the download folder.
    std::wstring Download(const wchar_t* fixture)
    {
        const std::wstring to = downloads_ + L"\\Acme Atlas Setup.exe";
        CopyFileW((ts::BuildDir() + L"\\stub-fixture\\" + fixture).c_str(), to.c_str(), FALSE);
        return to;
    }

    // The stand-in's report, one entry per run: its lines up to the empty one.
    std::vector<std::vector<std::wstring>> Echoes()
    {
        std::vector<std::vector<std::wstring>> runs;
        std::string raw;
        if (!ts::ReadBytes(echo_, &raw))
            return runs;
        std::wstring text(raw.size() / 2, L'\0');
        memcpy(&text[0], raw.data(), text.size() * 2);
        std::vector<std::wstring> run;
        size_t at = 0;
        for (size_t nl; (nl = text.find(L'\n', at)) != std::wstring::npos; at = nl + 1) {
            std::wstring line = text.substr(at, nl - at);
            if (line.empty()) {
                runs.push_back(run);
                run.clear();
            } else {
                run.push_back(line);
            }
        }
        return runs;
    }

    // What the run left in the temporary folder besides the log.
    std::vector<std::wstring> LeftInTemp()
    {
        std::vector<std::wstring> left;
        for (const std::wstring& n : ts::ListDir(temp_))
            if (n != L"CorviskSetup.log")
                left.push_back(n);
        return left;
    }

    std::wstring root_, temp_, downloads_, echo_;
    std::vector<HANDLE> held_;  // processes ended after the test
};

bool WaitFor(const std::function<bool()>& done, DWORD timeoutMs)
{
    for (DWORD start = GetTickCount(); GetTickCount() - start < timeoutMs; Sleep(20))
        if (done())
            return true;
    return done();
}

unsigned long long SizeOf(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA d = {};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &d);
    return (static_cast<unsigned long long>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

TEST_F(StubRun, SetupGetsTheCommandLineAndGivesTheExitCode)
{
    const std::wstring program = Download(L"echo.exe");
    const struct {
        const wchar_t* args;
        const wchar_t* exitCode;
    } cases[] = {
        {L"", L"0"},
        {L" s", L"0"},
        {L" /quiet \"/log=C:\\a b\\x.log\"  S", L"1602"},
        {L"\tdelpkg \u00fc\u4e16 \"\"", L"1603"},
        {L" s", L"1618"},
        {L" -x", L"7"},
    };
    std::vector<std::wstring> folders;
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.args) + " -> " + Narrow(c.exitCode));
        DeleteFileW(echo_.c_str());
        SetVariable(L"STUB_ECHO_EXIT", c.exitCode);
        ts::ProcResult r = ts::Run(ts::Quote(program) + c.args, 60000);
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(static_cast<DWORD>(_wtoi(c.exitCode)), r.exitCode);
        auto runs = Echoes();
        ASSERT_EQ(1u, runs.size()) << "setup.exe ran once";
        const std::vector<std::wstring>& e = runs[0];
        ASSERT_GE(e.size(), 2u);
        // {temp}\CorviskSetup-{16 hex digits}\setup.exe
        const std::wstring self = e[1];
        const std::wstring prefix = temp_ + L"\\CorviskSetup-";
        ASSERT_EQ(0u, self.find(prefix)) << Narrow(self);
        ASSERT_EQ(prefix.size() + 16 + wcslen(L"\\setup.exe"), self.size()) << Narrow(self);
        EXPECT_EQ(std::wstring::npos, self.substr(prefix.size(), 16).find_first_not_of(L"0123456789abcdef"));
        // The words as given, then the package handed over: the handle setup.exe
        // inherited (the echo read the file's size through it) and the header's digest.
        const std::wstring given = L"\"" + self + L"\"" + c.args;
        ASSERT_EQ(given, e[0].substr(0, given.size()));
        const std::wstring option = e[0].substr(given.size());
        EXPECT_EQ(0u, option.find(L" /package=")) << Narrow(option);
        const size_t colon = option.find(L':');
        ASSERT_NE(std::wstring::npos, colon);
        EXPECT_EQ(64u, option.size() - colon - 1) << Narrow(option);
        EXPECT_EQ(std::wstring::npos, option.substr(colon + 1).find_first_not_of(L"0123456789abcdef"));
        ASSERT_GE(e.size(), 3u);
        EXPECT_EQ(L"package " + std::to_wstring(SizeOf(program)), e[2]);
        std::vector<std::wstring> beside(e.begin() + 3, e.end());
        std::sort(beside.begin(), beside.end());
        // The boot files alone: the payload stays in the single file.
        EXPECT_EQ((std::vector<std::wstring>{L"run.lock", L"setup.exe", L"setup.ini"}), beside);
        folders.push_back(self);
        EXPECT_TRUE(LeftInTemp().empty()) << "the unpack folder stayed";
    }
    for (size_t i = 1; i < folders.size(); ++i)
        EXPECT_NE(folders[i - 1], folders[i]) << "every run unpacks into a new folder";
}

TEST_F(StubRun, DamagedFileRunsNothing)
{
    const struct {
        const wchar_t* fixture;
        const char* what;
    } cases[] = {
        {L"cut.exe", "cut short inside the package"},
        {L"flipped.exe", "one byte of the package changed"},
        {L"climbing.exe", "a correct digest over a list whose name climbs out"},
        {L"bare.exe", "no package at all"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring program = Download(c.fixture);
        ts::WindowWatcher boxes(L"Fail");
        ts::ProcResult r = ts::Run(ts::Quote(program) + L" s", 60000);
        boxes.Stop();
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(1620u, r.exitCode) << "a damaged download has a code of its own";
        EXPECT_EQ(std::vector<std::wstring>{kDamaged}, boxes.Texts());
        EXPECT_TRUE(Echoes().empty()) << "setup.exe ran";
        EXPECT_TRUE(LeftInTemp().empty());
        EXPECT_FALSE(ts::Exists(root_ + L"\\climbed.txt"));
    }
}

TEST_F(StubRun, QuietFailureOnlyInTheLog)
{
    const std::wstring program = Download(L"flipped.exe");
    const std::wstring log = root_ + L"\\run log.txt";
    const struct {
        std::wstring args;
        std::wstring logPath;
    } cases[] = {
        {L" /quiet \"/log=" + log + L"\"", log},
        {L" -QUIET s", temp_ + L"\\CorviskSetup.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.args));
        ts::WindowWatcher boxes(L"Fail");
        ts::ProcResult r = ts::Run(ts::Quote(program) + c.args, 60000);
        boxes.Stop();
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(1620u, r.exitCode);
        EXPECT_TRUE(boxes.Texts().empty()) << "a box in quiet mode";
        std::string raw;
        ASSERT_TRUE(ts::ReadBytes(c.logPath, &raw));
        ASSERT_GE(raw.size(), 2u);
        EXPECT_EQ("\xff\xfe", raw.substr(0, 2));
        std::wstring text((raw.size() - 2) / 2, L'\0');
        memcpy(&text[0], raw.data() + 2, text.size() * 2);
        EXPECT_NE(std::wstring::npos, text.find(L"Check the setup file: " + program + L": failed (error 1392"))
            << Narrow(text);
        EXPECT_TRUE(Echoes().empty());
    }
}

TEST_F(StubRun, NoTemporaryFolderRunsNothing)
{
    const std::wstring program = Download(L"echo.exe");
    const std::wstring notAFolder = root_ + L"\\file";
    ASSERT_TRUE(ts::WriteBytes(notAFolder, "x"));
    SetTemp(notAFolder);
    ts::WindowWatcher boxes(L"Fail");
    ts::ProcResult r = ts::Run(ts::Quote(program) + L" s", 60000);
    boxes.Stop();
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(1603u, r.exitCode);
    EXPECT_EQ(std::vector<std::wstring>{L"Fail to create the temporary folder!"}, boxes.Texts());
    EXPECT_TRUE(Echoes().empty());
}

TEST_F(StubRun, AnotherSetupRunningUnpacksNothing)
{
    const std::wstring program = Download(L"echo.exe");
    HANDLE mutex = CreateMutexW(NULL, FALSE, L"Corvisk");
    ASSERT_TRUE(mutex != NULL);
    ts::WindowWatcher boxes(L"Fail");
    ts::ProcResult r = ts::Run(ts::Quote(program) + L" s", 60000);
    boxes.Stop();
    CloseHandle(mutex);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(1618u, r.exitCode);
    EXPECT_TRUE(boxes.Texts().empty());
    EXPECT_TRUE(Echoes().empty());
    EXPECT_TRUE(LeftInTemp().empty());
}

}  // namespace

namespace {

// A run ended half-way leaves its unpack folder; the next run removes it, but only once
// nobody holds its lock: the stand-in setup.exe that the ended run started still holds
// it (the handle was inherited), so the folder stays while that runs. Folders that are
// not ours by name and lock stay whatever happens.
TEST_F(StubRun, TheFolderOfAnEndedRunGoesWithTheNextRunOnceNobodyHoldsIt)
{
    const std::wstring program = Download(L"echo.exe");
    // Left by others: no lock, another name, a file; and one of ours that is free.
    const std::wstring noLock = temp_ + L"\\CorviskSetup-0123456789abcdef";
    const std::wstring otherName = temp_ + L"\\NorthwindSetup-0123456789abcdef";
    const std::wstring notHex = temp_ + L"\\CorviskSetup-0123456789abcdeX";
    const std::wstring aFile = temp_ + L"\\CorviskSetup-1111111111111111";
    const std::wstring free = temp_ + L"\\CorviskSetup-fedcba9876543210";
    for (const std::wstring& d : {noLock, otherName, notHex})
        ASSERT_TRUE(CreateDirectoryW(d.c_str(), NULL));
    for (const std::wstring& d : {otherName, notHex})
        ASSERT_TRUE(ts::WriteBytes(d + L"\\run.lock", ""));
    ASSERT_TRUE(ts::WriteBytes(aFile, "x"));
    ASSERT_TRUE(ts::WriteBytes(noLock + L"\\keep.txt", "x"));
    const std::vector<std::wstring> others = {L"CorviskSetup-0123456789abcdeX", L"CorviskSetup-0123456789abcdef",
                                              L"CorviskSetup-1111111111111111", L"NorthwindSetup-0123456789abcdef"};

    // A run whose setup.exe takes its time, ended while setup.exe runs.
    SetVariable(L"STUB_ECHO_HOLD", L"60000");
    HANDLE stub = ts::Start(ts::Quote(program) + L" s");
    ASSERT_TRUE(stub != NULL);
    held_.push_back(stub);
    DWORD setupPid = 0;
    ASSERT_TRUE(WaitFor([&] { return (setupPid = ts::ChildProcessOf(GetProcessId(stub))) != 0; }, 30000));
    HANDLE setup = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, setupPid);
    ASSERT_TRUE(setup != NULL);
    held_.push_back(setup);
    ASSERT_TRUE(TerminateProcess(stub, 1));
    WaitForSingleObject(stub, 5000);
    std::vector<std::wstring> left = LeftInTemp();
    ASSERT_EQ(others.size() + 1, left.size()) << ts::Utf8(ts::JoinLines(left));
    std::wstring ended;
    for (const std::wstring& n : left)
        if (std::find(others.begin(), others.end(), n) == others.end())
            ended = n;
    ASSERT_FALSE(ended.empty());
    // A folder of ours whose run and setup.exe have both ended.
    ASSERT_TRUE(CreateDirectoryW(free.c_str(), NULL));
    ASSERT_TRUE(ts::WriteBytes(free + L"\\run.lock", ""));
    ASSERT_TRUE(ts::WriteBytes(free + L"\\setup.exe", "MZ"));
    ASSERT_TRUE(CreateDirectoryW((free + L"\\Application").c_str(), NULL));
    ASSERT_TRUE(ts::WriteBytes(free + L"\\Application\\x.dll", "MZ"));

    // The next run: the free one goes, the held one stays, and so do the others.
    SetVariable(L"STUB_ECHO_HOLD", NULL);
    ts::ProcResult r = ts::Run(ts::Quote(program) + L" s /quiet", 60000);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(0u, r.exitCode);
    std::vector<std::wstring> want = others;
    want.push_back(ended);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, LeftInTemp());
    EXPECT_EQ((std::vector<std::wstring>{L"run.lock", L"setup.exe", L"setup.ini"}), ts::ListDir(temp_ + L"\\" + ended))
        << "a folder in use lost files";
    const std::wstring log = ts::ReadSetupLog(temp_ + L"\\CorviskSetup.log");
    EXPECT_EQ(1u, ts::LogLinesWith(log, {L"Remove the folder of an earlier run: " + free + L": done"}).size())
        << ts::Utf8(log);

    // Once the ended run's setup.exe has gone too, the run after removes its folder.
    TerminateProcess(setup, 1);
    WaitForSingleObject(setup, 5000);
    r = ts::Run(ts::Quote(program) + L" s", 60000);
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_EQ(others, LeftInTemp());
    EXPECT_EQ(std::vector<std::wstring>{L"keep.txt"}, ts::ListDir(noLock));
}

}  // namespace
