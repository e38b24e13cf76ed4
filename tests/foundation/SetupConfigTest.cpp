/*
 * Checks how a setup.ini in a temporary folder becomes a SetupConfig, and how the command line's
 * words become setting values. The fixture writes the file, fills a config with 0xAB bytes and
 * reads it back, so each test also sees whether the reader clears the whole struct. HostFlags sets
 * the four host globals for one scope; ReadSetupConfig uses them to choose the Program Files name
 * that it joins to the root of the Windows drive and the folder name. The cases cover defaults,
 * both sections, the alternate section, numeric flags, length limits and rejected folder names,
 * plus GetFolderOfPath, GetProgramFilesName, SettingWordValue and IsSettingName.
 */
#include "engine/config/SetupConfig.h"
#include "engine/machine/Settings.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/host/HostEnv.h"
#include "tests/support/TestSupport.h"

namespace {

// Sets the four host flags for one test and puts them back afterwards.
struct HostFlags {
    // Old values of g_bGermanUi, g_bSpanishSystem, g_bWow64 and g_bNt6, in that order.
    int saved[4];
    // The initializer list runs before the body, so saved holds the globals' values from before
    // this test overwrites them.
    HostFlags(int german, int spanish, int wow64, int nt6)
        : saved{g_bGermanUi, g_bSpanishSystem, g_bWow64, g_bNt6}
    {
        g_bGermanUi = german;
        g_bSpanishSystem = spanish;
        g_bWow64 = wow64;
        g_bNt6 = nt6;
    }
    // Restoring at scope end keeps one test's flags out of later tests. Inside a loop, as at 185,
    // each iteration puts them back before the next case sets its own.
    ~HostFlags()
    {
        g_bGermanUi = saved[0];
        g_bSpanishSystem = saved[1];
        g_bWow64 = saved[2];
        g_bNt6 = saved[3];
    }
};

class SetupConfigTest : public ::testing::Test {
protected:
    // The trailing backslash lets dir_ + L"setup.ini" form a path, and ReadSetupConfig is handed a
    // folder that ends in a separator.
    void SetUp() override { dir_ = ts::MakeTempDir(L"config") + L"\\"; }
    // Drops the backslash that SetUp appended before the tree is deleted.
    void TearDown() override { ts::DeleteTree(dir_.substr(0, dir_.size() - 1)); }

    // ASSERT_TRUE inside a void helper returns only from the helper, so the calling test carries
    // on after a failed write.
    void WriteIni(const std::string& text) { ASSERT_TRUE(ts::WriteBytes(dir_ + L"setup.ini", text)); }
    SetupConfig Read(int alternate = 0)
    {
        SetupConfig c;
        memset(&c, 0xAB, sizeof c);  // ReadSetupConfig must zero-fill
        ReadSetupConfig(dir_.c_str(), &c, alternate);
        return c;
    }
    // GetFolderOfPath cuts after the last backslash, so a Windows folder of "C:\WINDOWS" gives
    // "C:\". That is the prefix every expected install folder starts with.
    std::wstring Root()
    {
        WCHAR windows[MAX_PATH], root[MAX_PATH];
        GetWindowsDirectoryW(windows, MAX_PATH);
        GetFolderOfPath(windows, root);
        return root;
    }

    std::wstring dir_;
};

}  // namespace

// A trailing backslash is kept, and an input with no backslash gives an empty string. Filling out
// with 0x55 makes a missing terminator show up as a mismatch.
TEST(GetFolderOfPath, CutsAfterTheLastBackslash)
{
    struct Case {
        const wchar_t *in, *out;
    } cases[] = {
        {L"C:\\Media\\setup.exe", L"C:\\Media\\"}, {L"C:\\WINDOWS", L"C:\\"}, {L"D:\\OS\\WINDOWS", L"D:\\OS\\"},
        {L"C:\\a\\", L"C:\\a\\"},                  {L"setup.exe", L""},       {L"", L""},
    };
    for (const Case& c : cases) {
        WCHAR out[MAX_PATH];
        memset(out, 0x55, sizeof out);
        GetFolderOfPath(c.in, out);
        EXPECT_EQ(std::wstring(c.out), std::wstring(out)) << std::wstring(c.in).size();
    }
}

// German decides before Spanish. German with wow64 gives the (x86) name, and without wow64 gives
// "Programme" whatever nt6 is. Spanish gives its own name only when wow64 and nt6 are both 0; row
// {0,1,1,0} gives plain "Program Files", not the (x86) name.
TEST(ProgramFilesName, FolderNameTable)
{
    struct Case {
        int german, spanish, wow64, nt6;
        const wchar_t* want;
    } cases[] = {
        {1, 0, 1, 0, L"Program Files (x86)"}, {1, 1, 1, 1, L"Program Files (x86)"},
        {1, 0, 0, 0, L"Programme"},           {1, 1, 0, 1, L"Programme"},
        {0, 1, 0, 1, L"Program Files"},       {0, 1, 1, 1, L"Program Files"},
        {0, 1, 1, 0, L"Program Files"},       {0, 1, 0, 0, L"Archivos de programa"},
        {0, 0, 1, 0, L"Program Files (x86)"}, {0, 0, 1, 1, L"Program Files (x86)"},
        {0, 0, 0, 0, L"Program Files"},       {0, 0, 0, 1, L"Program Files"},
    };
    // The failure message is the four flags run together, e.g. "0101".
    for (const Case& c : cases)
        EXPECT_STREQ(c.want, GetProgramFilesName(c.german, c.spanish, c.wow64, c.nt6))
            << c.german << c.spanish << c.wow64 << c.nt6;
}

// With no setup.ini every field takes its default. With all flags 0 the install folder is the root
// plus "Program Files\" plus the default folder name.
TEST_F(SetupConfigTest, MissingFileGivesEveryDefault)
{
    HostFlags flags(0, 0, 0, 0);
    SetupConfig c = Read();
    EXPECT_EQ(Root() + L"Program Files\\Corvisk", std::wstring(c.szInstallDir));
    EXPECT_STREQ(L"CorviskSetup.exe", c.szAPPFileName);
    EXPECT_STREQ(L"Corvisk", c.szAppName);
    EXPECT_STREQ(L"QUELLMARK CO., LTD", c.szCompanyName);
    EXPECT_STREQ(L"Corvisk", c.szAPPFolderName);
    EXPECT_STREQ(L"1.00.00", c.szVersion);
    EXPECT_EQ(0, c.bLaunchAPInSilentMode);
    EXPECT_EQ(0, c.bDeleteAPFolder);
    // Zero-filled past every terminator.
    for (WCHAR ch : std::wstring(c.szAppName + 8, c.szAppName + MAX_PATH))
        ASSERT_EQ(0, ch);
}

// wow64 and nt6 are both 1, so the folder is "Program Files (x86)". The two flags and the three
// names come from Customized_Setting; CompanyName and Version come from Startup.
TEST_F(SetupConfigTest, ReadsBothSections)
{
    HostFlags flags(0, 0, 1, 1);
    WriteIni("[Customized_Setting]\r\nAPPFolderName=Acme Viewer\r\nAPPFileName=viewer.exe\r\nAppName=Acme\r\n"
             "LaunchAPInSilentMode=1\r\nDeleteAPFolder=1\r\n[Startup]\r\nCompanyName=Acme Ltd\r\nVersion=2.5\r\n");
    SetupConfig c = Read();
    EXPECT_EQ(Root() + L"Program Files (x86)\\Acme Viewer", std::wstring(c.szInstallDir));
    EXPECT_STREQ(L"viewer.exe", c.szAPPFileName);
    EXPECT_STREQ(L"Acme", c.szAppName);
    EXPECT_STREQ(L"Acme Ltd", c.szCompanyName);
    EXPECT_STREQ(L"Acme Viewer", c.szAPPFolderName);
    EXPECT_STREQ(L"2.5", c.szVersion);
    EXPECT_EQ(1, c.bLaunchAPInSilentMode);
    EXPECT_EQ(1, c.bDeleteAPFolder);
}

// A key that is present but empty is kept empty rather than replaced by its default. An empty
// folder name gives no install folder at all, not the bare Program Files path.
TEST_F(SetupConfigTest, EmptyValuesStayEmpty)
{
    HostFlags flags(0, 0, 0, 0);
    WriteIni("[Customized_Setting]\r\nAPPFolderName=\r\nAPPFileName=\r\nAppName=\r\nLaunchAPInSilentMode=\r\n"
             "[Startup]\r\nCompanyName=\r\nVersion=\r\n");
    SetupConfig c = Read();
    EXPECT_STREQ(L"", c.szInstallDir);
    EXPECT_STREQ(L"", c.szAPPFolderName);
    EXPECT_STREQ(L"", c.szAPPFileName);
    EXPECT_STREQ(L"", c.szAppName);
    EXPECT_STREQ(L"", c.szCompanyName);
    EXPECT_STREQ(L"", c.szVersion);
    EXPECT_EQ(0, c.bLaunchAPInSilentMode);
}

// A non-zero alternate flag reads the keys of the plain section from the prefixed section only.
// Keys missing there take their defaults even though the plain section has them.
TEST_F(SetupConfigTest, AlternateSectionHasNoFallback)
{
    HostFlags flags(0, 0, 0, 0);
    WriteIni("[Customized_Setting]\r\nAPPFolderName=Normal\r\nAppName=Normal App\r\nLaunchAPInSilentMode=1\r\n"
             "[Startup]\r\nCompanyName=Acme\r\n");
    SetupConfig alt = Read(1);
    EXPECT_STREQ(L"Corvisk", alt.szAPPFolderName);
    EXPECT_STREQ(L"Corvisk", alt.szAppName);
    EXPECT_EQ(0, alt.bLaunchAPInSilentMode);
    EXPECT_STREQ(L"Acme", alt.szCompanyName);  // Startup is shared
    // This file replaces the previous one, so it has no Startup section. With all flags 0 the
    // folder "Alt" lands under plain "Program Files".
    WriteIni("[VANTRIX_Customized_Setting]\r\nAPPFolderName=Alt\r\nAppName=Alt App\r\n");
    SetupConfig alt2 = Read(7);  // any non-zero flag selects it
    EXPECT_STREQ(L"Alt App", alt2.szAppName);
    EXPECT_EQ(Root() + L"Program Files\\Alt", std::wstring(alt2.szInstallDir));
}

// A flag is 1 when its value starts with a non-zero integer ("2", "-1", "7abc"). Text with no
// leading digits ("yes") and an empty value both give 0.
TEST_F(SetupConfigTest, NumericFlags)
{
    HostFlags flags(0, 0, 0, 0);
    struct Case {
        const char* value;
        int want;
    } cases[] = {{"0", 0}, {"1", 1}, {"2", 1}, {"yes", 0}, {"-1", 1}, {"7abc", 1}, {"", 0}};
    for (const Case& c : cases) {
        // Each case rewrites the whole file and feeds the same value to both keys.
        WriteIni(std::string("[Customized_Setting]\r\nLaunchAPInSilentMode=") + c.value + "\r\nDeleteAPFolder=" +
                 c.value + "\r\n");
        SetupConfig cfg = Read();
        EXPECT_EQ(c.want, cfg.bLaunchAPInSilentMode) << c.value;
        EXPECT_EQ(c.want, cfg.bDeleteAPFolder) << c.value;
    }
}

// Same outcomes as the GetProgramFilesName table, but reached through the globals that
// ReadSetupConfig reads, with the default folder name appended.
TEST_F(SetupConfigTest, InstallFolderFollowsTheHostFlags)
{
    struct Case {
        int german, spanish, wow64, nt6;
        const wchar_t* folder;
    } cases[] = {
        {1, 0, 1, 0, L"Program Files (x86)"}, {1, 0, 0, 0, L"Programme"},  {0, 1, 0, 1, L"Program Files"},
        {0, 1, 1, 0, L"Program Files"},       {0, 1, 0, 0, L"Archivos de programa"},
        {0, 0, 1, 0, L"Program Files (x86)"}, {0, 0, 0, 0, L"Program Files"},
    };
    for (const Case& c : cases) {
        // Constructed per iteration, so the destructor restores the flags between cases.
        HostFlags flags(c.german, c.spanish, c.wow64, c.nt6);
        SetupConfig cfg = Read();
        EXPECT_EQ(Root() + c.folder + L"\\Corvisk", std::wstring(cfg.szInstallDir));
    }
}

// With a root of "C:\", root is 17 characters and fits is 260 - 1 - 17 = 242. The install folder
// then fills the 259 usable characters exactly. AppName's 400 characters are cut to 259.
TEST_F(SetupConfigTest, OverLongValues)
{
    HostFlags flags(0, 0, 0, 0);
    std::wstring root = Root() + L"Program Files\\";
    // MAX_PATH minus one for the terminator.
    size_t fits = MAX_PATH - 1 - root.size();  // longest folder name that still fits
    std::string longName(fits, 'n');
    WriteIni("[Customized_Setting]\r\nAPPFolderName=" + longName + "\r\nAppName=" + std::string(400, 'a') + "\r\n");
    SetupConfig c = Read();
    EXPECT_EQ(root + std::wstring(fits, L'n'), std::wstring(c.szInstallDir));
    EXPECT_EQ(std::wstring(259, L'a'), std::wstring(c.szAppName));

    // One character more: never a cut folder, no install folder at all.
    WriteIni("[Customized_Setting]\r\nAPPFolderName=" + longName + "n\r\n");
    // At fits + 1 the install folder stays empty instead of being cut. The folder name itself
    // still fits its own buffer and is kept whole.
    c = Read();
    EXPECT_STREQ(L"", c.szInstallDir);
    EXPECT_EQ(fits + 1, wcslen(c.szAPPFolderName));

    // 300 characters exceed the field itself, so the folder name is cut to 259 characters and
    // again no install folder is built.
    WriteIni("[Customized_Setting]\r\nAPPFolderName=" + std::string(300, 'm') + "\r\n");
    c = Read();
    EXPECT_STREQ(L"", c.szInstallDir);
    EXPECT_EQ(259u, wcslen(c.szAPPFolderName));
}

TEST_F(SetupConfigTest, UnsafeFolderNamesGiveNoInstallFolder)
{
    HostFlags flags(0, 0, 0, 0);
    const char* names[] = {"..", ".", "a\\b", "a/b", "..\\..\\Windows", "C:", "C:\\Windows", "\\", "x:y"};
    for (const char* name : names) {
        WriteIni(std::string("[Customized_Setting]\r\nAPPFolderName=") + name + "\r\n");
        SetupConfig c = Read();
        EXPECT_STREQ(L"", c.szInstallDir) << name;
    }
    WriteIni("[Customized_Setting]\r\nAPPFolderName=Acme.Viewer 2\r\n");
    EXPECT_EQ(Root() + L"Program Files\\Acme.Viewer 2", std::wstring(Read().szInstallDir));
}

// A setting's name and the value the command line's words give it: the name in any
// ASCII letter case, the last word of that name counting, an empty value kept; a word
// that only starts like the name gives nothing.
TEST(Settings, WordsGiveTheDeclaredSettingsTheirValues)
{
    // NUL-separated name=value words. The explicit final \0 plus the literal's own terminator end
    // the list with two NULs.
    const wchar_t words[] = L"licenceserver=a:1\0Language=\0LicenceServer=b:2\0LicenceServerX=c\0Colour=blue\0";
    struct Row {
        const wchar_t* name;
        const wchar_t* value;  // NULL: no word names it
    } rows[] = {
        {L"LicenceServer", L"b:2"}, {L"LICENCESERVER", L"b:2"}, {L"Language", L""}, {L"Licence", NULL},
        {L"LicenceServerX", L"c"},  {L"Missing", NULL},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(ts::Utf8(r.name));
        // NULL means no word names the setting. A word with an empty value gives "", not NULL.
        const WCHAR* got = SettingWordValue(words, r.name);
        if (!r.value)
            EXPECT_EQ(NULL, got);
        else
            EXPECT_EQ(std::wstring(r.value), std::wstring(got ? got : L"(none)"));
    }
    EXPECT_EQ(NULL, SettingWordValue(NULL, L"LicenceServer"));
    // A name starts with an ASCII letter and may go on with letters, digits, '.', '-' and '_'.
    for (const wchar_t* good : {L"A", L"LicenceServer", L"lang.code", L"x-1_2"})
        EXPECT_TRUE(IsSettingName(good)) << ts::Utf8(good);
    // Rejected: empty, a leading digit or underscore, a space, '=', '%', and a non-ASCII letter.
    for (const wchar_t* bad : {L"", L"1A", L"_A", L"A B", L"A=B", L"\x00C4rger", L"A%"})
        EXPECT_FALSE(IsSettingName(bad)) << ts::Utf8(bad);
    // 63 characters is the longest name accepted; 64 is refused.
    EXPECT_FALSE(IsSettingName(std::wstring(64, L'a').c_str()));
    EXPECT_TRUE(IsSettingName(std::wstring(63, L'a').c_str()));
}
