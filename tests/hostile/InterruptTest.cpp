// Runs that do not end as planned: two setup programs started at once. (A run ended
// at each of its acts is the kill tables', KillTableTest.cpp.)
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/PackageFixture.h"
#include "tests/support/RunWatch.h"

namespace {

class InterruptTest : public ts::PackageFixture {};

}  // namespace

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
