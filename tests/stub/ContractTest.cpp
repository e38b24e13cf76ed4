// One table of command lines through both programs: setup.exe from a medium whose
// setup.ini it refuses (1603), and a damaged single file (1620). Each ends early with
// its "Fail" box, so each row shows what the run options did: whether a box came, which
// file the log went to, and what the log says about a place it refused. Both programs
// must agree on every row; and both end alike while another setup runs.
#include "tests/support/PackageFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const wchar_t kSingleFile[] = L"Acme Atlas Setup.exe";

class RunContractBoth : public ts::PackageFixture {
protected:
    void SetUp() override
    {
        ts::PackageFixture::SetUp();
        root_ = NewTempDir(L"contract");
        ASSERT_FALSE(root_.empty());
        temp_ = root_ + L"\\temp";
        download_ = root_ + L"\\download\\";
        ASSERT_TRUE(CreateDirectoryW(temp_.c_str(), NULL));
        ASSERT_TRUE(CreateDirectoryW(download_.c_str(), NULL));
        ASSERT_TRUE(CopyFileW((ts::BuildDir() + L"\\stub-fixture\\flipped.exe").c_str(),
                              (download_ + kSingleFile).c_str(), FALSE));
        // The programs' temporary folder, and with it the log's fixed place.
        SetVariable(L"TMP", temp_.c_str());
        SetVariable(L"TEMP", temp_.c_str());
        ts::Package p = NewPackage();
        p.appName = L"CON";  // refused before anything is touched
        medium_ = NewMedium(ts::MediumFor(p));
        ASSERT_FALSE(medium_.empty());
    }

    // What one run did.
    struct Outcome {
        DWORD exitCode = 0;
        size_t boxes = 0;
        std::wstring logFile;  // the file that got this run's header; "" for none
        std::wstring note;     // the header's line about the log's place, if any
        std::wstring options;  // the command line after the program's path
        std::vector<std::wstring> lines;  // the log's lines, time stamps and process id cut
    };

    Outcome RunOne(bool singleFile, const std::wstring& args, const std::vector<std::wstring>& logs)
    {
        Outcome o;
        for (const std::wstring& log : logs)
            DeleteFileW(log.c_str());
        std::vector<std::wstring> boxes;
        ts::ProcResult r = singleFile ? RunSetup(download_, args, &boxes, 60000, kSingleFile)
                                      : RunSetup(medium_, args, &boxes, 60000);
        EXPECT_TRUE(r.started && !r.timedOut);
        o.exitCode = r.exitCode;
        o.boxes = boxes.size();
        for (const std::wstring& log : logs) {
            const std::wstring text = ts::ReadSetupLog(log);
            if (text.empty())
                continue;
            EXPECT_TRUE(o.logFile.empty()) << "two logs: " << ts::Utf8(o.logFile) << ", " << ts::Utf8(log);
            o.logFile = log;
            for (const std::wstring& line : ts::LogLinesWith(text, {L"Log: "}))
                o.note = line;
            for (const std::wstring& line : ts::LogLinesWith(text, {L"Command line: "}))
                o.options = line.substr(line.find(L'"', line.find(L'"') + 1) + 1);
            o.lines = ts::LogLinesWith(text, {L""});
        }
        return o;
    }

    std::wstring root_, temp_, download_, medium_;
};

TEST_F(RunContractBoth, EveryRowOpensTheSameLogAndShowsTheSameBoxes)
{
    const std::wstring fixed = temp_ + L"\\CorviskSetup.log";
    const std::wstring named = root_ + L"\\logs and more\\run.log";
    ASSERT_TRUE(CreateDirectoryW((root_ + L"\\logs and more").c_str(), NULL));
    const std::wstring folder = root_ + L"\\a folder";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), NULL));
    const std::wstring utf8 = root_ + L"\\utf8.log";
    const std::string utf8Bytes = "\xef\xbb\xbf" "an earlier log\r\n";
    const std::wstring victim = root_ + L"\\victim.txt", hard = root_ + L"\\hard.log";
    const std::string victimBytes = "not a log\r\n";
    ASSERT_TRUE(ts::WriteBytes(victim, victimBytes));
    ASSERT_TRUE(CreateHardLinkW(hard.c_str(), victim.c_str(), NULL));
    const std::wstring tooLong = L"C:\\" + std::wstring(260, L'x') + L".log";
    const std::wstring forged = L"12:00:00.000  Exit code 0: done";

    const struct {
        const char* what;
        std::wstring args;
        bool box;
        std::wstring log;   // where the log must be
        std::wstring note;  // part of the header's line about the log's place
    } rows[] = {
        {"no option", L"s", true, L"", L""},
        {"/quiet", L"s /quiet", false, fixed, L""},
        {"/log=", L"s " + ts::LogOption(named), true, named, L""},
        {"/LOG= and -Quiet", L"S /LOG=" + ts::Quote(named) + L" -Quiet", false, named, L""},
        {"the last /log= counts", L"s /log=" + root_ + L"\\first.log " + ts::LogOption(named), true, named, L""},
        {"/log= without a path: the fixed place", L"s /log=", true, fixed, L""},
        {"a folder", L"s " + ts::LogOption(folder), true, fixed, L"\" cannot be opened (error 5)"},
        {"a path over 259 characters", L"s /log=" + tooLong, true, fixed, L"does not fit in 259 characters"},
        {"another encoding", L"s " + ts::LogOption(utf8), true, fixed, L"\" holds text in another encoding"},
        {"a hard link", L"s /quiet " + ts::LogOption(hard), false, fixed, L"\" is not a plain file"},
        {"a CR LF in an argument", L"s " + ts::LogOption(named) + L" \"x\r\n" + forged + L"\"", true, named, L""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(ts::WriteBytes(utf8, utf8Bytes));
        // The places a log may land; the refused files are checked for their bytes below.
        const std::vector<std::wstring> logs = {fixed, named, root_ + L"\\first.log"};
        const Outcome setup = RunOne(false, row.args, logs);
        const Outcome single = RunOne(true, row.args, logs);
        for (const Outcome* o : {&setup, &single}) {
            SCOPED_TRACE(o == &setup ? "setup.exe" : "single file");
            // setup.exe refuses its setup.ini, the single file its damaged package.
            EXPECT_EQ(o == &setup ? 1603u : 1620u, o->exitCode);
            EXPECT_EQ(row.box ? 1u : 0u, o->boxes);
            EXPECT_EQ(row.log, o->logFile);
            if (row.note.empty()) {
                EXPECT_EQ(L"", o->note);
            } else {
                EXPECT_NE(std::wstring::npos, o->note.find(row.note)) << ts::Utf8(o->note);
            }
            if (!row.log.empty()) {
                EXPECT_EQ(L" " + row.args.substr(0, 40), o->options.substr(0, 41)) << ts::Utf8(o->options);
            }
            for (const std::wstring& line : o->lines)
                EXPECT_NE(0u, line.find(forged)) << "a forged line";
        }
        EXPECT_EQ(setup.note, single.note);
        EXPECT_EQ(setup.options, single.options);
        std::string bytes;
        ASSERT_TRUE(ts::ReadBytes(utf8, &bytes));
        EXPECT_EQ(utf8Bytes, bytes);
        ASSERT_TRUE(ts::ReadBytes(victim, &bytes));
        EXPECT_EQ(victimBytes, bytes);
    }

    // The fixed place is held to the same rules: a second name of another file there, or
    // a link planted there, gets nothing, and the run goes on without a log. (The link
    // goes with the test's folder: under Wine 8, DeleteFileW of a Unix link deletes the
    // file it leads to.)
    for (bool unixLink : {false, true}) {
        SCOPED_TRACE(unixLink ? "a Unix link at the fixed place" : "a hard link at the fixed place");
        DeleteFileW(fixed.c_str());
        ASSERT_TRUE(unixLink ? ts::PlantUnixLink(victim, fixed) : CreateHardLinkW(fixed.c_str(), victim.c_str(), NULL));
        for (bool singleFile : {false, true}) {
            SCOPED_TRACE(singleFile ? "single file" : "setup.exe");
            std::vector<std::wstring> boxes;
            ts::ProcResult r = singleFile ? RunSetup(download_, L"s /quiet", &boxes, 60000, kSingleFile)
                                          : RunSetup(medium_, L"s /quiet", &boxes, 60000);
            EXPECT_EQ(singleFile ? 1620u : 1603u, r.exitCode);
            EXPECT_TRUE(boxes.empty());
            std::string bytes;
            ASSERT_TRUE(ts::ReadBytes(victim, &bytes));
            EXPECT_EQ(victimBytes, bytes);
        }
    }
}

// A run that ends because another setup runs leaves the same lines in the log from
// either program, and the same exit code.
TEST_F(RunContractBoth, BothEndAlikeWhileAnotherSetupRuns)
{
    const std::wstring log = root_ + L"\\busy.log";
    HANDLE mutex = CreateMutexW(NULL, FALSE, L"Corvisk");
    ASSERT_TRUE(mutex != NULL);
    const Outcome setup = RunOne(false, L"s /quiet " + ts::LogOption(log), {log});
    const Outcome single = RunOne(true, L"s /quiet " + ts::LogOption(log), {log});
    CloseHandle(mutex);
    for (const Outcome* o : {&setup, &single}) {
        EXPECT_EQ(1618u, o->exitCode);
        EXPECT_EQ(0u, o->boxes);
        ASSERT_EQ(4u, o->lines.size()) << ts::Utf8(log);
        EXPECT_EQ(0u, o->lines[0].find(L"==== Setup run, "));
        EXPECT_EQ(0u, o->lines[1].find(L"Command line: "));
        EXPECT_EQ(L"  Another setup is running (it holds the \"Corvisk\" mutex): nothing was done",
                  o->lines[2].substr(12));
        EXPECT_EQ(L"  Exit code 1618: another setup is running", o->lines[3].substr(12));
    }
    EXPECT_EQ(setup.options, single.options);
}

}  // namespace
