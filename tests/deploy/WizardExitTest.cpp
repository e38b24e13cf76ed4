// The wizard's exit code: 1602 when it is closed before the work ran, 0 after a
// complete install, 1603 after a failed one or when it cannot be shown at all. With
// /log= the wizard writes its log too.
#include <gtest/gtest.h>

#include "engine/host/HostEnv.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/RunWatch.h"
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
          L"Copy file: " + medium + L"Application\\" + p.appFileName + L" -> " + dir + L"\\" + p.appFileName +
              L".new: done",
          L"Rename file: " + dir + L"\\" + p.appFileName + L".new -> " + dir + L"\\" + p.appFileName + L": done",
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

// A package named outside Latin-1 (a Traditional Chinese AppName, a German
// APPFolderName, in a UTF-16 setup.ini), installed quietly as a Traditional Chinese
// system does and removed through the installed uninstaller's wizard. Wine's shell keeps
// a link's path in the ANSI code page, and 950 has no place for the German letters: the
// links read back with look-alikes for them ("Gruse"), and are still found as this
// install's. Nothing of the package is left.
TEST_F(WizardExit, UnicodePackageIsRemovedThroughTheInstalledUninstallWizard)
{
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    ts::Package p;
    p.folderName = L"T-Gr\x00FC\x00DF" L"e \x00DC" L"berpr\x00FC" L"fung-" + pid;
    p.appName = L"T \x6E2C\x8A66\x61C9\x7528\x7A0B\x5F0F " + pid;
    Track(p);
    p.deleteFolder = L"1";
    ts::MediumOptions o = ts::MediumFor(p);
    o.ini = ts::SetupIni(p).Bytes(ts::IniEncoding::Utf16);
    std::wstring medium = NewMedium(o);
    ASSERT_FALSE(medium.empty());
    ts::Snapshot before = ts::TakeSnapshot();
    ts::ProcResult installed = ts::RunInLocale(L"zh_TW.UTF-8", medium + L"setup.exe", {L"s", L"/quiet"}, 90000);
    ASSERT_EQ(0u, installed.exitCode);
    if (ProbeHost().bNt6) {
        ASSERT_TRUE(ts::WaitForHelperService());
    }
    std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    ts::LinkInfo link;
    ASSERT_TRUE(ts::ReadLink(ts::DesktopLinkPath(p.appName, true), &link));
    EXPECT_FALSE(ts::SameText(dir + L"\\" + p.appFileName, link.target)) << ts::Utf8(link.target);
    ASSERT_TRUE(ts::Exists(ts::ProgramsFolderPath(p.appName) + L"\\Uninstall.lnk"));

    ASSERT_TRUE(StartWizard(dir + L"\\Uninstall\\", L"delpkg"));
    wz::Click(wizard_.dialog, wz::kStart);
    EXPECT_TRUE(wz::WaitUntil([&] { return wz::ReadControl(wizard_.dialog, wz::kFinish).visible; }, 90000, 50));
    wz::Click(wizard_.dialog, wz::kFinish);
    EXPECT_EQ(0u, ExitCode());

    EXPECT_FALSE(ts::Exists(ts::DesktopLinkPath(p.appName, true)));
    EXPECT_FALSE(ts::Exists(ts::ProgramsFolderPath(p.appName)));
    EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
    // The clean-up empties the folder (under Wine the interpreter keeps the folder of
    // its open batch until it ends, empty).
    std::wstring left;
    EXPECT_TRUE(wz::WaitUntil(
        [&] {
            left = ts::JoinLines(ts::ListDir(dir));
            return !ts::Exists(dir) || ts::ListDir(dir).empty();
        },
        30000, 100))
        << ts::Utf8(left);
    std::vector<std::wstring> allowed = ts::StartupPlaces(medium);
    for (const std::wstring& place : ts::StartupPlaces(dir + L"\\Uninstall\\"))
        allowed.push_back(place);
    allowed.push_back(dir);
    allowed.push_back(std::wstring(L"HKCU\\") + ts::kPersistedKey + L"|" + dir + L"\\" + p.appFileName);
    // Wine's own: the first start under the Chinese locale registers its fonts.
    allowed.push_back(L"HKLM32\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Fonts");
    allowed.push_back(L"HKLM64\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Fonts");
    ExpectOnlyChangesIn(before, allowed);
}

// "/DIR=" through the wizard: the page shows nothing new, the install lands in the
// chosen folder (blanks, Greek and Chinese letters), and the installed uninstaller's
// wizard, run from there, removes it.
TEST_F(WizardExit, ChosenFolderThroughBothWizards)
{
    ts::Package p = NewPackage();
    const std::wstring parent = L"C:\\Apps \x03A9 wizard " + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(parent.c_str(), NULL));
    TrackPath(parent);
    const std::wstring dir = parent + L"\\\x0391\x03BA\x03BC\x03AE \x4E2D\x6587 Viewer";
    TrackInstallAt(p, dir);
    std::wstring medium = NewMedium(ts::MediumFor(p));
    ASSERT_FALSE(medium.empty());
    ASSERT_TRUE(StartWizard(medium, ts::Quote(L"/DIR=" + dir)));
    InstallAndFinish();
    EXPECT_EQ(0u, ExitCode());
    if (ProbeHost().bNt6) {
        EXPECT_TRUE(ts::WaitForHelperService());
    }
    EXPECT_TRUE(ts::Exists(dir + L"\\" + p.appFileName));
    EXPECT_FALSE(ts::Exists(ts::ExpectedInstallDir(p.folderName)));
    EXPECT_EQ(dir, ts::ReadHklm32(ts::UninstallKey(p.folderName), L"InstallLocation").text);
    EXPECT_TRUE(ts::Exists(ts::DesktopLinkPath(p.appName))) << "the wizard's link is on the user's desktop";

    ASSERT_TRUE(StartWizard(dir + L"\\Uninstall\\", L"delpkg"));
    wz::Click(wizard_.dialog, wz::kStart);
    EXPECT_TRUE(wz::WaitUntil([&] { return wz::ReadControl(wizard_.dialog, wz::kFinish).visible; }, 90000, 50));
    wz::Click(wizard_.dialog, wz::kFinish);
    EXPECT_EQ(0u, ExitCode());
    EXPECT_FALSE(ts::Exists(dir + L"\\" + p.appFileName));
    EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
    EXPECT_FALSE(ts::Exists(ts::DesktopLinkPath(p.appName)));
    EXPECT_FALSE(ts::Exists(ts::ProgramsFolderPath(p.appName)));
}
