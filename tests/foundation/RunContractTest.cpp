// What setup.exe and the single-file program share about a run: the run options (read
// through setup.exe's parser and through the single file's walk over its arguments,
// which must agree), the run's name after the product, and the version resource it is
// read from.
#include "engine/config/RunContract.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "engine/config/NameRules.h"
#include "tests/support/TestSupport.h"

namespace {

std::vector<WCHAR*> Argv(std::vector<std::wstring>& words)
{
    static std::wstring program = L"setup.exe";
    std::vector<WCHAR*> argv{&program[0]};
    for (std::wstring& w : words)
        argv.push_back(&w[0]);
    return argv;
}

// "/quiet" and "/log=PATH": with "/" or "-" only, in any letter case, the last "/log="
// counts; the log's path is taken whole from its argument, and one that does not fit is
// noted instead of cut; "/log=" alone asks for the log in its fixed place. They do not
// count for the run mode.
TEST(RunContract, BothProgramsReadTheSameRunOptions)
{
    const std::wstring path259 = L"C:\\" + std::wstring(256, L'p');
    struct Case {
        std::vector<std::wstring> words;
        int quiet, log, tooLong;
        std::wstring path;
        bool wantsLog;
        int modeCount;
    } cases[] = {
        {{}, 0, 0, 0, L"", false, 0},
        {{L"/quiet"}, 1, 0, 0, L"", true, 0},
        {{L"-QUIET", L"s"}, 1, 0, 0, L"", true, 1},
        {{L"quiet"}, 0, 0, 0, L"", false, 1},
        {{L"/quieter"}, 0, 0, 0, L"", false, 1},
        {{L"--quiet"}, 0, 0, 0, L"", false, 1},
        {{L"/log=C:\\my logs\\run.log"}, 0, 1, 0, L"C:\\my logs\\run.log", true, 0},
        {{L"-LOG="}, 0, 1, 0, L"", true, 0},
        {{L"/log"}, 0, 0, 0, L"", false, 1},
        {{L"log=x"}, 0, 0, 0, L"", false, 1},
        {{L"delpkg", L"/Log=a", L"/quiet", L"/log=b"}, 1, 1, 0, L"b", true, 1},
        {{L"/log=" + path259}, 0, 1, 0, path259, true, 0},
        {{L"/log=" + path259 + L"x"}, 0, 1, 1, L"", true, 0},
        {{L"/log=a\r\nb", L"x"}, 0, 1, 0, L"a\r\nb", true, 1},
    };
    for (Case& c : cases) {
        std::wstring label;
        for (const auto& w : c.words)
            label += L"[" + w.substr(0, 40) + L"]";
        SCOPED_TRACE(ts::Utf8(label));
        std::vector<std::wstring> a = c.words, b = c.words;
        std::vector<WCHAR*> argvA = Argv(a), argvB = Argv(b);

        CSetupCommandLineInfo setup;  // setup.exe's parser
        CWinApp::ParseArguments(setup, static_cast<int>(argvA.size()), argvA.data());
        RunOptions single;            // the single file's walk
        const int optionCount = ReadRunOptions(static_cast<int>(argvB.size()), argvB.data(), &single);

        for (const RunOptions* o : {&setup.m_options, &single}) {
            EXPECT_EQ(c.quiet, o->bQuiet);
            EXPECT_EQ(c.log, o->bLog);
            EXPECT_EQ(c.tooLong, o->bLogPathTooLong);
            EXPECT_EQ(c.path, std::wstring(o->szLogPath));
            EXPECT_EQ(c.wantsLog, RunWantsLog(*o));
        }
        EXPECT_EQ(c.modeCount, setup.GetModeParamCount());
        EXPECT_EQ(static_cast<int>(c.words.size()) - c.modeCount, optionCount);
        EXPECT_EQ(static_cast<int>(c.words.size()), setup.m_nParamCount) << "every word is counted";
    }
    // "/DIR=PATH" and "/D=PATH": any letter case, "/" or "-", the last one counts; after
    // "/D=" every word is part of its path, joined by one blank, its own "-" or "/" kept.
    struct DirCase {
        std::vector<std::wstring> words;
        int given, tooLong;
        std::wstring path;
        int modeCount;
    } dirCases[] = {
        {{L"/DIR=C:\\Apps\\Acme Viewer"}, 1, 0, L"C:\\Apps\\Acme Viewer", 0},
        {{L"s", L"-dir=D:\\x", L"/quiet"}, 1, 0, L"D:\\x", 1},
        {{L"/Dir="}, 1, 0, L"", 0},
        {{L"dir=C:\\x"}, 0, 0, L"", 1},
        {{L"/DIRECTORY=C:\\x"}, 0, 0, L"", 1},
        {{L"/DIR=C:\\a", L"/DIR=C:\\b"}, 1, 0, L"C:\\b", 0},
        {{L"/quiet", L"/D=C:\\Program", L"Files\\Acme", L"-", L"Beta"}, 1, 0, L"C:\\Program Files\\Acme - Beta", 0},
        {{L"/D=C:\\x", L"/quiet", L"s"}, 1, 0, L"C:\\x /quiet s", 0},
        // The single file appends its package option after every word, "/D=" too.
        {{L"/D=C:\\My Apps", L"/package=5c:" + std::wstring(64, L'0')}, 1, 0, L"C:\\My Apps", 0},
        {{L"-d=C:\\\x00C4\x4E2D \x03A9"}, 1, 0, L"C:\\\x00C4\x4E2D \x03A9", 0},
        {{L"/D=" + path259}, 1, 0, path259, 0},
        {{L"/D=" + path259, L"x"}, 1, 1, L"", 0},
        {{L"/DIR=" + path259 + L"x", L"s"}, 1, 1, L"", 1},
    };
    for (DirCase& c : dirCases) {
        std::wstring label;
        for (const auto& w : c.words)
            label += L"[" + w.substr(0, 40) + L"]";
        SCOPED_TRACE(ts::Utf8(label));
        std::vector<std::wstring> a = c.words, b = c.words;
        std::vector<WCHAR*> argvA = Argv(a), argvB = Argv(b);
        CSetupCommandLineInfo setup;
        CWinApp::ParseArguments(setup, static_cast<int>(argvA.size()), argvA.data());
        RunOptions single;
        const int optionCount = ReadRunOptions(static_cast<int>(argvB.size()), argvB.data(), &single);
        for (const RunOptions* o : {&setup.m_options, &single}) {
            EXPECT_EQ(c.given, o->bInstallDir);
            EXPECT_EQ(c.tooLong, o->bInstallDirTooLong);
            EXPECT_EQ(c.path, std::wstring(o->szInstallDir));
        }
        EXPECT_EQ(c.modeCount, setup.GetModeParamCount());
        EXPECT_EQ(static_cast<int>(c.words.size()) - c.modeCount, optionCount);
        EXPECT_EQ(static_cast<int>(c.words.size()), setup.m_nParamCount) << "every word is counted";
    }

    // The administrator's switches are run options; "NAME=value" words are kept for the
    // settings and stay ordinary words for the run mode, as they were.
    struct AdminCase {
        std::vector<std::wstring> words;
        int noDesktop, noAutostart;
        std::vector<std::wstring> settings;
        int modeCount;
    } adminCases[] = {
        {{L"/NODESKTOP", L"-noautostart"}, 1, 1, {}, 0},
        {{L"s", L"/NoDesktop", L"/quiet"}, 1, 0, {}, 1},
        {{L"nodesktop", L"--noautostart"}, 0, 0, {}, 2},
        {{L"LicenceServer=lic:27000", L"s", L"Lang.Code=de de"}, 0, 0, {L"LicenceServer=lic:27000", L"Lang.Code=de de"}, 3},
        {{L"/quiet", L"log=x", L"=x", L"1A=x", L"A b=x", L"A="}, 0, 0, {L"log=x", L"A="}, 5},
        {{L"/D=C:\\x", L"A=b"}, 0, 0, {}, 0},
    };
    for (AdminCase& c : adminCases) {
        std::wstring label;
        for (const auto& w : c.words)
            label += L"[" + w + L"]";
        SCOPED_TRACE(ts::Utf8(label));
        std::vector<std::wstring> a = c.words, b = c.words;
        std::vector<WCHAR*> argvA = Argv(a), argvB = Argv(b);
        CSetupCommandLineInfo setup;
        CWinApp::ParseArguments(setup, static_cast<int>(argvA.size()), argvA.data());
        RunOptions single;
        ReadRunOptions(static_cast<int>(argvB.size()), argvB.data(), &single);
        for (const RunOptions* o : {&setup.m_options, &single}) {
            EXPECT_EQ(c.noDesktop, o->bNoDesktop);
            EXPECT_EQ(c.noAutostart, o->bNoAutostart);
            std::vector<std::wstring> got;
            for (const WCHAR* w = o->szSettingWords; *w; w += lstrlenW(w) + 1)
                got.push_back(w);
            EXPECT_EQ(c.settings, got);
        }
        EXPECT_EQ(c.modeCount, setup.GetModeParamCount());
    }

    // The stored copy of a long "/log=" is cut; the path is not.
    CSetupCommandLineInfo info;
    std::vector<std::wstring> words{L"/log=" + path259};
    std::vector<WCHAR*> argv = Argv(words);
    CWinApp::ParseArguments(info, static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(L"-log=" + path259.substr(0, 254), std::wstring(info.m_szParams[0]));
}

// "/package=HANDLE:DIGEST", as the single file writes it (ComposePackageOption) and as
// both parsers read it: the last one counts; anything not in that form is still the
// option (never a mode word) but marked malformed, so that setup.exe refuses it.
TEST(RunContract, PackageOptionRoundTripsAndRefusesOtherForms)
{
    unsigned char digest[32];
    for (int i = 0; i < 32; ++i)
        digest[i] = static_cast<unsigned char>(i * 7 + 1);
    WCHAR composed[128];
    ASSERT_TRUE(ComposePackageOption(reinterpret_cast<HANDLE>(0x5c), digest, composed, 128));
    const std::wstring digestHex = L"01080f161d242b323940474e555c636a71787f868d949ba2a9b0b7bec5ccd3da";
    EXPECT_EQ(L" /package=5c:" + digestHex, std::wstring(composed));
    EXPECT_FALSE(ComposePackageOption(reinterpret_cast<HANDLE>(0x5c), digest, composed, 40)) << "too small";

    const struct {
        std::wstring word;
        int malformed;
        unsigned long long handle;
    } rows[] = {
        {std::wstring(composed + 1), 0, 0x5c},
        {L"-PACKAGE=0000000000ABCDEF:" + digestHex, 0, 0xabcdef},
        {L"/package=", 1, 0},
        {L"/package=5c", 1, 0},
        {L"/package=5c:" + digestHex.substr(2), 1, 0},
        {L"/package=5c:" + digestHex + L"00", 1, 0},
        {L"/package=x5c:" + digestHex, 1, 0},
        {L"/package=12345678901234567:" + digestHex, 1, 0},
        {L"/package=:" + digestHex, 1, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(ts::Utf8(row.word));
        std::vector<std::wstring> a{L"s", row.word}, b = a;
        std::vector<WCHAR*> argvA = Argv(a), argvB = Argv(b);
        CSetupCommandLineInfo setup;
        CWinApp::ParseArguments(setup, static_cast<int>(argvA.size()), argvA.data());
        RunOptions single;
        EXPECT_EQ(1, ReadRunOptions(static_cast<int>(argvB.size()), argvB.data(), &single));
        EXPECT_EQ(1, setup.GetModeParamCount()) << "the option is no mode word";
        for (const RunOptions* o : {&setup.m_options, &single}) {
            EXPECT_EQ(1, o->bPackage);
            EXPECT_EQ(row.malformed, o->bPackageMalformed);
            if (!row.malformed) {
                EXPECT_EQ(row.handle, o->ullPackageHandle);
                EXPECT_EQ(0, memcmp(digest, o->packageDigest, 32));
            }
        }
    }
}

// The log's default name and the single file's folders follow the product name of the
// version resource: one plain word of its letters and digits, ending with "Setup".
TEST(RunContract, RunNameIsThePlainWordOfTheProductName)
{
    const std::wstring longName(100, L'x');
    const struct {
        const wchar_t* product;
        std::wstring want;
    } cases[] = {
        {L"Corvisk Setup", L"CorviskSetup"},  // our own build
        {L"Northwind Atlas Viewer", L"NorthwindAtlasViewerSetup"},
        {L"Acme SETUP", L"AcmeSETUP"},
        {L"Setup", L"Setup"},
        {L"Acme 2.0 (Beta)", L"Acme20BetaSetup"},
        {L"A_b-c", L"A_b-cSetup"},
        {L"Caf\u00e9 D\u00e9j\u00e0 Vu", L"Caf\u00e9D\u00e9j\u00e0VuSetup"},
        {L"\u0421\u0435\u0432\u0435\u0440\u043d\u044b\u0439 \u0410\u0442\u043b\u0430\u0441",
         L"\u0421\u0435\u0432\u0435\u0440\u043d\u044b\u0439\u0410\u0442\u043b\u0430\u0441Setup"},
        {L"\u5317\u65b9\u5730\u5716 \u6aa2\u8996\u5668", L"\u5317\u65b9\u5730\u5716\u6aa2\u8996\u5668Setup"},
        {L"Acme: Atlas/Viewer*?\"<>|", L"AcmeAtlasViewerSetup"},
        {L"..\\..\\Windows\\x", L"WindowsxSetup"},
        {L"CON", L"CONSetup"},
        {L"A\r\nB\t\u2028C\u202E\uFEFF", L"ABCSetup"},
        {L"Acme Mines\u2122 \u00ae", L"AcmeMinesSetup"},
        {L"%TEMP%&^!", L"TEMPSetup"},
        {L"\u2122\u00a9 ...", L"CorviskSetup"},
        {L"", L"CorviskSetup"},
        {longName.c_str(), std::wstring(58, L'x') + L"Setup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ts::Utf8(c.product));
        WCHAR name[kRunNameChars];
        ComposeRunName(c.product, name);
        EXPECT_EQ(c.want, std::wstring(name));
        EXPECT_TRUE(IsValidFileName(name));
        EXPECT_TRUE(IsValidFileName((std::wstring(name) + L"-0123456789abcdef").c_str()));
    }
    WCHAR name[kRunNameChars];
    ComposeRunName(NULL, name);
    EXPECT_STREQ(L"CorviskSetup", name);
}

// A program's version resource as it ships.
std::string VersionResourceOf(const std::wstring& program)
{
    std::string bytes;
    HMODULE m = LoadLibraryExW(program.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    if (!m)
        return bytes;
    HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));
    HGLOBAL g = r ? LoadResource(m, r) : NULL;
    const char* p = g ? static_cast<const char*>(LockResource(g)) : NULL;
    if (p)
        bytes.assign(p, SizeofResource(m, r));
    FreeLibrary(m);
    return bytes;
}

std::wstring VersionString(const std::string& block, const wchar_t* key, size_t cap = MAX_PATH)
{
    std::vector<WCHAR> out(cap + 1, L'#');
    if (!FindVersionString(block.data(), block.size(), key, out.data(), cap))
        return L"(none)";
    return out.data();
}

TEST(RunContract, ProductNameFromTheVersionResourceOfOurPrograms)
{
    for (const wchar_t* program : {L"setup.exe", L"setup_stub.exe"}) {
        SCOPED_TRACE(ts::Utf8(program));
        const std::string block = VersionResourceOf(ts::BinPath(program));
        ASSERT_GT(block.size(), 100u);
        EXPECT_EQ(L"Corvisk Setup", VersionString(block, L"ProductName"));
        EXPECT_EQ(L"Corvisk", VersionString(block, L"CompanyName"));
        EXPECT_EQ(L"Corv", VersionString(block, L"CompanyName", 5)) << "cut to the buffer";
        EXPECT_EQ(L"(none)", VersionString(block, L"NoSuchValue"));
        EXPECT_EQ(L"(none)", VersionString(block, L"StringFileInfo"));
        // Cut anywhere, or with a length that lies, the block yields nothing or a text
        // from inside it, never bytes from beyond it.
        for (size_t cut = 0; cut < block.size(); cut += 7) {
            const std::string part = block.substr(0, cut);
            const std::wstring got = VersionString(part, L"ProductName");
            EXPECT_TRUE(got == L"(none)" || got == L"Corvisk Setup") << cut;
        }
        std::string liar = block;
        liar[0] = '\xff', liar[1] = '\xff';
        EXPECT_EQ(L"(none)", VersionString(liar, L"ProductName"));
        std::string foreign = block;
        foreign[6] = 'X';  // the root's key
        EXPECT_EQ(L"(none)", VersionString(foreign, L"ProductName"));
    }
    // This test program has no version resource: the fixed names.
    WCHAR name[kRunNameChars];
    GetRunName(name);
    EXPECT_STREQ(L"CorviskSetup", name);
    WCHAR log[MAX_PATH], temp[MAX_PATH];
    ASSERT_TRUE(GetDefaultSetupLogPath(log));
    GetTempPathW(MAX_PATH, temp);
    EXPECT_EQ(std::wstring(temp) + L"CorviskSetup.log", log);
}

}  // namespace
