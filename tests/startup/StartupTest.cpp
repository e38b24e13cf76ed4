// setup.exe started from a real medium in the prefix's own language (English).
#include <gtest/gtest.h>

#include <cstdio>

#include "StartupCheck.h"
#include "tests/support/PackageFixture.h"
#include "tests/wizard/WizardDriver.h"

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

TEST_F(AlternateSection, TheTitleImageSelectsItForTheSilentInstallOnly)
{
    ts::Package normal = NewPackage(L"Normal");
    ts::Package alternate = NewPackage(L"Alternate");
    std::wstring normalDir = ts::ExpectedInstallDir(normal.folderName);
    std::wstring alternateDir = ts::ExpectedInstallDir(alternate.folderName);
    struct Case {
        const wchar_t* args;
        bool titleImage;
        const ts::Package* installed;  // NULL: the install wizard runs, nothing is installed
    } cases[] = {
        {L"s", true, &alternate},
        {L"s", false, &normal},
        {L"SilentDel", true, NULL},
        {L"install", true, NULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "args " << c.args << (c.titleImage ? ", with" : ", without")
                                        << " Application\\RiriDITitle.bmp");
        ts::MediumOptions o = Options(st::IniText(normal, &alternate));
        o.titleBmp = c.titleImage;
        o.aboutBmp = c.titleImage;
        std::wstring medium = NewMedium(o);
        ASSERT_FALSE(medium.empty());
        HANDLE h = StartProcess(ts::Quote(medium + L"setup.exe") + L" " + c.args, L"C:\\");
        ASSERT_TRUE(h != NULL);
        if (!c.installed) {
            // The install wizard, titled after the normal section's AppName; it is left
            // through Cancel.
            HWND seen = NULL;
            for (int i = 0; i < 200 && WaitForSingleObject(h, 50) == WAIT_TIMEOUT && !seen; ++i) {
                EXPECT_TRUE(FindWindowW(NULL, (alternate.appName + L" - Installation Wizard").c_str()) == NULL);
                seen = FindWindowW(NULL, (normal.appName + L" - Installation Wizard").c_str());
            }
            EXPECT_TRUE(seen != NULL) << "no install wizard titled after the normal section";
            if (seen)
                PostMessageW(seen, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        }
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(h, 30000));
        DWORD code = 1;
        GetExitCodeProcess(h, &code);
        // A wizard left through Cancel did nothing: "cancelled by the user".
        EXPECT_EQ(c.installed ? 0u : 1602u, code);
        EXPECT_EQ(c.installed == &normal, ts::Exists(normalDir));
        EXPECT_EQ(c.installed == &alternate, ts::Exists(alternateDir));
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
