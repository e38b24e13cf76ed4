#include "engine/config/NameRules.h"

#include "engine/host/PathUtil.h"
#include "engine/config/SetupConfig.h"
#include "engine/machine/JudgeHere.h"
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
        {L"Corvisk", L"CorviskApp.exe", L"Corvisk Inc. ", kInstallAllowed},
        {L"Corvisk", L"CorviskApp.exe", L"Startup", kRefuseAppName},
        {L"Corvisk&Co", L"CorviskApp.exe", L"Corvisk", kInstallAllowed},
        {L"Corvisk 100%", L"CorviskApp.exe", L"Corvisk", kRefuseInstallFolder},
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
        // A folder name the interpreter reads still names exactly one folder: the
        // uninstall acts on it.
        EXPECT_EQ(c.verdict == kInstallAllowed || c.verdict == kRefuseAppName || wcschr(c.folder, L'%'),
                  MayUninstall(&config));
        EXPECT_EQ(c.verdict == kInstallAllowed, MayLaunchPayload(&config));
    }
    ts::DeleteTree(dir);
}

namespace {

HostPlaces Places()
{
    HostPlaces h;
    ZeroMemory(&h, sizeof h);
    lstrcpyW(h.szDesktop, L"C:\\users\\u\\Desktop");
    lstrcpyW(h.szPrograms, L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs");
    lstrcpyW(h.szShellNames[0], L"StartUp");
    lstrcpyW(h.szShellNames[1], L"Autostart");  // as a German host names it
    h.nShellNames = 2;
    return h;
}

SetupConfig Config(const std::wstring& folder, const std::wstring& file, const std::wstring& app)
{
    SetupConfig c;
    ZeroMemory(&c, sizeof c);
    lstrcpynW(c.szAPPFolderName, folder.c_str(), MAX_PATH);
    lstrcpynW(c.szInstallDir, (L"C:\\Program Files\\" + folder).c_str(), MAX_PATH);
    lstrcpynW(c.szAPPFileName, file.c_str(), MAX_PATH);
    lstrcpynW(c.szAppName, app.c_str(), MAX_PATH);
    return c;
}

}  // namespace

// AppName never reaches a command line and names its folder without the trailing dots
// and spaces the system drops; the Programs menu's own folders are refused. The folder
// and payload names reach command lines, where % is expanded even inside quotes; & ( ) ^
// are read as themselves there, since every command quotes its paths.
TEST(NameRules, EachNameHasTheRulesOfWhereItGoes)
{
    const HostPlaces places = Places();
    struct Case {
        const wchar_t* app;
        bool valid;
        const wchar_t* folder;  // its Programs-menu folder
    } apps[] = {
        {L"Acme Inc.", true, L"Acme Inc"}, {L"Acme Ltd. ", true, L"Acme Ltd"}, {L"Acme & Sons (R)", true, L"Acme & Sons (R)"},
        {L"100% Viewer", true, L"100% Viewer"}, {L"Startup", false, L"Startup"}, {L"startup.", false, L"startup"},
        {L"Autostart", false, L"Autostart"}, {L"Uninstall", false, L"Uninstall"}, {L"Administrative Tools", false, NULL},
        {L"Games", false, NULL}, {L"...", false, L""}, {L"CON.", false, L"CON"}, {L"a\\b", false, NULL},
        {L"", false, L""},
    };
    for (const Case& c : apps) {
        SCOPED_TRACE(ts::Utf8(c.app));
        EXPECT_EQ(c.valid, AppNameFault(c.app, &places) == NULL);
        if (c.folder) {
            WCHAR folder[MAX_PATH];
            ProgramsFolderNameOf(c.app, folder);
            EXPECT_EQ(std::wstring(c.folder), std::wstring(folder));
        }
    }
    struct Name {
        const wchar_t* name;
        bool valid;
    } folders[] = {
        {L"Corvisk", true}, {L"Corvisk 2.0", true}, {L"Corvisk!", true}, {L"Corvisk%PATH%", false}, {L"100%", false},
        {L"A&B", true}, {L"Corvisk (x86)", true}, {L"A^B", true}, {L"A)", true}, {L"R&D Tools", true},
        {L"Acme (Beta)", true},
    };
    for (const Name& n : folders) {
        SCOPED_TRACE(ts::Utf8(n.name));
        EXPECT_EQ(n.valid, FolderNameFault(n.name) == NULL);
        EXPECT_EQ(n.valid, PayloadNameFault((std::wstring(n.name) + L".exe").c_str()) == NULL);
    }
}

// Every path the install would write is within the system's limits, or the
// configuration is refused before anything is touched, naming the value to blame.
TEST(NameRules, PathsOverTheLimitsAreRefusedBeforeAnythingIsTouched)
{
    const HostPlaces places = Places();
    struct Case {
        size_t folder, file, app;  // lengths of APPFolderName, APPFileName (".exe" included), AppName
        InstallVerdict verdict;
    } cases[] = {
        // "C:\Program Files\" and the folder, "\Uninstall\setupENU.dll.new" in it: 259 at most.
        {215, 14, 10, kInstallAllowed},
        {216, 14, 10, kRefuseInstallFolder},
        {223, 14, 10, kRefuseInstallFolder},
        {230, 14, 10, kRefuseInstallFolder},
        {240, 14, 10, kRefuseInstallFolder},
        // The payload beside a folder that fits, with room for the ".new" of its copy
        // while it is written.
        {100, 137, 10, kInstallAllowed},
        {100, 138, 10, kRefuseAppFileName},
        // "{Programs}\{AppName}\{AppName}.lnk" is the longest link.
        {10, 14, 100, kInstallAllowed},
        {10, 14, 101, kRefuseAppName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "folder " << c.folder << ", file " << c.file << ", AppName " << c.app);
        SetupConfig config = Config(std::wstring(c.folder, L'f'), std::wstring(c.file - 4, L'p') + L".exe",
                                    std::wstring(c.app, L'a'));
        InstallRefusal refusal;
        EXPECT_EQ(c.verdict, JudgeInstallOn(&config, &places, &refusal));
        if (c.verdict != kInstallAllowed) {
            EXPECT_EQ(kRulePathLimit, refusal.rule);
            // Such a configuration names exactly one folder and file: the uninstall acts on it.
        }
    }
}

// Spellings of one file as the registry and the links hold them: letter case, 8.3
// names, environment variables, quotes, and the ANSI spelling Wine's shell reads back;
// a command is our program's whatever its arguments.
TEST(ThisInstall, OneFileInEverySpelling)
{
    std::wstring dir = ts::MakeTempDir(L"spellings");
    ASSERT_FALSE(dir.empty());
    std::wstring sub = dir + L"\\Sub Folder \x00FC\x6587";
    ASSERT_TRUE(CreateDirectoryW(sub.c_str(), NULL));
    std::wstring file = sub + L"\\Long Name App.exe";
    ASSERT_TRUE(ts::WriteBytes(file, "ours"));
    std::wstring other = dir + L"\\Other.exe";
    ASSERT_TRUE(ts::WriteBytes(other, "theirs"));
    wchar_t shortFile[MAX_PATH] = {0};
    ASSERT_TRUE(GetShortPathNameW(file.c_str(), shortFile, MAX_PATH));
    char ansi[MAX_PATH];
    WideCharToMultiByte(CP_ACP, 0, file.c_str(), -1, ansi, MAX_PATH, NULL, NULL);
    wchar_t lossy[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, ansi, -1, lossy, MAX_PATH);
    std::wstring upper = file;
    CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
    wchar_t drive[8] = {0};
    GetEnvironmentVariableW(L"SystemDrive", drive, 8);
    ASSERT_EQ(0, _wcsnicmp(drive, file.c_str(), 2));
    std::wstring env = L"%SystemDrive%" + file.substr(2);

    struct Case {
        std::wstring spelled;
        bool same;
    } cases[] = {
        {file, true}, {upper, true}, {shortFile, true}, {env, true}, {ts::Quote(file), true}, {lossy, true},
        {other, false}, {sub + L"\\Long Name App.exe.bak", false}, {L"", false},
        // Not there: the text still decides.
        {dir + L"\\GONE\\x.exe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ts::Utf8(c.spelled));
        EXPECT_EQ(c.same, SpellsSameFile(c.spelled.c_str(), file.c_str()));
    }
    // Saved on a host of another language: the path as its ANSI code page keeps it
    // (look-alikes, or '?'), never another file's.
    std::wstring german = dir + L"\\Gr\x00FC\x00DF" L"e \x6587\\app.exe";
    for (UINT cp : {950u, 932u, 1251u, 1252u}) {
        SCOPED_TRACE(cp);
        char bytes[2 * MAX_PATH];
        wchar_t back[MAX_PATH];
        WideCharToMultiByte(cp, 0, german.c_str(), -1, bytes, sizeof bytes, NULL, NULL);
        MultiByteToWideChar(cp, 0, bytes, -1, back, MAX_PATH);
        EXPECT_TRUE(SpellsSameFile(back, german.c_str())) << ts::Utf8(back);
    }
    EXPECT_FALSE(SpellsSameFile((dir + L"\\Grxxe ?\\app.exe").c_str(), german.c_str()));
    EXPECT_FALSE(SpellsSameFile((dir + L"\\Gr??e ?\\ap?.exe").c_str(), german.c_str()));
    std::wstring gone = dir + L"\\Gone Folder\\gone.exe";
    EXPECT_TRUE(SpellsSameFile((dir + L"\\GONE FOLDER\\GONE.EXE").c_str(), gone.c_str()));

    struct Command {
        std::wstring line;
        bool ours;
    } commands[] = {
        {ts::Quote(file) + L" min", true}, {ts::Quote(file) + L" /other", true}, {ts::Quote(file), true},
        {file + L" min", true}, {std::wstring(shortFile) + L" /tray", true}, {ts::Quote(env) + L" min", true},
        {ts::Quote(other) + L" " + ts::Quote(file), false}, {other + L" " + file, false}, {L"", false},
    };
    for (const Command& c : commands) {
        SCOPED_TRACE(ts::Utf8(c.line));
        EXPECT_EQ(c.ours, CommandStartsFile(c.line.c_str(), file.c_str()));
    }
    ts::DeleteTree(dir);
}

// The install folder a command line chooses: a full path on a local fixed disk, below a
// drive's root, outside the Windows and system folders, and not a Program Files folder
// itself. A host not read (a zero mask, empty folders) asks no rule of its folders.
TEST(NameRules, AChosenInstallFolderIsJudgedByItsPlace)
{
    HostPlaces places = Places();
    places.dwFixedDrives = (1u << 2) | (1u << 3);  // C: and D:
    lstrcpyW(places.szSystemFolders[0], L"C:\\windows");
    lstrcpyW(places.szSystemFolders[1], L"C:\\windows\\system32");
    lstrcpyW(places.szSystemFolders[2], L"C:\\windows\\syswow64");
    lstrcpyW(places.szProgramFilesFolders[0], L"C:\\Program Files");
    lstrcpyW(places.szProgramFilesFolders[1], L"C:\\Program Files (x86)");
    lstrcpyW(places.szProgramFilesFolders[2], L"C:\\Programme");
    struct Case {
        const wchar_t* dir;
        InstallVerdict verdict;
    } cases[] = {
        {L"C:\\Apps\\Acme Viewer", kInstallAllowed},
        {L"D:\\\x00C4\x4E2D \x03A9\\x", kInstallAllowed},
        {L"C:\\Program Files\\Acme", kInstallAllowed},
        {L"C:\\Program Files (x86)\\Sub\\Acme", kInstallAllowed},
        {L"C:\\windowsapps", kInstallAllowed},
        {L"C:\\", kRefuseInstallFolder},
        {L"C:", kRefuseInstallFolder},
        {L"", kRefuseInstallFolder},
        {L"Apps\\Acme", kRefuseInstallFolder},
        {L"\\Apps\\Acme", kRefuseInstallFolder},
        {L"\\\\server\\share\\Acme", kRefuseInstallFolder},
        {L"C:\\Apps\\..\\windows", kRefuseInstallFolder},
        {L"C:\\Apps\\Acme\\", kRefuseInstallFolder},
        {L"E:\\Acme", kRefuseInstallFolder},
        {L"Q:\\Acme", kRefuseInstallFolder},
        {L"C:\\windows", kRefuseInstallFolder},
        {L"c:\\WINDOWS\\Acme", kRefuseInstallFolder},
        {L"C:\\windows\\system32\\Acme", kRefuseInstallFolder},
        {L"C:\\Program Files", kRefuseInstallFolder},
        {L"c:\\program files (X86)", kRefuseInstallFolder},
        {L"C:\\Programme", kRefuseInstallFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ts::Utf8(c.dir));
        SetupConfig config = Config(L"Acme", L"Acme.exe", L"Acme Viewer");
        lstrcpynW(config.szInstallDir, c.dir, MAX_PATH);
        InstallRefusal refusal = {};
        EXPECT_EQ(c.verdict, JudgeInstallOn(&config, &places, &refusal));
        if (c.verdict != kInstallAllowed) {
            EXPECT_EQ(std::wstring(L"install folder"), std::wstring(refusal.key));
            EXPECT_FALSE(MayUninstall(&config)) << "the uninstall acts on no folder the install refuses";
        }
    }
    // Folders judged where they really are: a link on the way (the host's resolver, here
    // a table) into the Windows folder, onto a Program Files folder, to a network path or
    // to a drive that is no fixed disk; and a way the host cannot resolve.
    struct Linked {
        const wchar_t* dir;
        const wchar_t* real;  // NULL: the host cannot tell
        InstallVerdict verdict;
    };
    static const Linked kLinked[] = {
        {L"D:\\Linked\\Acme", L"C:\\windows\\system32\\Acme", kRefuseInstallFolder},
        {L"D:\\Linked", L"C:\\Program Files", kRefuseInstallFolder},
        {L"D:\\Linked\\Acme", L"\\\\server\\share\\Acme", kRefuseInstallFolder},
        {L"D:\\Linked\\Acme", L"E:\\Acme", kRefuseInstallFolder},
        {L"D:\\Linked\\Acme", L"C:\\", kRefuseInstallFolder},
        {L"D:\\Linked\\Acme", NULL, kRefuseInstallFolder},
        {L"D:\\Linked\\Acme", L"C:\\Apps\\Acme", kInstallAllowed},
        {L"D:\\Apps\\Acme", L"d:\\apps\\acme", kInstallAllowed},
    };
    static const Linked* row = NULL;
    places.realFolderOf = [](const WCHAR* path, WCHAR (&real)[MAX_PATH]) {
        if (!row->real || lstrcmpiW(path, row->dir) != 0)
            return false;
        lstrcpynW(real, row->real, MAX_PATH);
        return true;
    };
    for (const Linked& l : kLinked) {
        SCOPED_TRACE(ts::Utf8(std::wstring(l.dir) + L" -> " + (l.real ? l.real : L"?")));
        row = &l;
        SetupConfig config = Config(L"Acme", L"Acme.exe", L"Acme Viewer");
        lstrcpynW(config.szInstallDir, l.dir, MAX_PATH);
        InstallRefusal refusal = {};
        EXPECT_EQ(l.verdict, JudgeInstallOn(&config, &places, &refusal));
    }

    // A host not read: only the path's own rules.
    const HostPlaces unread = Places();
    SetupConfig config = Config(L"Acme", L"Acme.exe", L"Acme Viewer");
    lstrcpyW(config.szInstallDir, L"Q:\\Acme");
    EXPECT_EQ(kInstallAllowed, JudgeInstallOn(&config, &unread));
}
