// Faults injected under real conditions while the install or the uninstall runs:
// files held open, folders and files in each other's place, registry keys whose
// access is denied, a service helper that cannot start, a payload window that hangs.
// Each fault is tried with the engine in this process, with the real setup.exe in
// silent mode (its exit code), in the quiet run (no window at all, its exit code and
// its log) and in the wizard (its last headline), and each run compares the machine
// before and after.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tests/support/Faults.h"
#include "tests/support/PackageFixture.h"
#include "engine/host/HostEnv.h"
#include "engine/machine/Shell.h"
#include "tests/support/RunWatch.h"
#include "tests/support/WizardDriver.h"

namespace {

using ts::Fault;
using ts::FileAt;
using ts::FolderAt;
using ts::HoldFile;
using ts::LockKey;

struct Expect {
    BOOL result;
    std::vector<std::wstring> boxes;
    bool payload;  // the installed payload is the medium's
    bool entry;    // the Uninstall entry has its UninstallString
    bool links;    // all three links
    // A line the quiet run's log must hold: the step, its path and, for a failure, the
    // Windows error. {install}, {medium}, {file}, {app}, {programs} and {uninstall}
    // (the Uninstall key of the run's registry view) stand for the package's places.
    std::wstring log;
    // The wizard asks about a file in use (Retry or Cancel) instead of failing: Cancel
    // takes the run back and ends the wizard (1602).
    bool wizardAsks = false;
};

struct UninstallExpect {
    BOOL result;
    bool payloadGone, entryGone, linksGone, runGone;
};

struct Case {
    const char* what;
    std::function<std::unique_ptr<Fault>(const ts::Package&, const std::wstring& medium)> arm;
    Expect xp, nt6;
};

// A top-level window titled as the payload's that never answers a message.
class HungWindow : public Fault {
public:
    explicit HungWindow(const std::wstring& title)
    {
        process_ = ts::Start(ts::Quote(ts::BinPath(L"install_window_holder.exe")) + L" hung " + ts::Quote(title));
        for (int i = 0; process_ && i < 200 && !armed; ++i, Sleep(50))
            armed = FindWindowW(NULL, title.c_str()) != NULL;
    }
    ~HungWindow() override
    {
        if (!process_)
            return;
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, 5000);
        CloseHandle(process_);
    }

private:
    HANDLE process_ = NULL;
};

bool AllLinks(const ts::Package& p)
{
    std::wstring programs = ts::ProgramsFolderPath(p.appName);
    return ts::Exists(ts::InstalledDesktopLink(p.appName)) && ts::Exists(programs + L"\\" + p.appName + L".lnk") &&
           ts::Exists(programs + L"\\Uninstall.lnk");
}

const wchar_t kService[] = L"Fail to install the service!";
const wchar_t kFolderBox[] = L"Fail to create the install folder!";

// The install folder as an earlier install of the package leaves it (its uninstaller's
// setup.ini), where a fault then waits for the install.
bool MakeOurFolder(const ts::Package& p, const std::wstring& medium)
{
    std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    CreateDirectoryW(dir.c_str(), NULL);
    CreateDirectoryW((dir + L"\\Uninstall").c_str(), NULL);
    return CopyFileW((medium + L"setup.ini").c_str(), (dir + L"\\Uninstall\\setup.ini").c_str(), FALSE) != 0;
}

std::vector<Case> InstallFaults()
{
    // A payload file that cannot be put in place takes the run back: no entry, value or
    // link leads to a half install.
    const Expect heldFile = {FALSE, {}, false, false, false, L"In use: {install}\\{file}: failed (error 32: ", true};
    const Expect folderAtFile = {FALSE, {}, false, false, false,
                                 L"Rename file: {install}\\{file}.new -> {install}\\{file}: failed (error "};
    // The folder holds what no install of ours puts there: it is not this package's, and
    // the install touches nothing (the uninstaller could not be placed anyway).
    const Expect fileAtFolder = {FALSE, {kFolderBox}, false, false, false,
                                 L"Refused: install folder \"{install}\" is not this package's: "};
    const Expect programsBlocked = {FALSE, {}, true, true, false, L"Create link: {programs}\\{app}.lnk: failed (error "};
    // Nothing would remove an install without its entry: it is taken back too.
    const Expect entryLocked = {FALSE, {}, false, false, false, L"Create key: HKLM\\{uninstall}: failed (error 5: "};
    const Expect hung = {TRUE, {}, true, true, true, L"Close the running payload's window: {app}: does not answer"};
    return {
        {"payload file held open without sharing",
         [](const ts::Package& p, const std::wstring& medium) {
             MakeOurFolder(p, medium);
             return HoldFile(ts::ExpectedInstallDir(p.folderName) + L"\\" + p.appFileName);
         },
         heldFile, heldFile},
        {"a folder where the payload file must go",
         [](const ts::Package& p, const std::wstring& medium) {
             MakeOurFolder(p, medium);
             return FolderAt(ts::ExpectedInstallDir(p.folderName) + L"\\" + p.appFileName);
         },
         folderAtFile, folderAtFile},
        {"a file where the Uninstall folder must go",
         [](const ts::Package& p, const std::wstring&) {
             return FileAt(ts::ExpectedInstallDir(p.folderName) + L"\\Uninstall");
         },
         fileAtFolder, fileAtFolder},
        {"a file where the Programs-menu folder must go",
         [](const ts::Package& p, const std::wstring&) { return FileAt(ts::ProgramsFolderPath(p.appName)); },
         programsBlocked, programsBlocked},
        {"Uninstall entry key that may not be written",
         [](const ts::Package& p, const std::wstring&) { return LockKey(ts::UninstallKey(p.folderName)); },
         entryLocked, entryLocked},
        // Only the install before NT 6 writes the autostart value.
        {"Run key that may not be written",
         [](const ts::Package&, const std::wstring&) { return LockKey(ts::kRunKey); },
         {FALSE, {}, true, true, true, L"Open key: HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run: failed (error 5: "},
         {TRUE, {}, true, true, true, L"Install: complete"}},
        // Only the install on NT 6 copies and starts the helper.
        {"service helper that cannot start",
         [](const ts::Package&, const std::wstring& medium) {
             std::unique_ptr<Fault> f(new Fault);
             f->armed = ts::WriteBytes(medium + L"Application\\XSrvSetup.exe", "not a program");
             return f;
         },
         {TRUE, {}, true, true, true, L"Install: complete"},
         {FALSE, {kService}, true, true, false, L"Start service helper: \"{install}\\XSrvSetup.exe\" -i: failed (error "}},
        {"payload window that does not answer",
         [](const ts::Package& p, const std::wstring&) { return std::unique_ptr<Fault>(new HungWindow(p.appName)); },
         hung, hung},
    };
}

std::wstring Replace(std::wstring s, const std::wstring& from, const std::wstring& to)
{
    for (size_t at = s.find(from); at != std::wstring::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// The expected log line with the package's places filled in.
std::wstring FillLogLine(const std::wstring& line, const ts::Package& p, const std::wstring& medium)
{
    std::wstring uninstall = std::wstring(g_bWow64 ? L"SOFTWARE\\Wow6432Node\\" : L"SOFTWARE\\") +
                             L"Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + p.folderName;
    std::wstring s = Replace(line, L"{install}", ts::ExpectedInstallDir(p.folderName));
    s = Replace(s, L"{medium}", medium);
    s = Replace(s, L"{file}", p.appFileName);
    s = Replace(s, L"{programs}", ts::ProgramsFolderPath(p.appName));
    s = Replace(s, L"{app}", p.appName);
    return Replace(s, L"{uninstall}", uninstall);
}

class FaultTest : public ts::PackageFixture {
protected:
    void ExpectInstallState(const ts::Package& p, const std::wstring& medium, const Expect& e)
    {
        std::wstring dir = ts::ExpectedInstallDir(p.folderName);
        EXPECT_EQ(e.payload, ts::SameFile(medium + L"Application\\" + p.appFileName, dir + L"\\" + p.appFileName));
        EXPECT_EQ(e.entry, ts::ReadUninstallEntry(p.folderName).uninstallString.present);
        EXPECT_EQ(e.links, AllLinks(p));
    }

    void ExpectUninstallState(const ts::Package& p, const std::wstring& dir, const UninstallExpect& e)
    {
        EXPECT_EQ(e.payloadGone, !ts::Exists(dir + L"\\" + p.appFileName));
        EXPECT_EQ(e.entryGone, !ts::ReadUninstallEntry(p.folderName).keyExists);
        EXPECT_EQ(e.linksGone, !ts::Exists(ts::DesktopLinkPath(p.appName)) &&
                                   !ts::Exists(ts::ProgramsFolderPath(p.appName)));
        if (!g_bNt6) {
            EXPECT_EQ(e.runGone, !ts::ReadHklm32(ts::kRunKey, p.appName.c_str()).present);
        }
    }

    std::wstring ModuleText(const std::wstring& medium, UINT id)
    {
        HMODULE m = LoadLibraryExW((medium + L"setupENU.dll").c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
        wchar_t buf[1024] = {0};
        if (m) {
            LoadStringW(m, id, buf, 1024);
            FreeLibrary(m);
        }
        return buf;
    }
};

}  // namespace

// A box of process pid other than its wizard dialog (a question the wizard asks).
BOOL CALLBACK FindQuestion(HWND h, LPARAM param)
{
    HWND* io = reinterpret_cast<HWND*>(param);  // [0] the pid as a handle's bits, [1] the wizard, [2] found
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    wchar_t cls[16] = {0};
    GetClassNameW(h, cls, 16);
    if (pid == static_cast<DWORD>(reinterpret_cast<UINT_PTR>(io[0])) && h != io[1] && IsWindowVisible(h) &&
        !wcscmp(cls, L"#32770")) {
        io[2] = h;
        return FALSE;
    }
    return TRUE;
}
HWND QuestionBoxOf(DWORD pid, HWND wizard)
{
    HWND io[3] = {reinterpret_cast<HWND>(static_cast<UINT_PTR>(pid)), wizard, NULL};
    EnumWindows(FindQuestion, reinterpret_cast<LPARAM>(io));
    return io[2];
}

TEST_F(FaultTest, InstallUnderEachFaultReportsWhatHappened)
{
    bool nt6 = g_bNt6 != 0;
    int index = 0;
    for (const Case& c : InstallFaults()) {
        ++index;
        SCOPED_TRACE(testing::Message() << "fault " << index << ": " << c.what);
        const Expect& e = nt6 ? c.nt6 : c.xp;
        ts::Package p = NewPackage(std::to_wstring(index));
        std::wstring medium = NewMedium(ts::MediumFor(p));
        ASSERT_FALSE(medium.empty());

        // 1. The engine in this process.
        {
            ts::Snapshot before = ts::TakeSnapshot();
            std::unique_ptr<Fault> fault = c.arm(p, medium);
            ASSERT_TRUE(fault->armed);
            std::vector<std::wstring> boxes;
            DWORD start = GetTickCount();
            EXPECT_EQ(e.result, Install(medium, ConfigOf(medium), &boxes));
            EXPECT_LT(GetTickCount() - start, 20000u);
            EXPECT_EQ(e.boxes, boxes) << ts::Utf8(ts::JoinLines(boxes));
            fault.reset();
            ExpectInstallState(p, medium, e);
            ExpectOnlyChangesIn(before, ts::InstallPlaces(p, true));
            ts::CleanInstall(p);
        }
        // 2. setup.exe s: exit code 0 for a complete install, 1603 otherwise. Its
        // boxes are read by the watcher of every window, which shows that the empty
        // list of the quiet run below means something.
        {
            ts::Snapshot before = ts::TakeSnapshot();
            std::unique_ptr<Fault> fault = c.arm(p, medium);
            ASSERT_TRUE(fault->armed);
            Seen seen;
            ts::ProcResult r = RunSetupWatched(medium, L"s", &seen);
            EXPECT_TRUE(r.started);
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(e.result ? 0u : 1603u, r.exitCode);
            EXPECT_EQ(e.boxes, seen.boxes) << ts::Utf8(ts::JoinLines(seen.boxes));
            EXPECT_EQ(e.boxes.size(), seen.windows.size()) << ts::Utf8(ts::JoinLines(seen.windows));
            fault.reset();
            ExpectInstallState(p, medium, e);
            ExpectOnlyChangesIn(before, ts::InstallPlaces(p, true, medium));
            ts::CleanInstall(p);
        }
        // 2b. setup.exe s /quiet: no window of any process appears, the exit code is
        // the same, what a box would say is in the log, and so is the failed step
        // with its path and the Windows error.
        {
            ts::Snapshot before = ts::TakeSnapshot();
            std::unique_ptr<Fault> fault = c.arm(p, medium);
            ASSERT_TRUE(fault->armed);
            std::wstring log = NewTempDir(L"quiet log") + L"\\run " + std::to_wstring(index) + L".log";
            Seen seen;
            ts::ProcResult r = RunSetupWatched(medium, L"s /quiet " + ts::Quote(L"/log=" + log), &seen);
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(e.result ? 0u : 1603u, r.exitCode);
            EXPECT_TRUE(seen.windows.empty()) << ts::Utf8(ts::JoinLines(seen.windows));
            std::wstring text = ts::ReadSetupLog(log);
            std::wstring line = FillLogLine(e.log, p, medium);
            EXPECT_EQ(1u, ts::LogLinesWith(text, {line}).size()) << ts::Utf8(line) << "\nin the log:\n" << ts::Utf8(text);
            for (const std::wstring& box : e.boxes)
                EXPECT_EQ(1u, ts::LogLinesWith(text, {L"(not shown in a quiet run): " + box}).size()) << ts::Utf8(text);
            EXPECT_EQ(1u, ts::LogLinesWith(text, {e.result ? L"Exit code 0: done" : L"Exit code 1603: failed"}).size());
            fault.reset();
            ExpectInstallState(p, medium, e);
            ExpectOnlyChangesIn(before, ts::InstallPlaces(p, true, medium));
            ts::CleanInstall(p);
        }
        // 3. The wizard: its headline after the install says done or failed.
        {
            ts::Snapshot before = ts::TakeSnapshot();
            std::unique_ptr<Fault> fault = c.arm(p, medium);
            ASSERT_TRUE(fault->armed);
            ts::WindowWatcher watcher(L"Fail");
            ASSERT_TRUE(StartWizard(medium, L""));
            const wz::Wizard& w = wizard_;
            wz::Click(w.dialog, wz::kStart);
            if (e.wizardAsks) {
                // The question names the file (no program of the package holds it), and
                // its Cancel ends the wizard with the machine as it was.
                HWND box = NULL;
                EXPECT_TRUE(wz::WaitUntil([&] { return (box = QuestionBoxOf(w.pid, w.dialog)) != NULL; }, 60000, 50));
                if (box) {
                    std::wstring asked = wz::WindowText(GetDlgItem(box, 0xFFFF));
                    EXPECT_NE(std::wstring::npos, asked.find(ts::ExpectedInstallDir(p.folderName))) << ts::Utf8(asked);
                    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
                }
                EXPECT_TRUE(wz::WaitExit(&wizard_, 60000));
                DWORD code = 0;
                GetExitCodeProcess(w.process, &code);
                EXPECT_EQ(1602u, code);
                watcher.Stop();
                fault.reset();
                ExpectInstallState(p, medium, e);
                ExpectOnlyChangesIn(before, ts::InstallPlaces(p, true, medium));
                ts::CleanInstall(p);
                continue;
            }
            bool ended = wz::WaitUntil([&] { return wz::ReadControl(w.dialog, wz::kFinish).visible; }, 60000, 50);
            EXPECT_TRUE(ended) << "the wizard did not reach its last page";
            std::wstring headline = ModuleText(medium, e.result ? IDS_INSTALL_DONE_HEADLINE : IDS_INSTALL_FAILED_HEADLINE);
            EXPECT_NE(L"", headline);
            EXPECT_EQ(headline, wz::ReadControl(w.dialog, wz::kHeadline).text);
            // Finish would start the payload: the wizard is ended instead.
            wz::Stop(&wizard_);
            watcher.Stop();
            EXPECT_EQ(e.boxes, watcher.Texts()) << ts::Utf8(ts::JoinLines(watcher.Texts()));
            fault.reset();
            ExpectInstallState(p, medium, e);
            ExpectOnlyChangesIn(before, ts::InstallPlaces(p, true, medium));
            ts::CleanInstall(p);
        }
    }
}

namespace {

struct UninstallCase {
    const char* what;
    // Arms the fault on an installed package; may change the configuration the
    // uninstall is given.
    std::function<std::unique_ptr<Fault>(const ts::Package&, SetupConfig*)> arm;
    UninstallExpect xp, nt6;
};

std::vector<UninstallCase> UninstallFaults()
{
    const UninstallExpect done = {TRUE, true, true, true, true};
    return {
        // Whatever of the install stays keeps the Uninstall entry, and the uninstaller.
        {"payload file held open without sharing",
         [](const ts::Package& p, SetupConfig*) {
             return HoldFile(ts::ExpectedInstallDir(p.folderName) + L"\\" + p.appFileName);
         },
         {FALSE, false, false, true, true}, {FALSE, false, false, true, true}},
        {"a folder in place of the payload file",
         [](const ts::Package& p, SetupConfig*) {
             std::wstring path = ts::ExpectedInstallDir(p.folderName) + L"\\" + p.appFileName;
             DeleteFileW(path.c_str());
             return FolderAt(path);
         },
         {FALSE, false, false, true, true}, {FALSE, false, false, true, true}},
        // Wine deletes a key whatever its own access list says; the Uninstall key above
        // it, which the uninstall opens for writing, can be locked.
        {"Uninstall key that may not be written",
         [](const ts::Package& p, SetupConfig*) {
             std::wstring entry = ts::UninstallKey(p.folderName);
             return LockKey(entry.substr(0, entry.rfind(L'\\')));
         },
         {FALSE, true, false, true, true}, {FALSE, true, false, true, true}},
        {"Run key that may not be written",
         [](const ts::Package&, SetupConfig*) { return LockKey(ts::kRunKey); },
         {FALSE, true, false, true, false}, done},
        {"service helper that cannot start",
         [](const ts::Package& p, SetupConfig*) {
             ts::RemoveHelperService();
             std::unique_ptr<Fault> f(new Fault);
             std::wstring helper = ts::ExpectedInstallDir(p.folderName) + L"\\XSrvSetup.exe";
             f->armed = ts::WriteBytes(helper, "not a program");
             return f;
         },
         done, done},
        {"payload window that does not answer",
         [](const ts::Package& p, SetupConfig*) { return std::unique_ptr<Fault>(new HungWindow(p.appName)); }, done,
         done},
        // Every item the install made counts, the links too.
        {"desktop link held open without sharing",
         [](const ts::Package& p, SetupConfig*) { return HoldFile(ts::DesktopLinkPath(p.appName)); },
         {FALSE, true, false, false, true}, {FALSE, true, false, false, true}},
        // The name of the system's Startup folder: its links are never acted on (they
        // could be the Startup folder's own), so the package's links stay, and the entry.
        {"AppName that is the Startup folder's",
         [](const ts::Package&, SetupConfig* c) {
             lstrcpynW(c->szAppName, L"Startup", MAX_PATH);
             std::unique_ptr<Fault> f(new Fault);
             f->armed = true;
             return f;
         },
         // The autostart value is named by AppName exactly, so "Startup" is not it.
         {FALSE, true, false, false, false}, {FALSE, true, false, false, true}},
        {"APPFileName that climbs out of the install folder",
         [](const ts::Package& p, SetupConfig* c) {
             lstrcpynW(c->szAPPFileName, (L"..\\" + p.folderName + L"\\" + p.appFileName).c_str(), MAX_PATH);
             std::unique_ptr<Fault> f(new Fault);
             f->armed = true;
             return f;
         },
         {FALSE, false, false, false, false}, {FALSE, false, false, false, false}},
    };
}

}  // namespace

TEST_F(FaultTest, UninstallUnderEachFaultReportsWhatHappened)
{
    bool nt6 = g_bNt6 != 0;
    int index = 0;
    for (const UninstallCase& c : UninstallFaults()) {
        ++index;
        SCOPED_TRACE(testing::Message() << "fault " << index << ": " << c.what);
        const UninstallExpect& e = nt6 ? c.nt6 : c.xp;
        ts::Package p = NewPackage(L"u" + std::to_wstring(index));
        std::wstring medium = NewMedium(ts::MediumFor(p));
        ASSERT_FALSE(medium.empty());
        SetupConfig config = ConfigOf(medium);
        ASSERT_TRUE(Install(medium, config, NULL));
        std::wstring dir = config.szInstallDir;

        ts::Snapshot before = ts::TakeSnapshot();
        std::unique_ptr<Fault> fault = c.arm(p, &config);
        ASSERT_TRUE(fault->armed);
        std::vector<std::wstring> boxes;
        DWORD start = GetTickCount();
        EXPECT_EQ(e.result, Uninstall(config, &boxes));
        EXPECT_LT(GetTickCount() - start, 20000u);
        EXPECT_TRUE(boxes.empty()) << ts::Utf8(ts::JoinLines(boxes));
        fault.reset();
        ExpectUninstallState(p, dir, e);
        ExpectOnlyChangesIn(before, ts::InstallPlaces(p, true));
        ts::CleanInstall(p);

        // The uninstall wizard of the installed copy: its headline after the run says
        // removed or failed. The faults that edit the configuration are left to the
        // engine run above.
        SetupConfig original = ConfigOf(medium);
        ASSERT_TRUE(Install(medium, original, NULL));
        before = ts::TakeSnapshot();
        SetupConfig edited = original;
        fault = c.arm(p, &edited);
        ASSERT_TRUE(fault->armed);
        if (memcmp(&edited, &original, sizeof edited) == 0) {
            std::wstring uninstaller = dir + L"\\Uninstall\\";
            ts::WindowWatcher watcher(L"Fail");
            ASSERT_TRUE(StartWizard(uninstaller, L"delpkg"));
            const wz::Wizard& w = wizard_;
            wz::Click(w.dialog, wz::kStart);
            bool ended = wz::WaitUntil([&] { return wz::ReadControl(w.dialog, wz::kFinish).visible; }, 60000, 50);
            EXPECT_TRUE(ended) << "the wizard did not reach its last page";
            std::wstring headline =
                ModuleText(uninstaller, e.result ? IDS_UNINSTALL_DONE_HEADLINE : IDS_UNINSTALL_FAILED_HEADLINE);
            EXPECT_NE(L"", headline);
            EXPECT_EQ(headline, wz::ReadControl(w.dialog, wz::kHeadline).text);
            wz::Stop(&wizard_);
            watcher.Stop();
            EXPECT_TRUE(watcher.Texts().empty()) << ts::Utf8(ts::JoinLines(watcher.Texts()));
            fault.reset();
            ExpectUninstallState(p, dir, e);
            ExpectOnlyChangesIn(before, ts::InstallPlaces(p, true, uninstaller));
        }
        fault.reset();
        ts::CleanInstall(p);
    }
}

namespace {

// Another product's things, planted by the test and taken away again afterwards.
bool SetHklm32String(const std::wstring& key, const std::wstring& name, const std::wstring& data)
{
    HKEY h = NULL;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, NULL, 0, KEY_WRITE | KEY_WOW64_32KEY, NULL, &h, NULL) !=
        ERROR_SUCCESS)
        return false;
    LONG r = RegSetValueExW(h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
    return r == ERROR_SUCCESS;
}

void DeleteHklm32Value(const std::wstring& key, const std::wstring& name)
{
    HKEY h = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &h) == ERROR_SUCCESS) {
        RegDeleteValueW(h, name.c_str());
        RegCloseKey(h);
    }
}

// A Fault whose undoing is a function.
class Planted : public Fault {
public:
    explicit Planted(std::function<void()> undo) : undo_(undo) {}
    ~Planted() override { undo_(); }

private:
    std::function<void()> undo_;
};

std::unique_ptr<Fault> Plant(bool armed, std::function<void()> undo)
{
    std::unique_ptr<Fault> f(new Planted(undo));
    f->armed = armed;
    return f;
}

// A program of another product that the planted things lead to.
std::wstring OtherProgram(const std::wstring& tag)
{
    std::wstring dir = ts::MakeTempDir(L"other product");
    std::wstring exe = dir + L"\\" + tag + L".exe";
    ts::WriteBytes(exe, "another product's program");
    return exe;
}

// The last part of a path.
std::wstring LastPart(const std::wstring& path) { return path.substr(path.rfind(L'\\') + 1); }

struct TakenCase {
    const char* what;
    // Plants the other product's thing for the package, whose folder name it may change
    // (to one of the system's own folders); returns what undoes the planting.
    std::function<std::unique_ptr<Fault>(ts::Package*)> plant;
    bool refusedXp, refusedNt6;  // else the install goes ahead (the thing is not in its way)
    const wchar_t* refusal;     // the refusal's log line starts so
};

std::vector<TakenCase> TakenCases()
{
    const bool keep = true;
    return {
        // The system's own folders under Program Files, and one of them by its 8.3 name.
        {"APPFolderName=Common Files",
         [](ts::Package* p) {
             p->folderName = L"Common Files";
             return Plant(ts::Exists(ts::ExpectedInstallDir(p->folderName)), [] {});
         },
         keep, keep, L"Refused: install folder \""},
        {"APPFolderName=Windows NT",
         [](ts::Package* p) {
             p->folderName = L"Windows NT";
             return Plant(ts::Exists(ts::ExpectedInstallDir(p->folderName)), [] {});
         },
         keep, keep, L"Refused: install folder \""},
        {"APPFolderName the 8.3 name of Common Files",
         [](ts::Package* p) {
             wchar_t shortName[MAX_PATH] = {0};
             GetShortPathNameW(ts::ExpectedInstallDir(L"Common Files").c_str(), shortName, MAX_PATH);
             p->folderName = LastPart(shortName);
             return Plant(p->folderName != L"Common Files" && !p->folderName.empty(), [] {});
         },
         keep, keep, L"Refused: install folder \""},
        {"a folder of another vendor with its files",
         [](ts::Package* p) {
             std::wstring dir = ts::ExpectedInstallDir(p->folderName);
             bool armed = CreateDirectoryW(dir.c_str(), NULL) && ts::WriteBytes(dir + L"\\vendor.dll", "theirs") &&
                          ts::WriteBytes(dir + L"\\notes.txt", "a user's");
             return Plant(armed, [dir] { ts::DeleteTree(dir); });
         },
         keep, keep, L"Refused: install folder \""},
        {"a file in the install folder's place",
         [](ts::Package* p) {
             std::wstring dir = ts::ExpectedInstallDir(p->folderName);
             return Plant(ts::WriteBytes(dir, "a file"), [dir] { DeleteFileW(dir.c_str()); });
         },
         keep, keep, L"Refused: install folder \""},
        {"another product's Uninstall entry of the folder name",
         [](ts::Package* p) {
             std::wstring key = ts::UninstallKey(p->folderName);
             bool armed = SetHklm32String(key, L"UninstallString", ts::Quote(OtherProgram(L"uninst")) + L" /x") &&
                          SetHklm32String(key, L"DisplayName", L"Another Product");
             return Plant(armed, [key] { ts::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key, KEY_WOW64_32KEY); });
         },
         keep, keep, L"Refused: Uninstall entry \""},
        // Only the install before NT 6 writes the autostart value.
        {"another product's autostart value of the AppName",
         [](ts::Package* p) {
             std::wstring name = p->appName;
             bool armed = SetHklm32String(ts::kRunKey, name, ts::Quote(OtherProgram(L"tray")) + L" /background");
             return Plant(armed, [name] { DeleteHklm32Value(ts::kRunKey, name); });
         },
         keep, false, L"Refused: autostart value \""},
        {"another product's desktop link of the AppName",
         [](ts::Package* p) {
             // On the all-users desktop, where the quiet install puts its own.
             std::wstring name = p->appName;
             bool armed = CreateDesktopShortcut(OtherProgram(L"viewer").c_str(), name.c_str()) &&
                          MoveFileW(ts::DesktopLinkPath(name).c_str(), ts::DesktopLinkPath(name, true).c_str());
             return Plant(armed, [name] { DeleteFileW(ts::DesktopLinkPath(name, true).c_str()); });
         },
         keep, keep, L"Refused: link \""},
        {"another product's Uninstall link in a Programs-menu folder of the AppName",
         [](ts::Package* p) {
             std::wstring name = p->appName;
             bool armed = CreateProgramsShortcut(name.c_str(), OtherProgram(L"remove").c_str(), L"Uninstall", L"/x");
             return Plant(armed, [name] { ts::DeleteTree(ts::ProgramsFolderPath(name)); });
         },
         keep, keep, L"Refused: link \""},
    };
}

}  // namespace

// What another product or the system owns is never written into or over: the install
// refuses before it touches anything (exit code 1603, the refusal in the log, no
// window), and the machine is as it was.
TEST_F(FaultTest, InstallOverWhatIsNotOursIsRefused)
{
    const bool nt6 = g_bNt6 != 0;
    int index = 0;
    for (const TakenCase& c : TakenCases()) {
        ++index;
        SCOPED_TRACE(testing::Message() << "case " << index << ": " << c.what);
        const bool refused = nt6 ? c.refusedNt6 : c.refusedXp;
        ts::Package tracked = NewPackage(L"t" + std::to_wstring(index));
        ts::Package p = tracked;  // the planting may give it a folder of the system: never cleaned up
        std::unique_ptr<Fault> planted = c.plant(&p);
        ASSERT_TRUE(planted->armed);
        std::wstring medium = NewMedium(ts::MediumFor(p));
        ASSERT_FALSE(medium.empty());

        ts::Snapshot before = ts::TakeSnapshot();
        std::wstring log = medium + L"taken.log";
        Seen seen;
        ts::ProcResult r = RunSetupWatched(medium, L"s /quiet " + ts::LogOption(log), &seen);
        EXPECT_FALSE(r.timedOut);
        EXPECT_TRUE(seen.windows.empty()) << ts::Utf8(ts::JoinLines(seen.windows));
        std::wstring text = ts::ReadSetupLog(log);
        if (refused) {
            EXPECT_EQ(1603u, r.exitCode);
            EXPECT_EQ(1u, ts::LogLinesWith(text, {c.refusal, L"\" is not this package's: "}).size()) << ts::Utf8(text);
            EXPECT_TRUE(ts::LogLinesWith(text, {L"Copy file"}).empty()) << ts::Utf8(text);
            ExpectOnlyChangesIn(before, ts::StartupPlaces(medium));
        } else {
            EXPECT_EQ(0u, r.exitCode) << ts::Utf8(text);
            if (nt6)
                ts::WaitForHelperService();
            std::vector<std::wstring> allowed = ts::InstallPlaces(p, true, medium);
            ExpectOnlyChangesIn(before, allowed);
        }
        planted.reset();
        ts::CleanInstall(tracked);
    }
}

// The uninstall removes what is this install's in whatever spelling it finds it (a
// desktop link to the 8.3 name of the payload, an autostart value of the payload with
// another argument, an UninstallString in other letters and without quotes), and leaves
// what leads to another program even under the package's names.
TEST_F(FaultTest, UninstallRemovesOursInAnySpellingAndLeavesWhatIsNot)
{
    for (bool others : {false, true}) {
        SCOPED_TRACE(others ? "taken over by another product" : "ours, spelled otherwise");
        ts::Package p = NewPackage(others ? L"o" : L"s");
        std::wstring medium = NewMedium(ts::MediumFor(p));
        ASSERT_FALSE(medium.empty());
        InstallQuietly(medium);
        std::wstring dir = ts::ExpectedInstallDir(p.folderName);
        std::wstring payload = dir + L"\\" + p.appFileName;
        std::wstring entry = ts::UninstallKey(p.folderName);

        if (others) {
            std::wstring other = OtherProgram(L"other");
            ASSERT_TRUE(SetHklm32String(entry, L"UninstallString", ts::Quote(other) + L" /uninstall"));
            ASSERT_TRUE(SetHklm32String(ts::kRunKey, p.appName, ts::Quote(other) + L" /tray"));
            ASSERT_TRUE(CreateDesktopShortcut(other.c_str(), p.appName.c_str()));
        } else {
            wchar_t shortPayload[MAX_PATH] = {0};
            ASSERT_TRUE(GetShortPathNameW(payload.c_str(), shortPayload, MAX_PATH));
            ASSERT_NE(payload, std::wstring(shortPayload));
            ASSERT_TRUE(CreateDesktopShortcut(shortPayload, p.appName.c_str()));
            ASSERT_TRUE(SetHklm32String(ts::kRunKey, p.appName, ts::Quote(payload) + L" /other"));
            std::wstring upper = dir + L"\\UNINSTALL\\SETUP.EXE";
            CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
            ASSERT_TRUE(SetHklm32String(entry, L"UninstallString", upper + L" delpkg"));
        }
        ts::Snapshot before = ts::TakeSnapshot();

        std::wstring log = NewTempDir(L"spelling log") + L"\\uninstall.log";
        Seen seen;
        ts::ProcResult r = RunSetupWatched(dir + L"\\Uninstall\\", L"delpkg /quiet " + ts::LogOption(log), &seen);
        EXPECT_FALSE(r.timedOut);
        std::wstring text = ts::ReadSetupLog(log);
        EXPECT_EQ(0u, r.exitCode) << ts::Utf8(text);
        EXPECT_TRUE(seen.windows.empty()) << ts::Utf8(ts::JoinLines(seen.windows));
        EXPECT_FALSE(ts::Exists(payload));
        EXPECT_FALSE(ts::Exists(ts::ProgramsFolderPath(p.appName)));
        EXPECT_EQ(others, ts::Exists(ts::DesktopLinkPath(p.appName)));
        EXPECT_EQ(others, ts::ReadUninstallEntry(p.folderName).keyExists);
        // The autostart value is the uninstall's only before NT 6: there it goes when it is ours.
        EXPECT_EQ(others || g_bNt6, ts::ReadHklm32(ts::kRunKey, p.appName.c_str()).present);
        if (others) {
            EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Delete link: ", L": left alone: it leads to another program: "}).size())
                << ts::Utf8(text);
            EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Delete key: ", L": left alone: it starts another program: "}).size())
                << ts::Utf8(text);
        }
        // Nothing changed but the install's files and Programs-menu links; what another
        // product holds under the package's names is as it was.
        // The quiet install's own link on the all-users desktop is this install's in
        // both cases, and goes.
        EXPECT_FALSE(ts::Exists(ts::DesktopLinkPath(p.appName, true)));
        std::vector<std::wstring> allowed = {dir, ts::ProgramsFolderPath(p.appName), ts::DesktopLinkPath(p.appName, true)};
        for (const std::wstring& place : ts::StartupPlaces(dir + L"\\Uninstall\\"))
            allowed.push_back(place);
        allowed.push_back(L"=HKLM32\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
        allowed.push_back(L"=HKLM64\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
        if (!others) {
            allowed.push_back(ts::DesktopLinkPath(p.appName));
            allowed.push_back(L"HKLM32\\" + entry);
            allowed.push_back(L"HKLM64\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
                              p.folderName);
            allowed.push_back(std::wstring(L"HKLM32\\") + ts::kRunKey + L"|" + p.appName);
        }
        ExpectOnlyChangesIn(before, allowed);
        ts::DeleteTree(ts::DesktopLinkPath(p.appName));
        DeleteHklm32Value(ts::kRunKey, p.appName);
    }
}

// The disk fills up while the install copies its uninstaller (every file the run writes
// is limited in size, as on a nearly full drive): a first install takes back what it
// placed and writes no entry, value or link; a repair leaves the earlier install as it
// was, its entry and uninstaller working. Exit code 1603 either way, no window.
TEST_F(FaultTest, DiskFullWhileTheUninstallerIsCopiedLeavesNoBrokenEntry)
{
    for (bool repair : {false, true}) {
        SCOPED_TRACE(repair ? "repair over a complete install" : "first install");
        ts::Package p = NewPackage(repair ? L"r" : L"f");
        std::wstring medium = NewMedium(ts::MediumFor(p));
        ASSERT_FALSE(medium.empty());
        std::wstring dir = ts::ExpectedInstallDir(p.folderName);
        if (repair)
            InstallQuietly(medium);
        ts::Snapshot before = ts::TakeSnapshot();
        std::wstring log = NewTempDir(L"disk full log") + L"\\run.log";
        // Room for setup.ini, the language modules and the log, not for setup.exe.
        ts::ProcResult r = ts::RunWithFileSizeLimit(64, medium + L"setup.exe", {L"s", L"/quiet", L"/log=" + log});
        std::wstring text = ts::ReadSetupLog(log);
        EXPECT_EQ(1603u, r.exitCode) << ts::Utf8(text);
        EXPECT_EQ(1u, ts::LogLinesWith(text, {L"The uninstaller is not in place in "}).size()) << ts::Utf8(text);
        if (!repair) {
            EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists) << "an entry whose uninstaller is not there";
            EXPECT_FALSE(ts::Exists(dir));
            ExpectOnlyChangesIn(before, ts::StartupPlaces(medium));
            continue;
        }
        EXPECT_TRUE(ts::SameFile(medium + L"setup.exe", dir + L"\\Uninstall\\setup.exe"));
        EXPECT_FALSE(ts::Exists(dir + L"\\Uninstall\\setup.exe.new"));
        ts::RegText quiet = ts::ReadHklm32(ts::UninstallKey(p.folderName), L"QuietUninstallString");
        ASSERT_TRUE(quiet.present);
        ts::ProcResult removed = ts::Run(L"cmd.exe /c \"" + quiet.text + L"\"", 90000, L"C:\\");
        EXPECT_EQ(0u, removed.exitCode);
        EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
        EXPECT_FALSE(ts::Exists(dir + L"\\" + p.appFileName));
    }
}

// The disk fills up after the uninstaller is in place, while the payload's files are
// copied (a small file system mounted on the install folder; the payload's program 2 MiB
// larger than the room left): the install takes back everything it wrote. A first
// install leaves the folder empty, with no entry, autostart value or link; an install
// over an earlier version leaves that version whole and working (its files byte for
// byte, its uninstaller, its entry and value, on NT 6 its service), and its quiet
// uninstall then removes it. No helper the run did not place whole is started.
TEST_F(FaultTest, DiskFullWhileThePayloadIsCopiedTakesTheRunBack)
{
    for (bool upgrade : {false, true}) {
        SCOPED_TRACE(upgrade ? "over an earlier version" : "first install");
        ts::Package p = NewPackage(upgrade ? L"u" : L"f");
        const std::wstring v1 = NewMedium(ts::MediumFor(p), L"v1");
        ts::Package q = p;
        q.version = L"2.0.0";
        const std::wstring v2 = NewMedium(ts::MediumFor(q), L"v2");
        ASSERT_FALSE(v1.empty() || v2.empty());
        std::string program;
        ASSERT_TRUE(ts::ReadBytes(v2 + L"Application\\" + p.appFileName, &program));
        program.append(2u << 20, '\0');
        ASSERT_TRUE(ts::WriteBytes(v2 + L"Application\\" + p.appFileName, program));
        program.clear();
        const std::wstring dir = ts::ExpectedInstallDir(p.folderName);
        // Room for the earlier version and the new uninstaller, not for the new payload:
        // reckoned from the files (a debug build's setup.exe is more than twice the
        // release one), with 400 KiB to spare, far less than the program's 2 MiB more.
        auto kibIn = [](const std::wstring& folder) {
            unsigned long long bytes = 0;
            for (const std::wstring& name : ts::ListDir(folder)) {
                WIN32_FILE_ATTRIBUTE_DATA a = {};
                if (GetFileAttributesExW((folder + name).c_str(), GetFileExInfoStandard, &a) &&
                    !(a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    bytes += (static_cast<unsigned long long>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
            }
            return static_cast<unsigned long>(bytes >> 10);
        };
        const unsigned long uninstaller = kibIn(v1), payload = kibIn(v1 + L"Application\\");
        std::unique_ptr<Fault> disk =
            ts::SmallDiskAt(dir, upgrade ? 2 * uninstaller + payload + 480 : uninstaller + 400);
        ASSERT_TRUE(disk->armed) << "the runner may not mount a file system";
        if (upgrade) {
            ASSERT_TRUE(InstallQuietly(v1));
        }
        const bool nt6 = g_bNt6 != 0;
        const size_t helperCalls = HelperCalls().size();
        ts::Snapshot before = ts::TakeSnapshot();

        const std::wstring log = NewTempDir(L"disk full log") + L"\\run.log";
        Seen seen;
        ts::ProcResult r = RunSetupWatched(v2, L"s /quiet " + ts::LogOption(log), &seen);
        const std::wstring text = ts::ReadSetupLog(log);
        EXPECT_EQ(1603u, r.exitCode) << ts::Utf8(text);
        EXPECT_TRUE(seen.windows.empty()) << ts::Utf8(ts::JoinLines(seen.windows));
        EXPECT_FALSE(ts::LogLinesWith(text, {L"(error 112:"}).empty()) << ts::Utf8(text);
        EXPECT_TRUE(ts::LogLinesWith(text, {L"Start service helper: ", L" -i:"}).empty()) << ts::Utf8(text);
        if (nt6)
            ts::WaitForHelperService();
        std::vector<std::wstring> allowed = ts::StartupPlaces(v2);
        if (!upgrade) {
            EXPECT_TRUE(ts::ListDir(dir).empty()) << ts::Utf8(ts::JoinLines(ts::ListDir(dir)));
            EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
            EXPECT_FALSE(ts::ReadHklm32(ts::kRunKey, p.appName.c_str()).present);
            EXPECT_FALSE(ts::Exists(ts::ProgramsFolderPath(p.appName)));
            ExpectOnlyChangesIn(before, allowed);
            disk.reset();
            continue;
        }
        // The earlier version as it was: the listing shows no change at all but the
        // service helper's own (its service is stopped and started again on NT 6).
        EXPECT_EQ(L"1.2.3", ts::ReadUninstallEntry(p.folderName).displayVersion.text);
        for (const wchar_t* name : {L"CorviskApp.exe", L"mingwm10.dll"})
            EXPECT_TRUE(ts::SameFile(v1 + L"Application\\" + name, dir + L"\\" + name)) << ts::Utf8(name);
        for (const wchar_t* name : {L"setup.exe", L"setup.ini", L"setupENU.dll"})
            EXPECT_TRUE(ts::SameFile(v1 + name, dir + L"\\Uninstall\\" + name)) << ts::Utf8(name);
        if (nt6) {
            EXPECT_TRUE(ts::SameFile(v1 + L"Application\\XSrvSetup.exe", dir + L"\\XSrvSetup.exe"));
            EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), ts::HelperServiceState());
            for (size_t i = helperCalls; i < HelperCalls().size(); ++i)
                EXPECT_TRUE(ts::SameText(HelperCalls()[i].program, dir + L"\\XSrvSetup.exe"))
                    << ts::Utf8(HelperCalls()[i].program);
        }
        ExpectOnlyChangesIn(before, allowed);
        ts::RegText quiet = ts::ReadHklm32(ts::UninstallKey(p.folderName), L"QuietUninstallString");
        ASSERT_TRUE(quiet.present);
        ts::ProcResult removed = ts::Run(L"cmd.exe /c \"" + quiet.text + L"\"", 90000, L"C:\\");
        EXPECT_EQ(0u, removed.exitCode);
        EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
        EXPECT_FALSE(ts::Exists(dir + L"\\" + p.appFileName));
        disk.reset();
    }
}

// The uninstall of a configuration whose install folder is not this package's (a
// medium's setup.exe with APPFolderName=Common Files, or naming another vendor's
// folder) and whose DeleteAPFolder=1: it refuses before anything is deleted, starts no
// clean-up, and the folder and everything in it stay.
TEST_F(FaultTest, UninstallOfAFolderThatIsNotOursTouchesNothing)
{
    const wchar_t* const folders[] = {L"Common Files", NULL};
    for (const wchar_t* folder : folders) {
        SCOPED_TRACE(folder ? "APPFolderName=Common Files" : "another vendor's folder");
        ts::Package tracked = NewPackage(folder ? L"c" : L"v");
        ts::Package p = tracked;
        std::wstring vendor;
        if (folder) {
            p.folderName = folder;
        } else {
            // Files of the names the install places, which another vendor's folder may hold too.
            vendor = ts::ExpectedInstallDir(p.folderName);
            ASSERT_TRUE(CreateDirectoryW(vendor.c_str(), NULL));
            TrackPath(vendor);
            ASSERT_TRUE(ts::WriteBytes(vendor + L"\\mingwm10.dll", "theirs"));
            ASSERT_TRUE(ts::WriteBytes(vendor + L"\\" + p.appFileName, "theirs"));
        }
        ts::MediumOptions o = ts::MediumFor(p);
        o.ini.insert(o.ini.find("\r\n") + 2, "DeleteAPFolder=1\r\n");
        std::wstring medium = NewMedium(o);
        ASSERT_FALSE(medium.empty());
        std::vector<DWORD> interpreters = ts::ProcessesNamed(L"cmd.exe");
        ts::Snapshot before = ts::TakeSnapshot();

        std::wstring log = medium + L"uninstall.log";
        Seen seen;
        ts::ProcResult r = RunSetupWatched(medium, L"delpkg /quiet " + ts::LogOption(log), &seen);
        // A clean-up, had one been started, would be at work now: give it the time to show.
        wz::WaitUntil([&] { return ts::ProcessesNamed(L"cmd.exe").size() <= interpreters.size(); }, 10000, 100);
        std::wstring text = ts::ReadSetupLog(log);
        EXPECT_EQ(1603u, r.exitCode) << ts::Utf8(text);
        EXPECT_TRUE(seen.windows.empty()) << ts::Utf8(ts::JoinLines(seen.windows));
        EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Refused: install folder \"", L"\" is not this package's: "}).size())
            << ts::Utf8(text);
        EXPECT_TRUE(ts::LogLinesWith(text, {L"clean-up batch"}).empty()) << ts::Utf8(text);
        ExpectOnlyChangesIn(before, ts::StartupPlaces(medium));
    }
}
