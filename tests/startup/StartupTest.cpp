// setup.exe started from a real medium in the prefix's own language (English).
#include <gtest/gtest.h>

#include <cstdio>

#include "StartupCheck.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/WizardDriver.h"

namespace {

const std::vector<std::wstring> kSevenModules = {L"setupENU.dll", L"setupCHT.dll", L"setupCHS.dll", L"setupJPN.dll",
                                                 L"setupKOR.dll", L"setupFRA.dll", L"setupDEU.dll"};

ts::MediumOptions Options(const std::string& ini)
{
    ts::MediumOptions o;
    o.ini = ini;
    return o;
}

// Holds the single-instance mutex as a running setup.exe would.
struct MutexHolder {
    HANDLE h = CreateMutexW(NULL, FALSE, L"Corvisk");
    ~MutexHolder()
    {
        if (h)
            CloseHandle(h);
    }
};

class SilentInstall : public ts::PackageFixture {};
class SingleInstance : public ts::PackageFixture {};
class CompatibilityMark : public ts::PackageFixture {};
class AlternateSection : public ts::PackageFixture {};
class DllSearch : public ts::PackageFixture {};
class UserInterfaceLanguage : public ts::PackageFixture {};

// A text of the language module in folder (string id).
std::wstring ModuleText(const std::wstring& folder, const wchar_t* module, UINT id)
{
    HMODULE m = LoadLibraryExW((folder + module).c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    wchar_t buf[1024] = {0};
    if (m) {
        LoadStringW(m, id, buf, 1024);
        FreeLibrary(m);
    }
    return buf;
}

std::wstring Listing(const std::wstring& dir)
{
    std::wstring s;
    for (const std::wstring& n : ts::ListDir(dir))
        s += n + L" ";
    return s;
}

}  // namespace

TEST_F(SilentInstall, InstallsTheWholePackageAndReportsSuccess)
{
    const wchar_t* words[] = {L"s", L"/S", L"-s"};
    int row = 0;
    for (const wchar_t* word : words) {
        SCOPED_TRACE(testing::Message() << "command line: " << word);
        ts::Package p = NewPackage(L"Word" + std::to_wstring(++row));
        std::wstring dir = ts::ExpectedInstallDir(p.folderName);
        std::wstring medium = NewMedium(Options(st::IniText(p)));
        ASSERT_FALSE(medium.empty());
        std::vector<std::wstring> boxes;
        ts::ProcResult r = RunSetup(medium, word, &boxes);
        ASSERT_TRUE(r.started);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(0u, r.exitCode);
        EXPECT_TRUE(boxes.empty()) << ts::Utf8(ts::JoinLines(boxes));
        st::ExpectInstalled(p, dir);
        ts::CleanInstall(p);
    }
}

TEST_F(SilentInstall, StartsThePayloadOnlyWhenTheConfigurationAsks)
{
    for (bool launch : {true, false}) {
        SCOPED_TRACE(launch ? "LaunchAPInSilentMode=1" : "LaunchAPInSilentMode=0");
        ts::Package p = NewPackage(launch ? L"Launch" : L"NoLaunch");
        std::wstring medium = NewMedium(Options(st::IniText(p, NULL, launch)));
        ASSERT_FALSE(medium.empty());
        ts::ProcResult r = RunSetup(medium, L"s");
        EXPECT_EQ(0u, r.exitCode);
        // The payload titles its window with the AppName it reads from the installed
        // Uninstall\setup.ini.
        HWND w = ts::WaitForWindow(p.appName, launch ? 15000 : 2000);
        if (launch) {
            EXPECT_TRUE(w != NULL) << "no payload window";
        } else {
            EXPECT_TRUE(w == NULL) << "the payload started";
        }
        if (w)
            ts::CloseAndWait(w);
        ts::CleanInstall(p);
    }
}

TEST_F(SilentInstall, ExitCodeReportsAFailedInstall)
{
    // No payload on the medium: the install cannot be complete.
    ts::Package p = NewPackage();
    ts::MediumOptions o = Options(st::IniText(p));
    o.payload = false;
    std::wstring medium = NewMedium(o);
    ASSERT_FALSE(medium.empty());
    ts::ProcResult r = RunSetup(medium, L"s");
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(1603u, r.exitCode);
}

TEST_F(SilentInstall, RunsWithoutAnyLanguageModule)
{
    ts::Package p = NewPackage();
    std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    ts::MediumOptions o = Options(st::IniText(p));
    o.languageModules = false;
    std::wstring medium = NewMedium(o);
    ASSERT_FALSE(medium.empty());
    ts::ProcResult r = RunSetup(medium, L"s");
    EXPECT_EQ(0u, r.exitCode);
    // The install still copies the seven names; only the files themselves are missing.
    EXPECT_TRUE(ts::Exists(dir + L"\\" + p.appFileName));
    EXPECT_TRUE(ts::Exists(dir + L"\\Uninstall\\setup.exe"));
    EXPECT_TRUE(ts::ReadUninstallEntry(p.folderName).keyExists);
}

TEST_F(SingleInstance, SecondStartEndsAtOnceWithoutTouchingAnything)
{
    ts::Package p = NewPackage();
    std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    ts::MediumOptions o = Options(st::IniText(p, NULL, true));
    o.languageModules = false;
    std::wstring medium = NewMedium(o, L"SecondRun");
    ASSERT_FALSE(medium.empty());
    ASSERT_TRUE(st::PlaceSpies(medium, kSevenModules));
    std::wstring mark = ts::Lower(medium + L"setup.exe");
    {
        MutexHolder running;
        ASSERT_TRUE(running.h != NULL);
        DWORD start = GetTickCount();
        ts::ProcResult r = RunSetup(medium, L"s", NULL, 20000);
        DWORD elapsed = GetTickCount() - start;
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(1618u, r.exitCode);
        EXPECT_LT(elapsed, 5000u);
        // Nothing of start-up ran: no mark, no language module, no install, no payload.
        EXPECT_FALSE(st::PersistedValueExists(mark));
        EXPECT_TRUE(st::SpyLoads(medium).empty());
        EXPECT_FALSE(ts::Exists(dir));
        EXPECT_TRUE(FindWindowW(NULL, p.appName.c_str()) == NULL);
    }
    // Once the other instance has gone, the same medium installs.
    ts::ProcResult r = RunSetup(medium, L"s");
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_TRUE(ts::Exists(dir + L"\\" + p.appFileName));
    HWND w = ts::WaitForWindow(p.appName, 15000);
    if (w)
        ts::CloseAndWait(w);
}

TEST_F(CompatibilityMark, NamedAfterTheLowerCasedPathAndWrittenBeforeTheModuleLoadsOnNt6Only)
{
    bool nt6 = ts::HostName() == L"w7x64";
    ts::Package p = NewPackage();
    ts::MediumOptions o = Options(st::IniText(p));
    o.languageModules = false;
    std::wstring medium = NewMedium(o, L"MixedCase");  // C:\tests\MixedCase-...
    ASSERT_FALSE(medium.empty());
    ASSERT_TRUE(st::PlaceSpies(medium, kSevenModules));
    ts::ProcResult r = RunSetup(medium, L"s");
    EXPECT_EQ(0u, r.exitCode);

    std::wstring lower = ts::Lower(medium + L"setup.exe");
    ASSERT_NE(lower, medium + L"setup.exe");
    DWORD data = 0;
    EXPECT_EQ(nt6, st::PersistedValueNamedExactly(lower, &data));
    if (nt6) {
        EXPECT_EQ(1u, data);
    }
    EXPECT_FALSE(st::PersistedValueNamedExactly(medium + L"setup.exe"));
    std::vector<st::SpyLoad> loads = st::SpyLoads(medium);
    ASSERT_EQ(1u, loads.size());
    EXPECT_EQ(0, _wcsicmp(L"setupENU.dll", loads[0].file.c_str())) << loads[0].file;
    EXPECT_EQ(nt6, loads[0].marked) << "the mark must exist when the language module loads";
}

TEST_F(DllSearch, ADllLoadedByNameAfterStartUpNeverComesFromTheProgramsFolder)
{
    // Planted beside setup.exe under the names of system DLLs that are loaded by name
    // when first needed, as delay-loaded imports are. Without a restricted search both
    // are taken from the program's folder and their code runs (they leave a line in
    // langspy.log). The language module is a spy as well: loaded by its full path at
    // start-up, it loads the planted names by name from inside the running program.
    const std::vector<std::wstring> planted = {L"dwmapi.dll", L"propsys.dll"};
    ts::Package p = NewPackage();
    struct Mode {
        const char* name;
        const wchar_t* args;
        const wchar_t* wizardSuffix;  // NULL: no window
    } modes[] = {
        {"silent install", L"s", NULL},
        {"install wizard", L"", L" - Installation Wizard"},
        {"uninstall wizard", L"delpkg", L" - Uninstallation Wizard"},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        ts::MediumOptions o = Options(st::IniText(p));
        o.languageModules = false;
        std::wstring medium = NewMedium(o, L"Planted");
        ASSERT_FALSE(medium.empty());
        std::vector<std::wstring> spies = planted;
        spies.push_back(L"setupENU.dll");
        ASSERT_TRUE(st::PlaceSpies(medium, spies));
        std::string probe;
        for (const std::wstring& name : planted)
            probe += std::string(name.begin(), name.end()) + "\r\n";
        ASSERT_TRUE(ts::WriteBytes(medium + L"langspy.probe", probe));

        HANDLE h = StartProcess(ts::Quote(medium + L"setup.exe") + L" " + m.args, L"C:\\");
        ASSERT_TRUE(h != NULL);
        if (m.wizardSuffix) {
            HWND wizard = ts::WaitForWindow(p.appName + m.wizardSuffix, 20000);
            EXPECT_TRUE(wizard != NULL) << "no wizard";
            if (wizard)
                PostMessageW(wizard, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        }
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(h, 60000));

        std::vector<st::SpyLoad> loads = st::SpyLoads(medium);
        ASSERT_FALSE(loads.empty()) << "the language module was not loaded";
        for (const st::SpyLoad& l : loads)
            EXPECT_EQ(0, _wcsicmp(L"setupENU.dll", l.file.c_str())) << "a planted DLL ran: " << l.file;
        std::vector<st::SpyProbe> probes = st::SpyProbes(medium);
        ASSERT_EQ(planted.size(), probes.size());
        for (const st::SpyProbe& probe : probes) {
            SCOPED_TRACE(probe.name);
            EXPECT_NE(L"none", probe.foundAt) << "the system DLL itself was not found";
            EXPECT_NE(0, _wcsnicmp(medium.c_str(), probe.foundAt.c_str(), medium.size())) << probe.foundAt;
        }
        ts::CleanInstall(p);
    }
}

TEST_F(AlternateSection, TheTitleImageSelectsItWhereTheRunModeLooksForIt)
{
    ts::Package normal = NewPackage(L"Normal");
    ts::Package alternate = NewPackage(L"Alternate");
    std::wstring normalDir = ts::ExpectedInstallDir(normal.folderName);
    std::wstring alternateDir = ts::ExpectedInstallDir(alternate.folderName);
    const wchar_t* kInstallWizard = L" - Installation Wizard";
    const wchar_t* kUninstallWizard = L" - Uninstallation Wizard";
    // Where setup.exe runs from: the medium; the Uninstall folder of an install of the
    // alternate package, whose folder holds the image the install copied; a folder
    // named "uninstall" in small letters, with the image also where a search that
    // ignored the letter case would look.
    enum class From { Medium, InstalledUninstall, SmallLetterUninstall };
    struct Case {
        const wchar_t* args;
        From from;
        bool titleImage;               // Application\RiriDITitle.bmp on the medium
        const ts::Package* installed;  // what the run installs
        const ts::Package* wizard;     // the section the wizard's title comes from; NULL: no wizard
        const wchar_t* suffix;
    } cases[] = {
        {L"s", From::Medium, true, &alternate, NULL, NULL},
        {L"s", From::Medium, false, &normal, NULL, NULL},
        {L"SilentDel", From::Medium, true, NULL, &normal, kInstallWizard},
        {L"install", From::Medium, true, NULL, &normal, kInstallWizard},
        {L"", From::Medium, true, NULL, &alternate, kInstallWizard},
        {L"delpkg", From::InstalledUninstall, true, NULL, &alternate, kUninstallWizard},
        {L"delpkg", From::SmallLetterUninstall, true, NULL, &normal, kUninstallWizard},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "args \"" << c.args << "\" from "
                                        << (c.from == From::Medium               ? "the medium"
                                            : c.from == From::InstalledUninstall ? "the installed Uninstall folder"
                                                                                 : "a folder named uninstall")
                                        << (c.titleImage ? ", with" : ", without") << " the title image");
        ts::MediumOptions o = Options(st::IniText(normal, &alternate));
        o.titleBmp = c.titleImage;
        o.aboutBmp = c.titleImage;
        std::wstring medium = NewMedium(o);
        ASSERT_FALSE(medium.empty());
        std::wstring program = medium;
        std::wstring extra;
        if (c.from == From::InstalledUninstall) {
            ts::ProcResult r = RunSetup(medium, L"s");
            ASSERT_EQ(0u, r.exitCode);
            ASSERT_TRUE(ts::Exists(alternateDir + L"\\RiriDITitle.bmp"));
            program = alternateDir + L"\\Uninstall\\";
        } else if (c.from == From::SmallLetterUninstall) {
            extra = NewTempDir(L"Case");
            ASSERT_TRUE(ts::CopyTree(medium.substr(0, medium.size() - 1), extra + L"\\uninstall"));
            ASSERT_TRUE(CopyFileW((medium + L"Application\\RiriDITitle.bmp").c_str(),
                                  (extra + L"\\RiriDITitle.bmp").c_str(), FALSE));
            program = extra + L"\\uninstall\\";
        }
        HANDLE h = StartProcess(ts::Quote(program + L"setup.exe") + L" " + c.args, L"C:\\");
        ASSERT_TRUE(h != NULL);
        if (c.wizard) {
            // The wizard, titled after the expected section's AppName, never after the
            // other one; it is left through Cancel.
            const ts::Package* other = c.wizard == &normal ? &alternate : &normal;
            HWND seen = NULL;
            for (int i = 0; i < 200 && WaitForSingleObject(h, 50) == WAIT_TIMEOUT && !seen; ++i) {
                EXPECT_TRUE(FindWindowW(NULL, (other->appName + c.suffix).c_str()) == NULL);
                seen = FindWindowW(NULL, (c.wizard->appName + c.suffix).c_str());
            }
            EXPECT_TRUE(seen != NULL) << "no wizard titled after " << c.wizard->appName;
            if (seen)
                PostMessageW(seen, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        }
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(h, 30000));
        DWORD code = 1;
        GetExitCodeProcess(h, &code);
        // A wizard left through Cancel did nothing: "cancelled by the user".
        EXPECT_EQ(c.installed ? 0u : 1602u, code);
        EXPECT_EQ(c.installed == &normal, ts::Exists(normalDir));
        EXPECT_EQ(c.installed == &alternate || c.from == From::InstalledUninstall, ts::Exists(alternateDir));
        if (c.installed)
            st::ExpectInstalled(*c.installed, c.installed == &normal ? normalDir : alternateDir);
        if (c.installed == &alternate) {
            EXPECT_TRUE(ts::Exists(alternateDir + L"\\RiriDITitle.bmp"));
        }
        ts::CleanInstall(normal);
        ts::CleanInstall(alternate);
    }
}

TEST(ModuleFiles, EachHoldsTheTwentyTextsAndTheChineseOneMatchesTheProgram)
{
    HMODULE program = LoadLibraryExW(ts::BinPath(L"setup.exe").c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(program != NULL);
    struct Case {
        const wchar_t* file;
        const wchar_t* install;  // string 1
    } cases[] = {
        {L"setupENU.dll", L"Install"},      {L"setupCHT.dll", L"\u5B89\u88DD"}, {L"setupCHS.dll", L"\u5B89\u88C5"},
        {L"setupJPN.dll", L"インストール"}, {L"setupKOR.dll", L"설치"},       {L"setupFRA.dll", L"Installer"},
        {L"setupDEU.dll", L"Installieren"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Loaded as the program loads it: as a module of this 32-bit process.
        HMODULE m = LoadLibraryW(ts::BinPath(c.file).c_str());
        ASSERT_TRUE(m != NULL) << GetLastError();
        wchar_t text[1024];
        ASSERT_GT(LoadStringW(m, 1, text, 1024), 0);
        EXPECT_STREQ(c.install, text);
        for (UINT id = 1; id <= 20; ++id) {
            SCOPED_TRACE(testing::Message() << "string " << id);
            int n = LoadStringW(m, id, text, 1024);
            EXPECT_GT(n, 0);
            // The short captions live in 128-character buffers.
            if (id == 1 || id == 2 || id == 3 || id == 10) {
                EXPECT_LT(n, 128);
            }
            if (wcscmp(c.file, L"setupCHT.dll") == 0) {
                wchar_t own[1024];
                ASSERT_GT(LoadStringW(program, id, own, 1024), 0);
                EXPECT_STREQ(own, text);
            }
        }
        FreeLibrary(m);
    }
    FreeLibrary(program);
}

// A user with a German user interface installs (on XP the folder is then
// C:\Programme\...), a user with an English one removes the package through the
// Uninstall link's program, the installed uninstall wizard: it removes that install,
// says so, and its cleanup batch clears the folder. Under WOW64 both languages name
// the folder "Program Files (x86)", so there the two runs meet the same folder.
TEST_F(UserInterfaceLanguage, GermanInstallIsRemovedUnderAnEnglishOne)
{
    ASSERT_EQ(0x0409, GetUserDefaultUILanguage()) << "this entry runs with an English user interface";
    ts::Package p = NewPackage();
    std::wstring german = ts::InstallDirUnder(ts::IsWow64Host() ? L"Program Files (x86)" : L"Programme", p.folderName);
    std::wstring english = ts::ExpectedInstallDir(p.folderName);
    TrackInstallAt(p, german);
    std::wstring parent = german.substr(0, german.rfind(L'\\'));
    if (!ts::Exists(parent) && CreateDirectoryW(parent.c_str(), NULL))
        TrackPath(parent);
    std::wstring medium = NewMedium(Options(st::IniText(p)));  // DeleteAPFolder=1
    ASSERT_FALSE(medium.empty());

    ts::ProcResult r = ts::RunInLocale(L"de_DE.UTF-8", medium + L"setup.exe", {L"s"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(0u, r.exitCode);
    st::ExpectInstalled(p, german);
    ASSERT_TRUE(ts::Exists(german + L"\\" + p.appFileName));
    std::wstring uninstaller = german + L"\\Uninstall\\";
    ts::Snapshot before = ts::TakeSnapshot();

    wz::Wizard w;
    ASSERT_TRUE(wz::StartWizard(uninstaller, L"delpkg", &w));
    wz::Click(w.dialog, wz::kStart);
    EXPECT_TRUE(wz::WaitUntil([&] { return wz::ReadControl(w.dialog, wz::kFinish).visible; }, 60000, 50));
    // The English module's headline of a removal that succeeded.
    std::wstring removed = ModuleText(uninstaller, L"setupENU.dll", 15);
    ASSERT_NE(L"", removed);
    EXPECT_EQ(removed, wz::ReadControl(w.dialog, wz::kHeadline).text);
    wz::Click(w.dialog, wz::kFinish);
    EXPECT_TRUE(wz::WaitExit(&w));
    wz::Stop(&w);

    // The batch clears the folder once the uninstaller has gone (under Wine the
    // interpreter holds the batch, so the emptied folder itself stays).
    bool cleared = wz::WaitUntil([&] { return !ts::Exists(german) || ts::ListDir(german).empty(); }, 30000, 100);
    std::printf("left in %s: %s\n", ts::Utf8(german).c_str(), ts::Utf8(Listing(german)).c_str());
    EXPECT_TRUE(cleared);
    EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
    EXPECT_FALSE(ts::ReadHklm32(ts::kRunKey, p.appName.c_str()).present);
    EXPECT_FALSE(ts::Exists(ts::DesktopLinkPath(p.appName)));
    EXPECT_FALSE(ts::Exists(ts::ProgramsFolderPath(p.appName)));
    if (english != german) {
        EXPECT_FALSE(ts::Exists(english));
    }
    std::vector<std::wstring> allowed = ts::InstallPlaces(p, true, uninstaller);
    allowed.push_back(german);
    ExpectOnlyChangesIn(before, allowed);
}
