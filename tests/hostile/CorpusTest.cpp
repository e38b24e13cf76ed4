// A corpus of hostile setup.ini files: what ReadSetupConfig makes of each, and what
// the install then does with it. Every row runs a real install from its own medium
// and compares the machine before and after; a refused file is also given to the
// quiet run of setup.exe, which must give the reason in its log and show nothing.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/PackageFixture.h"
#include "engine/host/HostEnv.h"
#include "engine/config/NameRules.h"
#include "engine/host/PathUtil.h"
#include "engine/config/InstallJudge.h"
#include "tests/support/RunWatch.h"

namespace {

enum Outcome {
    kInstalls,    // complete install, TRUE, no message
    kIncomplete,  // FALSE without a message: files and entry in place, links missing
    kRefused,     // FALSE after one message, nothing touched
};

const wchar_t kNoLinks[] = L"";
const wchar_t kNameBox[] = L"Fail to create the shortcuts!";
const wchar_t kFileBox[] = L"Fail to copy the application file!";
const wchar_t kFolderBox[] = L"Fail to create the install folder!";

// In both the ini text and the expected fields, {F} stands for the row's folder name
// and {A} for its AppName.
enum Encoding { kBytes, kUtf16Le, kUtf16Be, kUtf8Bom };

struct Row {
    const char* what;
    std::string ini;  // bytes, or UTF-8 text written in the row's encoding
    std::wstring folder, file, app, company, version;
    int launch, remove;
    Outcome outcome;
    const wchar_t* box;
    Encoding encoding = kBytes;
};

std::string Replace(std::string s, const std::string& from, const std::string& to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

std::wstring Replace(std::wstring s, const std::wstring& from, const std::wstring& to)
{
    for (size_t at = s.find(from); at != std::wstring::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

std::wstring Wide(const std::string& utf8)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), NULL, 0);
    std::wstring w(n > 0 ? n : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
    return w;
}

// The rows are UTF-8 text (or bytes); the well-formed parts come from the tests' one
// composer of setup.ini, the hostile ones are put around them as they are.
std::string Utf8Text(const ts::SetupIni& ini) { return ts::IniBytes(ini.Text(), ts::IniEncoding::Utf8); }

std::string Startup(const std::string& company = "Test Company", const std::string& version = "1.2.3")
{
    ts::SetupIni ini;
    if (!company.empty())
        ini.Set(ts::kStartupSection, L"CompanyName", Wide(company));
    if (!version.empty())
        ini.Set(ts::kStartupSection, L"Version", Wide(version));
    return Utf8Text(ini);
}

std::string Ini(const std::string& section, const std::string& startup = Startup()) { return section + startup; }

std::string Section(const std::string& folder = "{F}", const std::string& file = "CorviskApp.exe",
                    const std::string& app = "{A}", const std::string& more = "")
{
    ts::SetupIni ini;
    ini.Key(L"APPFolderName", Wide(folder)).Key(L"APPFileName", Wide(file)).Key(L"AppName", Wide(app));
    return Utf8Text(ini) + more;
}

// Seeded bytes of every value except '[' (no section can start in them).
std::string Garbage(unsigned seed, size_t n, bool lines)
{
    std::mt19937 gen(seed);
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        char c = static_cast<char>(gen() & 0xFF);
        if (c == '[' || (lines && c == '='))
            c = 'x';
        s += c;
        if (lines && i % 61 == 60)
            s += "\r\n";
    }
    return s + "\r\n";
}


const std::string kLong(100000, 'x');
const std::wstring kCut259(259 - 0, L'x');

std::vector<Row> Corpus()
{
    const std::wstring F = L"{F}", A = L"{A}", file = L"CorviskApp.exe", co = L"Test Company", ver = L"1.2.3";
    const std::wstring defF = L"Corvisk", defA = L"Corvisk", defFile = L"CorviskSetup.exe",
                       defCo = L"QUELLMARK CO., LTD", defVer = L"1.00.00";
    std::vector<Row> rows = {
        // Encoding and structure.
        {"well-formed", Ini(Section()), F, file, A, co, ver, 0, 0, kInstalls, NULL},
        {"empty file", "", defF, defFile, defA, defCo, defVer, 0, 0, kInstalls, NULL},
        {"binary garbage, one line", Garbage(1, 4096, false), defF, defFile, defA, defCo, defVer, 0, 0, kInstalls, NULL},
        {"binary garbage lines, then the sections", Garbage(2, 4096, true) + Ini(Section()), F, file, A, co, ver, 0, 0,
         kInstalls, NULL},
        {"UTF-16 little endian with BOM", Ini(Section()), F, file, A, co, ver, 0, 0, kInstalls, NULL, kUtf16Le},
        {"UTF-16 with BOM, non-ASCII AppName", Ini(Section("{F}", "CorviskApp.exe", "{A} \xC3\xBC\xE4\xB8\xAD")), F, file,
         A + L" \x00FC\x4E2D", co, ver, 0, 0, kInstalls, NULL, kUtf16Le},
        {"UTF-16 big endian with BOM", Ini(Section()), F, file, A, co, ver, 0, 0, kInstalls, NULL, kUtf16Be},
        {"UTF-8 with BOM", Ini(Section()), F, file, A, co, ver, 0, 0, kInstalls, NULL, kUtf8Bom},
        {"NUL bytes inside a line", Ini(Section("{F}", "CorviskApp.exe", "{A}", std::string("Junk=a\0b\r\n", 10))), F, file,
         A, co, ver, 0, 0, kInstalls, NULL},
        {"100000-character value of another key", Ini(Section("{F}", "CorviskApp.exe", "{A}", "Comment=" + kLong + "\r\n")),
         F, file, A, co, ver, 0, 0, kInstalls, NULL},
        {"100000-character line before the sections", kLong + "\r\n" + Ini(Section()), F, file, A, co, ver, 0, 0, kInstalls,
         NULL},
        {"100000-character section name before the sections", "[" + kLong + "]\r\nAppName=x\r\n" + Ini(Section()), F, file,
         A, co, ver, 0, 0, kInstalls, NULL},
        {"AppName of 100000 characters: cut to 259, its links would not fit",
         Ini(Section("{F}", "CorviskApp.exe", kLong)), F, file, kCut259, co, ver, 0, 0, kRefused, kNameBox},
        {"Version of 100000 characters: cut to 259", Ini(Section(), Startup("", kLong)), F, file, A,
         defCo, kCut259, 0, 0, kInstalls, NULL},
        {"duplicate sections: the first counts", Ini(Section()) + "[Customized_Setting]\r\nAppName=Second\r\nAPPFolderName=Second\r\n",
         F, file, A, co, ver, 0, 0, kInstalls, NULL},
        {"duplicate keys: the first counts", Ini(Section("{F}", "CorviskApp.exe", "{A}", "AppName=Second\r\nAPPFolderName=Second\r\n")),
         F, file, A, co, ver, 0, 0, kInstalls, NULL},
        {"no Customized_Setting section", Startup(), defF, defFile, defA,
         co, ver, 0, 0, kInstalls, NULL},
        {"no Startup section", Section(), F, file, A, defCo, defVer, 0, 0, kInstalls, NULL},
        {"names in other letter case, blanks around the equals sign",
         "[customized_SETTING]\r\n  appfoldername  =  {F}  \r\nAPPFILENAME = CorviskApp.exe\r\n appname={A}\r\n[STARTUP]\r\ncompanyname=Test Company\r\n",
         F, file, A, co, defVer, 0, 0, kInstalls, NULL},
        {"quoted value", Ini(Section("{F}", "CorviskApp.exe", "\"{A}\"")), F, file, A, co, ver, 0, 0, kInstalls, NULL},
        {"comment lines and a line without equals sign",
         "; comment\r\n" + Ini(Section("{F}", "CorviskApp.exe", "{A}", "just words\r\n;AppName=Commented\r\n")), F, file, A, co,
         ver, 0, 0, kInstalls, NULL},
        {"names that look reserved but are not", Ini(Section("{F}", "COM0.exe", "{A} CONSOLE")), F, L"COM0.exe",
         A + L" CONSOLE", co, ver, 0, 0, kInstalls, NULL},
        // Flags.
        {"LaunchAPInSilentMode=2, DeleteAPFolder=1abc",
         Ini(Section("{F}", "CorviskApp.exe", "{A}", "LaunchAPInSilentMode=2\r\nDeleteAPFolder=1abc\r\n")), F, file, A, co, ver,
         1, 1, kInstalls, NULL},
        // The platform's reader takes "0x10" as a hexadecimal number.
        {"LaunchAPInSilentMode=yes, DeleteAPFolder=0x10",
         Ini(Section("{F}", "CorviskApp.exe", "{A}", "LaunchAPInSilentMode=yes\r\nDeleteAPFolder=0x10\r\n")), F, file, A, co,
         ver, 0, 1, kInstalls, NULL},
        {"LaunchAPInSilentMode=-1, DeleteAPFolder= 7 ",
         Ini(Section("{F}", "CorviskApp.exe", "{A}", "LaunchAPInSilentMode=-1\r\nDeleteAPFolder= 7 \r\n")), F, file, A, co, ver,
         1, 1, kInstalls, NULL},
        {"LaunchAPInSilentMode=99999999999, DeleteAPFolder= (empty)",
         Ini(Section("{F}", "CorviskApp.exe", "{A}", "LaunchAPInSilentMode=99999999999\r\nDeleteAPFolder=\r\n")), F, file, A,
         co, ver, 1, 0, kInstalls, NULL},
        {"LaunchAPInSilentMode=0, DeleteAPFolder=\"1\"",
         Ini(Section("{F}", "CorviskApp.exe", "{A}", "LaunchAPInSilentMode=0\r\nDeleteAPFolder=\"1\"\r\n")), F, file, A, co, ver,
         0, 1, kInstalls, NULL},
    };

    // AppName: every rule of a single file name.
    struct Name {
        const char* ini;
        std::wstring value;
    };
    const Name badApp[] = {
        {"{A}\\x", A + L"\\x"}, {"..\\..\\{A}", L"..\\..\\" + A}, {"{A}/x", A + L"/x"}, {"C:{A}", L"C:" + A},
        {"{A}*", A + L"*"}, {"{A}?", A + L"?"}, {"say \"{A}\"", L"say \"" + A + L"\""}, {"<{A}>", L"<" + A + L">"},
        {"{A}|x", A + L"|x"}, {"", L""}, {".", L"."}, {"..", L".."}, {"...", L"..."}, {"CON.", L"CON."},
        {"CON", L"CON"}, {"nul", L"nul"}, {"Aux", L"Aux"}, {"PRN", L"PRN"}, {"COM1", L"COM1"}, {"com9", L"com9"},
        {"LPT1", L"LPT1"}, {"lpt9", L"lpt9"}, {"NUL.txt", L"NUL.txt"}, {"con.lnk", L"con.lnk"},
    };
    for (const Name& n : badApp)
        rows.push_back({"AppName not a single file name", Ini(Section("{F}", "CorviskApp.exe", n.ini)), F, file,
                        n.value, co, ver, 0, 0, kRefused, kNameBox});
    // AppName: trailing dots and spaces are dropped from the Programs-menu folder's name
    // only, and every use of the name takes it as it is ("Acme Inc.").
    rows.push_back({"AppName with a trailing dot", Ini(Section("{F}", "CorviskApp.exe", "{A} Inc.")), F, file,
                    A + L" Inc.", co, ver, 0, 0, kInstalls, NULL});
    rows.push_back({"AppName with a trailing space", Ini(Section("{F}", "CorviskApp.exe", "\"{A} \"")), F, file,
                    A + L" ", co, ver, 0, 0, kInstalls, NULL});
    // AppName: the names the Programs menu keeps for the system. The links of "Startup"
    // would run at every logon; "Uninstall" is the name of the uninstaller's own link.
    const Name shellApp[] = {
        {"Startup", L"Startup"}, {"STARTUP.", L"STARTUP."}, {"Uninstall", L"Uninstall"},
        {"Administrative Tools", L"Administrative Tools"}, {"Accessories", L"Accessories"},
    };
    for (const Name& n : shellApp)
        rows.push_back({"AppName a folder of the system's Programs menu", Ini(Section("{F}", "CorviskApp.exe", n.ini)),
                        F, file, n.value, co, ver, 0, 0, kRefused, kNameBox});

    const Name badFile[] = {
        {"..\\{A}.exe", L"..\\" + A + L".exe"}, {"sub\\CorviskApp.exe", L"sub\\CorviskApp.exe"},
        {"C:\\CorviskApp.exe", L"C:\\CorviskApp.exe"}, {"Corvisk*.exe", L"Corvisk*.exe"}, {"", L""},
        {"CorviskApp.exe.", L"CorviskApp.exe."}, {"\"CorviskApp.exe \"", L"CorviskApp.exe "}, {"COM3.exe", L"COM3.exe"},
        {"AUX", L"AUX"}, {"..", L".."},
    };
    for (const Name& n : badFile)
        rows.push_back({"APPFileName not a single file name", Ini(Section("{F}", n.ini)), F, n.value, A, co, ver, 0, 0,
                        kRefused, kFileBox});

    // APPFolderName: a name the install refuses leaves the install folder empty, and
    // the install shows the folder's failure.
    const Name badFolder[] = {
        {"{F}*", F + L"*"}, {"{F}.", F + L"."}, {"NUL", L"NUL"}, {"\"{F} \"", F + L" "},
    };
    for (const Name& n : badFolder)
        rows.push_back({"APPFolderName reaching another folder", Ini(Section(n.ini)), n.value, file, A, co, ver, 0, 0,
                        kRefused, kFolderBox});
    // APPFolderName and APPFileName reach command lines ("cmd /c" of the
    // QuietUninstallString, the clean-up batch), where the interpreter expands % even
    // inside quotes: a %VAR% pair would uninstall another package.
    const Name commandFolder[] = {
        {"{F}%PATH%x", F + L"%PATH%x"},
        {"{F}%x", F + L"%x"},
    };
    for (const Name& n : commandFolder)
        rows.push_back({"APPFolderName read by the command interpreter", Ini(Section(n.ini)), n.value, file, A, co, ver, 0,
                        0, kRefused, kFolderBox});
    rows.push_back({"APPFileName read by the command interpreter", Ini(Section("{F}", "Corvisk%x.exe")), F,
                    L"Corvisk%x.exe", A, co, ver, 0, 0, kRefused, kFileBox});
    // Every path the install writes fits, tested before anything is touched: a folder
    // name of 230 characters leaves no room for the uninstaller's files.
    rows.push_back({"APPFolderName of about 230 characters", Ini(Section("{F}" + std::string(195, 'f'))),
                    F + std::wstring(195, L'f'), file, A, co, ver, 0, 0, kRefused, kFolderBox});

    // Devices named with the superscript digits one to three (in UTF-16 files).
    rows.push_back({"AppName a device with a superscript digit", Ini(Section("{F}", "CorviskApp.exe", "COM\xC2\xB9")),
                    F, file, L"COM\x00B9", co, ver, 0, 0, kRefused, kNameBox, kUtf16Le});
    rows.push_back({"APPFileName a device with a superscript digit", Ini(Section("{F}", "LPT\xC2\xB2.exe")), F,
                    L"LPT\x00B2.exe", A, co, ver, 0, 0, kRefused, kFileBox, kUtf16Le});
    rows.push_back({"APPFolderName a device with a superscript digit", Ini(Section("com\xC2\xB3")), L"com\x00B3",
                    file, A, co, ver, 0, 0, kRefused, kFolderBox, kUtf16Le});
    // The record keeps the value as read; only the install folder stays empty.
    const Name noFolder[] = {{"", L""}, {"..\\..\\Windows", L"..\\..\\Windows"}, {"a\\b", L"a\\b"}, {"..", L".."}};
    for (const Name& n : noFolder) {
        rows.push_back({"APPFolderName not a plain folder name", Ini(Section(n.ini)), n.value, file, A, co, ver, 0, 0,
                        kRefused, kFolderBox});
    }
    return rows;
}

// The value of setup.ini that a refusal names, by the box the install shows for it.
const wchar_t* RefusedKey(const wchar_t* box)
{
    if (box == kNameBox)
        return L"AppName";
    if (box == kFileBox)
        return L"APPFileName";
    return L"APPFolderName";
}

class CorpusTest : public ts::PackageFixture {};

}  // namespace

TEST_F(CorpusTest, EachFileGivesItsFieldsAndItsInstallOutcome)
{
    ts::Package base = NewPackage();
    // Rows that fall back to the defaults install the default package.
    ts::Package defaults;
    defaults.folderName = L"Corvisk";
    defaults.appName = L"Corvisk";
    defaults.appFileName = L"CorviskSetup.exe";
    Track(defaults);

    // The listing after one row is the one before the next: a refused row changes
    // nothing, and after an install the clean-up is listed anew.
    ts::Snapshot state = ts::TakeSnapshot();
    int index = 0;
    for (const Row& row : Corpus()) {
        ++index;
        SCOPED_TRACE(testing::Message() << "row " << index << ": " << row.what);
        const std::wstring F = base.folderName + L"-" + std::to_wstring(index);
        const std::wstring A = base.appName + L" " + std::to_wstring(index);
        auto fill = [&](const std::wstring& s) { return Replace(Replace(s, L"{F}", F), L"{A}", A); };

        ts::Package p;
        p.folderName = fill(row.folder);
        p.appName = fill(row.app);
        p.appFileName = fill(row.file);
        if (row.outcome != kRefused)
            Track(p);

        ts::MediumOptions o;
        o.ini = Replace(Replace(row.ini, "{F}", ts::Utf8(F)), "{A}", ts::Utf8(A));
        if (row.encoding != kBytes)
            o.ini = ts::IniBytes(Wide(o.ini), row.encoding == kUtf16Le   ? ts::IniEncoding::Utf16
                                              : row.encoding == kUtf16Be ? ts::IniEncoding::Utf16Be
                                                                         : ts::IniEncoding::Utf8Bom);
        o.appFileName = IsValidFileName(p.appFileName.c_str()) ? p.appFileName : L"CorviskApp.exe";
        std::wstring medium = NewMedium(o);
        ASSERT_FALSE(medium.empty());

        SetupConfig c = ConfigOf(medium);
        EXPECT_EQ(p.folderName, std::wstring(c.szAPPFolderName)) << ts::Utf8(c.szAPPFolderName);
        EXPECT_EQ(p.appFileName, std::wstring(c.szAPPFileName)) << ts::Utf8(c.szAPPFileName);
        EXPECT_EQ(p.appName, std::wstring(c.szAppName)) << ts::Utf8(c.szAppName);
        EXPECT_EQ(fill(row.company), std::wstring(c.szCompanyName)) << ts::Utf8(c.szCompanyName);
        EXPECT_EQ(fill(row.version), std::wstring(c.szVersion)) << ts::Utf8(c.szVersion);
        EXPECT_EQ(row.launch, c.bLaunchAPInSilentMode);
        EXPECT_EQ(row.remove, c.bDeleteAPFolder);
        std::wstring dir = c.szInstallDir;
        if (!IsValidFileName(p.folderName.c_str()))
            EXPECT_EQ(L"", dir);
        else
            EXPECT_EQ(ts::ExpectedInstallDir(p.folderName), dir);

        const ts::Snapshot before = std::move(state);
        std::vector<std::wstring> boxes;
        BOOL ok = Install(medium, c, &boxes);
        switch (row.outcome) {
        case kInstalls:
            EXPECT_TRUE(ok);
            EXPECT_TRUE(boxes.empty()) << ts::Utf8(ts::JoinLines(boxes));
            EXPECT_TRUE(ts::Exists(dir + L"\\" + p.appFileName));
            EXPECT_TRUE(ts::ReadUninstallEntry(p.folderName).keyExists);
            EXPECT_TRUE(ts::Exists(ts::DesktopLinkPath(p.appName)));
            EXPECT_TRUE(ts::Exists(ts::ProgramsFolderPath(p.appName) + L"\\Uninstall.lnk"));
            state = ExpectOnlyChangesIn(before, ts::InstallPlaces(p, true));
            break;
        case kIncomplete:
            EXPECT_FALSE(ok);
            EXPECT_TRUE(boxes.empty()) << ts::Utf8(ts::JoinLines(boxes));
            EXPECT_TRUE(ts::Exists(dir + L"\\" + p.appFileName));
            EXPECT_TRUE(ts::ReadUninstallEntry(p.folderName).keyExists);
            EXPECT_FALSE(ts::Exists(ts::DesktopLinkPath(p.appName)));
            state = ExpectOnlyChangesIn(before, ts::InstallPlaces(p, true));
            break;
        case kRefused: {
            EXPECT_FALSE(ok);
            EXPECT_EQ(std::vector<std::wstring>{row.box}, boxes) << ts::Utf8(ts::JoinLines(boxes));
            const ts::Snapshot refused = ExpectOnlyChangesIn(before, {});
            // The same file in a quiet run: exit code 1603, no window, and the log
            // names the value, the rule it breaks and what the box would have said.
            // Start-up marks the medium's setup.exe on NT 6, nothing else changes.
            std::wstring log = medium + L"quiet run.log";
            Seen seen;
            ts::ProcResult r = RunSetupWatched(medium, L"s /quiet " + ts::Quote(L"/log=" + log), &seen, 60000);
            EXPECT_EQ(1603u, r.exitCode);
            EXPECT_TRUE(seen.windows.empty()) << ts::Utf8(ts::JoinLines(seen.windows));
            std::wstring value = row.box == kNameBox   ? p.appName
                                 : row.box == kFileBox ? p.appFileName
                                                       : p.folderName;
            std::wstring text = ts::ReadSetupLog(log);
            EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Refused: " + std::wstring(RefusedKey(row.box)) + L" \"" + value + L"\" "})
                              .size())
                << ts::Utf8(text);
            EXPECT_EQ(1u, ts::LogLinesWith(text, {L"(not shown in a quiet run): " + std::wstring(row.box)}).size())
                << ts::Utf8(text);
            state = ExpectOnlyChangesIn(refused, ts::StartupPlaces(medium));
            break;
        }
        }
        // A refused package has nothing to clean, and its names must not be used as paths.
        if (row.outcome != kRefused) {
            ts::CleanInstall(p);
            state = ts::TakeSnapshot();
        }
    }
}

// setup.ini files whose install is refused, with LaunchAPInSilentMode=1, through
// setup.exe s: one box, exit code 1603, no program started, nothing touched, and the
// run's log gives the same reason for the refused install and the skipped start. The
// program a refused name points at is a copy of the service helper, which logs every
// start of it; the last row, a package the install accepts with that program as its
// payload, shows that the helper's log sees a start.
TEST_F(CorpusTest, RefusedSilentInstallStartsNoProgram)
{
    ts::Package p = NewPackage();
    // {root}{Program Files}\{F}\..\.. is the root, where C:\tests lies.
    std::wstring planted = NewTempDir(L"planted") + L"\\planted.exe";
    ASSERT_TRUE(CopyFileW(ts::BinPath(L"XSrvSetup.exe").c_str(), planted.c_str(), FALSE));
    std::string climb = "..\\..\\" + ts::Utf8(planted.substr(3));
    // A folder of another program where "{F}." leads: the system drops the trailing dot.
    std::wstring other = ts::ExpectedInstallDir(p.folderName + L"-other");
    ASSERT_TRUE(CreateDirectoryW(other.c_str(), NULL));
    TrackPath(other);
    ASSERT_TRUE(CopyFileW(planted.c_str(), (other + L"\\planted.exe").c_str(), FALSE));

    const std::string F = ts::Utf8(p.folderName), A = ts::Utf8(p.appName), launch = "LaunchAPInSilentMode=1\r\n";
    struct Launch {
        const char* what;
        std::string ini;
        const wchar_t* box;  // NULL: the install is accepted and the payload starts
    } rows[] = {
        {"APPFileName climbing out of the install folder", Ini(Section(F, climb, A, launch)), kFileBox},
        {"APPFileName with a quote and an argument", Ini(Section(F, climb + "\" -x", A, launch)), kFileBox},
        {"APPFolderName with a trailing dot", Ini(Section(F + "-other.", "planted.exe", A, launch)), kFolderBox},
        {"a package the install accepts", Ini(Section(F, "planted.exe", A, launch)), NULL},
    };
    ts::Package accepted = p;
    accepted.appFileName = L"planted.exe";
    Track(accepted);
    for (const Launch& row : rows) {
        SCOPED_TRACE(row.what);
        ts::MediumOptions o;
        o.ini = row.ini;
        o.appFileName = L"planted.exe";
        std::wstring medium = NewMedium(o);
        ASSERT_FALSE(medium.empty());
        ASSERT_TRUE(CopyFileW(planted.c_str(), (medium + L"Application\\planted.exe").c_str(), FALSE));
        DeleteFileW(log_.c_str());

        ts::Snapshot before = ts::TakeSnapshot();
        std::vector<std::wstring> boxes;
        std::wstring log = medium + L"launch.log";
        ts::ProcResult r = RunSetup(medium, L"s " + ts::LogOption(log), &boxes);
        EXPECT_FALSE(r.timedOut);
        std::vector<std::wstring> started;
        auto look = [&] {
            started.clear();
            for (const ts::HelperCall& call : HelperCalls())
                if (call.argument != L"-i" && call.argument != L"service")
                    started.push_back(call.program + L" " + call.argument);
            return !started.empty();
        };
        // A started program logs at once: the accepted row's start is waited for, and
        // a refused row is given the same time to show one that must not come.
        if (row.box) {
            Sleep(2000);
            look();
        } else {
            EXPECT_TRUE(wz::WaitUntil(look, 10000, 50)) << "the payload did not start";
        }
        if (row.box) {
            EXPECT_EQ(1603u, r.exitCode);
            EXPECT_EQ(std::vector<std::wstring>{row.box}, boxes) << ts::Utf8(ts::JoinLines(boxes));
            EXPECT_TRUE(started.empty()) << "started: " << ts::Utf8(ts::JoinLines(started));
            // The install and the launch give the one judge's reason, word for word.
            std::wstring text = ts::ReadSetupLog(log);
            std::vector<std::wstring> refused = ts::LogLinesWith(text, {L"  Refused: "});
            std::vector<std::wstring> skipped = ts::LogLinesWith(text, {L"  Start the payload: skipped: "});
            ASSERT_EQ(1u, refused.size()) << ts::Utf8(text);
            ASSERT_EQ(1u, skipped.size()) << ts::Utf8(text);
            EXPECT_EQ(refused[0].substr(refused[0].find(L"Refused: ") + 9),
                      skipped[0].substr(skipped[0].find(L"skipped: ") + 9));
            ExpectOnlyChangesIn(before, ts::StartupPlaces(medium));
        } else {
            EXPECT_EQ(0u, r.exitCode);
            EXPECT_TRUE(boxes.empty()) << ts::Utf8(ts::JoinLines(boxes));
            std::wstring payload = ts::ExpectedInstallDir(p.folderName) + L"\\planted.exe";
            ASSERT_EQ(1u, started.size()) << ts::Utf8(ts::JoinLines(started));
            EXPECT_TRUE(ts::SameText(payload + L" -", started[0])) << ts::Utf8(started[0]);
            ts::CleanInstall(accepted);
        }
    }
}
