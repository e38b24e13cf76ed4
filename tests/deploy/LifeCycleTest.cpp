// The life of a package as an administrator meets it: one place per package (an
// upgrade without "/DIR=" finds the folder an earlier "/DIR=" chose, another folder is
// refused naming both, missing parents made and removed again), a downgrade told with
// its own exit code, the dead ends that the install's own rules used to make (a folder
// that kept a user's file, a stale entry, names with & ( ) ^), and the administrator's
// switches and settings. Every run is the real setup.exe from a medium; exit codes are
// read whole (GetExitCodeProcess).
#include <gtest/gtest.h>

#include "engine/host/HostEnv.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/RunWatch.h"
#include "tests/support/SetupIni.h"

namespace {

const wchar_t kSettingsValueKeyTail[] = L"\\Settings";

class LifeCycleTest : public ts::PackageFixture {
protected:
    // A folder at the drive's root with a blank and a name outside Latin-1, removed after
    // the test.
    std::wstring NewParent()
    {
        std::wstring parent = L"C:\\Life \x03A9 " + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++parents_);
        EXPECT_TRUE(CreateDirectoryW(parent.c_str(), NULL)) << ts::Utf8(parent);
        TrackPath(parent);
        return parent;
    }

    // A medium of the package at a version, in the default mode or as a tree, removing
    // its folder at uninstall; extra keys of the package's section and a [Settings] text.
    std::wstring MediumAt(const ts::Package& p, const wchar_t* version, bool tree, const wchar_t* tag,
                          const std::wstring& settings = L"")
    {
        ts::Package q = p;
        q.version = version;
        ts::MediumOptions o = ts::MediumFor(q);
        ts::SetupIni ini(q);
        ini.Key(L"DeleteAPFolder", L"1");
        if (tree)
            ini.Key(L"PayloadTree", L"1");
        if (!settings.empty())
            ini.Lines(L"Settings", settings);
        o.ini = ini.Bytes(ts::IniEncoding::Utf16);
        // A helper that does nothing with any word: no service runs from the install
        // folder, which the tests delete by hand and the clean-up removes.
        o.helper = false;
        std::wstring medium = NewMedium(o, tag);
        if (!medium.empty() &&
            !CopyFileW(ts::BinPath(L"no_service.exe").c_str(), (medium + L"Application\\XSrvSetup.exe").c_str(), FALSE))
            return L"";
        return medium;
    }

    ts::ProcResult Quiet(const std::wstring& medium, const std::wstring& words, const std::wstring& log)
    {
        return RunSetup(medium, L"s /quiet " + words + (words.empty() ? L"" : L" ") + ts::LogOption(log), NULL,
                        300000);
    }

    // The entry's quiet uninstall as a deployment tool runs it: through "cmd /c".
    ts::ProcResult EntryUninstall(const ts::Package& p, const std::wstring& log)
    {
        std::wstring quiet = ts::ReadHklm32(ts::UninstallKey(p.folderName), L"QuietUninstallString").text;
        if (quiet.empty())
            return ts::ProcResult();
        return ts::Run(L"cmd.exe /c \"" + quiet + L" " + ts::LogOption(log) + L"\"", 120000, L"C:\\");
    }

    // The clean-up batch ends on its own after the uninstall: waits until path is gone.
    bool GoneAfterCleanup(const std::wstring& path)
    {
        return wz::WaitUntil([&] { return !ts::Exists(path); }, 30000, 100);
    }

    // The same for an install folder, which Wine's interpreter keeps while it holds the
    // batch file that it runs (the folder is empty then, but for that file).
    bool EmptiedAfterCleanup(const std::wstring& dir)
    {
        return wz::WaitUntil(
            [&] {
                std::vector<std::wstring> left = ts::ListDir(dir);
                return !ts::Exists(dir) || left.empty() || left == std::vector<std::wstring>{L"QvUninst.bat"};
            },
            30000, 100);
    }

    void WaitForHelper()
    {
        if (ProbeHost().bNt6)
            ts::WaitForHelperService();
    }

    int parents_ = 0;
};

}  // namespace

// A "/DIR=" install whose parents are not there: they are made; the next version, run
// without "/DIR=", goes into that folder (default mode and tree mode); "/DIR=" naming
// another folder while the package is installed is refused, naming both; the entry's
// quiet uninstall removes the install and the parents it made, but not a parent that
// holds a user's file.
TEST_F(LifeCycleTest, OnePlacePerPackage)
{
    struct Row {
        const char* what;
        bool tree;
        bool userFileInParent;
    } rows[] = {
        {"default mode", false, false},
        {"tree mode, a user's file beside the install folder", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ts::Package p = NewPackage(row.tree ? L"t" : L"d");
        const std::wstring parent = NewParent();
        // Names the clean-up batch can carry in the OEM code page (é, Ω in 437 and 850).
        const std::wstring vendor = parent + L"\\Vendor \x00E9";
        const std::wstring dir = vendor + L"\\Product";
        TrackInstallAt(p, dir);
        const std::wstring v1 = MediumAt(p, L"1.2.3", row.tree, L"v1");
        const std::wstring v2 = MediumAt(p, L"1.3.0", row.tree, L"v2");
        ASSERT_FALSE(v1.empty() || v2.empty());

        ts::ProcResult r = Quiet(v1, ts::Quote(L"/DIR=" + dir), v1 + L"v1.log");
        ASSERT_EQ(0u, r.exitCode) << ts::Utf8(ts::ReadSetupLog(v1 + L"v1.log"));
        WaitForHelper();
        EXPECT_TRUE(ts::Exists(dir + L"\\" + p.appFileName));
        EXPECT_TRUE(ts::SameText(vendor, ts::ReadHklm32(ts::UninstallKey(p.folderName), L"InstallFolderParentsMade").text));
        const std::wstring userFile = vendor + L"\\notes \x00E9.txt";
        if (row.userFileInParent) {
            ASSERT_TRUE(ts::WriteBytes(userFile, "mine"));
        }

        // The upgrade as a package manager runs it: no "/DIR=".
        const std::wstring log2 = v2 + L"v2.log";
        r = Quiet(v2, L"", log2);
        std::wstring text = ts::ReadSetupLog(log2);
        ASSERT_EQ(0u, r.exitCode) << ts::Utf8(text);
        WaitForHelper();
        EXPECT_EQ(1u, ts::LogLinesWith(text, {L"this package is installed in \"" + dir + L"\""}).size()) << ts::Utf8(text);
        EXPECT_FALSE(ts::Exists(ts::ExpectedInstallDir(p.folderName)));
        EXPECT_EQ(L"1.3.0", ts::ReadUninstallEntry(p.folderName).displayVersion.text);
        EXPECT_TRUE(ts::SameText(dir, ts::ReadHklm32(ts::UninstallKey(p.folderName), L"InstallLocation").text));

        // Another folder while installed: refused, naming both, nothing made.
        const std::wstring other = parent + L"\\Elsewhere\\Product";
        const std::wstring log3 = v2 + L"other.log";
        ts::Snapshot before = ts::TakeSnapshot();
        r = Quiet(v2, ts::Quote(L"/DIR=" + other), log3);
        text = ts::ReadSetupLog(log3);
        EXPECT_EQ(1603u, r.exitCode) << ts::Utf8(text);
        EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Refused: this package is installed in \"" + dir, other}).size())
            << ts::Utf8(text);
        ExpectOnlyChangesIn(before, ts::StartupPlaces(v2));

        // The entry's quiet uninstall: the install, then the folders it made above it.
        r = EntryUninstall(p, v2 + L"uninstall.log");
        EXPECT_EQ(0u, r.exitCode) << ts::Utf8(ts::ReadSetupLog(v2 + L"uninstall.log"));
        EXPECT_TRUE(GoneAfterCleanup(dir)) << ts::Utf8(ts::JoinLines(ts::ListDir(dir))) << "\n"
                                            << ts::Utf8(ts::ReadSetupLog(v2 + L"uninstall.log"));
        EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
        if (row.userFileInParent) {
            Sleep(1500);  // the batch's last line has run by now
            EXPECT_TRUE(ts::Exists(userFile)) << "a parent that holds a user's file stays";
        } else {
            EXPECT_TRUE(GoneAfterCleanup(vendor)) << "the parent the install made goes";
        }
        EXPECT_TRUE(ts::Exists(parent)) << "a folder that was there stays";
    }
}

// A downgrade of a tree package: 1638 in a run without the wizard, the box in the
// language module's words (a run that shows boxes) or the log's line (quiet), nothing
// touched; AllowDowngrade=1 lets it through.
TEST_F(LifeCycleTest, ADowngradeIsToldWithItsOwnCode)
{
    ts::Package p = NewPackage();
    const std::wstring v2 = MediumAt(p, L"2.0.0", true, L"v2");
    const std::wstring v1 = MediumAt(p, L"1.9.9", true, L"v1");
    ASSERT_FALSE(v1.empty() || v2.empty());
    ASSERT_EQ(0u, Quiet(v2, L"", v2 + L"v2.log").exitCode) << ts::Utf8(ts::ReadSetupLog(v2 + L"v2.log"));
    WaitForHelper();
    ts::Snapshot before = ts::TakeSnapshot();

    ts::ProcResult r = Quiet(v1, L"", v1 + L"quiet.log");
    std::wstring text = ts::ReadSetupLog(v1 + L"quiet.log");
    EXPECT_EQ(1638u, r.exitCode) << ts::Utf8(text);
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Refused: the installed version 2.0.0 is newer"}).size()) << ts::Utf8(text);
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Exit code 1638: a newer version of this package is installed"}).size())
        << ts::Utf8(text);
    EXPECT_TRUE(ts::LogLinesWith(text, {L"Fail to copy the application file!"}).empty()) << ts::Utf8(text);

    std::vector<std::wstring> boxes;
    r = RunSetup(v1, L"s", &boxes);
    EXPECT_EQ(1638u, r.exitCode);
    wchar_t english[512] = {0};
    HMODULE module = LoadLibraryExW((v1 + L"setupENU.dll").c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(module);
    ASSERT_GT(LoadStringW(module, 30, english, 512), 0);
    FreeLibrary(module);
    EXPECT_EQ(std::vector<std::wstring>{english}, boxes);
    ExpectOnlyChangesIn(before, ts::StartupPlaces(v1));
    EXPECT_EQ(L"2.0.0", ts::ReadUninstallEntry(p.folderName).displayVersion.text);

    r = EntryUninstall(p, v1 + L"uninstall.log");
    EXPECT_EQ(0u, r.exitCode) << ts::Utf8(ts::ReadSetupLog(v1 + L"uninstall.log"));
}

// The dead ends of the install's own rules, each installed and uninstalled cleanly with
// the user's files kept: a folder that an uninstall left for a user's file, an entry whose
// install folder was deleted by hand, names with & ( ) ^ and outside Latin-1 through the
// installed uninstaller's quiet uninstall and the medium's.
TEST_F(LifeCycleTest, NoDeadEndFromOurOwnRules)
{
    // A folder that an uninstall with DeleteAPFolder=1 had to leave: the payload's log
    // and a user's document in it.
    {
        SCOPED_TRACE("a folder that kept a user's file");
        ts::Package p = NewPackage(L"kept");
        const std::wstring medium = MediumAt(p, L"1.0.0", false, L"kept");
        ASSERT_FALSE(medium.empty());
        const std::wstring dir = ts::ExpectedInstallDir(p.folderName);
        ASSERT_EQ(0u, Quiet(medium, L"", medium + L"1.log").exitCode);
        WaitForHelper();
        const std::wstring doc = dir + L"\\my report \x4E2D.txt", appLog = dir + L"\\app.log";
        ASSERT_TRUE(ts::WriteBytes(doc, "the user's"));
        ASSERT_TRUE(ts::WriteBytes(appLog, "the payload's log"));
        ASSERT_EQ(0u, EntryUninstall(p, medium + L"un1.log").exitCode);
        ASSERT_TRUE(GoneAfterCleanup(dir + L"\\Uninstall"));
        ASSERT_TRUE(ts::Exists(dir));
        ts::ProcResult r = Quiet(medium, L"", medium + L"2.log");
        std::wstring text = ts::ReadSetupLog(medium + L"2.log");
        EXPECT_EQ(0u, r.exitCode) << ts::Utf8(text);
        WaitForHelper();
        EXPECT_EQ(1u, ts::LogLinesWith(text, {L"holds only files nobody claims"}).size()) << ts::Utf8(text);
        std::string bytes;
        EXPECT_TRUE(ts::ReadBytes(doc, &bytes) && bytes == "the user's");
        EXPECT_TRUE(ts::Exists(dir + L"\\" + p.appFileName));
        EXPECT_EQ(0u, EntryUninstall(p, medium + L"un2.log").exitCode);
        EXPECT_TRUE(GoneAfterCleanup(dir + L"\\Uninstall"));
        EXPECT_TRUE(ts::ReadBytes(doc, &bytes) && bytes == "the user's");
        EXPECT_TRUE(ts::Exists(appLog));
    }
    // An earlier "/DIR=" install whose folder was deleted by hand: its entry leads to no
    // uninstaller.
    {
        SCOPED_TRACE("a stale entry of this package");
        ts::Package p = NewPackage(L"stale");
        const std::wstring medium = MediumAt(p, L"1.0.0", false, L"stale");
        ASSERT_FALSE(medium.empty());
        const std::wstring dir = ts::ExpectedInstallDir(p.folderName);
        const std::wstring gone = NewParent() + L"\\Gone";
        TrackInstallAt(p, gone);
        const std::wstring chosen = ts::Quote(L"/DIR=" + gone);
        // Replaced by the next install, whose uninstaller then removes it.
        ASSERT_EQ(0u, Quiet(medium, chosen, medium + L"a.log").exitCode);
        WaitForHelper();
        ASSERT_TRUE(ts::DeleteTree(gone));
        ts::ProcResult r = Quiet(medium, L"", medium + L"b.log");
        std::wstring text = ts::ReadSetupLog(medium + L"b.log");
        EXPECT_EQ(0u, r.exitCode) << ts::Utf8(text);
        WaitForHelper();
        EXPECT_TRUE(ts::Exists(dir + L"\\" + p.appFileName));
        r = EntryUninstall(p, medium + L"c.log");
        EXPECT_EQ(0u, r.exitCode) << ts::Utf8(ts::ReadSetupLog(medium + L"c.log"));
        EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
        EXPECT_TRUE(EmptiedAfterCleanup(dir));
        // Removed by a medium's uninstall, which finds nothing else of the install.
        ASSERT_EQ(0u, Quiet(medium, chosen, medium + L"d.log").exitCode);
        WaitForHelper();
        ASSERT_TRUE(ts::DeleteTree(gone));
        r = RunSetup(medium, L"delpkg /quiet " + ts::LogOption(medium + L"e.log"), NULL, 120000);
        text = ts::ReadSetupLog(medium + L"e.log");
        EXPECT_EQ(0u, r.exitCode) << ts::Utf8(text);
        EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists) << ts::Utf8(text);
        EXPECT_FALSE(ts::ReadHklm32(ts::kRunKey, p.appName.c_str()).present) << ts::Utf8(text);
        EXPECT_FALSE(ts::Exists(ts::DesktopLinkPath(p.appName, true))) << ts::Utf8(text);
        EXPECT_FALSE(ts::Exists(ts::ProgramsFolderPath(p.appName))) << ts::Utf8(text);
    }
    // Names the command interpreter reads, and names outside Latin-1. The clean-up batch
    // removes the folder where the OEM code page holds its name; otherwise the folder
    // stays, empty, as it always has.
    struct Names {
        const wchar_t* folder;
        const wchar_t* file;
        bool folderGoes;
    } names[] = {
        {L"R&D Tools", L"R&D Tools.exe", true},
        {L"Acme (Beta)", L"Acme(1).exe", true},
        {L"Caret ^ Co", L"a^b.exe", true},
        {L"\x03A9 & (\x03B1) ^", L"\x03A9(1).exe", true},
        {L"\x03A9\x03BC\x03AD\x03B3\x03B1 \x4E2D\x6587 & (x)", L"\x4E2D^(1).exe", false},
    };
    int index = 0;
    for (const Names& n : names) {
        SCOPED_TRACE(ts::Utf8(n.folder));
        ts::Package p = NewPackage(L"n" + std::to_wstring(++index));
        p.folderName = std::wstring(n.folder) + L" " + std::to_wstring(GetCurrentProcessId());
        p.appFileName = n.file;
        Track(p);
        const std::wstring medium = MediumAt(p, L"1.0.0", false, L"names");
        ASSERT_FALSE(medium.empty());
        const std::wstring dir = ts::ExpectedInstallDir(p.folderName);
        // Every name through the installed uninstaller; the name outside Latin-1 through the
        // medium's uninstall as well.
        for (bool viaEntry : {true, false}) {
            if (!viaEntry && n.folderGoes)
                continue;
            SCOPED_TRACE(viaEntry ? "the installed uninstaller through the entry" : "the medium's uninstall");
            ts::ProcResult r = Quiet(medium, L"", medium + L"in.log");
            ASSERT_EQ(0u, r.exitCode) << ts::Utf8(ts::ReadSetupLog(medium + L"in.log"));
            WaitForHelper();
            EXPECT_TRUE(ts::Exists(dir + L"\\" + p.appFileName));
            const std::wstring log = medium + L"un.log";
            r = viaEntry ? EntryUninstall(p, log) : RunSetup(medium, L"delpkg /quiet " + ts::LogOption(log), NULL, 120000);
            EXPECT_EQ(0u, r.exitCode) << ts::Utf8(ts::ReadSetupLog(log));
            EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
            EXPECT_FALSE(ts::Exists(dir + L"\\" + p.appFileName));
            if (n.folderGoes)
                EXPECT_TRUE(EmptiedAfterCleanup(dir)) << ts::Utf8(dir);
            else
                ts::DeleteTree(dir);
        }
    }
}

// The administrator's switches and a setting, in both modes: no desktop link, no
// autostart value, the settings the package declares with the command line's value or
// the default, a word of no declared setting ignored with a line; the uninstall takes the
// settings away.
TEST_F(LifeCycleTest, SwitchesAndSettingsReachTheMachineAndLeaveWithTheUninstall)
{
    for (bool tree : {false, true}) {
        SCOPED_TRACE(tree ? "tree mode" : "default mode");
        ts::Package p = NewPackage(tree ? L"t" : L"d");
        const std::wstring medium =
            MediumAt(p, L"1.0.0", tree, L"switches", L"LicenceServer=lic.example.com\r\nLanguage=en\r\n");
        ASSERT_FALSE(medium.empty());
        const std::wstring log = medium + L"in.log";
        ts::ProcResult r = Quiet(medium, L"/NODESKTOP -noautostart LICENCESERVER=lic2.example.com:27000 Colour=blue", log);
        std::wstring text = ts::ReadSetupLog(log);
        ASSERT_EQ(0u, r.exitCode) << ts::Utf8(text);
        WaitForHelper();
        const std::wstring dir = ts::ExpectedInstallDir(p.folderName);
        EXPECT_TRUE(ts::Exists(dir + L"\\" + p.appFileName));
        EXPECT_FALSE(ts::Exists(ts::DesktopLinkPath(p.appName, true)));
        EXPECT_FALSE(ts::Exists(ts::DesktopLinkPath(p.appName)));
        EXPECT_TRUE(ts::Exists(ts::ProgramsFolderPath(p.appName) + L"\\" + p.appName + L".lnk"));
        EXPECT_FALSE(ts::ReadHklm32(ts::kRunKey, p.appName.c_str()).present);
        const std::wstring settings = L"SOFTWARE\\" + p.folderName + kSettingsValueKeyTail;
        EXPECT_EQ(L"lic2.example.com:27000", ts::ReadHklm32(settings, L"LicenceServer").text);
        EXPECT_EQ(L"en", ts::ReadHklm32(settings, L"Language").text);
        EXPECT_FALSE(ts::ReadHklm32(settings, L"Colour").present);
        EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Colour=blue", L"ignored"}).size()) << ts::Utf8(text);

        r = EntryUninstall(p, medium + L"un.log");
        EXPECT_EQ(0u, r.exitCode) << ts::Utf8(ts::ReadSetupLog(medium + L"un.log"));
        EXPECT_FALSE(ts::RegKeyExists(HKEY_LOCAL_MACHINE, settings, KEY_WOW64_32KEY));
        EXPECT_FALSE(ts::RegKeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\" + p.folderName, KEY_WOW64_32KEY));
        EXPECT_TRUE(EmptiedAfterCleanup(dir));
    }
}
