// The timed runs of one host, run inside that host's prefix. Each command is one
// series (bench::Series): one warm-up run that is not printed (none when the
// environment variable BENCH_WARMUP is 0), then <runs> timed runs, printing one line
// per value: "<figure> <value>" (milliseconds, or KiB for memory). Problems go to
// stderr as "<figure> incomplete ..." and count in the report. What an install leaves
// and its clean-up between runs are the tests' own (tests/support).
//
//   bench_run floor  <runs> <trivial exe> [figure]
//       process start to exit of a program that returns at once (figure "floor")
//   bench_run ours   <runs> <medium folder> <uninstall runner exe>
//       ours_startup: `setup.exe s` start to exit while another instance holds the
//       single-instance mutex (start-up only); ours_install_procedure: InstallPackage
//       called in this process; ours_install: `setup.exe s` start to exit; ours_uninstall: the uninstall
//       procedure alone (placed as {install}\Uninstall\setup.exe) start until
//       everything of the install is gone (see Removed)
//   bench_run peer   <runs> <peer installer> <medium folder>
//       peer_install: `/S` start to exit; peer_uninstall_inplace: `/S _?=` start to
//       exit; peer_uninstall: plain `/S` start until the install folder is gone
//   bench_run window <runs> <figure> <command line>
//       start until the process shows a visible top-level window of at least
//       100x100 pixels; the process is then ended
//       (and <figure>_ws: its peak working set then, KiB)
//   bench_run peergui <runs> <peer installer> <medium folder>
//       peer_gui_install: Install click until every item is in place;
//       peer_peak_ws: the peer installer's peak working set then (KiB)
//   bench_run wizard <runs> <medium folder>
//       ours_wizard_window: start until the install wizard is laid out;
//       ours_wizard_install: Install click until Finish shows;
//       ours_peak_ws: peak working set of setup.exe during that install (KiB);
//       ours_sampled_ws: the largest working set seen by sampling every ~2 ms (KiB);
//       ours_first_paint: start until the wizard's face is on the screen (a pixel of
//       its title bar read back from the screen);
//       ours_uninstall_wizard: Remove click in `setup.exe delpkg` until the install
//       folder is gone, Finish clicked as soon as it shows
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "BenchSeries.h"
#include "engine/host/HostEnv.h"
#include "engine/Install.h"
#include "engine/config/SetupConfig.h"
#include "res/resource.h"
#include "tests/support/Medium.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WizardDriver.h"

namespace {

using ts::Exists;
using ts::Quote;

using bench::Series;

const DWORD kGoneTimeoutMs = 20000;
const DWORD kExitTimeoutMs = 30000;

// Prints a value of a counted run; the warm-up run's values are dropped.
void Record(bool counted, const char* figure, double value)
{
    if (!counted)
        return;
    std::printf("%s %.3f\n", figure, value);
    std::fflush(stdout);
}

void Incomplete(const char* figure, const wchar_t* what)
{
    std::fprintf(stderr, "%s incomplete %ls\n", figure, what);
}

std::wstring FolderOf(const std::wstring& path)
{
    size_t cut = path.find_last_of(L'\\');
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

// Waits for the process to end (kills it after the timeout) and closes it; the exit
// code, or -1 when it had to be killed.
long Finish(HANDLE* process, DWORD timeoutMs = kExitTimeoutMs)
{
    long code = -1;
    if (WaitForSingleObject(*process, timeoutMs) == WAIT_OBJECT_0) {
        DWORD c = 0;
        GetExitCodeProcess(*process, &c);
        code = static_cast<long>(c);
    } else {
        TerminateProcess(*process, 1);
        WaitForSingleObject(*process, 5000);
    }
    CloseHandle(*process);
    *process = NULL;
    return code;
}

void Kill(HANDLE* process)
{
    if (!*process)
        return;
    TerminateProcess(*process, 1);
    WaitForSingleObject(*process, 5000);
    CloseHandle(*process);
    *process = NULL;
}

HANDLE StartOrReport(const std::wstring& cmd, const std::wstring& dir)
{
    HANDLE h = ts::Start(cmd, dir.empty() ? NULL : dir.c_str());
    if (!h)
        std::fwprintf(stderr, L"cannot start %ls (error %lu)\n", cmd.c_str(), GetLastError());
    return h;
}

// Start to exit of one command; -1 when it could not start. *code: the exit code, or
// -1 when it did not end in time.
double TimeToExit(const std::wstring& cmd, const std::wstring& dir, long* code)
{
    double t0 = NowMs();
    ts::ProcResult r = ts::Run(cmd, kExitTimeoutMs, dir.empty() ? NULL : dir.c_str());
    double t1 = NowMs();
    *code = r.timedOut ? -1 : static_cast<long>(r.exitCode);
    return r.started ? t1 - t0 : -1;
}

// What an install of the medium's package puts on the machine, for both installers.
struct Target {
    ts::Package package;
    std::wstring install;  // no trailing backslash
    std::wstring appFile;  // {install}\{APPFileName}
    std::wstring desktopLink;
    std::wstring programsFolder;
    std::wstring uninstallKey;  // below HKLM, 32-bit view
};

Target ReadTarget(const std::wstring& medium)
{
    SetupConfig config;
    Target t;
    t.package = bench::ReadPackage(medium, &config);
    t.install = config.szInstallDir;
    t.appFile = t.install + L"\\" + config.szAPPFileName;
    t.desktopLink = ts::DesktopLinkPath(t.package.appName);
    t.programsFolder = ts::ProgramsFolderPath(t.package.appName);
    t.uninstallKey = ts::UninstallKey(t.package.folderName);
    return t;
}

bool KeyExists(const std::wstring& key)
{
    return ts::RegKeyExists(HKEY_LOCAL_MACHINE, key, KEY_WOW64_32KEY);
}

bool Installed(const Target& t)
{
    return Exists(t.appFile) && Exists(t.desktopLink) && Exists(t.programsFolder + L"\\" + t.package.appName + L".lnk") &&
           Exists(t.programsFolder + L"\\Uninstall.lnk") && KeyExists(t.uninstallKey);
}

// Everything of the install gone. Wine's command interpreter holds the batch file
// open until the batch ends, so the cleanup batch cannot remove the (by then empty)
// install folder there: an empty install folder counts as gone.
bool Removed(const Target& t)
{
    return (!Exists(t.install) || ts::ListDir(t.install).empty()) && !Exists(t.desktopLink) &&
           !Exists(t.programsFolder) && !KeyExists(t.uninstallKey);
}

// Polls until everything of the install is gone.
bool WaitRemoved(const Target& t, DWORD timeoutMs = kGoneTimeoutMs)
{
    DWORD start = GetTickCount();
    while (!Removed(t)) {
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(1);
    }
    return true;
}

// Removes whatever a run left, so that the next run starts clean.
void Scrub(const Target& t)
{
    ts::CleanInstall(t.package);
}

// On Vista and later the install starts the service helper without waiting for it;
// the next step (an uninstall stops the service) waits until the service runs.
void SettleService()
{
    if (g_bNt6)
        ts::WaitForHelperService();
}

double PeakWorkingSetKiB(HANDLE process, bool* ok)
{
    PROCESS_MEMORY_COUNTERS pmc = {};
    pmc.cb = sizeof pmc;
    *ok = GetProcessMemoryInfo(process, &pmc, sizeof pmc) != 0;
    return static_cast<double>(pmc.PeakWorkingSetSize) / 1024.0;
}

int CmdFloor(int runs, const std::wstring& exe, const char* figure)
{
    Series(runs, [&](bool counted) {
        long code = 0;
        double ms = TimeToExit(Quote(exe), L"", &code);
        if (ms >= 0)
            Record(counted, figure, ms);
    });
    return 0;
}

int CmdOurs(int runs, const std::wstring& medium, const std::wstring& alone)
{
    Target t = ReadTarget(medium);
    Scrub(t);
    const std::wstring setup = Quote(medium + L"setup.exe");
    // With the single-instance mutex held here, setup.exe ends right after taking its
    // image and run time up: its own start-up floor.
    HANDLE mutex = CreateMutexW(NULL, FALSE, L"Corvisk");
    Series(runs, [&](bool counted) {
        long code = 0;
        double ms = TimeToExit(setup + L" s", medium, &code);
        if (code != 1618)
            Incomplete("ours_startup", L"(setup.exe did not see the other instance)");
        else
            Record(counted, "ours_startup", ms);
    });
    CloseHandle(mutex);
    // The install procedure alone, in this process.
    SetupConfig config;
    ReadSetupConfig(medium.c_str(), &config, 0);
    Series(runs, [&](bool counted) {
        double t0 = NowMs();
        BOOL ok = InstallPackage(medium.c_str(), &config);
        double t1 = NowMs();
        if (ok && Installed(t))
            Record(counted, "ours_install_procedure", t1 - t0);
        else
            Incomplete("ours_install_procedure", L"(result or installed items)");
        SettleService();
        Scrub(t);
    });
    Series(runs, [&](bool counted) {
        long code = 0;
        double ms = TimeToExit(setup + L" s", medium, &code);
        if (code != 0 || !Installed(t)) {
            Incomplete("ours_install", L"(exit code or installed items)");
            Scrub(t);
            return;
        }
        Record(counted, "ours_install", ms);
        SettleService();
        const std::wstring uninst = t.install + L"\\Uninstall\\";
        if (!CopyFileW(alone.c_str(), (uninst + L"setup.exe").c_str(), FALSE)) {
            Incomplete("ours_uninstall", L"(cannot place the procedure runner)");
            Scrub(t);
            return;
        }
        double t0 = NowMs();
        HANDLE p = StartOrReport(Quote(uninst + L"setup.exe"), uninst);
        bool gone = p && WaitRemoved(t);
        double t1 = NowMs();
        if (p)
            Finish(&p);
        if (gone) {
            Record(counted, "ours_uninstall", t1 - t0);
        } else {
            Incomplete("ours_uninstall", L"(install folder or items left)");
            Scrub(t);
        }
    });
    return 0;
}

int CmdPeer(int runs, const std::wstring& installer, const std::wstring& medium)
{
    Target t = ReadTarget(medium);
    Scrub(t);
    const std::wstring dir = FolderOf(installer);
    // Two runs a round: the uninstall in place, then the plain one.
    int n = 0;
    Series(2 * runs, [&](bool counted) {
        const bool inPlace = (n++ % 2) == 0;
        long code = 0;
        double ms = TimeToExit(Quote(installer) + L" /S", dir, &code);
        if (code != 0 || !Installed(t)) {
            Incomplete("peer_install", L"(exit code or installed items)");
            Scrub(t);
            return;
        }
        Record(counted, "peer_install", ms);
        SettleService();
        const std::wstring uninst = t.install + L"\\Uninstall\\uninst.exe";
        if (inPlace) {
            // The uninstaller itself and its folder stay behind.
            double u = TimeToExit(Quote(uninst) + L" /S _?=" + t.install + L"\\Uninstall", L"C:\\", &code);
            bool left = !Exists(t.appFile) && !Exists(t.desktopLink) && !Exists(t.programsFolder) &&
                        !KeyExists(t.uninstallKey);
            if (code == 0 && left)
                Record(counted, "peer_uninstall_inplace", u);
            else
                Incomplete("peer_uninstall_inplace", L"(exit code or items left)");
            Scrub(t);
            return;
        }
        double t0 = NowMs();
        HANDLE p = StartOrReport(Quote(uninst) + L" /S", L"C:\\");
        bool gone = p && WaitRemoved(t);
        double t1 = NowMs();
        if (p)
            Finish(&p);
        if (gone) {
            Record(counted, "peer_uninstall", t1 - t0);
        } else {
            Incomplete("peer_uninstall", L"(install folder or items left)");
            Scrub(t);
        }
    });
    return 0;
}

struct FindData {
    DWORD pid;
    HWND found;
};

// A visible window of the process of at least 100 x 100 pixels (the peer's installer).
BOOL CALLBACK FindLarge(HWND h, LPARAM lp)
{
    FindData* d = reinterpret_cast<FindData*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid != d->pid || !IsWindowVisible(h))
        return TRUE;
    RECT rc;
    GetWindowRect(h, &rc);
    if (rc.right - rc.left < 100 || rc.bottom - rc.top < 100)
        return TRUE;
    d->found = h;
    return FALSE;
}

// wizard: our wizard dialog as the tests' driver finds it, once its layout has hidden
// Finish; else any large window of the process.
HWND WaitWindow(DWORD pid, bool wizard, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        FindData d = {pid, NULL};
        if (wizard) {
            HWND w = wz::FindWizardOf(pid);
            HWND finish = w ? GetDlgItem(w, IDOK) : NULL;
            d.found = finish && !IsWindowVisible(finish) ? w : NULL;
        } else {
            EnumWindows(FindLarge, reinterpret_cast<LPARAM>(&d));
        }
        if (d.found)
            return d.found;
        if (GetTickCount() - start > timeoutMs)
            return NULL;
        Sleep(1);
    }
}

// Waits until the screen shows the window's face at a point of its title bar (the
// screen is black there until the window has painted). True when it did in time.
bool WaitPainted(HWND w, DWORD timeoutMs)
{
    HDC screen = GetDC(NULL);
    bool painted = false;
    for (DWORD start = GetTickCount(); !painted && GetTickCount() - start < timeoutMs;) {
        RECT rc;
        if (GetWindowRect(w, &rc)) {
            COLORREF c = GetPixel(screen, rc.left + 40, rc.top + 8);
            painted = c != CLR_INVALID && c != RGB(0, 0, 0);
        }
        if (!painted)
            Sleep(1);
    }
    ReleaseDC(NULL, screen);
    return painted;
}

int CmdWindow(int runs, const char* figure, const std::wstring& cmd)
{
    const std::string wsFigure = std::string(figure) + "_ws";
    Series(runs, [&](bool counted) {
        double t0 = NowMs();
        HANDLE p = StartOrReport(cmd, L"");
        if (!p)
            return;
        HWND w = WaitWindow(GetProcessId(p), false, 20000);
        double t1 = NowMs();
        bool mem = false;
        double ws = PeakWorkingSetKiB(p, &mem);
        Kill(&p);
        if (!w) {
            Incomplete(figure, L"(no window)");
        } else {
            Record(counted, figure, t1 - t0);
            if (mem)
                Record(counted, wsFigure.c_str(), ws);
        }
        Sleep(50);  // lets the killed process's windows go away before the next start
    });
    return 0;
}

bool WaitVisible(HWND dialog, int id, DWORD timeoutMs, HANDLE process, SIZE_T* maxWs)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (maxWs) {
            PROCESS_MEMORY_COUNTERS pmc = {};
            pmc.cb = sizeof pmc;
            if (GetProcessMemoryInfo(process, &pmc, sizeof pmc) && pmc.WorkingSetSize > *maxWs)
                *maxWs = pmc.WorkingSetSize;
        }
        HWND c = GetDlgItem(dialog, id);
        if (c && IsWindowVisible(c))
            return true;
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(2);
    }
}

void Click(HWND dialog, int id)
{
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

int CmdWizard(int runs, const std::wstring& medium)
{
    Target t = ReadTarget(medium);
    Scrub(t);
    Series(runs, [&](bool counted) {
        // Install through the wizard.
        double t0 = NowMs();
        HANDLE p = StartOrReport(Quote(medium + L"setup.exe"), medium);
        if (!p)
            return;
        HWND d = WaitWindow(GetProcessId(p), true, 20000);
        double t1 = NowMs();
        bool painted = d && WaitPainted(d, 5000);
        double tPaint = NowMs();
        if (!d) {
            Incomplete("ours_wizard_window", L"(no wizard)");
            Kill(&p);
            Scrub(t);
            return;
        }
        SIZE_T sampled = 0;
        double t2 = NowMs();
        Click(d, IDC_START_BUTTON);
        bool done = WaitVisible(d, IDOK, 30000, p, &sampled);
        double t3 = NowMs();
        bool mem = false;
        double peak = PeakWorkingSetKiB(p, &mem);
        // Ended here rather than through Finish, which would start the payload.
        Kill(&p);
        if (!done || !Installed(t)) {
            Incomplete("ours_wizard_install", L"(no Finish or items missing)");
            Scrub(t);
            return;
        }
        Record(counted, "ours_wizard_window", t1 - t0);
        if (painted)
            Record(counted, "ours_first_paint", tPaint - t0);
        else
            Incomplete("ours_first_paint", L"(no face on the screen)");
        Record(counted, "ours_wizard_install", t3 - t2);
        if (mem) {
            Record(counted, "ours_peak_ws", peak);
            Record(counted, "ours_sampled_ws", static_cast<double>(sampled) / 1024.0);
        }
        SettleService();

        // Uninstall through the installed copy's wizard.
        const std::wstring uninst = t.install + L"\\Uninstall\\";
        HANDLE u = StartOrReport(Quote(uninst + L"setup.exe") + L" delpkg", uninst);
        HWND ud = u ? WaitWindow(GetProcessId(u), true, 20000) : NULL;
        if (!ud) {
            Incomplete("ours_uninstall_wizard", L"(no uninstall wizard)");
            Kill(&u);
            Scrub(t);
            return;
        }
        double u0 = NowMs();
        Click(ud, IDC_START_BUTTON);
        bool ended = WaitVisible(ud, IDOK, 30000, u, NULL);
        if (ended)
            Click(ud, IDOK);
        bool gone = ended && WaitRemoved(t);
        double u1 = NowMs();
        Finish(&u, 5000);
        if (gone) {
            Record(counted, "ours_uninstall_wizard", u1 - u0);
        } else {
            Incomplete("ours_uninstall_wizard", L"(no Finish, or install folder or items left)");
            Scrub(t);
        }
    });
    return 0;
}

// The peer installer in GUI mode: Install on its folder page, then its install until
// every item is in place; its peak working set then.
int CmdPeerGui(int runs, const std::wstring& installer, const std::wstring& medium)
{
    Target t = ReadTarget(medium);
    Scrub(t);
    Series(runs, [&](bool counted) {
        HANDLE p = StartOrReport(Quote(installer), FolderOf(installer));
        if (!p)
            return;
        HWND w = WaitWindow(GetProcessId(p), false, 20000);
        if (!w) {
            Incomplete("peer_peak_ws", L"(no window)");
            Kill(&p);
            return;
        }
        double t0 = NowMs();
        Click(w, IDOK);
        for (DWORD start = GetTickCount(); !Installed(t) && GetTickCount() - start < 30000;)
            Sleep(2);
        double t1 = NowMs();
        Sleep(20);  // the last steps after the links
        bool mem = false;
        double peak = PeakWorkingSetKiB(p, &mem);
        Kill(&p);
        if (!Installed(t)) {
            Incomplete("peer_peak_ws", L"(items missing)");
        } else {
            Record(counted, "peer_gui_install", t1 - t0);
            if (mem)
                Record(counted, "peer_peak_ws", peak);
        }
        SettleService();
        long code = 0;
        TimeToExit(Quote(t.install + L"\\Uninstall\\uninst.exe") + L" /S _?=" + t.install + L"\\Uninstall", L"C:\\",
                   &code);
        Scrub(t);
    });
    return 0;
}

std::wstring WithSlash(std::wstring dir)
{
    if (!dir.empty() && dir.back() != L'\\')
        dir += L'\\';
    return dir;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_run floor|ours|peer|window|wizard|peergui <runs> ...\n");
        return 2;
    }
    std::wstring cmd = argv[1];
    int runs = _wtoi(argv[2]);
    if (cmd == L"floor") {
        char figure[64] = "floor";
        if (argc >= 5)
            WideCharToMultiByte(CP_UTF8, 0, argv[4], -1, figure, sizeof figure - 1, NULL, NULL);
        return CmdFloor(runs, argv[3], figure);
    }
    if (cmd == L"ours" && argc >= 5)
        return CmdOurs(runs, WithSlash(argv[3]), argv[4]);
    if (cmd == L"peer" && argc >= 5)
        return CmdPeer(runs, argv[3], WithSlash(argv[4]));
    if (cmd == L"peergui" && argc >= 5)
        return CmdPeerGui(runs, argv[3], WithSlash(argv[4]));
    if (cmd == L"window" && argc >= 5) {
        char figure[64] = {0};
        WideCharToMultiByte(CP_UTF8, 0, argv[3], -1, figure, sizeof figure - 1, NULL, NULL);
        return CmdWindow(runs, figure, argv[4]);
    }
    if (cmd == L"wizard")
        return CmdWizard(runs, WithSlash(argv[3]));
    std::fprintf(stderr, "bench_run: bad arguments\n");
    return 2;
}
