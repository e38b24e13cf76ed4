// ini_probe <folder\> <alternate 0|1>
//
// Reads {folder}setup.ini with the installer's own ReadSetupConfig under each
// combination of host flags a medium meets, and prints, one "name<TAB>value" line
// each (UTF-8), the fields the installer will use and whether it accepts them. The
// profile reader is the platform's, so quoting, spacing and numbers come out as the
// installer sees them. The verdicts are the installer's own judge's (JudgeInstallOn), on
// the desktop and Programs-menu folders of the host the probe runs on; "reason.<key>"
// gives the judge's words for a refused name.
#include "engine/HostEnv.h"
#include "engine/NameRules.h"
#include "engine/PathUtil.h"
#include "engine/SetupConfig.h"
#include "engine/Shell.h"

#include <windows.h>

namespace {

void WriteUtf8(const WCHAR* text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return;
    char* buf = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, n));
    if (!buf)
        return;
    WideCharToMultiByte(CP_UTF8, 0, text, -1, buf, n, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buf, n - 1, &written, nullptr);
    HeapFree(GetProcessHeap(), 0, buf);
}

void Line(const WCHAR* name, const WCHAR* value)
{
    WriteUtf8(name);
    WriteUtf8(L"\t");
    WriteUtf8(value);
    WriteUtf8(L"\n");
}

void Flag(const WCHAR* name, bool value) { Line(name, value ? L"1" : L"0"); }

struct Host {
    const WCHAR* name;
    int bGermanUi, bSpanishSystem, bWow64, bNt6;
};

// The hosts a vendor's medium meets, named as the check reports them.
const Host kHosts[] = {
    {L"xp32", 0, 0, 0, 0},
    {L"w7x64", 0, 0, 1, 1},
    {L"xp32-german", 1, 0, 0, 0},
    {L"w7x64-german", 1, 0, 1, 1},
    {L"xp32-spanish", 0, 1, 0, 0},
    {L"w7x64-spanish", 0, 1, 1, 1},
};

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        WriteUtf8(L"usage: ini_probe <folder\\> <alternate 0|1>\n");
        return 2;
    }
    const int alternate = argv[2][0] == L'1' ? 1 : 0;
    HostPlaces places;
    ReadHostPlaces(&places);
    SetupConfig config;
    // A payload name the judge refuses on some host only for the length of the path it
    // makes. (AppName's links are measured by the check itself, on Windows XP's longer
    // Programs folder.)
    const WCHAR* fileReason = NULL;
    for (const Host& host : kHosts) {
        g_bGermanUi = host.bGermanUi;
        g_bSpanishSystem = host.bSpanishSystem;
        g_bWow64 = host.bWow64;
        g_bNt6 = host.bNt6;
        ReadSetupConfig(argv[1], &config, alternate);
        InstallRefusal refusal;
        InstallVerdict verdict = JudgeInstallOn(&config, &places, &refusal);
        if (verdict == kRefuseAppFileName && refusal.rule == kRulePathLimit && !fileReason)
            fileReason = refusal.reason;
        WCHAR key[64];
        Concat(key, {L"host.", host.name, L".InstallDir"});
        Line(key, config.szInstallDir);
        Concat(key, {L"host.", host.name, L".usable"});
        Flag(key, verdict != kRefuseInstallFolder);
        Concat(key, {L"host.", host.name, L".batchStarts"});
        Flag(key, MayStartCleanupBatch(config.szInstallDir));
    }
    // The remaining fields do not depend on the host.
    Line(L"APPFolderName", config.szAPPFolderName);
    Line(L"APPFileName", config.szAPPFileName);
    Line(L"AppName", config.szAppName);
    Line(L"CompanyName", config.szCompanyName);
    Line(L"Version", config.szVersion);
    Flag(L"LaunchAPInSilentMode", config.bLaunchAPInSilentMode != 0);
    Flag(L"DeleteAPFolder", config.bDeleteAPFolder != 0);
    const WCHAR* folderFault = FolderNameFault(config.szAPPFolderName);
    const WCHAR* fileFault = PayloadNameFault(config.szAPPFileName);
    if (!fileFault)
        fileFault = fileReason;
    const WCHAR* appFault = AppNameFault(config.szAppName, &places);
    Flag(L"valid.APPFolderName", folderFault == NULL);
    Flag(L"valid.APPFileName", fileFault == NULL);
    Flag(L"valid.AppName", appFault == NULL);
    Line(L"reason.APPFolderName", folderFault ? folderFault : L"");
    Line(L"reason.APPFileName", fileFault ? fileFault : L"");
    Line(L"reason.AppName", appFault ? appFault : L"");
    return 0;
}
