/*
 * Writes the lines that frame a run in the setup log. LogRunStart writes a banner with the date,
 * time and process id, then the command line and an optional note. LogRunHeader calls LogRunStart
 * itself and adds the host, the language module, the mode, the setup.ini section and the install
 * folder, which it gets by reading setup.ini. LogInstallDirOption reports a command-line folder,
 * and LogExitCode writes the closing line.
 */
#include "engine/config/RunLog.h"

#include "engine/host/HostEnv.h"
#include "engine/config/RunContract.h"
#include "engine/config/SetupConfig.h"
#include "engine/host/SetupLog.h"

void LogRunStart(const WCHAR* szNote)
{
    LogText({L"==== Setup run, ", DateTimeText().c_str(), L", process ", DecimalText(GetCurrentProcessId()).c_str(),
             L" ===="});
    LogText({L"Command line: ", GetCommandLineW()});
    if (szNote && szNote[0])
        LogText({szNote});
}

void LogRunHeader(const WCHAR* szSourceDir, const HostFacts& host, const WCHAR* szMode, int bAlternateSection,
                  const WCHAR* szNote)
{
    // With no log open, nothing is written and setup.ini is not read.
    if (!SetupLogIsOpen())
        return;
    WCHAR szModule[MAX_PATH] = {0};
    // Both "no module loaded" and "its path could not be read" show as "none".
    if (!g_hLangModule || !GetModuleFileNameW(g_hLangModule, szModule, MAX_PATH))
        lstrcpyW(szModule, L"none");
    SetupConfig config;
    // The folder logged is the one ReadSetupConfig computes for this section. That includes a
    // folder chosen on the command line, which replaces the one from setup.ini.
    ReadSetupConfig(szSourceDir, &config, bAlternateSection);
    auto yesNo = [](int flag) { return flag ? L"yes" : L"no"; };

    LogRunStart(szNote);
    LogText({L"Host: Windows ", DecimalText(host.dwMajorVersion).c_str(), L".",
             DecimalText(host.dwMinorVersion).c_str(), L".", DecimalText(host.dwBuildNumber).c_str(), L", WOW64: ",
             yesNo(g_bWow64), L", NT 6: ", yesNo(g_bNt6), L", German UI: ", yesNo(g_bGermanUi),
             L", Spanish system: ", yesNo(g_bSpanishSystem)});
    LogText({L"Language module: ", szModule});
    LogText({L"Mode: ", szMode, g_bQuiet ? L", quiet" : L""});
    LogText({L"Section: ", bAlternateSection ? kSectionAlternate : kSectionNormal, L" of ", szSourceDir,
             L"setup.ini"});
    LogText({L"Install folder: ", config.szInstallDir[0] ? config.szInstallDir : L"(none)"});
}

void LogInstallDirOption(const RunOptions& options, bool bInstallMode)
{
    const WCHAR* written = options.bInstallDirTooLong ? L"(a path over 259 characters)" : options.szInstallDir;
    if (!bInstallMode)
        LogLine({L"Install folder of the command line: \"", written,
                 L"\": not used: the uninstall removes the install its uninstaller runs from"});
    else
        LogLine({L"Install folder of the command line: \"", written, L"\", taken as \"", g_szChosenInstallDir,
                 L"\"; the judge of names and paths decides whether the install may use it"});
}

void LogExitCode(int nExitCode)
{
    // The cast prints a negative code as its unsigned 32-bit value, so -1 shows as 4294967295.
    LogLine({L"Exit code ", DecimalText(static_cast<unsigned>(nExitCode)).c_str(), L": ",
             DescribeExitCode(nExitCode)});
}
