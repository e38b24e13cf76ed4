// The wizard's exit code: 1602 when it is closed before the work ran, 0 after a
// complete install, 1603 after a failed one or when it cannot be shown at all. With
// /log= the wizard writes its log too.
#include <gtest/gtest.h>

#include "tests/support/PackageFixture.h"
#include "tests/support/WizardDriver.h"

namespace {

class WizardExit : public ts::PackageFixture {
protected:
    // Clicks Install, waits for the end page, unticks the launch box if it is offered
    // and clicks Finish.
    void InstallAndFinish()
    {
        wz::Click(wizard_.dialog, wz::kStart);
        EXPECT_TRUE(wz::WaitUntil([&] { return wz::ReadControl(wizard_.dialog, wz::kFinish).visible; }, 90000, 50))
            << "the end page never came";
        if (wz::ReadControl(wizard_.dialog, wz::kLaunch).visible)
            wz::Click(wizard_.dialog, wz::kLaunch);
        wz::Click(wizard_.dialog, wz::kFinish);
    }

    DWORD ExitCode()
    {
        EXPECT_TRUE(wz::WaitExit(&wizard_)) << "the wizard did not end";
        DWORD code = 0;
        GetExitCodeProcess(wizard_.process, &code);
        return code;
    }
};

}  // namespace

TEST_F(WizardExit, ClosedOnTheReadyPageIsCancelled)
{
    ts::Package p = NewPackage();
    std::wstring medium = NewMedium(ts::MediumFor(p));
    ASSERT_FALSE(medium.empty());
    for (int button : {static_cast<int>(wz::kCancel), static_cast<int>(wz::kClose)}) {
        SCOPED_TRACE(button == wz::kCancel ? "Cancel" : "close button");
        ASSERT_TRUE(StartWizard(medium, L""));
        wz::Click(wizard_.dialog, button);
        EXPECT_EQ(1602u, ExitCode());
        wz::Stop(&wizard_);
        EXPECT_FALSE(ts::Exists(ts::ExpectedInstallDir(p.folderName)));
    }
}

TEST_F(WizardExit, CompleteInstallIsZeroAndItsLogHasEveryStep)
{
    ts::Package p = NewPackage();
    std::wstring medium = NewMedium(ts::MediumFor(p));
    ASSERT_FALSE(medium.empty());
    std::wstring log = NewTempDir(L"wizard log") + L"\\wizard run.log";
    ASSERT_TRUE(StartWizard(medium, ts::LogOption(log)));
    InstallAndFinish();
    EXPECT_EQ(0u, ExitCode());
    std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    EXPECT_TRUE(ts::ReadUninstallEntry(p.folderName).displayVersion.present);
    // The log option changes neither the mode nor the section.
    std::wstring text = ts::ReadSetupLog(log);
    for (const std::wstring& line :
         {std::wstring(L"Mode: install wizard"), L"Section: Customized_Setting of " + medium + L"setup.ini",
          L"Copy file: " + medium + L"Application\\" + p.appFileName + L" -> " + dir + L"\\" + p.appFileName + L": done",
          std::wstring(L"Install: complete"), std::wstring(L"Exit code 0: done")})
        EXPECT_EQ(1u, ts::LogLinesWith(text, {line}).size()) << ts::Utf8(line) << "\nin:\n" << ts::Utf8(text);
}

TEST_F(WizardExit, FailedInstallIs1603)
{
    ts::Package p = NewPackage();
    ts::MediumOptions o = ts::MediumFor(p);
    o.payload = false;
    std::wstring medium = NewMedium(o);
    ASSERT_FALSE(medium.empty());
    ASSERT_TRUE(StartWizard(medium, L""));
    InstallAndFinish();
    EXPECT_EQ(1603u, ExitCode());
}

// Without a language module the wizard cannot show its texts: nothing is shown and
// nothing done, which the exit code says.
TEST_F(WizardExit, NoLanguageModuleIs1603)
{
    ts::Package p = NewPackage();
    ts::MediumOptions o = ts::MediumFor(p);
    o.languageModules = false;
    std::wstring medium = NewMedium(o);
    ASSERT_FALSE(medium.empty());
    for (const wchar_t* args : {L"", L"delpkg"}) {
        SCOPED_TRACE(ts::Utf8(args));
        Seen seen;
        ts::ProcResult r = RunSetupWatched(medium, args, &seen, 30000);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(1603u, r.exitCode);
        EXPECT_TRUE(seen.windows.empty()) << ts::Utf8(ts::JoinLines(seen.windows));
    }
}
