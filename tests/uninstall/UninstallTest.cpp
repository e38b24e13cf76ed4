// The uninstall procedure on an installed package: what it removes and keeps, the
// service helper's stop sequence, the payload window, and refusal of unusable folders.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstdio>

#include "engine/host/HostEnv.h"
#include "engine/Uninstall.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/StandInPayload.h"

namespace {

// Installs laid down by hand, uninstalled in this process with the host flags start-up
// would set (the fixture sets them).
class UninstallProcedure : public ts::PackageFixture {};

// The host flags that the fixture sets must match the machine the tests run on. On the host named
// "w7x64", both g_bNt6 and g_bWow64 are expected to be 1, and on any other host both are expected
// to be 0.
TEST_F(UninstallProcedure, RunsOnTheHostItWasBuiltFor)
{
    bool w7 = ts::HostName() == L"w7x64";
    EXPECT_EQ(w7 ? 1 : 0, g_bNt6);
    EXPECT_EQ(w7 ? 1 : 0, g_bWow64);
}

// Each row pairs a path with whether that path should still exist. SCOPED_TRACE puts the path into
// any failure, so a bad row names itself.
void CheckFiles(const std::vector<std::pair<std::wstring, bool>>& rows)
{
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        EXPECT_EQ(row.second, ts::Exists(row.first));
    }
}

TEST_F(UninstallProcedure, RemovesWhatTheInstallCreatedAndKeepsTheRest)
{
    struct Case {
        const wchar_t* name;
        ts::InstallOptions options;
    };
    // The "bare" install lays down none of the optional title, about or config files. It puts a
    // foreign file into the Programs-menu folder, and that folder must then survive the uninstall.
    ts::InstallOptions bare;
    bare.titleBmp = bare.aboutBmp = bare.qvCfg = false;
    bare.otherProgramsFile = true;
    const Case cases[] = {{L"every optional file", ts::InstallOptions()},
                          {L"no optional files, a foreign file in the menu folder", bare}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ts::Installed& p = LayDownInstall(L"UnRemove", c.options);
        ASSERT_TRUE(p.ok);

        EXPECT_TRUE(UninstallPackage(&p.config));

        // Two expectations depend on the host. XSrvSetup.exe is removed only on NT 6, and the Run
        // value survives only on NT 6.
        const bool nt6 = g_bNt6 != 0;
        CheckFiles({
                          {p.Path(L"mingwm10.dll"), false},
                          {p.Path(p.appFileName), false},
                          {p.Path(L"RiriDITitle.bmp"), false},
                          {p.Path(L"QV.cfg"), false},
                          {p.Path(L"title_about.bmp"), c.options.aboutBmp},
                          {p.Path(L"XSrvSetup.exe"), !nt6},
                          {p.Path(L"QvUninst.bat"), false},
                          {p.uninstallerDir + L"setup.exe", true},
                          {p.uninstallerDir + L"setup.ini", true},
                          {p.uninstallerDir + L"setupENU.dll", true},
                          {p.desktopLink, false},
                          {p.programsDir + L"\\" + p.appName + L".lnk", false},
                          {p.programsDir + L"\\Uninstall.lnk", false},
                          {p.programsDir, c.options.otherProgramsFile},
                      });
        // When the foreign file kept the menu folder alive, it must be the only thing left in it.
        if (c.options.otherProgramsFile) {
            EXPECT_EQ(std::vector<std::wstring>{L"Readme.txt"}, ts::ListDir(p.programsDir));
        }
        EXPECT_FALSE(p.EntryExists());
        EXPECT_EQ(nt6, p.RunValueExists()) << "the Run value is removed only before NT 6";
        EXPECT_TRUE(p.MarkExists());
    }
}

// FILETIME counts 100-ns intervals, so dividing by 10000 gives wall-clock milliseconds. The result
// is compared directly with the ms of the helper log.
unsigned long long NowMs()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    return t.QuadPart / 10000;
}

// The helper's "-k" and "-u" calls since a moment, with their program paths.
std::vector<ts::HelperCall> StopCallsSince(const std::vector<ts::HelperCall>& log, unsigned long long t0)
{
    // Calls at or after t0 are kept in log order, and the test relies on that order to see "-k"
    // before "-u".
    std::vector<ts::HelperCall> calls;
    for (const ts::HelperCall& c : log)
        if (c.ms >= t0 && (c.argument == L"-k" || c.argument == L"-u"))
            calls.push_back(c);
    return calls;
}

TEST_F(UninstallProcedure, StopsTheServiceHelperOnNt6Only)
{
    // Each case is run twice, once with a helper file in the install folder and once without.
    const bool present[] = {true, false};
    for (bool helper : present) {
        SCOPED_TRACE(helper ? L"helper present" : L"helper missing");
        ts::InstallOptions o;
        // The install itself lays down no helper, so the file exists only when the copy below puts
        // it there.
        o.helper = false;
        const ts::Installed& p = LayDownInstall(L"UnHelper", o);
        ASSERT_TRUE(p.ok);
        // When no helper is wanted, the short-circuit skips the copy and the assertion holds.
        ASSERT_TRUE(!helper ||
                    CopyFileW(ts::BinPath(L"XSrvSetup.exe").c_str(), p.Path(L"XSrvSetup.exe").c_str(), FALSE));

        unsigned long long t0 = NowMs();
        EXPECT_TRUE(UninstallPackage(&p.config));
        unsigned long long t1 = NowMs();
        std::vector<ts::HelperCall> calls = StopCallsSince(HelperCalls(), t0);

        // Before NT 6 the uninstall makes no stop calls and takes no pauses (under 1 s in all). A
        // helper file that was present is kept.
        if (!g_bNt6) {
            EXPECT_TRUE(calls.empty());
            EXPECT_LT(t1 - t0, 1000u) << "no pause before NT 6";
            EXPECT_EQ(helper, ts::Exists(p.Path(L"XSrvSetup.exe"))) << "the helper is left alone before NT 6";
            continue;
        }
        // The pauses are taken whether or not a helper started.
        EXPECT_GE(t1 - t0, 2000u);
        // A missing helper still costs the pauses, but it logs no calls.
        if (!helper) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        // Exactly two stop calls are expected, "-k" then "-u", and both must run the installed
        // copy of the helper.
        ASSERT_EQ(2u, calls.size());
        EXPECT_EQ(L"-k", calls[0].argument);
        EXPECT_EQ(L"-u", calls[1].argument);
        for (const ts::HelperCall& c : calls)
            EXPECT_EQ(p.Path(L"XSrvSetup.exe"), c.program);
        // Times are the helpers' creation times: one second after each start.
        EXPECT_GE(calls[1].ms - calls[0].ms, 1000u);
        // A run that meets both gaps takes at least 2000 ms. For example, "-k" at t, "-u" at
        // t+1000 or later, and the end at t+2000 or later, which is what the NT 6 check above
        // demands.
        EXPECT_GE(t1 - calls[1].ms, 1000u);
        printf("-k to -u %llu ms, -u to the end of the uninstall %llu ms\n", calls[1].ms - calls[0].ms,
               t1 - calls[1].ms);
        // The helper has ended by then and its file goes with the others.
        EXPECT_FALSE(ts::Exists(p.Path(L"XSrvSetup.exe")));
    }
}

// The uninstall entry is deleted from the 32-bit registry view beforehand. The uninstall must
// still report success and remove the payload.
TEST_F(UninstallProcedure, EntryAlreadyGoneIsNoFailure)
{
    const ts::Installed& p = LayDownInstall(L"UnGone");
    ASSERT_TRUE(p.ok);
    ts::RegDeleteTreeW(HKEY_LOCAL_MACHINE, ts::UninstallKey(p.folderName), KEY_WOW64_32KEY);
    EXPECT_TRUE(UninstallPackage(&p.config));
    EXPECT_FALSE(ts::Exists(p.Path(p.appFileName)));
}

// The result covers every item the install put there: one that stays (held open, a
// key with a subkey) makes it FALSE, every other step still runs, and the entry stays.
TEST_F(UninstallProcedure, FailsWhileAnythingOfTheInstallStays)
{
    const bool nt6 = g_bNt6 != 0;
    typedef std::wstring (*Place)(const ts::Installed&);
    struct Case {
        const wchar_t* name;
        // This is a captureless lambda, which converts to the plain function pointer Place.
        Place held;            // held open without sharing, or NULL
        bool entryWithSubkey;  // RegDeleteKeyW removes only a key without subkeys
        bool fails;
    };
    const Case cases[] = {
        {L"payload held open", [](const ts::Installed& p) { return p.Path(p.appFileName); }, false, true},
        {L"mingwm10.dll held open", [](const ts::Installed& p) { return p.Path(L"mingwm10.dll"); }, false, true},
        {L"RiriDITitle.bmp held open", [](const ts::Installed& p) { return p.Path(L"RiriDITitle.bmp"); }, false, true},
        {L"QV.cfg held open", [](const ts::Installed& p) { return p.Path(L"QV.cfg"); }, false, true},
        // The install puts the helper there on NT 6 only; before, it is not the uninstall's.
        {L"XSrvSetup.exe held open", [](const ts::Installed& p) { return p.Path(L"XSrvSetup.exe"); }, false, nt6},
        {L"desktop link held open", [](const ts::Installed& p) { return p.desktopLink; }, false, true},
        {L"Programs-menu link held open",
         [](const ts::Installed& p) { return p.programsDir + L"\\" + p.appName + L".lnk"; }, false, true},
        {L"Uninstall link held open", [](const ts::Installed& p) { return p.programsDir + L"\\Uninstall.lnk"; },
         false, true},
        {L"entry cannot be deleted", NULL, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ts::Installed& p = LayDownInstall(L"UnFail");
        ASSERT_TRUE(p.ok);
        // With no held file, heldPath stays empty, so the skip check below excludes none of the
        // items.
        std::wstring heldPath = c.held ? c.held(p) : L"";
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.held) {
            // A share mode of 0 denies delete sharing, so the file cannot be removed while this
            // handle is open.
            held = CreateFileW(heldPath.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
            ASSERT_NE(INVALID_HANDLE_VALUE, held);
        }
        if (c.entryWithSubkey) {
            HKEY h = NULL;
            // The subkey is created in the same 32-bit view as the entry. Its presence makes the
            // entry undeletable.
            ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                                                     (ts::UninstallKey(p.folderName) + L"\\Sub").c_str(), 0, NULL,
                                                     0, KEY_WRITE | KEY_WOW64_32KEY, NULL, &h, NULL));
            RegCloseKey(h);
        }

        // The result is checked while the handle is still open, so the held file is in use for the
        // whole uninstall.
        EXPECT_EQ(c.fails, !UninstallPackage(&p.config));
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        // The other steps still ran.
        std::vector<std::wstring> items = {p.Path(p.appFileName), p.Path(L"mingwm10.dll"), p.Path(L"RiriDITitle.bmp"),
                                           p.Path(L"QV.cfg"), p.desktopLink,
                                           p.programsDir + L"\\" + p.appName + L".lnk"};
        // The helper counts as an item of the install only on NT 6.
        if (nt6)
            items.push_back(p.Path(L"XSrvSetup.exe"));
        // Only the held file is expected to remain. Every other item must be gone.
        for (const std::wstring& item : items)
            if (item != heldPath) {
                EXPECT_FALSE(ts::Exists(item)) << ts::Utf8(item);
            }
        // The entry and the uninstaller stay whenever anything of the install does: the
        // uninstall can be run again from there.
        EXPECT_EQ(c.fails, p.EntryExists());
        EXPECT_TRUE(ts::Exists(p.uninstallerDir + L"setup.exe"));
    }
}

TEST_F(UninstallProcedure, RefusesAnUnusableInstallFolder)
{
    // The current folder's drive is where an empty folder would send every path.
    std::wstring cwd = NewTempDir(L"UnCwd");
    ASSERT_FALSE(cwd.empty());
    // The saved current folder is restored on every exit, including a failed ASSERT, so later
    // tests do not run inside the temp folder.
    struct CurrentFolderBack {
        wchar_t saved[MAX_PATH] = {0};
        CurrentFolderBack() { GetCurrentDirectoryW(MAX_PATH, saved); }
        ~CurrentFolderBack() { SetCurrentDirectoryW(saved); }
    } back;
    ASSERT_TRUE(SetCurrentDirectoryW(cwd.c_str()));

    ts::InstallOptions o;
    // This install asks for its folder to be deleted, which is the riskiest step if a bad folder
    // were accepted.
    o.deleteFolder = true;
    const ts::Installed& p = LayDownInstall(L"UnRefuse", o);
    ASSERT_TRUE(p.ok);
    // A payload name that is only in the way at the drive root and beside the folder.
    const std::wstring sentinel = ts::UniqueName(L"UnSentinel") + L".exe";
    // TrackPath makes the fixture remove the file at the drive root afterwards.
    TrackPath(L"C:\\" + sentinel);
    ASSERT_TRUE(ts::WriteBytes(L"C:\\" + sentinel, "keep"));
    ASSERT_TRUE(ts::WriteBytes(cwd + L"\\" + sentinel, "keep"));
    // Precondition: with no batch file at the root beforehand, the later absence checks mean
    // something.
    ASSERT_FALSE(ts::Exists(L"C:\\QvUninst.bat"));

    struct Case {
        const wchar_t* installDir;
        std::wstring appFileName;
    };
    // The cases are an empty folder, the drive root, the drive-relative "C:", and a path that
    // resolves to the root through "..". The last case pairs a usable folder (cwd\inst) with an
    // application name that resolves to cwd\<sentinel>.
    const Case cases[] = {
        {L"", sentinel},
        {L"C:\\", sentinel},
        {L"C:", sentinel},
        {L"C:\\tests\\..", sentinel},
        {NULL, L"..\\" + sentinel},  // the install folder below cwd, the file beside it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installDir ? c.installDir : c.appFileName.c_str());
        // Each case works on a copy, so p.config keeps the real install for the checks below.
        // lstrcpynW truncates to MAX_PATH.
        SetupConfig config = p.config;
        if (c.installDir)
            lstrcpynW(config.szInstallDir, c.installDir, MAX_PATH);
        else
            lstrcpynW(config.szInstallDir, (cwd + L"\\inst").c_str(), MAX_PATH);
        lstrcpynW(config.szAPPFileName, c.appFileName.c_str(), MAX_PATH);

        DWORD t0 = GetTickCount();
        // Both the full procedure and the removal step on its own must refuse.
        EXPECT_FALSE(UninstallPackage(&config));
        EXPECT_FALSE(RemoveFilesAndRegistry(&config));
        // DWORD subtraction stays correct across a GetTickCount wrap.
        EXPECT_LT(GetTickCount() - t0, 1000u) << "nothing is started or waited for";

        EXPECT_TRUE(ts::Exists(L"C:\\" + sentinel));
        EXPECT_TRUE(ts::Exists(cwd + L"\\" + sentinel));
        EXPECT_FALSE(ts::Exists(L"C:\\QvUninst.bat"));
        // A root-relative path resolves against the current folder's drive.
        EXPECT_FALSE(ts::Exists(L"\\QvUninst.bat"));
        EXPECT_TRUE(ts::Exists(p.desktopLink));
        EXPECT_TRUE(ts::Exists(p.programsDir + L"\\Uninstall.lnk"));
        EXPECT_TRUE(p.EntryExists());
        EXPECT_TRUE(ts::Exists(p.Path(p.appFileName)));
    }
}

TEST_F(UninstallProcedure, ClosesThePayloadWindowFirstWithABoundedWait)
{
    struct Case {
        const wchar_t* name;
        bool hung;
    };
    const Case cases[] = {{L"answering window", false}, {L"hung window", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ts::Installed& p = LayDownInstall(L"UnClose");
        ASSERT_TRUE(p.ok);
        ts::StandInPayload window(p.appName, p.Path(p.appFileName), c.hung);
        ASSERT_TRUE(window.hwnd());

        DWORD t0 = GetTickCount();
        EXPECT_TRUE(UninstallPackage(&p.config));
        DWORD elapsed = GetTickCount() - t0;
        // On NT 6 the two helper pauses of 1 s each come first.
        DWORD helper = g_bNt6 ? 2000 : 0;

        // Either way the pause after the close follows.
        EXPECT_GE(elapsed, helper + 1000);
        if (c.hung) {
            // The upper bound leaves limited room beyond the fixed pauses, so a close that waited
            // on the hung window without limit would exceed it.
            EXPECT_LT(elapsed, helper + 1000 + 3000 + 3000) << "the close waited for a hung window";
        } else {
            // An answering window gets exactly one close. payloadAtClose equal to 1 shows the
            // payload file still existed when the close arrived.
            EXPECT_EQ(1, window.closes);
            EXPECT_EQ(1, window.payloadAtClose) << "WM_CLOSE must come before the files go";
        }
        // The payload is removed in both cases.
        EXPECT_FALSE(ts::Exists(p.Path(p.appFileName)));
    }
}

// The title here contains the application name but is not equal to it. The window must not be
// closed, and the 1 s pause after a close must not happen.
TEST_F(UninstallProcedure, WindowOnlyContainingTheNameIsLeftAlone)
{
    const ts::Installed& p = LayDownInstall(L"UnTitle");
    ASSERT_TRUE(p.ok);
    ts::StandInPayload window(p.appName + L" - Notes", p.Path(p.appFileName));
    ASSERT_TRUE(window.hwnd());
    DWORD t0 = GetTickCount();
    EXPECT_TRUE(UninstallPackage(&p.config));
    EXPECT_EQ(0, window.closes);
    EXPECT_LT(GetTickCount() - t0, (g_bNt6 ? 2000u : 0u) + 1000u) << "no pause without a payload window";
}

}  // namespace
