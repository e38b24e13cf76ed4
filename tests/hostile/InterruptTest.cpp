// Runs that do not end as planned: a silent install killed while it copies, the
// install and the uninstall after it, and two setup programs started at once.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstdio>

#include "tests/support/PackageFixture.h"
#include "engine/HostEnv.h"
#include "engine/Uninstall.h"
#include "tests/support/RunWatch.h"

namespace {

std::wstring Listing(const std::wstring& dir)
{
    std::wstring s;
    for (const std::wstring& n : ts::ListDir(dir))
        s += n + L" ";
    return s;
}

class InterruptTest : public ts::PackageFixture {
protected:
    // A medium whose payload is large enough that its copy takes a while.
    std::wstring BigMedium(const ts::Package& p)
    {
        std::wstring medium = NewMedium(ts::MediumFor(p));
        if (!medium.empty()) {
            EXPECT_TRUE(ts::WriteBytes(medium + L"Application\\" + p.appFileName, std::string(96u << 20, 'p')));
        }
        return medium;
    }

    // Starts setup.exe s and kills it while it writes the large payload's part file
    // beside its place. Returns what the half install left in the install folder.
    std::wstring KillDuringCopies(const ts::Package& p, const std::wstring& medium)
    {
        std::wstring dir = ts::ExpectedInstallDir(p.folderName);
        HANDLE h = ts::Start(ts::Quote(medium + L"setup.exe") + L" s", L"C:\\");
        EXPECT_TRUE(h != NULL);
        if (!h)
            return L"";
        bool appeared = false;
        for (DWORD start = GetTickCount(); GetTickCount() - start < 30000;) {
            if (ts::Exists(dir + L"\\" + p.appFileName + L".new")) {
                appeared = true;
                break;
            }
            if (WaitForSingleObject(h, 0) == WAIT_OBJECT_0)
                break;
        }
        TerminateProcess(h, 9);
        WaitForSingleObject(h, 10000);
        DWORD code = 0;
        GetExitCodeProcess(h, &code);
        CloseHandle(h);
        EXPECT_TRUE(appeared);
        EXPECT_EQ(9u, code) << "the install ended before it was killed";
        std::wstring left = Listing(dir) + L"| Uninstall: " + Listing(dir + L"\\Uninstall");
        printf("killed install left: %s\n", ts::Utf8(left).c_str());
        return left;
    }
};

}  // namespace

TEST_F(InterruptTest, InstallKilledDuringTheCopiesThenInstalledAgain)
{
    ts::Package p = NewPackage();
    std::wstring medium = BigMedium(p);
    ASSERT_FALSE(medium.empty());
    std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    ts::Snapshot before = ts::TakeSnapshot();

    std::wstring left = KillDuringCopies(p, medium);
    EXPECT_FALSE(ts::SameFile(medium + L"Application\\" + p.appFileName, dir + L"\\" + p.appFileName))
        << ts::Utf8(left);
    ExpectOnlyChangesIn(before, ts::InstallPlaces(p, true, medium));

    // A new install over the half one is complete.
    std::vector<std::wstring> boxes;
    ts::ProcResult r = RunSetup(medium, L"s", &boxes);
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_TRUE(boxes.empty()) << ts::Utf8(ts::JoinLines(boxes));
    EXPECT_TRUE(ts::SameFile(medium + L"Application\\" + p.appFileName, dir + L"\\" + p.appFileName));
    EXPECT_TRUE(ts::SameFile(medium + L"setup.exe", dir + L"\\Uninstall\\setup.exe"));
    EXPECT_TRUE(ts::SameFile(medium + L"setup.ini", dir + L"\\Uninstall\\setup.ini"));
    EXPECT_TRUE(ts::ReadUninstallEntry(p.folderName).displayVersion.present);
    EXPECT_TRUE(ts::Exists(ts::DesktopLinkPath(p.appName)));
    EXPECT_TRUE(ts::Exists(ts::ProgramsFolderPath(p.appName) + L"\\Uninstall.lnk"));
    ExpectOnlyChangesIn(before, ts::InstallPlaces(p, true, medium));
}

TEST_F(InterruptTest, UninstallAfterAHalfInstallRemovesWhatIsThere)
{
    ts::Package p = NewPackage();
    std::wstring medium = BigMedium(p);
    ASSERT_FALSE(medium.empty());
    std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    ts::Snapshot before = ts::TakeSnapshot();
    KillDuringCopies(p, medium);

    SetupConfig c = ConfigOf(medium);
    std::vector<std::wstring> boxes;
    EXPECT_TRUE(Uninstall(c, &boxes));
    EXPECT_TRUE(boxes.empty());
    // Nothing of the package is left but the uninstaller's own folder, which only the
    // clean-up batch removes.
    EXPECT_FALSE(ts::Exists(dir + L"\\" + p.appFileName));
    EXPECT_FALSE(ts::Exists(dir + L"\\mingwm10.dll"));
    EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
    EXPECT_FALSE(ts::Exists(ts::DesktopLinkPath(p.appName)));
    EXPECT_FALSE(ts::Exists(ts::ProgramsFolderPath(p.appName)));
    std::vector<std::wstring> allowed = ts::StartupPlaces(medium);
    allowed.push_back(dir);
    ExpectOnlyChangesIn(before, allowed);

    // A half install whose payload is held open: the uninstall says it is not done.
    ts::Package q = NewPackage(L"held");
    std::wstring qMedium = BigMedium(q);
    ASSERT_FALSE(qMedium.empty());
    KillDuringCopies(q, qMedium);
    std::wstring qDir = ts::ExpectedInstallDir(q.folderName);
    HANDLE held = CreateFileW((qDir + L"\\" + q.appFileName).c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL,
                              OPEN_ALWAYS, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_FALSE(Uninstall(ConfigOf(qMedium), &boxes));
    CloseHandle(held);
    EXPECT_FALSE(ts::ReadUninstallEntry(q.folderName).keyExists);
}

// Two media, two setup programs started together: the single-instance guard lets one
// install and sends the other away (exit code 1618, "another setup is running")
// before it touches anything. Each package has a window titled as its payload, which
// the install closes and then pauses for, so the first one is still running when the
// second starts. The first round is the plain silent install, the others the quiet
// run, whose two logs say which one did the work.
TEST_F(InterruptTest, TwoSetupProgramsStartedTogetherInstallOnce)
{
    for (int round = 0; round < 3; ++round) {
        const bool quiet = round > 0;
        SCOPED_TRACE(testing::Message() << "round " << round << (quiet ? ", s /quiet" : ", s"));
        ts::Package a = NewPackage(L"a" + std::to_wstring(round));
        ts::Package b = NewPackage(L"b" + std::to_wstring(round));
        std::wstring ma = NewMedium(ts::MediumFor(a)), mb = NewMedium(ts::MediumFor(b));
        ASSERT_FALSE(ma.empty() || mb.empty());
        HANDLE wa = StartProcess(ts::Quote(ts::BinPath(L"install_window_holder.exe")) + L" pump " + ts::Quote(a.appName));
        HANDLE wb = StartProcess(ts::Quote(ts::BinPath(L"install_window_holder.exe")) + L" pump " + ts::Quote(b.appName));
        ASSERT_TRUE(wa && wb);
        ASSERT_TRUE(wz::WaitUntil(
            [&] { return FindWindowW(NULL, a.appName.c_str()) && FindWindowW(NULL, b.appName.c_str()); }, 10000))
            << "the payloads' windows did not come";
        ts::Snapshot before = ts::TakeSnapshot();

        ts::WindowWatcher windows;
        std::wstring la = ma + L"quiet a.log", lb = mb + L"quiet b.log";
        std::wstring words = quiet ? L" s /quiet " : L" s";
        HANDLE pa = ts::Start(ts::Quote(ma + L"setup.exe") + words + (quiet ? ts::Quote(L"/log=" + la) : L""), L"C:\\");
        HANDLE pb = ts::Start(ts::Quote(mb + L"setup.exe") + words + (quiet ? ts::Quote(L"/log=" + lb) : L""), L"C:\\");
        ASSERT_TRUE(pa && pb);
        HANDLE both[] = {pa, pb};
        EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, both, TRUE, 60000));
        windows.Stop();
        DWORD ca = 99, cb = 99;
        GetExitCodeProcess(pa, &ca);
        GetExitCodeProcess(pb, &cb);
        CloseHandle(pa);
        CloseHandle(pb);
        printf("round %d: exit codes %lu and %lu\n", round, ca, cb);
        EXPECT_TRUE((ca == 0 && cb == 1618) || (ca == 1618 && cb == 0)) << ca << " " << cb;
        const ts::Package& winner = ca == 0 ? a : b;
        const ts::Package& loser = ca == 0 ? b : a;
        EXPECT_TRUE(ts::ReadUninstallEntry(winner.folderName).displayVersion.present);
        EXPECT_FALSE(ts::Exists(ts::ExpectedInstallDir(loser.folderName)));
        EXPECT_TRUE(windows.BoxTexts(L"Fail").empty());
        if (quiet) {
            EXPECT_TRUE(windows.Seen().empty()) << ts::Utf8(ts::JoinLines(windows.Seen()));
            std::wstring won = ts::ReadSetupLog(ca == 0 ? la : lb), lost = ts::ReadSetupLog(ca == 0 ? lb : la);
            EXPECT_EQ(1u, ts::LogLinesWith(won, {L"Install: complete"}).size()) << ts::Utf8(won);
            EXPECT_EQ(1u, ts::LogLinesWith(won, {L"Exit code 0: done"}).size()) << ts::Utf8(won);
            EXPECT_EQ(1u, ts::LogLinesWith(lost, {L"Another setup is running"}).size()) << ts::Utf8(lost);
            EXPECT_EQ(1u, ts::LogLinesWith(lost, {L"Exit code 1618: another setup is running"}).size()) << ts::Utf8(lost);
            EXPECT_TRUE(ts::LogLinesWith(lost, {L"Copy file"}).empty()) << ts::Utf8(lost);
        }
        ExpectOnlyChangesIn(before, ts::InstallPlaces(winner, true, ca == 0 ? ma : mb));
        ts::CleanInstall(a);
        ts::CleanInstall(b);
    }
}

namespace {

unsigned long long FileSize(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

// A repair killed while it copies setup.exe over the installed uninstaller: the
// uninstaller is never left cut. The one in place is whole (the earlier or the new
// copy), the entry leads to it, and its quiet uninstall removes the package.
TEST_F(InterruptTest, RepairKilledWhileItCopiesTheUninstaller)
{
    ts::Package p = NewPackage();
    std::wstring medium = NewMedium(ts::MediumFor(p));
    ASSERT_FALSE(medium.empty());
    // A setup.exe large enough that its copy takes a while (the program ignores what
    // follows its last section).
    std::string exe;
    ASSERT_TRUE(ts::ReadBytes(medium + L"setup.exe", &exe));
    exe.append(48u << 20, '\0');
    ASSERT_TRUE(ts::WriteBytes(medium + L"setup.exe", exe));
    const unsigned long long whole = exe.size();
    exe.clear();
    InstallQuietly(medium);
    std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    std::wstring uninstaller = dir + L"\\Uninstall\\setup.exe";
    ASSERT_EQ(whole, FileSize(uninstaller));

    HANDLE h = ts::Start(ts::Quote(medium + L"setup.exe") + L" s /quiet", L"C:\\");
    ASSERT_TRUE(h != NULL);
    bool copying = false;
    for (DWORD start = GetTickCount(); GetTickCount() - start < 30000;) {
        if (ts::Exists(uninstaller + L".new") || FileSize(uninstaller) != whole) {
            copying = true;
            break;
        }
        if (WaitForSingleObject(h, 0) == WAIT_OBJECT_0)
            break;
    }
    TerminateProcess(h, 9);
    WaitForSingleObject(h, 10000);
    CloseHandle(h);
    ASSERT_TRUE(copying) << "the repair ended before it copied the uninstaller";

    EXPECT_EQ(whole, FileSize(uninstaller)) << "the uninstaller was left cut";
    ts::RegText quiet = ts::ReadHklm32(ts::UninstallKey(p.folderName), L"QuietUninstallString");
    ASSERT_TRUE(quiet.present);
    if (ProbeHost().bNt6)
        ts::WaitForHelperService();
    ts::ProcResult r = ts::Run(L"cmd.exe /c \"" + quiet.text + L"\"", 90000, L"C:\\");
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
    EXPECT_FALSE(ts::Exists(dir + L"\\" + p.appFileName));
    EXPECT_FALSE(ts::Exists(ts::DesktopLinkPath(p.appName)));
}

// An uninstall killed right after each of its steps (each step's log line is the
// moment) leaves a way back: whatever of the install stays, the Uninstall entry and its
// uninstaller stay too, and the uninstall run again completes.
TEST_F(InterruptTest, UninstallKilledAfterEachStepCompletesWhenRunAgain)
{
    struct Point {
        const char* what;
        std::wstring line;  // the kill comes when the log holds a line with this text
        bool xpOnly;
    };
    const Point points[] = {
        {"the autostart value", L"Delete value: HKLM\\", true},
        {"the desktop link", L"Delete link: " + ts::SpecialFolder(CSIDL_DESKTOPDIRECTORY), false},
        {"the Programs-menu folder", L"Remove folder: ", false},
        {"the first file", L"\\mingwm10.dll: done", false},
        {"the payload", L"\\CorviskApp.exe: done", false},
        {"the Uninstall entry", L"Delete key: HKLM\\", false},
    };
    int index = 0;
    for (const Point& point : points) {
        ++index;
        if (point.xpOnly && ProbeHost().bNt6)
            continue;
        SCOPED_TRACE(testing::Message() << "killed after " << point.what);
        ts::Package p = NewPackage(std::to_wstring(index));
        std::wstring medium = NewMedium(ts::MediumFor(p));
        ASSERT_FALSE(medium.empty());
        InstallQuietly(medium);
        std::wstring dir = ts::ExpectedInstallDir(p.folderName);
        std::wstring log = NewTempDir(L"killed log") + L"\\uninstall.log";

        HANDLE h = ts::Start(ts::Quote(dir + L"\\Uninstall\\setup.exe") + L" delpkg /quiet " + ts::LogOption(log),
                             L"C:\\");
        ASSERT_TRUE(h != NULL);
        bool seen = false;
        for (DWORD start = GetTickCount(); !seen && GetTickCount() - start < 60000;) {
            seen = !ts::LogLinesWith(ts::ReadSetupLog(log), {point.line}).empty();
            if (!seen && WaitForSingleObject(h, 0) == WAIT_OBJECT_0)
                break;
        }
        TerminateProcess(h, 9);
        WaitForSingleObject(h, 10000);
        CloseHandle(h);
        EXPECT_TRUE(seen) << "the uninstall never logged the step:\n" << ts::Utf8(ts::ReadSetupLog(log));
        std::wstring text = ts::ReadSetupLog(log);
        printf("killed after %s, the log ends with: %s\n", point.what,
               ts::Utf8(text.substr(text.rfind(L'\n', text.size() - 3) + 1)).c_str());

        // Anything of the install that stays keeps its way back.
        bool stays = ts::Exists(dir + L"\\" + p.appFileName) || ts::Exists(dir + L"\\mingwm10.dll") ||
                     ts::Exists(ts::DesktopLinkPath(p.appName)) || ts::Exists(ts::ProgramsFolderPath(p.appName)) ||
                     (!ProbeHost().bNt6 && ts::ReadHklm32(ts::kRunKey, p.appName.c_str()).present);
        ts::RegText quiet = ts::ReadHklm32(ts::UninstallKey(p.folderName), L"QuietUninstallString");
        if (stays) {
            EXPECT_TRUE(quiet.present) << "something of the install stays, but no entry leads to its uninstaller";
            EXPECT_TRUE(ts::Exists(dir + L"\\Uninstall\\setup.exe"));
        }
        std::wstring again = quiet.present ? L"cmd.exe /c \"" + quiet.text + L"\""
                                           : ts::Quote(dir + L"\\Uninstall\\setup.exe") + L" delpkg /quiet";
        ts::ProcResult r = ts::Run(again, 90000, L"C:\\");
        EXPECT_EQ(0u, r.exitCode);
        EXPECT_FALSE(ts::Exists(dir + L"\\" + p.appFileName));
        EXPECT_FALSE(ts::Exists(dir + L"\\mingwm10.dll"));
        EXPECT_FALSE(ts::Exists(ts::DesktopLinkPath(p.appName)));
        EXPECT_FALSE(ts::Exists(ts::ProgramsFolderPath(p.appName)));
        EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
        EXPECT_FALSE(ts::ReadHklm32(ts::kRunKey, p.appName.c_str()).present);
    }
}
