// The quiet runs: "delpkg /quiet" removes the package before the process ends and
// says what stayed when it cannot; the log's place, encoding, header and appending.
#include <gtest/gtest.h>

#include "engine/HostEnv.h"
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
        {L"desktop link", !ts::Exists(ts::DesktopLinkPath(p.appName))},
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
// Windows error and what stayed.
TEST_F(QuietRunTest, UninstallWithThePayloadHeldOpenFailsAndSaysWhatStayed)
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
    EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
    std::wstring text = ts::ReadSetupLog(log);
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Delete file: " + payload + L": failed (error 32: "}).size()) << ts::Utf8(text);
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Still there: " + payload}).size()) << ts::Utf8(text);
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Uninstall: not complete"}).size()) << ts::Utf8(text);
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Exit code 1603: failed"}).size()) << ts::Utf8(text);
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
