// The quiet runs: "delpkg /quiet" removes the package before the process ends and
// says what stayed when it cannot; the log's place, encoding, header and appending.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>

#include "engine/host/HostEnv.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/WizardDriver.h"

namespace {

class QuietRunTest : public ts::PackageFixture {};

}  // namespace

// Everything the uninstall wizard removes is gone at the moment the process ends: the
// procedure runs on the main thread and the process waits for it. A running payload
// window makes the procedure close it and pause a second first.
TEST_F(QuietRunTest, UninstallRemovesThePackageBeforeItExits)
{
    ts::Package p = NewPackage();
    p.deleteFolder = L"1";
    std::wstring medium = NewMedium(ts::MediumFor(p));
    ASSERT_FALSE(medium.empty());
    ts::Snapshot before = ts::TakeSnapshot();
    ASSERT_TRUE(InstallQuietly(medium));
    std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    std::wstring uninstaller = dir + L"\\Uninstall\\";
    ASSERT_TRUE(ts::Exists(uninstaller + L"setup.exe"));
    HANDLE payload =
        StartProcess(ts::Quote(ts::BinPath(L"install_window_holder.exe")) + L" pump " + ts::Quote(p.appName));
    ASSERT_TRUE(payload != NULL);
    ASSERT_TRUE(wz::WaitUntil([&] { return FindWindowW(NULL, p.appName.c_str()) != NULL; }, 10000))
        << "the payload's window did not come";

    std::wstring log = NewTempDir(L"un log") + L"\\un log.log";
    DWORD start = GetTickCount();
    Seen seen;
    ts::ProcResult r = RunSetupWatched(uninstaller, L"delpkg /quiet " + ts::LogOption(log), &seen);
    DWORD took = GetTickCount() - start;

    // Looked at once, right after the exit, with no waiting.
    const std::pair<std::wstring, bool> gone[] = {
        {dir + L"\\" + p.appFileName, !ts::Exists(dir + L"\\" + p.appFileName)},
        {dir + L"\\mingwm10.dll", !ts::Exists(dir + L"\\mingwm10.dll")},
        {dir + L"\\XSrvSetup.exe", !ts::Exists(dir + L"\\XSrvSetup.exe")},
        {L"Uninstall entry", !ts::ReadUninstallEntry(p.folderName).keyExists},
        {L"Run value", !ts::ReadHklm32(ts::kRunKey, p.appName.c_str()).present},
        {L"desktop link", !ts::Exists(ts::DesktopLinkPath(p.appName, true))},
        {L"Programs-menu folder", !ts::Exists(ts::ProgramsFolderPath(p.appName))},
        {L"helper service", !ts::HelperServiceExists()},
        {L"payload window", FindWindowW(NULL, p.appName.c_str()) == NULL},
    };
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(0u, r.exitCode);
    for (const auto& g : gone)
        EXPECT_TRUE(g.second) << ts::Utf8(g.first) << " was still there when setup.exe ended";
    EXPECT_GE(took, 1000u) << "the uninstall pauses a second after closing the payload window";
    EXPECT_TRUE(seen.windows.empty()) << ts::Utf8(ts::JoinLines(seen.windows));
    std::wstring text = ts::ReadSetupLog(log);
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Mode: uninstall, quiet"}).size()) << ts::Utf8(text);
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Delete key: HKLM\\", p.folderName, L": done"}).size()) << ts::Utf8(text);
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Start the clean-up batch: " + dir + L"\\QvUninst.bat: done"}).size());
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Uninstall: complete"}).size()) << ts::Utf8(text);
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Exit code 0: done"}).size()) << ts::Utf8(text);

    // Then the clean-up batch empties the install folder (Wine's interpreter keeps the
    // folder that holds its batch; on Windows it goes too).
    std::wstring left;
    bool cleared = wz::WaitUntil(
        [&] {
            left = ts::JoinLines(ts::ListDir(dir));
            return !ts::Exists(dir) || ts::ListDir(dir).empty();
        },
        30000);
    EXPECT_TRUE(cleared) << "left in the install folder: " << ts::Utf8(left);
    // Nothing but the install's places changed; the start-ups of both setup programs
    // mark them on NT 6.
    std::vector<std::wstring> allowed = ts::InstallPlaces(p, true, medium);
    for (const std::wstring& place : ts::StartupPlaces(uninstaller))
        allowed.push_back(place);
    ExpectOnlyChangesIn(before, allowed);
}

// The payload held open without sharing: it stays, the exit code says the uninstall
// failed, and the log (in its fixed place, as no /log= is given) names the file, the
// Windows error and what stayed. The Uninstall entry and the uninstaller stay with it:
// run again once the file is free, the uninstall completes.
TEST_F(QuietRunTest, UninstallWithThePayloadHeldOpenFailsKeepsItsWayBackAndCompletesLater)
{
    ts::Package p = NewPackage();
    std::wstring medium = NewMedium(ts::MediumFor(p));
    ASSERT_FALSE(medium.empty());
    ASSERT_TRUE(InstallQuietly(medium));
    std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    std::wstring payload = dir + L"\\" + p.appFileName;
    HANDLE held = CreateFileW(payload.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    std::wstring log = ts::DefaultSetupLogPath();
    DeleteFileW(log.c_str());
    TrackPath(log);

    Seen seen;
    ts::ProcResult r = RunSetupWatched(dir + L"\\Uninstall\\", L"-DELPKG -Quiet", &seen);
    CloseHandle(held);

    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(1603u, r.exitCode);
    EXPECT_TRUE(seen.windows.empty()) << ts::Utf8(ts::JoinLines(seen.windows));
    EXPECT_TRUE(ts::Exists(payload));
    ts::UninstallEntry entry = ts::ReadUninstallEntry(p.folderName);
    EXPECT_TRUE(entry.uninstallString.present);
    EXPECT_TRUE(ts::SameFile(medium + L"setup.exe", dir + L"\\Uninstall\\setup.exe"));
    std::wstring text = ts::ReadSetupLog(log);
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Delete file: " + payload + L": failed (error 32: "}).size()) << ts::Utf8(text);
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Still there: " + payload}).size()) << ts::Utf8(text);
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Kept: the Uninstall entry and the uninstaller"}).size()) << ts::Utf8(text);
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Uninstall: not complete"}).size()) << ts::Utf8(text);
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Exit code 1603: failed"}).size()) << ts::Utf8(text);
    DeleteFileW(log.c_str());  // the second run's log, alone

    // The file is free now: the entry's own quiet uninstall completes the job.
    ts::ProcResult again = RunSetupWatched(dir + L"\\Uninstall\\", L"delpkg /quiet", &seen);
    EXPECT_EQ(0u, again.exitCode);
    EXPECT_FALSE(ts::Exists(payload));
    EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
    EXPECT_FALSE(ts::Exists(ts::DesktopLinkPath(p.appName, true)));
    EXPECT_FALSE(ts::Exists(ts::ProgramsFolderPath(p.appName)));
}

// A log that cannot be opened where /log= says does not stop the run: the log goes to
// its fixed place and says so. The file is UTF-16 with one byte-order mark; every run
// appends its own header, with the date, the command line, the host, the section and
// the install folder.
TEST_F(QuietRunTest, ALogThatCannotBeOpenedGoesToItsFixedPlaceAndRunsAppend)
{
    ts::Package p = NewPackage();
    std::wstring medium = NewMedium(ts::MediumFor(p));
    ASSERT_FALSE(medium.empty());
    std::wstring log = ts::DefaultSetupLogPath();
    DeleteFileW(log.c_str());
    TrackPath(log);
    std::wstring taken = NewTempDir(L"log taken");  // a folder where the log should be

    std::wstring args = L"/S /QUIET " + ts::LogOption(taken);
    Seen seen;
    EXPECT_EQ(0u, RunSetupWatched(medium, args, &seen).exitCode);
    std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    EXPECT_TRUE(ts::ReadUninstallEntry(p.folderName).displayVersion.present);
    if (ProbeHost().bNt6) {
        EXPECT_TRUE(ts::WaitForHelperService()) << "the helper's service did not start";
    }
    // A second run, with no /log=, appends to the same file.
    EXPECT_EQ(0u, RunSetupWatched(dir + L"\\Uninstall\\", L"delpkg /quiet", &seen).exitCode);

    bool bom = false;
    std::wstring text = ts::ReadSetupLog(log, &bom);
    EXPECT_TRUE(bom);
    EXPECT_EQ(std::wstring::npos, text.find(L'\xFEFF')) << "a second byte-order mark";
    std::vector<std::wstring> headers = ts::LogLinesWith(text, {L"==== Setup run, "});
    ASSERT_EQ(2u, headers.size()) << ts::Utf8(text);
    EXPECT_EQ(0u, text.find(headers[0])) << "the first run's header opens the file";
    const std::wstring want[] = {
        L"Command line: " + ts::Quote(medium + L"setup.exe") + L" " + args,
        L"Log: \"" + taken + L"\" cannot be opened (error 5",
        L"Host: Windows ",
        ProbeHost().bNt6 ? L", WOW64: yes, NT 6: yes," : L", WOW64: no, NT 6: no,",
        L"Mode: silent install, quiet",
        L"Section: Customized_Setting of " + medium + L"setup.ini",
        L"Install folder: " + dir,
        L"Command line: " + ts::Quote(dir + L"\\Uninstall\\setup.exe") + L" delpkg /quiet",
        L"Mode: uninstall, quiet",
        L"Section: Customized_Setting of " + dir + L"\\Uninstall\\setup.ini",
    };
    for (const std::wstring& w : want)
        EXPECT_FALSE(ts::LogLinesWith(text, {w}).empty()) << ts::Utf8(w) << "\nin:\n" << ts::Utf8(text);
    // The header's date and time: "==== Setup run, yyyy-mm-dd hh:mm:ss, process n ====".
    std::wstring stamp = headers[0].substr(16, 19);
    EXPECT_EQ(L'-', stamp[4]);
    EXPECT_EQ(L'-', stamp[7]);
    EXPECT_EQ(L':', stamp[13]);
    EXPECT_EQ(2u, ts::LogLinesWith(text, {L"Exit code 0: done"}).size()) << ts::Utf8(text);
}

namespace {

// The clean-up's batch and the interpreter that runs it, watched from a test.
class CleanupTest : public ts::PackageFixture {
protected:
    void SetUp() override
    {
        ts::PackageFixture::SetUp();
        cmdBefore_ = ts::ProcessesNamed(L"cmd.exe");
    }
    void TearDown() override
    {
        // A batch that still runs when the test ends is ended with it.
        for (DWORD pid : NewInterpreters()) {
            HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
            if (h) {
                TerminateProcess(h, 1);
                WaitForSingleObject(h, 5000);
                CloseHandle(h);
            }
        }
        ts::PackageFixture::TearDown();
    }

    // A medium whose setup.ini asks for the clean-up batch.
    std::wstring MediumWithCleanup(const ts::Package& p)
    {
        ts::MediumOptions o = ts::MediumFor(p);
        o.ini.insert(o.ini.find("\r\n") + 2, "DeleteAPFolder=1\r\n");
        return NewMedium(o);
    }

    // The command interpreters started since the test began.
    std::vector<DWORD> NewInterpreters()
    {
        std::vector<DWORD> fresh;
        for (DWORD pid : ts::ProcessesNamed(L"cmd.exe"))
            if (std::find(cmdBefore_.begin(), cmdBefore_.end(), pid) == cmdBefore_.end())
                fresh.push_back(pid);
        return fresh;
    }

    // Waits until the clean-up of dir has ended: its batch file is gone and no
    // interpreter of this test runs. True when it ended within timeoutMs.
    bool WaitForCleanupToEnd(const std::wstring& dir, DWORD timeoutMs)
    {
        return wz::WaitUntil([&] { return !ts::Exists(dir + L"\\QvUninst.bat") && NewInterpreters().empty(); },
                             timeoutMs, 100);
    }

    std::vector<DWORD> cmdBefore_;
};

// Holds every thread of a process, or lets them go: a program that stands still, as
// one on a machine under load may for a while.
void SetThreadsSuspended(DWORD pid, bool suspend)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != pid)
            continue;
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
        if (thread) {
            if (suspend)
                SuspendThread(thread);
            else
                ResumeThread(thread);
            CloseHandle(thread);
        }
    }
    CloseHandle(snapshot);
}

bool HasBusyToken(const std::wstring& dir)
{
    for (const std::wstring& name : ts::ListDir(dir))
        if (name.size() > 5 && name.compare(name.size() - 5, 5, L".busy") == 0)
            return true;
    return false;
}

}  // namespace

// A vendor's name that ends with a dot ("Acme Inc."): installed and removed, with its
// Programs-menu folder named without the dot, and nothing left.
TEST_F(CleanupTest, AnAppNameWithATrailingDotIsInstalledAndRemoved)
{
    ts::Package p = NewPackage();
    p.appName += L" Inc.";
    Track(p);
    std::wstring medium = MediumWithCleanup(p);
    ASSERT_FALSE(medium.empty());
    ts::Snapshot before = ts::TakeSnapshot();
    InstallQuietly(medium);
    std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    std::wstring programs = ts::ProgramsFolderPath(p.appName);
    EXPECT_EQ(L'.', p.appName.back());
    EXPECT_NE(L'.', programs.back());
    EXPECT_TRUE(ts::Exists(ts::DesktopLinkPath(p.appName, true)));
    EXPECT_TRUE(ts::Exists(programs + L"\\" + p.appName + L".lnk"));
    EXPECT_TRUE(ts::Exists(programs + L"\\Uninstall.lnk"));
    EXPECT_EQ(p.appName, ts::ReadUninstallEntry(p.folderName).displayName.text);

    Seen seen;
    EXPECT_EQ(0u, RunSetupWatched(dir + L"\\Uninstall\\", L"delpkg /quiet", &seen).exitCode);
    EXPECT_TRUE(WaitForCleanupToEnd(dir, 30000));
    EXPECT_FALSE(ts::Exists(ts::DesktopLinkPath(p.appName, true)));
    EXPECT_FALSE(ts::Exists(programs));
    EXPECT_TRUE(!ts::Exists(dir) || ts::ListDir(dir).empty()) << ts::Utf8(ts::JoinLines(ts::ListDir(dir)));
    std::vector<std::wstring> allowed = ts::StartupPlaces(medium);
    for (const std::wstring& place : ts::StartupPlaces(dir + L"\\Uninstall\\"))
        allowed.push_back(place);
    allowed.push_back(dir);  // under Wine the interpreter keeps the folder of its open batch, empty
    allowed.push_back(std::wstring(L"HKCU\\") + ts::kPersistedKey + L"|" + dir + L"\\" + p.appFileName);
    ExpectOnlyChangesIn(before, allowed);
}

// The usual upgrade script: "delpkg /quiet", and at once the new "s /quiet". The old
// uninstall's clean-up still waits when the new install starts; the new install cancels
// it, and the reinstall is whole for good, round after round.
TEST_F(CleanupTest, ReinstallRightAfterTheQuietUninstallIsIntact)
{
    ts::Package p = NewPackage();
    std::wstring medium = MediumWithCleanup(p);
    ASSERT_FALSE(medium.empty());
    InstallQuietly(medium);
    std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    for (int round = 0; round < 3; ++round) {
        // In the first round the clean-up's interpreter is held still from its start
        // until the reinstall has ended (and only while it holds no claim): the clean-up
        // that comes late, deterministically.
        const bool late = round == 0;
        SCOPED_TRACE(testing::Message() << "round " << round << (late ? ", the clean-up held back" : ""));
        Seen seen;
        DWORD held = 0;
        if (late) {
            HANDLE un = ts::Start(ts::Quote(dir + L"\\Uninstall\\setup.exe") + L" delpkg /quiet", L"C:\\");
            ASSERT_TRUE(un != NULL);
            // The batch starts only when the uninstall ends, which on a loaded machine
            // (a debug build, every prefix busy) took more than half a minute.
            for (DWORD start = GetTickCount(); !held && GetTickCount() - start < 120000;) {
                std::vector<DWORD> fresh = NewInterpreters();
                if (fresh.empty())
                    continue;
                SetThreadsSuspended(fresh[0], true);
                if (HasBusyToken(dir)) {
                    SetThreadsSuspended(fresh[0], false);
                    Sleep(5);
                    continue;
                }
                held = fresh[0];
            }
            EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(un, 60000));
            DWORD code = 1;
            GetExitCodeProcess(un, &code);
            CloseHandle(un);
            ASSERT_EQ(0u, code);
            ASSERT_NE(0u, held) << "the clean-up's interpreter was not seen";
        } else {
            ASSERT_EQ(0u, RunSetupWatched(dir + L"\\Uninstall\\", L"delpkg /quiet", &seen).exitCode);
        }
        std::wstring log = NewTempDir(L"reinstall log") + L"\\reinstall.log";
        ts::ProcResult r = RunSetupWatched(medium, L"s /quiet " + ts::LogOption(log), &seen);
        if (held)
            SetThreadsSuspended(held, false);
        EXPECT_EQ(0u, r.exitCode) << ts::Utf8(ts::ReadSetupLog(log));
        // Whatever clean-up there was has ended; then the reinstall is looked at.
        EXPECT_TRUE(WaitForCleanupToEnd(dir, 30000));
        for (const std::wstring& file : {dir + L"\\" + p.appFileName, dir + L"\\mingwm10.dll",
                                         dir + L"\\Uninstall\\setup.exe", dir + L"\\Uninstall\\setup.ini",
                                         dir + L"\\Uninstall\\setupENU.dll"})
            EXPECT_TRUE(ts::Exists(file)) << ts::Utf8(file) << " was lost after the reinstall";
        EXPECT_TRUE(ts::ReadUninstallEntry(p.folderName).uninstallString.present);
        EXPECT_TRUE(ts::Exists(ts::DesktopLinkPath(p.appName, true)));
        EXPECT_TRUE(ts::Exists(ts::ProgramsFolderPath(p.appName) + L"\\Uninstall.lnk"));
        if (ProbeHost().bNt6)
            ts::WaitForHelperService();
    }
}

// An uninstall started from the medium (its uninstall wizard, which stays on its last
// page until Finish): its clean-up waits for that process, not only for the installed
// uninstaller, and clears the folder once the wizard has ended.
TEST_F(CleanupTest, CleanupOfAnUninstallFromTheMediumWaitsForThatProcess)
{
    ts::Package p = NewPackage();
    std::wstring medium = MediumWithCleanup(p);
    ASSERT_FALSE(medium.empty());
    InstallQuietly(medium);
    std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    ASSERT_TRUE(StartWizard(medium, L"delpkg"));
    wz::Click(wizard_.dialog, wz::kStart);
    ASSERT_TRUE(wz::WaitUntil([&] { return wz::ReadControl(wizard_.dialog, wz::kFinish).visible; }, 60000, 50))
        << "the wizard did not reach its last page";
    EXPECT_FALSE(ts::Exists(dir + L"\\" + p.appFileName));
    EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
    // A pass of the batch takes about a second; three of them found the uninstaller's
    // folder gone while the process that started it was still at work.
    ASSERT_TRUE(wz::WaitUntil([&] { return !NewInterpreters().empty(); }, 10000, 50)) << "no clean-up started";
    Sleep(3000);
    EXPECT_TRUE(ts::Exists(dir + L"\\Uninstall\\setup.ini")) << "the clean-up did not wait for the uninstall's process";
    EXPECT_FALSE(NewInterpreters().empty());
    wz::Click(wizard_.dialog, wz::kFinish);
    EXPECT_TRUE(WaitForCleanupToEnd(dir, 30000)) << "the batch still runs";
    EXPECT_TRUE(!ts::Exists(dir) || ts::ListDir(dir).empty()) << ts::Utf8(ts::JoinLines(ts::ListDir(dir)));
}

// A clean-up removes what is the install's and no more: a user's file and the
// uninstall's own log in the install folder stay, and so does the folder; the batch
// ends.
TEST_F(CleanupTest, CleanupKeepsWhatTheInstallDidNotMakeAndEnds)
{
    ts::Package p = NewPackage();
    std::wstring medium = MediumWithCleanup(p);
    ASSERT_FALSE(medium.empty());
    InstallQuietly(medium);
    std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    ASSERT_TRUE(ts::WriteBytes(dir + L"\\notes.txt", "a user's notes"));
    std::wstring log = dir + L"\\uninstall.log";

    Seen seen;
    ts::ProcResult r = RunSetupWatched(dir + L"\\Uninstall\\", L"delpkg /quiet " + ts::LogOption(log), &seen);
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_TRUE(WaitForCleanupToEnd(dir, 30000)) << "the batch still runs";
    std::string notes;
    EXPECT_TRUE(ts::ReadBytes(dir + L"\\notes.txt", &notes));
    EXPECT_EQ("a user's notes", notes);
    EXPECT_EQ(1u, ts::LogLinesWith(ts::ReadSetupLog(log), {L"Exit code 0: done"}).size());
    EXPECT_FALSE(ts::Exists(dir + L"\\Uninstall"));
    EXPECT_EQ((std::vector<std::wstring>{L"notes.txt", L"uninstall.log"}), ts::ListDir(dir));
}

// A clean-up that cannot delete the uninstaller's files (held by another program) does
// not spin: it waits with pauses, gives up within its limit, says so in
// {install}\QvUninst.log, and its interpreter ends.
TEST_F(CleanupTest, CleanupThatCannotDeleteGivesUpWithATrace)
{
    ts::Package p = NewPackage();
    std::wstring medium = MediumWithCleanup(p);
    ASSERT_FALSE(medium.empty());
    InstallQuietly(medium);
    std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    // Read by anyone, deleted by no one.
    HANDLE held = CreateFileW((dir + L"\\Uninstall\\setup.ini").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);

    Seen seen;
    DWORD start = GetTickCount();
    ts::ProcResult r = RunSetupWatched(dir + L"\\Uninstall\\", L"delpkg /quiet", &seen);
    EXPECT_EQ(0u, r.exitCode);
    bool ended = WaitForCleanupToEnd(dir, 40000);
    DWORD took = GetTickCount() - start;
    CloseHandle(held);
    EXPECT_TRUE(ended) << "the batch still runs after " << took << " ms";
    printf("the clean-up gave up after %lu ms\n", took);
    std::string trace;
    EXPECT_TRUE(ts::ReadBytes(dir + L"\\QvUninst.log", &trace));
    EXPECT_NE(std::string::npos, trace.find("gave up after")) << trace;
    EXPECT_TRUE(ts::Exists(dir + L"\\Uninstall\\setup.ini"));
    EXPECT_FALSE(ts::Exists(dir + L"\\Uninstall\\setup.exe"));
}

// On NT 6 a service helper that takes its time over "-k" and "-u" (longer than their
// pauses) is waited for before the uninstall judges what stays: the uninstall is
// complete, and its log says how long it waited. Before NT 6 there is no helper.
TEST_F(CleanupTest, SlowServiceHelperIsWaitedFor)
{
    ts::Package p = NewPackage();
    std::wstring medium = NewMedium(ts::MediumFor(p));
    ASSERT_FALSE(medium.empty());
    InstallQuietly(medium);
    std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    std::wstring log = NewTempDir(L"slow helper") + L"\\uninstall.log";
    SetEnvironmentVariableW(L"XSRV_DELAY_MS", L"2500");
    Seen seen;
    ts::ProcResult r = RunSetupWatched(dir + L"\\Uninstall\\", L"delpkg /quiet " + ts::LogOption(log), &seen);
    SetEnvironmentVariableW(L"XSRV_DELAY_MS", NULL);
    std::wstring text = ts::ReadSetupLog(log);
    EXPECT_EQ(0u, r.exitCode) << ts::Utf8(text);
    EXPECT_FALSE(ts::Exists(dir + L"\\XSrvSetup.exe"));
    EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
    EXPECT_EQ(ProbeHost().bNt6 ? 1u : 0u,
              ts::LogLinesWith(text, {L"Wait for the service helper, still running after its pauses: ended after "}).size())
        << ts::Utf8(text);
}
