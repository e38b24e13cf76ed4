#include "engine/NameRules.h"

#include "engine/SetupConfig.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

TEST(NameRules, SingleValidFileNames)
{
    struct Case {
        const wchar_t* name;
        bool valid;
    } cases[] = {
        {L"Corvisk", true}, {L"Corvisk App 2", true}, {L"CorviskApp.exe", true}, {L".hidden", true},
        {L" leading space", true}, {L"a..b", true}, {L"\x00FC" L"ber \x4E2D\x6587", true},
        {L"COM0", true}, {L"LPT10", true}, {L"CONSOLE", true}, {L"NULL.txt", true}, {L"xCON", true},
        {L"AUXI.dll", true}, {L"COM", true},
        {L"", false}, {L".", false}, {L"..", false}, {L"...", false},
        {L"a\\b", false}, {L"a/b", false}, {L"C:x", false}, {L"a*", false}, {L"a?", false},
        {L"say \"hi\"", false}, {L"<a>", false}, {L"a>b", false}, {L"a|b", false}, {L"tab\tname", false},
        {L"..\\evil", false}, {L"Corvisk.", false}, {L"Corvisk ", false}, {L"app.exe.", false}, {L" ", false},
        {L"CON", false}, {L"con", false}, {L"PRN", false}, {L"Aux", false}, {L"nul", false},
        {L"COM1", false}, {L"com9", false}, {L"LPT1", false}, {L"lpt9", false},
        {L"NUL.txt", false}, {L"con.lnk", false}, {L"COM3.exe", false}, {L"NUL .txt", false},
        {L"aux.tar.gz", false}, {L"CONIN$", false}, {L"CONOUT$", false},
        // The system reads the superscripts one to three as digits of a device.
        {L"COM\x00B9", false}, {L"com\x00B2", false}, {L"COM\x00B3.txt", false}, {L"LPT\x00B9", false},
        {L"lpt\x00B2 .log", false}, {L"LPT\x00B3", false}, {L"COM\x2074", true}, {L"LPT\x00B9\x00B9", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "\"" << std::string(c.name, c.name + wcslen(c.name)) << "\"");
        EXPECT_EQ(c.valid, IsValidFileName(c.name));
    }
    EXPECT_FALSE(IsValidFileName(NULL));
}

// Every procedure asks the same judge: the reading of setup.ini gives an install folder
// exactly for a folder name the install accepts, the install refuses with the first
// value it cannot act on, and the uninstall and the payload launch answer as it does.
TEST(NameRules, EveryProcedureAnswersAsTheInstall)
{
    struct Case {
        const wchar_t* folder;
        const wchar_t* file;
        const wchar_t* app;
        InstallVerdict verdict;
    } cases[] = {
        {L"Corvisk", L"CorviskApp.exe", L"Corvisk Viewer", kInstallAllowed},
        {L"Corvisk.", L"CorviskApp.exe", L"Corvisk", kRefuseInstallFolder},
        {L"Corvisk ", L"CorviskApp.exe", L"Corvisk", kRefuseInstallFolder},
        {L"..", L"CorviskApp.exe", L"Corvisk", kRefuseInstallFolder},
        {L"Corv*", L"..\\x.exe", L"", kRefuseInstallFolder},
        {L"com\x00B3", L"CorviskApp.exe", L"Corvisk", kRefuseInstallFolder},
        {L"Corvisk", L"..\\..\\windows\\notepad.exe", L"Corvisk", kRefuseAppFileName},
        {L"Corvisk", L"x.exe\" -y", L"Corvisk", kRefuseAppFileName},
        {L"Corvisk", L"CorviskApp.exe", L"Corvisk ", kRefuseAppName},
        {L"Corvisk", L"CorviskApp.exe", L"LPT\x00B9", kRefuseAppName},
    };
    std::wstring dir = ts::MakeTempDir(L"judge");
    ASSERT_FALSE(dir.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(ts::Utf8(std::wstring(c.folder) + L" | " + c.file + L" | " + c.app));
        // Quoted values keep their blanks; UTF-16 keeps every character.
        std::wstring ini = L"\xFEFF[Customized_Setting]\r\nAPPFolderName=\"" + std::wstring(c.folder) +
                           L"\"\r\nAPPFileName=\"" + c.file + L"\"\r\nAppName=\"" + c.app + L"\"\r\n";
        ASSERT_TRUE(ts::WriteBytes(dir + L"\\setup.ini",
                                   std::string(reinterpret_cast<const char*>(ini.data()), ini.size() * 2)));
        SetupConfig config;
        ReadSetupConfig((dir + L"\\").c_str(), &config, 0);
        EXPECT_EQ(std::wstring(c.app), config.szAppName);
        EXPECT_EQ(IsValidFileName(c.folder), config.szInstallDir[0] != 0) << ts::Utf8(config.szInstallDir);
        EXPECT_EQ(c.verdict, JudgeInstall(&config));
        EXPECT_EQ(c.verdict == kInstallAllowed || c.verdict == kRefuseAppName, MayUninstall(&config));
        EXPECT_EQ(c.verdict == kInstallAllowed, MayLaunchPayload(&config));
    }
    ts::DeleteTree(dir);
}
