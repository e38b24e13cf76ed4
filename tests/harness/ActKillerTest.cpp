// The harness that ends a run at its N-th act: exact counts over threads and a child
// process, a stop that leaves exactly the acts before it, a timeout that ends every
// process, names that resolve to nothing reported; then a quiet tree install of the
// shipped setup.exe counted and ended at its second journal flush.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ActKiller.h"
#include "tests/support/Faults.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TestSupport.h"

namespace {

const char kFlush[] = "kernel32!FlushFileBuffers";
const char kMove[] = "kernel32!MoveFileExW";
const char kSelf[] = "act_probe.exe!ProbeSelf";

int Count(const std::vector<std::string>& trail, const std::string& name)
{
    return static_cast<int>(std::count(trail.begin(), trail.end(), name));
}

class ActKillerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = ts::MakeTempDir(L"acts");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override
    {
        // Nothing of a run outlives it.
        EXPECT_TRUE(ts::ProcessesNamed(L"act_probe.exe").empty());
        ts::DeleteTree(dir_);
    }

    // act_probe with n acts on each of its threads, and its child of the mode.
    std::wstring Probe(int n, int threads, const wchar_t* child, bool hang = false) const
    {
        return ts::Quote(ts::BinPath(L"act_probe.exe")) + L" " + ts::Quote(dir_) + L" p " + std::to_wstring(n) +
               L" " + std::to_wstring(threads) + L" " + child + (hang ? L" hang" : L"");
    }
    // The renames that ran: .done files, by the tag of the process ("p" the first
    // one, "c" its child).
    std::map<char, int> Done() const
    {
        std::map<char, int> done;
        for (const std::wstring& name : ts::ListDir(dir_))
            if (name.size() > 5 && name.compare(name.size() - 5, 5, L".done") == 0)
                ++done[static_cast<char>(name[0])];
        return done;
    }
    // What went wrong with a run, for the failure messages.
    static std::string Describe(const ts::ActRun& r)
    {
        char code[16];
        snprintf(code, sizeof code, "0x%lx", r.exitCode);
        return std::string("exit code ") + code + ", " + std::to_string(r.calls) + " calls, " +
               std::to_string(r.processes) + " processes" + (r.stopped ? ", stopped" : "") +
               (r.timedOut ? ", timed out" : "") + (r.error.empty() ? "" : ", error: " + r.error);
    }

    std::wstring dir_;
};

// A whole run counts every call of the named functions on every thread, in the child
// too when it is followed, and lets the run end as it would.
TEST_F(ActKillerTest, AWholeRunCountsEveryCall)
{
    struct Row {
        const char* what;
        std::vector<std::string> functions;
        const wchar_t* child;
        bool followChildren;
        int flushes, moves, processes;
    };
    // Three threads of five acts each, and a child of five.
    const Row rows[] = {
        {"flushes, child followed", {kFlush}, L"spawn", true, 20, 0, 2},
        {"flushes and renames", {kFlush, kMove}, L"spawn", true, 20, 20, 2},
        {"child not followed", {kFlush, kMove}, L"spawn", false, 15, 15, 1},
        {"no child", {kMove}, L"none", true, 0, 15, 1},
        // An export of the program's own, whose first instruction is run one step from
        // a copy (a relative call: the probe checks where it returned), on every thread.
        {"the program's own export", {kSelf}, L"spawn", true, 0, 0, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ts::ActStop stop;
        stop.functions = row.functions;
        stop.followChildren = row.followChildren;
        ts::ActRun run = ts::RunUntilAct(Probe(5, 3, row.child), stop, 60000);
        EXPECT_TRUE(run.started);
        EXPECT_FALSE(run.stopped);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ("", run.error);
        EXPECT_EQ(0u, run.exitCode) << Describe(run);
        const int selves = row.functions[0] == kSelf ? 20 : 0;
        EXPECT_EQ(row.flushes + row.moves + selves, run.calls) << Describe(run);
        EXPECT_EQ(static_cast<size_t>(run.calls), run.trail.size());
        EXPECT_EQ(row.flushes, Count(run.trail, kFlush));
        EXPECT_EQ(row.moves, Count(run.trail, kMove));
        EXPECT_EQ(row.processes, run.processes);
        std::map<char, int> done = Done();
        EXPECT_EQ(15, done['p']);
        EXPECT_EQ(std::wstring(row.child) == L"none" ? 0 : 5, done['c']);
        ts::DeleteTree(dir_);
        CreateDirectoryW(dir_.c_str(), NULL);
    }
    EXPECT_EQ(20, ts::CountActs(Probe(5, 3, L"spawn"), {kMove}));
}

// The cost of a counted call under Wine: a run of many calls of a cheap function
// counted, against the same run counting a function it never calls; counted only, and
// followed to their returns as a run with a stop does. A measurement, run by hand:
// harness_tests --gtest_also_run_disabled_tests --gtest_filter=*CostOfACountedCall
TEST_F(ActKillerTest, DISABLED_CostOfACountedCall)
{
    const int n = 20000;
    for (int stopAt : {0, 1000000}) {
        ts::ActStop idle, counted;
        idle.functions = {"kernel32!Beep"};
        counted.functions = {"kernel32!GetCurrentProcessId"};
        idle.stopAt = counted.stopAt = stopAt;
        DWORD t0 = GetTickCount();
        ts::ActRun none = ts::RunUntilAct(Probe(n, 1, L"bench"), idle, 120000);
        DWORD t1 = GetTickCount();
        ts::ActRun run = ts::RunUntilAct(Probe(n, 1, L"bench"), counted, 120000);
        DWORD t2 = GetTickCount();
        EXPECT_EQ("", none.error);
        EXPECT_EQ("", run.error);
        EXPECT_GE(run.calls, n);
        const double per = static_cast<double>((t2 - t1) - (t1 - t0)) / run.calls;
        printf("%ls, %s: %d calls counted in %lu ms, %lu ms without: %.1f us per counted call, %.0f calls/s\n",
               ts::HostName().c_str(), stopAt ? "returns followed" : "counted only", run.calls, t2 - t1, t1 - t0,
               per * 1000, 1000.0 / per);
    }
}

// A stop at k ends the whole tree just before the k-th call, once the calls before it
// have returned: exactly k-1 renames ran, whichever thread or process made them, and
// none after.
TEST_F(ActKillerTest, AStopAtKLeavesExactlyTheActsBeforeIt)
{
    const int total = ts::CountActs(Probe(5, 3, L"spawn"), {kMove});
    ASSERT_EQ(20, total);
    struct Row {
        std::vector<std::string> functions;
        int stopAt;
    };
    const Row rows[] = {{{kMove}, 1}, {{kMove}, 2}, {{kMove}, 14}, {{kMove}, 20},
                        {{kFlush, kMove}, 13}, {{kFlush, kMove}, 40}, {{kSelf, kMove}, 17}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.functions.size()) + " functions, stop at " + std::to_string(row.stopAt));
        ts::DeleteTree(dir_);
        CreateDirectoryW(dir_.c_str(), NULL);
        ts::ActStop stop;
        stop.functions = row.functions;
        stop.stopAt = row.stopAt;
        ts::ActRun run = ts::RunUntilAct(Probe(5, 3, L"spawn"), stop, 60000);
        EXPECT_TRUE(run.started);
        EXPECT_TRUE(run.stopped) << Describe(run);
        EXPECT_EQ("", run.error);
        EXPECT_EQ(row.stopAt - 1, run.calls) << Describe(run);
        EXPECT_EQ(static_cast<size_t>(row.stopAt - 1), run.trail.size());
        EXPECT_NE("", run.stoppedBefore);
        EXPECT_EQ(ts::kActStopExitCode, run.exitCode);
        std::map<char, int> done = Done();
        Sleep(50);  // nothing goes on after the call returned
        EXPECT_EQ(done, Done());
        EXPECT_EQ(Count(run.trail, kMove), done['p'] + done['c']);
    }
}

// The child is counted and stopped: with the child's acts first, a stop at 2 leaves the
// child's first rename only; both processes are gone.
TEST_F(ActKillerTest, AStopInTheChildEndsTheWholeTree)
{
    ts::ActStop stop;
    stop.functions = {kMove};
    stop.stopAt = 2;
    ts::ActRun run = ts::RunUntilAct(Probe(5, 3, L"first"), stop, 60000);
    EXPECT_TRUE(run.stopped);
    EXPECT_EQ(1, run.calls);
    EXPECT_EQ(kMove, run.stoppedBefore);
    EXPECT_EQ(2, run.processes);
    std::map<char, int> done = Done();
    EXPECT_EQ(1, done['c']);
    EXPECT_EQ(0, done['p']);
}

// A run still going at the timeout is ended whole, its child too, and says so.
TEST_F(ActKillerTest, ATimeoutEndsEveryProcess)
{
    ts::ActStop stop;
    stop.functions = {kFlush};
    DWORD start = GetTickCount();
    ts::ActRun run = ts::RunUntilAct(Probe(1, 1, L"spawn", true), stop, 1500);
    EXPECT_LT(GetTickCount() - start, 10000u);
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.timedOut);
    EXPECT_FALSE(run.stopped);
    EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), run.exitCode);
    EXPECT_EQ(2, run.processes);
    std::vector<std::wstring> pids;
    for (const std::wstring& name : ts::ListDir(dir_))
        if (name.compare(0, 4, L"pid-") == 0)
            pids.push_back(name);
    EXPECT_EQ(2u, pids.size());
    for (const std::wstring& name : pids) {
        HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, wcstoul(name.c_str() + 4, NULL, 10));
        EXPECT_TRUE(!h || WaitForSingleObject(h, 0) == WAIT_OBJECT_0) << ts::Utf8(name);
        if (h)
            CloseHandle(h);
    }
    EXPECT_EQ(-1, ts::CountActs(Probe(1, 1, L"none", true), {kFlush}, L"", 500));
}

// A name that resolves to nothing is an error of the run, never a count of zero.
TEST_F(ActKillerTest, ANameThatResolvesToNothingIsReported)
{
    struct Row {
        const char* function;
        bool started;
        const char* says;
    };
    const Row rows[] = {
        {"kernel32!NoSuchActAnywhere", true, "NoSuchActAnywhere"},
        {"nosuchmodule!FlushFileBuffers", true, "nosuchmodule"},
        {"FlushFileBuffers", false, "FlushFileBuffers"},
        {"kernel32!", false, "kernel32!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.function);
        ts::ActStop stop;
        stop.functions = {kFlush, row.function};
        ts::ActRun run = ts::RunUntilAct(Probe(1, 1, L"none"), stop, 60000);
        EXPECT_EQ(row.started, run.started);
        EXPECT_NE(std::string::npos, run.error.find(row.says)) << run.error;
        EXPECT_EQ(-1, ts::CountActs(Probe(1, 1, L"none"), {kFlush, row.function}));
    }
}

// A forwarded export is counted where its code runs: kernel32's VerSetConditionMask is
// ntdll's. Named both ways, the two share one breakpoint, whose calls carry the name
// listed first.
TEST_F(ActKillerTest, AForwardedExportIsCountedWhereItsCodeRuns)
{
    struct Row {
        std::vector<std::string> functions;
        const char* named;
    };
    const Row rows[] = {
        {{"kernel32!VerSetConditionMask"}, "kernel32!VerSetConditionMask"},
        {{"kernel32!VerSetConditionMask", "ntdll!VerSetConditionMask"}, "kernel32!VerSetConditionMask"},
        {{"ntdll!VerSetConditionMask", "kernel32!VerSetConditionMask"}, "ntdll!VerSetConditionMask"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.named);
        ts::ActStop stop;
        stop.functions = row.functions;
        ts::ActRun run = ts::RunUntilAct(Probe(2, 2, L"none"), stop, 60000);
        EXPECT_EQ("", run.error);
        EXPECT_EQ(0u, run.exitCode);
        EXPECT_EQ(4, run.calls) << Describe(run);
        EXPECT_EQ(4, Count(run.trail, row.named));
    }
}

// A child started through ShellExecuteEx: Wine's shell starts it with CreateProcess in
// the caller, so it is a child in the debugger's sense and is followed.
TEST_F(ActKillerTest, AChildStartedThroughTheShellIsFollowed)
{
    ts::ActStop stop;
    stop.functions = {kMove};
    ts::ActRun run = ts::RunUntilAct(Probe(2, 1, L"shell"), stop, 60000);
    EXPECT_EQ("", run.error);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(2, run.processes);
    EXPECT_EQ(4, run.calls);
}

// The shipped setup.exe, unchanged: a quiet tree install counted, then one ended at its
// second journal flush, which leaves the install folder half made with its journal.
class ActKillerProductTest : public ts::PackageFixture {
protected:
    // A medium of a tree package (PayloadTree=1, DeleteAPFolder=1) of a dozen files,
    // without the service helper: every run is the install alone.
    std::wstring TreeMedium(const ts::Package& p)
    {
        ts::MediumOptions o = ts::MediumFor(p);
        o.helper = false;
        ts::SetupIni ini(p);
        ini.Key(L"PayloadTree", L"1").Key(L"DeleteAPFolder", L"1");
        o.ini = ini.Bytes();
        std::wstring medium = NewMedium(o, L"acts");
        for (int i = 0; i < 12 && !medium.empty(); ++i) {
            std::wstring rel = L"Application\\data \u00e9t\u00e9\\sub " + std::to_wstring(i % 3) + L"\\file " +
                               std::to_wstring(i) + L".txt";
            ts::MakeParents(medium + rel);
            if (!ts::WriteBytes(medium + rel, "file " + std::to_string(i)))
                return L"";
        }
        return medium;
    }
};

TEST_F(ActKillerProductTest, AQuietTreeInstallEndsAtItsSecondFlush)
{
    ts::Package p = NewPackage();
    std::wstring medium = TreeMedium(p);
    ASSERT_FALSE(medium.empty());
    const std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    const std::wstring journal = dir + L"\\Uninstall\\Install.jnl";
    const std::wstring log = NewTempDir(L"acts log") + L"\\setup.log";
    const std::wstring command = ts::Quote(medium + L"setup.exe") + L" s /quiet " + ts::LogOption(log);

    ts::ActStop count;
    count.functions = {kFlush};
    count.currentDir = L"C:\\";
    DWORD start = GetTickCount();
    ts::ActRun whole = ts::RunUntilAct(command, count);
    const DWORD wholeMs = GetTickCount() - start;
    ASSERT_EQ("", whole.error);
    ASSERT_EQ(0u, whole.exitCode) << ts::Utf8(ts::ReadSetupLog(log));
    ASSERT_GE(whole.calls, 2);
    EXPECT_TRUE(ts::Exists(dir + L"\\data \u00e9t\u00e9\\sub 2\\file 11.txt"));
    EXPECT_FALSE(ts::Exists(journal));
    printf("quiet tree install: %d flushes, %lu ms under the debugger on %ls\n", whole.calls, wholeMs,
           ts::HostName().c_str());
    ts::CleanInstall(p, L"", false);
    ASSERT_FALSE(ts::Exists(dir));

    ts::ActStop second = count;
    second.stopAt = 2;
    ts::ActRun run = ts::RunUntilAct(command, second);
    EXPECT_EQ("", run.error);
    EXPECT_TRUE(run.stopped);
    EXPECT_EQ(1, run.calls);
    EXPECT_EQ(kFlush, run.stoppedBefore);
    EXPECT_TRUE(ts::Exists(journal));
    EXPECT_TRUE(ts::ProcessesNamed(L"setup.exe").empty());
}

// The installed uninstaller's quiet run starts its clean-up batch through the shell,
// which under Wine is a CreateProcess of the uninstaller's own: the batch's cmd is
// followed (its console host is not counted), and the run lasts until the batch has
// emptied the install folder.
TEST_F(ActKillerProductTest, AQuietUninstallIsFollowedIntoItsCleanUpBatch)
{
    ts::Package p = NewPackage();
    std::wstring medium = TreeMedium(p);
    ASSERT_FALSE(medium.empty());
    ASSERT_EQ(0u, RunSetup(medium, L"s /quiet").exitCode);
    const std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    const std::wstring log = NewTempDir(L"acts log") + L"\\uninstall.log";
    ts::ActStop count;
    count.functions = {kFlush, kMove};
    count.currentDir = L"C:\\";
    ts::ActRun run = ts::RunUntilAct(ts::Quote(dir + L"\\Uninstall\\setup.exe") + L" delpkg /quiet " + ts::LogOption(log),
                                     count);
    EXPECT_EQ("", run.error);
    EXPECT_EQ(0u, run.exitCode) << ts::Utf8(ts::ReadSetupLog(log));
    // The uninstaller and the batch's interpreter, and what the batch starts: its pauses
    // ("ping") while it waits for the uninstaller to end, its look at the registry ("reg").
    EXPECT_LE(2, run.processes);
    // The batch has done its work when the run returns: the folder holds nothing, not
    // even the batch. (The empty folder itself stays for seconds under Wine, with or
    // without the debugger.)
    EXPECT_TRUE(ts::ListDir(dir).empty()) << ts::Utf8(ts::JoinLines(ts::ListDir(dir)));
    printf("quiet uninstall: %d flushes, %d renames, %d processes\n", Count(run.trail, kFlush),
           Count(run.trail, kMove), run.processes);
}

}  // namespace
