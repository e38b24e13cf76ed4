// Where the time of a silent install goes, step by step, with the engine's own
// procedures called in a fresh process for every run:
//
//   bench_profile <runs> <medium folder>
//
// Each run starts this program again as "bench_profile one|warm <medium folder>"
// (the warm-up run, unless BENCH_WARMUP is 0, prints nothing) and cleans the install
// up afterwards. One run prints, in milliseconds:
//   profile_read_ini       ReadSetupConfig (setup.ini and the install folder)
//   profile_service_stop   NT 6: the helper's -k and -u of an earlier install (none here)
//   profile_close_payload  looking for a running payload window (none here)
//   profile_files_registry InstallFilesAndRegistry: folders, copies, Run value, Uninstall entry
//   profile_service_start  NT 6: starting the helper's -i (not waited for)
//   profile_links          the desktop link and the two Programs-menu links
//   profile_compat_mark    NT 6: the payload's compatibility mark
// The same steps in the same order as InstallPackage, each timed on its own. The
// shell and COM are loaded before the first step (this program imports them), so
// the link step holds no DLL loading; bench_firstuse times that on its own.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "BenchSeries.h"
#include "engine/host/HostEnv.h"
#include "engine/Install.h"
#include "engine/host/PathUtil.h"
#include "engine/config/SetupConfig.h"
#include "engine/machine/SharedSteps.h"
#include "engine/machine/Shell.h"
#include "tests/support/Medium.h"
#include "tests/support/TestSupport.h"

namespace {

class Stopwatch {
public:
    explicit Stopwatch(bool print) : m_print(print), m_t(NowMs()) {}
    // Prints the time since the last lap (or the start) under that figure.
    void Lap(const char* figure)
    {
        double now = NowMs();
        if (m_print)
            std::printf("%s %.3f\n", figure, now - m_t);
        m_t = NowMs();
    }

private:
    bool m_print;
    double m_t;
};

int ProfileOneRun(const std::wstring& medium, bool print)
{
    SetHostFlags(ProbeHost());
    Stopwatch watch(print);
    SetupConfig config;
    ReadSetupConfig(medium.c_str(), &config, 0);
    watch.Lap("profile_read_ini");
    const WCHAR* dir = config.szInstallDir;
    if (g_bNt6) {
        WCHAR helper[MAX_PATH];
        if (Concat(helper, {dir, L"\\XSrvSetup.exe"}) && PathExists(helper)) {
            RunServiceHelperAndPause(dir, L"-k");
            RunServiceHelperAndPause(dir, L"-u");
        }
        watch.Lap("profile_service_stop");
    }
    CloseRunningPayload(config.szAppName);
    watch.Lap("profile_close_payload");
    BOOL ok = InstallFilesAndRegistry(medium.c_str(), &config);
    watch.Lap("profile_files_registry");
    if (g_bNt6) {
        HANDLE process = RunServiceHelper(dir, L"-i");
        if (process)
            CloseHandle(process);
        ok = ok && process;
        watch.Lap("profile_service_start");
    }
    WCHAR payload[MAX_PATH], uninstaller[MAX_PATH];
    ok = ok && Concat(payload, {dir, L"\\", config.szAPPFileName}) &&
         Concat(uninstaller, {dir, L"\\Uninstall\\setup.exe"});
    ok = ok && CreateDesktopShortcut(payload, config.szAppName) &&
         CreateProgramsShortcut(config.szAppName, payload, config.szAppName, NULL) &&
         CreateProgramsShortcut(config.szAppName, uninstaller, L"Uninstall", L"delpkg");
    watch.Lap("profile_links");
    if (g_bNt6) {
        MarkCompatibilityPersisted(payload);
        watch.Lap("profile_compat_mark");
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_profile <runs> <medium folder>\n");
        return 2;
    }
    std::wstring medium = argv[2];
    if (!medium.empty() && medium.back() != L'\\')
        medium += L'\\';
    if (wcscmp(argv[1], L"one") == 0 || wcscmp(argv[1], L"warm") == 0)
        return ProfileOneRun(medium, wcscmp(argv[1], L"one") == 0);

    const int runs = _wtoi(argv[1]);
    wchar_t self[MAX_PATH] = {0};
    GetModuleFileNameW(NULL, self, MAX_PATH);
    SetupConfig config;
    const ts::Package package = bench::ReadPackage(medium, &config);
    ts::CleanInstall(package);
    bench::Series(runs, [&](bool counted) {
        // The child writes its lines to this program's output.
        // The folder goes without its trailing backslash, which would escape the quote.
        const std::wstring folder = medium.substr(0, medium.size() - 1);
        ts::ProcResult r = ts::Run(ts::Quote(self) + (counted ? L" one " : L" warm ") + ts::Quote(folder), 60000);
        if (!r.started || r.timedOut || r.exitCode != 0)
            std::fprintf(stderr, "profile incomplete (%s run: the steps did not all succeed)\n",
                         counted ? "a counted" : "the warm-up");
        std::fflush(stdout);
        ts::CleanInstall(package);
    });
    return 0;
}
