// Install a medium with the install procedure, then uninstall it from the installed
// copy's setup.ini: what goes and what stays.
#include <gtest/gtest.h>

#include "engine/host/HostEnv.h"
#include "engine/Install.h"
#include "engine/config/SetupConfig.h"
#include "engine/Uninstall.h"
#include "tests/support/Medium.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/RunWatch.h"
#include "tests/support/TestSupport.h"

namespace {

// The install and the uninstall procedures in this process, with the host flags
// start-up would set.
class UninstallAfterInstall : public ts::PackageFixture {};

TEST_F(UninstallAfterInstall, RemovesWhatTheInstallCreated)
{
    ts::Package pkg;
    pkg.folderName = pkg.appName = ts::UniqueName(L"UnReal");
    Track(pkg);
    ts::MediumOptions o = ts::MediumFor(pkg);
    o.titleBmp = o.aboutBmp = true;
    std::wstring medium = NewMedium(o, L"UnRealMedium");
    ASSERT_FALSE(medium.empty());

    SetupConfig config = ConfigOf(medium);
    std::vector<std::wstring> boxes;
    ASSERT_TRUE(Install(medium, config, &boxes));
    EXPECT_TRUE(boxes.empty()) << ts::Utf8(ts::JoinLines(boxes));
    const std::wstring dir = ts::ExpectedInstallDir(pkg.folderName);
    ASSERT_EQ(dir, config.szInstallDir);
    const std::wstring payload = dir + L"\\" + pkg.appFileName;
    const std::wstring programs = ts::ProgramsFolderPath(pkg.appName);
    const bool nt6 = g_bNt6 != 0;
    ASSERT_TRUE(ts::Exists(payload));
    ASSERT_TRUE(ts::Exists(programs + L"\\Uninstall.lnk"));
    ASSERT_TRUE(ts::ReadUninstallEntry(pkg.folderName).keyExists);
    if (nt6) {
        // The install starts "-i" without waiting; let the service come up first.
        EXPECT_TRUE(ts::WaitForHelperService(3000)) << "the helper's service did not start";
    }
    // Not made by the install, but removed by the uninstall.
    ASSERT_TRUE(ts::WriteBytes(dir + L"\\QV.cfg", "settings"));

    // The uninstaller reads the copy of setup.ini in its own folder.
    SetupConfig installed;
    ReadSetupConfig((dir + L"\\Uninstall\\").c_str(), &installed, 0);
    ASSERT_EQ(dir, installed.szInstallDir);
    EXPECT_TRUE(UninstallPackage(&installed));

    const std::pair<std::wstring, bool> files[] = {
        {dir + L"\\mingwm10.dll", false},
        {payload, false},
        {dir + L"\\RiriDITitle.bmp", false},
        {dir + L"\\QV.cfg", false},
        {dir + L"\\XSrvSetup.exe", false},
        {dir + L"\\title_about.bmp", true},
        {dir + L"\\QvUninst.bat", false},
        {dir + L"\\Uninstall\\setup.exe", true},
        {dir + L"\\Uninstall\\setup.ini", true},
        {dir + L"\\Uninstall\\setupENU.dll", true},
        {ts::DesktopLinkPath(pkg.appName), false},
        {programs + L"\\" + pkg.appName + L".lnk", false},
        {programs + L"\\Uninstall.lnk", false},
        {programs, false},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.first);
        EXPECT_EQ(f.second, ts::Exists(f.first));
    }
    EXPECT_FALSE(ts::ReadUninstallEntry(pkg.folderName).keyExists);
    EXPECT_FALSE(ts::ReadHklm32(ts::kRunKey, pkg.appName.c_str()).present);
    // The compatibility mark of NT 6 stays.
    EXPECT_EQ(nt6, ts::RegValueExists(HKEY_CURRENT_USER, ts::kPersistedKey, payload.c_str()));
    if (nt6) {
        EXPECT_FALSE(ts::HelperServiceExists()) << "\"-k\" and \"-u\" removed the service";
    }
}

}  // namespace

namespace {

// The installed uninstaller is a copy of the setup program in {install}\Uninstall\,
// which reads its own setup.ini and the host flags of its own run. A host with another
// language names Program Files otherwise ("Programme", "Archivos de programa"), so the
// folder its setup.ini gives today may not be the one it was installed into.
class UninstallerInItsOwnFolder : public ts::PackageFixture {
protected:
    // Installs the medium in this process as a Spanish system would: into
    // {root}Archivos de programa\{F} on XP, {root}Program Files\{F} under WOW64.
    std::wstring InstallAsSpanishSystem(const ts::Package& p, const std::wstring& medium)
    {
        g_bSpanishSystem = 1;
        SetupConfig c = ConfigOf(medium);
        g_bSpanishSystem = 0;
        std::wstring dir = c.szInstallDir;
        EXPECT_NE(ts::ExpectedInstallDir(p.folderName), dir);
        TrackInstallAt(p, dir);
        std::wstring parent = dir.substr(0, dir.rfind(L'\\'));
        if (!ts::Exists(parent) && CreateDirectoryW(parent.c_str(), NULL))
            TrackPath(parent);
        EXPECT_TRUE(Install(medium, c));
        // The install starts the helper's "-i" without waiting: a service that comes up
        // only after the uninstall's "-k" and "-u" would hold the helper's file.
        if (g_bNt6) {
            EXPECT_TRUE(ts::WaitForHelperService()) << "the helper's service did not start";
        }
        return dir;
    }

    // A second install of the package in this host's own folder, as a setup that did not
    // look for the package where it was installed made one: the entry of the first is
    // forgotten first (one place per package sends every install of ours to the first).
    bool InstallAgainElsewhere(const ts::Package& p, const std::wstring& medium)
    {
        ts::RegDeleteTreeW(HKEY_LOCAL_MACHINE, ts::UninstallKey(p.folderName), KEY_WOW64_32KEY);
        return Install(medium, ConfigOf(medium));
    }

    // {dir}\Uninstall\setup.exe replaced by the runner, started from C:\ and waited
    // for: its exit code (0: UninstallPackage succeeded).
    int RunUninstaller(const std::wstring& dir)
    {
        std::wstring exe = dir + L"\\Uninstall\\setup.exe";
        EXPECT_TRUE(CopyFileW(ts::BinPath(L"uninstall_runner.exe").c_str(), exe.c_str(), FALSE));
        ts::ProcResult r = ts::Run(ts::Quote(exe), 60000, L"C:\\");
        EXPECT_FALSE(r.timedOut);
        return r.started ? static_cast<int>(r.exitCode) : -1;
    }
};

std::wstring LinkTarget(const std::wstring& lnk)
{
    ts::LinkInfo link;
    return ts::ReadLink(lnk, &link) ? link.target : L"";
}

}  // namespace

// The uninstaller acts on the install it belongs to, not on the folder today's host
// flags give, and reports success only when that install is gone.
TEST_F(UninstallerInItsOwnFolder, RemovesItsOwnInstallWhereverSetupIniPointsToday)
{
    ts::Package p = NewPackage();
    std::wstring medium = NewMedium(ts::MediumFor(p));
    ASSERT_FALSE(medium.empty());
    std::wstring dir = InstallAsSpanishSystem(p, medium);
    ASSERT_TRUE(ts::Exists(dir + L"\\" + p.appFileName));

    EXPECT_EQ(0, RunUninstaller(dir));
    for (const wchar_t* f : {L"mingwm10.dll", L"CorviskApp.exe", L"XSrvSetup.exe"})
        EXPECT_FALSE(ts::Exists(dir + L"\\" + f)) << ts::Utf8(f);
    EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
    EXPECT_FALSE(ts::ReadHklm32(ts::kRunKey, p.appName.c_str()).present);
    EXPECT_FALSE(ts::Exists(ts::DesktopLinkPath(p.appName)));
    EXPECT_FALSE(ts::Exists(ts::ProgramsFolderPath(p.appName)));
    EXPECT_FALSE(ts::Exists(ts::ExpectedInstallDir(p.folderName)));
}

// The entry, the links and the autostart value are found by name: when an install of
// the same package in another folder wrote them last, they lead there and stay.
TEST_F(UninstallerInItsOwnFolder, LeavesTheEntryLinksAndValueOfAnotherInstallOfThePackage)
{
    ts::Package p = NewPackage();
    std::wstring medium = NewMedium(ts::MediumFor(p));
    ASSERT_FALSE(medium.empty());
    std::wstring dir = InstallAsSpanishSystem(p, medium);
    std::wstring other = ts::ExpectedInstallDir(p.folderName);
    ASSERT_TRUE(InstallAgainElsewhere(p, medium));
    std::wstring otherPayload = other + L"\\" + p.appFileName;
    ASSERT_TRUE(ts::SameText(otherPayload, LinkTarget(ts::DesktopLinkPath(p.appName))));

    EXPECT_EQ(0, RunUninstaller(dir));
    EXPECT_FALSE(ts::Exists(dir + L"\\" + p.appFileName));
    EXPECT_FALSE(ts::Exists(dir + L"\\mingwm10.dll"));
    // The other install keeps everything that leads to it.
    EXPECT_TRUE(ts::Exists(otherPayload));
    EXPECT_TRUE(ts::Exists(other + L"\\mingwm10.dll"));
    EXPECT_TRUE(ts::SameText(ts::Quote(other + L"\\Uninstall\\setup.exe") + L" delpkg",
                             ts::ReadUninstallEntry(p.folderName).uninstallString.text));
    EXPECT_TRUE(ts::SameText(otherPayload, LinkTarget(ts::DesktopLinkPath(p.appName))));
    std::wstring programs = ts::ProgramsFolderPath(p.appName);
    EXPECT_TRUE(ts::SameText(otherPayload, LinkTarget(programs + L"\\" + p.appName + L".lnk")));
    EXPECT_TRUE(ts::SameText(other + L"\\Uninstall\\setup.exe", LinkTarget(programs + L"\\Uninstall.lnk")));
    if (!g_bNt6) {
        EXPECT_TRUE(ts::SameText(ts::Quote(otherPayload) + L" min",
                                 ts::ReadHklm32(ts::kRunKey, p.appName.c_str()).text));
    }
}

// The quiet uninstall of the installed copy (the real setup.exe, "delpkg /quiet") acts
// the same way, and its log says where it acts and what it leaves to the other install.
TEST_F(UninstallerInItsOwnFolder, QuietUninstallLogsWhatItLeavesToAnotherInstall)
{
    ts::Package p = NewPackage();
    std::wstring medium = NewMedium(ts::MediumFor(p));
    ASSERT_FALSE(medium.empty());
    std::wstring dir = InstallAsSpanishSystem(p, medium);
    std::wstring other = ts::ExpectedInstallDir(p.folderName);
    ASSERT_TRUE(InstallAgainElsewhere(p, medium));

    std::wstring log = NewTempDir(L"quiet log") + L"\\uninstall.log";
    ts::ProcResult r = RunSetup(dir + L"\\Uninstall\\", L"delpkg /quiet " + ts::LogOption(log), NULL, 60000);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_FALSE(ts::Exists(dir + L"\\" + p.appFileName));
    EXPECT_TRUE(ts::Exists(other + L"\\" + p.appFileName));
    EXPECT_TRUE(ts::ReadUninstallEntry(p.folderName).keyExists);

    std::wstring text = ts::ReadSetupLog(log);
    std::wstring programs = ts::ProgramsFolderPath(p.appName);
    const std::wstring kOtherInstall = L"it leads to the program of another install of this package";
    const std::wstring kOtherStart = L"it starts the program of another install of this package";
    std::vector<std::vector<std::wstring>> lines = {
        {L"Uninstall acts on " + dir + L", the install this uninstaller runs from (setup.ini gives " + other},
        {L"Delete file: " + dir + L"\\" + p.appFileName + L": done"},
        {L"Delete key: HKLM\\", L"\\Uninstall\\" + p.folderName + L": left alone: " + kOtherStart + L": \"" + other},
        {L"Delete link: " + ts::DesktopLinkPath(p.appName) + L": left alone: " + kOtherInstall + L": " + other},
        {L"Delete link: " + programs + L"\\" + p.appName + L".lnk: left alone: " + kOtherInstall + L": " + other},
        {L"Delete link: " + programs + L"\\Uninstall.lnk: left alone: " + kOtherInstall + L": " + other},
        {L"Remove folder: " + programs + L": kept: it holds other files"},
        {L"Uninstall: complete"},
        {L"Exit code 0: done"},
    };
    if (!g_bNt6)
        lines.push_back({L"Delete value: HKLM\\", L"\\Run | " + p.appName + L": left alone: " + kOtherStart});
    for (const std::vector<std::wstring>& parts : lines)
        EXPECT_EQ(1u, ts::LogLinesWith(text, parts).size()) << ts::Utf8(parts[0]) << "\nin:\n" << ts::Utf8(text);
    EXPECT_TRUE(ts::LogLinesWith(text, {L"Still there"}).empty()) << ts::Utf8(text);
}

// Which program folders are an installed uninstaller's: {folder}\Uninstall\, letters in
// any case, that is no medium (a medium has its Application folder beside setup.exe).
// That folder is the only install the uninstaller acts on, wherever it is; whether it
// may is the judge's.
TEST(FindOwnInstallDir, TheFolderAboveTheUninstallersOwnAndNoOther)
{
    SetupConfig c;
    ZeroMemory(&c, sizeof c);
    lstrcpynW(c.szAPPFolderName, L"Corvisk Own", MAX_PATH);
    const std::wstring medium = ts::MakeTempDir(L"own medium") + L"\\Uninstall\\";
    ts::ScopedPath cleanup(medium.substr(0, medium.size() - 11));
    ASSERT_TRUE(CreateDirectoryW(medium.c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW((medium + L"Application").c_str(), NULL));
    struct Row {
        std::wstring programFolder;
        const wchar_t* own;  // NULL: not an installed uninstaller
    } rows[] = {
        {L"C:\\Program Files\\Corvisk Own\\Uninstall\\", L"C:\\Program Files\\Corvisk Own"},
        {L"c:\\programme\\corvisk own\\uninstall\\", L"c:\\programme\\corvisk own"},
        {L"C:\\Apps\\Corvisk Own\\Uninstall\\", L"C:\\Apps\\Corvisk Own"},
        {L"C:\\Program Files\\Other\\Uninstall\\", L"C:\\Program Files\\Other"},
        {L"D:\\Uninstall\\", L"D:"},
        {L"C:\\tests\\medium\\", NULL},
        {L"C:\\Program Files\\Corvisk Own\\", NULL},
        {L"C:\\Program Files\\Corvisk Own\\Uninstall", NULL},
        {medium, NULL},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(ts::Utf8(r.programFolder));
        WCHAR dir[MAX_PATH];
        EXPECT_EQ(r.own != NULL, FindOwnInstallDir(r.programFolder.c_str(), &c, dir));
        EXPECT_EQ(std::wstring(r.own ? r.own : L""), std::wstring(dir));
    }
}
