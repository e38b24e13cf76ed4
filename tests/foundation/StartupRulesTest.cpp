// The rules start-up settles its inputs by, called directly: the run mode and the
// section of setup.ini from the command line's words and the image probe, whether the
// folder of "/DIR=" is taken and whether a refused package ends the run, the folder-name
// flags from the languages tried, and which programs get no compatibility mark.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/host/HostEnv.h"
#include "engine/RunModes.h"
#include "tests/support/TestSupport.h"

namespace {

// Paths the fake existence probe reports as present. Each case replaces the set.
std::set<std::wstring> g_existing;
// Passed to ChooseRun in place of the file system. Matching is exact, so only the listed spellings
// exist.
bool Exists(const WCHAR* path) { return g_existing.count(path) != 0; }

// Fixed inputs: a medium folder, the image under its Application folder, an installed Uninstall
// folder, the image in the folder above it, and the image a medium layout would put under
// Uninstall.
const wchar_t kMedium[] = L"D:\\media\\";
const wchar_t kMediumImage[] = L"D:\\media\\Application\\RiriDITitle.bmp";
const wchar_t kInstalled[] = L"C:\\Program Files\\Corvisk\\Uninstall\\";
const wchar_t kInstalledImage[] = L"C:\\Program Files\\Corvisk\\RiriDITitle.bmp";
const wchar_t kInstalledMediumImage[] = L"C:\\Program Files\\Corvisk\\Uninstall\\Application\\RiriDITitle.bmp";

// The cases show these rules. s or /quiet gives a silent install; delpkg gives the uninstall
// wizard, or with /quiet a quiet uninstall. Without s, delpkg or /quiet, any mode word empties the
// probe. For delpkg the probe sits above "Uninstall", which must match case; with no Uninstall
// component the probe is empty. The alternate section is 1 only when the probed image exists.
TEST(StartupRules, RunModeAndSectionFromTheWordsAndTheImage)
{
    struct Case {
        const char* what;
        RunWords words;  // mode params, delpkg, s, quiet
        const wchar_t* folder;
        std::set<std::wstring> images;
        RunMode mode;
        std::wstring probe;
        int alternate;
    } cases[] = {
        {"no words", {0, 0, 0, 0}, kMedium, {}, RUN_INSTALL_WIZARD, kMediumImage, 0},
        {"no words, image", {0, 0, 0, 0}, kMedium, {kMediumImage}, RUN_INSTALL_WIZARD, kMediumImage, 1},
        {"only /log=, image", {0, 0, 0, 0}, kMedium, {kMediumImage}, RUN_INSTALL_WIZARD, kMediumImage, 1},
        {"s, image", {1, 0, 1, 0}, kMedium, {kMediumImage}, RUN_SILENT_INSTALL, kMediumImage, 1},
        {"s delpkg", {2, 1, 1, 0}, kInstalled, {kInstalledImage}, RUN_UNINSTALL_WIZARD, kInstalledImage, 1},
        {"delpkg, install folder's image", {1, 1, 0, 0}, kInstalled, {kInstalledImage}, RUN_UNINSTALL_WIZARD,
         kInstalledImage, 1},
        {"delpkg, only the medium's image", {1, 1, 0, 0}, kInstalled, {kInstalledMediumImage}, RUN_UNINSTALL_WIZARD,
         kInstalledImage, 0},
        {"delpkg from a medium", {1, 1, 0, 0}, kMedium, {kMediumImage}, RUN_UNINSTALL_WIZARD, L"", 0},
        {"delpkg, 'uninstall' in lower case", {1, 1, 0, 0}, L"C:\\uninstall\\x\\", {L"C:\\RiriDITitle.bmp"},
         RUN_UNINSTALL_WIZARD, L"", 0},
        {"delpkg, two Uninstall in the path", {1, 1, 0, 0}, L"C:\\Uninstall\\Uninstall\\", {L"C:\\RiriDITitle.bmp"},
         RUN_UNINSTALL_WIZARD, L"C:\\RiriDITitle.bmp", 1},
        {"unknown word, image", {1, 0, 0, 0}, kMedium, {kMediumImage}, RUN_INSTALL_WIZARD, L"", 0},
        {"SilentDel", {1, 0, 0, 0}, kMedium, {kMediumImage}, RUN_INSTALL_WIZARD, L"", 0},
        {"/quiet alone, image", {0, 0, 0, 1}, kMedium, {kMediumImage}, RUN_SILENT_INSTALL, kMediumImage, 1},
        {"/quiet and an unknown word", {1, 0, 0, 1}, kMedium, {kMediumImage}, RUN_SILENT_INSTALL, kMediumImage, 1},
        {"delpkg /quiet", {1, 1, 0, 1}, kInstalled, {kInstalledImage}, RUN_QUIET_UNINSTALL, kInstalledImage, 1},
        {"s delpkg /quiet", {2, 1, 1, 1}, kInstalled, {}, RUN_QUIET_UNINSTALL, kInstalledImage, 0},
    };
    // g_existing is reset before every ChooseRun call, so images from one case never leak into the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_existing = c.images;
        RunChoice choice;
        ChooseRun(c.words, c.folder, Exists, &choice);
        EXPECT_EQ(c.mode, choice.mode);
        EXPECT_EQ(c.probe, std::wstring(choice.szImageProbe));
        EXPECT_EQ(c.alternate, choice.bAlternateSection);
    }
    // Leaves the global empty so later tests start with no paths present.
    g_existing.clear();
}

// "/DIR=" names the folder of an install only; a package that failed its checks ends
// every mode before it runs (start-up then shows the box and exits with 1620).
TEST(StartupRules, InstallFolderOptionAndRefusedPackageByMode)
{
    // bTakeInstallDir is 1 only in the two install modes and only when /DIR= is given. bEndRefused
    // follows the refused-package word in every mode and never changes the mode.
    struct Case {
        const char* what;
        RunWords words;  // mode params, delpkg, s, quiet, /DIR=, refused package
        RunMode mode;
        int takeDir;
        int endRefused;
    } cases[] = {
        {"/DIR= alone: the install wizard takes it", {0, 0, 0, 0, 1, 0}, RUN_INSTALL_WIZARD, 1, 0},
        {"s /DIR=", {1, 0, 1, 0, 1, 0}, RUN_SILENT_INSTALL, 1, 0},
        {"/quiet /DIR=", {0, 0, 0, 1, 1, 0}, RUN_SILENT_INSTALL, 1, 0},
        {"an unknown word and /DIR=", {1, 0, 0, 0, 1, 0}, RUN_INSTALL_WIZARD, 1, 0},
        {"delpkg /DIR=: the uninstall keeps its own folder", {1, 1, 0, 0, 1, 0}, RUN_UNINSTALL_WIZARD, 0, 0},
        {"delpkg /quiet /DIR=", {1, 1, 0, 1, 1, 0}, RUN_QUIET_UNINSTALL, 0, 0},
        {"s without /DIR=", {1, 0, 1, 0, 0, 0}, RUN_SILENT_INSTALL, 0, 0},
        {"a refused package, no words", {0, 0, 0, 0, 0, 1}, RUN_INSTALL_WIZARD, 0, 1},
        {"a refused package, /quiet /DIR=", {0, 0, 0, 1, 1, 1}, RUN_SILENT_INSTALL, 1, 1},
        {"a refused package, delpkg /quiet", {1, 1, 0, 1, 0, 1}, RUN_QUIET_UNINSTALL, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunChoice choice;
        // No image ever exists here, since this test checks only the mode and the two flags.
        ChooseRun(c.words, kMedium, [](const WCHAR*) { return false; }, &choice);
        EXPECT_EQ(c.mode, choice.mode);
        EXPECT_EQ(c.takeDir, choice.bTakeInstallDir);
        EXPECT_EQ(c.endRefused, choice.bEndRefused);
    }
}

// Adds each abbreviation in order. The cases below show that empty ones are not counted and that
// the count stops at four.
LanguageAttempts Tried(std::initializer_list<const wchar_t*> abbrevs)
{
    LanguageAttempts tried;
    for (const wchar_t* a : abbrevs)
        AddLanguageAttempt(&tried, a);
    return tried;
}

// The flags follow every language tried, not the module that loaded; an attempt whose
// abbreviation could not be read tries nothing.
TEST(StartupRules, FolderNameFlagsFromTheLanguagesTried)
{
    // German is set when any attempt is "DEU" in any letter case; "DEA" is not enough. Spanish
    // needs a Spanish system language and at least one counted attempt, whatever that attempt's
    // language.
    struct Case {
        const char* what;
        LanguageAttempts tried;
        WORD system;
        int german, spanish;
    } cases[] = {
        {"English", Tried({L"ENU"}), 0x0409, 0, 0},
        {"German UI, English module", Tried({L"DEU"}), 0x0409, 1, 0},
        {"German in a later attempt", Tried({L"ITA", L"ENU", L"deu"}), 0x0409, 1, 0},
        {"Austrian German is not DEU", Tried({L"DEA"}), 0x0C07, 0, 0},
        {"Spanish system, French UI", Tried({L"FRA"}), 0x080A, 0, 1},
        {"Spanish system, any sublanguage", Tried({L"ENU"}), 0x0C0A, 0, 1},
        {"Spanish system, no abbreviation read", Tried({}), 0x080A, 0, 0},
        {"empty abbreviations are no attempts", Tried({L"", L""}), 0x080A, 0, 0},
        {"both", Tried({L"DEU", L"ESN"}), 0x040A, 1, 1},
        {"Catalan is not Spanish", Tried({L"CAT"}), 0x0403, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LanguageFlags f = LanguageFlagsFor(c.tried, c.system);
        EXPECT_EQ(c.german, f.bGermanUi);
        EXPECT_EQ(c.spanish, f.bSpanishSystem);
    }
    // At most the four attempts of the selection are kept.
    LanguageAttempts many = Tried({L"ENU", L"ENU", L"ENU", L"ENU", L"DEU"});
    // The fifth attempt, DEU, was not kept, so German stays 0.
    EXPECT_EQ(4, many.nCount);
    EXPECT_EQ(0, LanguageFlagsFor(many, 0x0409).bGermanUi);
}

// Matching ignores case, including É, and works on whole components: "Temp2" and "Tem" are not
// inside "Temp". The folder may lack its trailing backslash, and the folder itself counts as
// within. An empty folder or a bare "\" contains nothing.
TEST(StartupRules, PathWithinAFolderOnWholeComponents)
{
    const struct {
        const wchar_t *path, *folder;
        bool within;
    } cases[] = {
        {L"C:\\Temp\\x\\setup.exe", L"C:\\Temp\\", true},
        {L"C:\\Temp\\x\\setup.exe", L"C:\\Temp", true},
        {L"c:\\temp\\X\\SETUP.EXE", L"C:\\TEMP\\", true},
        {L"C:\\Temp", L"C:\\Temp\\", true},
        {L"C:\\Temp2\\setup.exe", L"C:\\Temp\\", false},
        {L"C:\\Tem\\setup.exe", L"C:\\Temp\\", false},
        {L"D:\\Temp\\setup.exe", L"C:\\Temp\\", false},
        {L"C:\\Users\\\u00c9lodie\\AppData\\Local\\Temp\\a\\setup.exe", L"C:\\USERS\\\u00c9LODIE\\APPDATA\\LOCAL\\TEMP\\",
         true},
        {L"C:\\x", L"", false},
        {L"C:\\x", L"\\", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ts::Utf8(std::wstring(c.path) + L" in " + c.folder));
        EXPECT_EQ(c.within, IsPathWithin(c.path, c.folder));
    }
}

// The temporary folder as the system names it, long or short.
TEST(StartupRules, ProgramsInTheTemporaryFolderAreKnownWhateverTheSpelling)
{
    WCHAR temp[MAX_PATH], shortTemp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    // Fixed name. An existing folder from an earlier run is reused.
    const std::wstring folder = std::wstring(temp) + L"CorviskSetup-0123456789abcdef";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
    // GetShortPathNameW needs the folder to exist, so it is created first. This gives the short
    // spelling of the same place.
    ASSERT_GT(GetShortPathNameW(folder.c_str(), shortTemp, MAX_PATH), 0u);
    EXPECT_TRUE(IsInTemporaryFolder((folder + L"\\setup.exe").c_str()));
    EXPECT_TRUE(IsInTemporaryFolder((std::wstring(shortTemp) + L"\\setup.exe").c_str())) << ts::Utf8(shortTemp);
    EXPECT_FALSE(IsInTemporaryFolder(L"C:\\tests\\medium\\setup.exe"));
    // The build folder is outside the temporary folder, so a program there must not be matched.
    EXPECT_FALSE(IsInTemporaryFolder((ts::BuildDir() + L"\\medium\\setup.exe").c_str()));
    // Nothing is created inside the folder, so it is empty and can be removed.
    RemoveDirectoryW(folder.c_str());
}

}  // namespace
