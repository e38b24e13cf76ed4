// The install folder chosen on the command line ("/DIR=", "/D=" last), as a deployment
// tool gives it: installed there with every value that names the folder, listed by the
// system, removed through the entry's quiet uninstall; every folder the judge refuses
// leaves the machine as it was. Also the two choices of a deployment: no autostart value
// (Autostart=0) and the quiet install's desktop link on the all-users desktop.
#include <gtest/gtest.h>

#include "engine/host/HostEnv.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/RunWatch.h"
#include "tests/support/SetupIni.h"

namespace {

class InstallDirTest : public ts::PackageFixture {
protected:
    // A folder at the drive's root with blanks and a name outside Latin-1, made for the
    // test and removed after it: the parent of the chosen install folders.
    std::wstring NewParent()
    {
        std::wstring parent = L"C:\\Apps \x03A9 " + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++parents_);
        EXPECT_TRUE(CreateDirectoryW(parent.c_str(), NULL)) << ts::Utf8(parent);
        TrackPath(parent);
        return parent;
    }

    // What an install in dir may change: the package's own places, the folder itself and
    // the payload's compatibility mark there.
    std::vector<std::wstring> PlacesAt(const ts::Package& p, const std::wstring& dir, const std::wstring& medium)
    {
        std::vector<std::wstring> allowed = ts::InstallPlaces(p, true, medium);
        allowed.push_back(dir);
        allowed.push_back(std::wstring(L"HKCU\\") + ts::kPersistedKey + L"|" + dir + L"\\" + p.appFileName);
        for (const std::wstring& place : ts::StartupPlaces(dir + L"\\Uninstall\\"))
            allowed.push_back(place);
        return allowed;
    }

    std::vector<std::string> InstalledPrograms()
    {
        std::wstring out = NewTempDir(L"programs list") + L"\\list.txt";
        ts::ProcResult r = ts::Run(L"cmd.exe /c uninstaller.exe --list > " + ts::Quote(out), 60000, L"C:\\");
        EXPECT_EQ(0u, r.exitCode);
        return ts::ReadLines(out);
    }

    bool Lists(const std::string& line)
    {
        for (const std::string& l : InstalledPrograms())
            if (l == line)
                return true;
        return false;
    }

    int parents_ = 0;
};

const wchar_t kGreekChinese[] = L"\x0391\x03BA\x03BC\x03AE \x4E2D\x6587 Viewer";

}  // namespace

// A quiet install into a folder with blanks and Greek and Chinese letters: every value
// that names the folder follows it, the system lists the entry, and its quiet uninstall
// through the command interpreter removes the install. The desktop link of the quiet
// run is on the all-users desktop, and goes with the uninstall.
TEST_F(InstallDirTest, QuietInstallIntoAChosenFolderIsListedAndRemovedThroughCmd)
{
    ts::Package p = NewPackage();
    const std::wstring dir = NewParent() + L"\\" + kGreekChinese;
    TrackInstallAt(p, dir);
    const std::wstring medium = NewMedium(ts::MediumFor(p));
    ASSERT_FALSE(medium.empty());
    const bool nt6 = ProbeHost().bNt6 != 0;

    ts::Snapshot before = ts::TakeSnapshot();
    const std::wstring log = medium + L"dir.log";
    Seen seen;
    ts::ProcResult r = RunSetupWatched(medium, L"s /quiet " + ts::Quote(L"/DIR=" + dir) + L" " + ts::LogOption(log),
                                       &seen);
    std::wstring text = ts::ReadSetupLog(log);
    ASSERT_EQ(0u, r.exitCode) << ts::Utf8(text);
    EXPECT_TRUE(seen.windows.empty()) << ts::Utf8(ts::JoinLines(seen.windows));
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Install folder: " + dir}).size()) << ts::Utf8(text);
    if (nt6) {
        EXPECT_TRUE(ts::WaitForHelperService());
    }
    EXPECT_TRUE(ts::SameFile(medium + L"Application\\" + p.appFileName, dir + L"\\" + p.appFileName));
    EXPECT_TRUE(ts::SameFile(medium + L"setup.exe", dir + L"\\Uninstall\\setup.exe"));
    EXPECT_FALSE(ts::Exists(ts::ExpectedInstallDir(p.folderName)));

    const std::wstring key = ts::UninstallKey(p.folderName);
    const std::pair<const wchar_t*, std::wstring> values[] = {
        {L"InstallLocation", dir},
        {L"UninstallString", ts::Quote(dir + L"\\Uninstall\\setup.exe") + L" delpkg"},
        {L"QuietUninstallString", ts::Quote(dir + L"\\Uninstall\\setup.exe") + L" delpkg /quiet"},
        {L"DisplayIcon", dir + L"\\" + p.appFileName},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(ts::Utf8(v.first));
        EXPECT_EQ(v.second, ts::ReadHklm32(key, v.first).text);
    }
    ts::RegText run = ts::ReadHklm32(ts::kRunKey, p.appName.c_str());
    if (nt6)
        EXPECT_FALSE(run.present);
    else
        EXPECT_EQ(ts::Quote(dir + L"\\" + p.appFileName) + L" min", run.text);
    EXPECT_TRUE(ts::Exists(ts::DesktopLinkPath(p.appName, true)));
    EXPECT_FALSE(ts::Exists(ts::DesktopLinkPath(p.appName))) << "a quiet install's link is on the all-users desktop";
    EXPECT_TRUE(ts::Exists(ts::ProgramsFolderPath(p.appName) + L"\\Uninstall.lnk"));
    const std::string listed = ts::Utf8(p.folderName) + "|||" + ts::Utf8(p.appName);
    EXPECT_TRUE(Lists(listed)) << listed;
    ExpectOnlyChangesIn(before, PlacesAt(p, dir, medium));

    // The deployment tool's quiet uninstall, through the command interpreter.
    ts::RegText quiet = ts::ReadHklm32(key, L"QuietUninstallString");
    ts::WindowWatcher watcher;
    r = ts::Run(L"cmd.exe /c \"" + quiet.text + L"\"", 90000, L"C:\\");
    watcher.Stop();
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_TRUE(watcher.Seen().empty()) << ts::Utf8(ts::JoinLines(watcher.Seen()));
    EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
    EXPECT_FALSE(ts::Exists(dir + L"\\" + p.appFileName));
    EXPECT_FALSE(ts::Exists(dir + L"\\mingwm10.dll"));
    EXPECT_FALSE(ts::ReadHklm32(ts::kRunKey, p.appName.c_str()).present);
    EXPECT_FALSE(ts::Exists(ts::DesktopLinkPath(p.appName, true)));
    EXPECT_FALSE(ts::Exists(ts::ProgramsFolderPath(p.appName)));
    EXPECT_FALSE(Lists(listed));
}

// "/D=" as the last argument takes the rest of the command line, blanks and all, without
// quotes; the installed uninstaller finds its install there by the Uninstall entry.
TEST_F(InstallDirTest, LastArgumentDTakesAnUnquotedPathWithBlanks)
{
    ts::Package p = NewPackage();
    const std::wstring dir = NewParent() + L"\\Acme  Viewer - Beta";
    TrackInstallAt(p, dir);
    const std::wstring medium = NewMedium(ts::MediumFor(p));
    ASSERT_FALSE(medium.empty());
    Seen seen;
    ts::ProcResult r = RunSetupWatched(medium, L"/quiet /D=" + dir, &seen);
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_TRUE(seen.windows.empty()) << ts::Utf8(ts::JoinLines(seen.windows));
    // Two blanks in a row come as one: the command line's words are joined by one.
    const std::wstring taken = dir.substr(0, dir.find(L"  ")) + L" Viewer - Beta";
    EXPECT_TRUE(ts::Exists(taken + L"\\" + p.appFileName)) << ts::Utf8(taken);
    TrackInstallAt(p, taken);
    if (ProbeHost().bNt6) {
        EXPECT_TRUE(ts::WaitForHelperService());
    }
    EXPECT_EQ(taken, ts::ReadHklm32(ts::UninstallKey(p.folderName), L"InstallLocation").text);

    r = RunSetupWatched(taken + L"\\Uninstall\\", L"delpkg /quiet", &seen);
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_FALSE(ts::Exists(taken + L"\\" + p.appFileName));
    EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
}

// Every folder the install may not use: 1603, the reason in the log, no window in the
// quiet run, nothing touched; the run that shows boxes shows the install folder's box.
TEST_F(InstallDirTest, RefusedFoldersTouchNothing)
{
    ts::Package p = NewPackage();
    const std::wstring medium = NewMedium(ts::MediumFor(p));
    ASSERT_FALSE(medium.empty());
    const std::wstring parent = NewParent();
    wchar_t windows[MAX_PATH], system[MAX_PATH];
    ASSERT_TRUE(GetWindowsDirectoryW(windows, MAX_PATH));
    ASSERT_TRUE(GetSystemDirectoryW(system, MAX_PATH));
    const std::wstring programFiles = ts::ExpectedInstallDir(L"x").substr(0, ts::ExpectedInstallDir(L"x").size() - 2);
    // The same folder by its short name, as the host made it (Wine's are not "PROGRA~1").
    wchar_t shortName[MAX_PATH] = {0};
    ASSERT_TRUE(GetShortPathNameW(programFiles.c_str(), shortName, MAX_PATH));
    const std::wstring shortProgramFiles = shortName;
    ASSERT_NE(programFiles, shortProgramFiles);

    // Links of the file system on the way (Unix links under Wine, as someone with a shell
    // plants them; junctions on Windows): the folder is judged where it really is.
    const std::wstring links = NewTempDir(L"links");
    ASSERT_TRUE(ts::PlantUnixLink(system, links + L"\\system"));
    ASSERT_TRUE(ts::PlantUnixLink(windows, links + L"\\windows"));

    // Another product's folder, and the folder of another package's install.
    const std::wstring foreign = parent + L"\\Other Vendor";
    ASSERT_TRUE(CreateDirectoryW(foreign.c_str(), NULL));
    ASSERT_TRUE(ts::WriteBytes(foreign + L"\\other.exe", "MZ other"));
    const ts::Installed& other = LayDownInstall(L"other");
    ASSERT_TRUE(other.ok);

    const std::wstring kPlace = L"Refused: install folder \"";
    struct Case {
        std::wstring dir;
        std::wstring logged;
    } cases[] = {
        {L"C:\\", kPlace},
        {L"Apps\\Acme", kPlace},
        {L"\\\\server\\share\\Acme", kPlace},
        {L"Q:\\Acme", L"is not on a local fixed disk"},
        {std::wstring(windows) + L"\\Acme", L"lies in the Windows folder or a system folder"},
        {std::wstring(system) + L"\\Acme", L"lies in the Windows folder or a system folder"},
        {parent + L"\\..\\windows\\Acme", kPlace},
        {programFiles, L"is a Program Files folder itself"},
        {shortProgramFiles, L"is a Program Files folder itself"},
        {foreign, L"\" is not this package's: "},
        {other.dir, L"\" is not this package's: "},
        {L"", kPlace},
        {links + L"\\system\\Acme", L"lies in the Windows folder or a system folder"},
        {links + L"\\windows\\Acme", L"lies in the Windows folder or a system folder"},
        {links + L"\\windows", L"lies in the Windows folder or a system folder"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(ts::Utf8(c.dir));
        const std::wstring log = medium + L"refused" + std::to_wstring(++index) + L".log";
        ts::Snapshot before = ts::TakeSnapshot();
        Seen seen;
        // A quoted word that ends with a backslash would escape its closing quote.
        const std::wstring option = c.dir.find(L' ') == std::wstring::npos ? L"/DIR=" + c.dir : ts::Quote(L"/DIR=" + c.dir);
        ts::ProcResult r = RunSetupWatched(medium, L"s /quiet " + option + L" " + ts::LogOption(log), &seen);
        const std::wstring text = ts::ReadSetupLog(log);
        EXPECT_EQ(1603u, r.exitCode) << ts::Utf8(text);
        EXPECT_TRUE(seen.windows.empty()) << ts::Utf8(ts::JoinLines(seen.windows));
        EXPECT_EQ(1u, ts::LogLinesWith(text, {c.logged}).size()) << ts::Utf8(text);
        ExpectOnlyChangesIn(before, ts::StartupPlaces(medium));
        // An install that was let through goes again before the next row.
        if (r.exitCode != 1603u && ts::ReadUninstallEntry(p.folderName).keyExists)
            ts::CleanInstall(p, c.dir);
    }
    // The run that shows boxes: the install's own refusal box, nothing else.
    ts::Snapshot before = ts::TakeSnapshot();
    std::vector<std::wstring> boxes;
    ts::ProcResult r = RunSetup(medium, L"s /DIR=C:\\", &boxes);
    EXPECT_EQ(1603u, r.exitCode);
    EXPECT_EQ(std::vector<std::wstring>{L"Fail to create the install folder!"}, boxes);
    ExpectOnlyChangesIn(before, ts::StartupPlaces(medium));
}

// Autostart=0 before NT 6, in the default mode and in the tree mode: the install writes
// no autostart value. The uninstall removes a value of the package's name only when it
// starts this install's payload (an earlier install may have written one), and leaves one
// that starts another program.
TEST_F(InstallDirTest, AutostartZeroWritesNoRunValueInEveryMode)
{
    if (ProbeHost().bNt6)
        GTEST_SKIP() << "the autostart value is written before NT 6 only";
    struct Row {
        const char* what;
        bool tree;
        bool plantOurs;  // the planted value starts the installed payload
    } rows[] = {
        {"default mode, a value that starts another program", false, false},
        {"tree mode, a value that starts the installed payload", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ts::Package p = NewPackage(row.tree ? L"t" : L"d");
        ts::MediumOptions o = ts::MediumFor(p);
        ts::SetupIni ini(p);
        ini.Key(L"Autostart", L"0");
        if (row.tree)
            ini.Key(L"PayloadTree", L"1");
        o.ini = ini.Bytes();
        const std::wstring medium = NewMedium(o);
        ASSERT_FALSE(medium.empty());
        ts::Snapshot before = ts::TakeSnapshot();
        ASSERT_TRUE(InstallQuietly(medium));
        const std::wstring dir = ts::ExpectedInstallDir(p.folderName);
        EXPECT_TRUE(ts::Exists(dir + L"\\" + p.appFileName));
        EXPECT_FALSE(ts::ReadHklm32(ts::kRunKey, p.appName.c_str()).present);
        ExpectOnlyChangesIn(before, ts::InstallPlaces(p, true, medium));

        // A value of the package's name, as an earlier install or another program left it.
        const std::wstring planted =
            ts::Quote(row.plantOurs ? dir + L"\\" + p.appFileName : std::wstring(L"C:\\Other\\other.exe")) + L" min";
        HKEY key = NULL;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, ts::kRunKey, 0, NULL, 0,
                                                 KEY_SET_VALUE | KEY_WOW64_32KEY, NULL, &key, NULL));
        RegSetValueExW(key, p.appName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(planted.c_str()),
                       static_cast<DWORD>((planted.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        const std::wstring log = medium + L"uninstall.log";
        Seen seen;
        ts::ProcResult r = RunSetupWatched(dir + L"\\Uninstall\\", L"delpkg /quiet " + ts::LogOption(log), &seen);
        const std::wstring text = ts::ReadSetupLog(log);
        EXPECT_EQ(0u, r.exitCode) << ts::Utf8(text);
        if (row.plantOurs) {
            EXPECT_FALSE(ts::ReadHklm32(ts::kRunKey, p.appName.c_str()).present) << ts::Utf8(text);
        } else {
            EXPECT_EQ(planted, ts::ReadHklm32(ts::kRunKey, p.appName.c_str()).text);
            EXPECT_EQ(1u, ts::LogLinesWith(text, {L"left alone: it starts another program"}).size()) << ts::Utf8(text);
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ts::kRunKey, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &key) == ERROR_SUCCESS) {
                RegDeleteValueW(key, p.appName.c_str());
                RegCloseKey(key);
            }
        }
        EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
        EXPECT_FALSE(ts::Exists(dir + L"\\" + p.appFileName));
    }
}

// The uninstall removes the desktop link from either desktop: a wizard install's on the
// user's, a quiet reinstall's on the all-users desktop.
TEST_F(InstallDirTest, UninstallRemovesTheLinkFromEitherDesktop)
{
    ts::Package p = NewPackage();
    const std::wstring medium = NewMedium(ts::MediumFor(p));
    ASSERT_FALSE(medium.empty());
    std::vector<std::wstring> boxes;
    ASSERT_EQ(0u, RunSetup(medium, L"s", &boxes).exitCode);
    ASSERT_TRUE(InstallQuietly(medium));
    EXPECT_TRUE(ts::Exists(ts::DesktopLinkPath(p.appName)));
    EXPECT_TRUE(ts::Exists(ts::DesktopLinkPath(p.appName, true)));
    const std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    Seen seen;
    EXPECT_EQ(0u, RunSetupWatched(dir + L"\\Uninstall\\", L"delpkg /quiet", &seen).exitCode);
    EXPECT_FALSE(ts::Exists(ts::DesktopLinkPath(p.appName)));
    EXPECT_FALSE(ts::Exists(ts::DesktopLinkPath(p.appName, true)));
}

// Two installs of the package: one in a chosen folder, then one in its own folder,
// which takes the Uninstall entry over. The first install's uninstaller removes its own
// install and nothing else, also when its folder holds a user's file (which stays), and
// leaves the second whole: its files, its entry, its links. (The folder's name is ASCII:
// Wine reads back a link to a path outside the ANSI code page with look-alikes, and the
// second install could not tell the first one's links for this package's.)
TEST_F(InstallDirTest, UninstallerOfAnEarlierChosenFolderRemovesOnlyItsOwnInstall)
{
    for (bool usersFile : {false, true}) {
        SCOPED_TRACE(usersFile ? "the chosen folder holds a user's file" : "the chosen folder holds the install alone");
        ts::Package p = NewPackage(usersFile ? L"u" : L"o");
        const std::wstring chosen = L"C:\\tests\\Acme Viewer " + std::to_wstring(GetCurrentProcessId()) +
                                    (usersFile ? L" u" : L" o");
        TrackInstallAt(p, chosen);
        const std::wstring medium = NewMedium(ts::MediumFor(p));
        ASSERT_FALSE(medium.empty());
        Seen seen;
        ASSERT_EQ(0u, RunSetupWatched(medium, L"s /quiet " + ts::Quote(L"/DIR=" + chosen), &seen).exitCode);
        if (ProbeHost().bNt6) {
            EXPECT_TRUE(ts::WaitForHelperService());
        }
        if (usersFile) {
            ASSERT_TRUE(ts::WriteBytes(chosen + L"\\notes.txt", "a user's notes"));
        }
        // The second install as a setup made it that did not look for the package where
        // it is installed: the first one's entry forgotten (one place per package sends
        // every install of ours to the first).
        ts::RegDeleteTreeW(HKEY_LOCAL_MACHINE, ts::UninstallKey(p.folderName), KEY_WOW64_32KEY);
        ASSERT_TRUE(InstallQuietly(medium));
        const std::wstring own = ts::ExpectedInstallDir(p.folderName);
        ASSERT_EQ(own, ts::ReadHklm32(ts::UninstallKey(p.folderName), L"InstallLocation").text);

        const std::wstring log = medium + L"earlier.log";
        ts::ProcResult r = RunSetupWatched(chosen + L"\\Uninstall\\", L"delpkg /quiet " + ts::LogOption(log), &seen);
        const std::wstring text = ts::ReadSetupLog(log);
        EXPECT_EQ(0u, r.exitCode) << ts::Utf8(text);
        EXPECT_FALSE(ts::Exists(chosen + L"\\" + p.appFileName));
        EXPECT_FALSE(ts::Exists(chosen + L"\\mingwm10.dll"));
        EXPECT_EQ(usersFile, ts::Exists(chosen + L"\\notes.txt"));
        // The second install is as it was: its files, its entry, its links.
        EXPECT_TRUE(ts::SameFile(medium + L"Application\\" + p.appFileName, own + L"\\" + p.appFileName));
        EXPECT_TRUE(ts::Exists(own + L"\\mingwm10.dll"));
        EXPECT_TRUE(ts::Exists(own + L"\\Uninstall\\setup.exe"));
        EXPECT_EQ(own, ts::ReadHklm32(ts::UninstallKey(p.folderName), L"InstallLocation").text);
        EXPECT_TRUE(ts::Exists(ts::DesktopLinkPath(p.appName, true)));
        EXPECT_TRUE(ts::Exists(ts::ProgramsFolderPath(p.appName) + L"\\Uninstall.lnk"));
        EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Delete key: ", L": left alone: "}).size()) << ts::Utf8(text);
        EXPECT_TRUE(ts::LogLinesWith(text, {L"Delete file: " + own}).empty()) << ts::Utf8(text);
    }
}
