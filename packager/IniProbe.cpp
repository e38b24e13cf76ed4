// ini_probe <folder\> <alternate 0|1> [<colour file>|-] [<payload folder>]
//
// The product's own answers for tools/make-medium, so that the tool restates none of
// its rules. Reads {folder}setup.ini with the installer's own ReadSetupConfig under
// each combination of host flags a medium meets, asks the judge of names and paths
// about it, and prints one line per fact (UTF-8), its fields separated by tabs:
//
//   section.normal / section.alternate / section.startup   <name>
//   key            <name> <S|Startup> <text|flag> <default>
//   language-module <file name>            (the modules the install copies, in order)
//   package-file   <name> <always|nt6|when-present|with-title> <program|library|image>
//   host           <host> <description>
//   host.<h>.InstallDir / .usable / .batchStarts / .batchEncodes / .programsLink / .linkFits
//   host.<h>.refusal <key> <value> <reason> <box text>   (every refusal, first first)
//   <key>          <value as setup.exe reads it>          (for every key)
//   valid.<key> / fault.<key>    the judge's verdict on each of the three names alone
//   colour         <name> <#RRGGBB|system> <file|default>  (with a colour file)
//   colour-fault   <line> <reason>
//   tree.entries   <count>                  (with a payload folder: its files and folders)
//   tree.fault     <host> <relative path> <reason>   (the judge of a tree install's entries)
//   tree.case      <relative path> <other path>      (two names that differ only in letter case)
//
// The profile reader is the platform's, so quoting, spacing and numbers come out as
// the installer sees them.
#include "engine/host/HostEnv.h"
#include "engine/record/InstallRecord.h"
#include "engine/host/SetupLog.h"
#include "engine/config/NameRules.h"
#include "engine/host/PathUtil.h"
#include "engine/config/SetupConfig.h"
#include "engine/machine/Shell.h"
#include "engine/config/InstallJudge.h"
#include "skin/SkinColours.h"

#include <windows.h>

namespace {

void WriteUtf8(const WCHAR* text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    if (n <= 1)
        return;
    char* buf = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, n));
    if (!buf)
        return;
    WideCharToMultiByte(CP_UTF8, 0, text, -1, buf, n, NULL, NULL);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buf, n - 1, &written, NULL);
    HeapFree(GetProcessHeap(), 0, buf);
}

// One line: the name, then each field after a tab. A tab or line end inside a field
// would break the line apart, so each becomes a space.
void Line(std::initializer_list<const WCHAR*> fields)
{
    bool first = true;
    for (const WCHAR* field : fields) {
        if (!first)
            WriteUtf8(L"\t");
        first = false;
        WCHAR one[2] = {0, 0};
        for (const WCHAR* p = field ? field : L""; *p; ++p) {
            one[0] = (*p == L'\t' || *p == L'\r' || *p == L'\n') ? L' ' : *p;
            WriteUtf8(one);
        }
    }
    WriteUtf8(L"\n");
}

const WCHAR* Flag(bool value) { return value ? L"1" : L"0"; }

struct Host {
    const WCHAR* name;
    const WCHAR* description;
    int bGermanUi, bSpanishSystem, bWow64, bNt6;
    UINT nOemCodePage;          // the command interpreter reads the cleanup batch in it
    const WCHAR* szPrograms;    // the all-users Programs menu, where the links go
};

// The hosts a vendor's medium meets, named as the check reports them.
const Host kHosts[] = {
    {L"xp32", L"English Windows XP, 32-bit", 0, 0, 0, 0, 437,
     L"C:\\Documents and Settings\\All Users\\Start Menu\\Programs"},
    {L"w7x64", L"English Windows 7, 64-bit", 0, 0, 1, 1, 437, L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
    {L"xp32-german", L"German Windows XP, 32-bit", 1, 0, 0, 0, 850,
     L"C:\\Dokumente und Einstellungen\\All Users\\Startmen\u00fc\\Programme"},
    {L"w7x64-german", L"German Windows 7, 64-bit", 1, 0, 1, 1, 850,
     L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
    {L"xp32-spanish", L"Spanish Windows XP, 32-bit", 0, 1, 0, 0, 850,
     L"C:\\Documents and Settings\\All Users\\Men\u00fa Inicio\\Programas"},
    {L"w7x64-spanish", L"Spanish Windows 7, 64-bit", 0, 1, 1, 1, 850,
     L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
};

// Whether the host's OEM code page holds every character of text exactly.
bool EncodesExactly(UINT codePage, const WCHAR* text)
{
    BOOL lost = FALSE;
    char buf[4 * MAX_PATH];
    int n = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text, -1, buf, sizeof buf, NULL, &lost);
    return n > 0 && !lost;
}

// The places the judge measures links against on a host: this machine's shell names,
// with the host's own all-users Programs menu.
HostPlaces PlacesOf(const Host& host)
{
    HostPlaces places;
    ReadHostPlaces(&places);
    lstrcpynW(places.szPrograms, host.szPrograms, MAX_PATH);
    return places;
}

// Every refusal of the judge, not only its first: each refused value is replaced by
// one the judge accepts and the judge asked again, until it accepts the rest.
void PrintRefusals(const Host& host, const SetupConfig& read, const HostPlaces& places)
{
    SetupConfig config = read;
    InstallVerdict last = kInstallAllowed;
    for (int round = 0; round < kSetupKeyCount; ++round) {
        InstallRefusal refusal = {};
        InstallVerdict verdict = JudgeInstallOn(&config, &places, &refusal);
        if (verdict == kInstallAllowed || verdict == last)
            return;
        last = verdict;
        WCHAR key[64];
        Concat(key, {L"host.", host.name, L".refusal"});
        Line({key, refusal.key, refusal.value, refusal.reason, RefusalBoxText(verdict)});
        switch (verdict) {
        case kRefuseInstallFolder: {
            WCHAR root[MAX_PATH];
            GetInstallRoot(root);
            lstrcpyW(config.szAPPFolderName, L"A");
            Concat(config.szInstallDir, {root, GetProgramFilesName(host.bGermanUi, host.bSpanishSystem, host.bWow64,
                                                                   host.bNt6),
                                         L"\\A"});
            break;
        }
        case kRefuseAppFileName: lstrcpyW(config.szAPPFileName, L"A.exe"); break;
        case kRefuseAppName: lstrcpyW(config.szAppName, L"A"); break;
        default: return;  // the judge of names and paths gives none of the others
        }
    }
}

void PrintProduct()
{
    Line({L"section.normal", kSectionNormal});
    Line({L"section.alternate", kSectionAlternate});
    Line({L"section.startup", kSectionStartup});
    for (const SetupKey& key : kSetupKeys)
        Line({L"key", key.name, key.bStartupSection ? L"Startup" : L"S", key.szDefault ? L"text" : L"flag",
              key.szDefault ? key.szDefault : Flag(key.nDefault != 0)});
    for (int i = 0; i < kLanguageModuleCount; ++i)
        Line({L"language-module", kLanguageModules[i]});
    for (int i = 0; i < kPackageFileCount; ++i) {
        const PackageFile& f = kPackageFiles[i];
        const WCHAR* use = f.use == kPlacedAlways ? L"always" : f.use == kPlacedOnNt6 ? L"nt6"
                           : f.use == kPlacedWhenPresent ? L"when-present" : L"with-title";
        const WCHAR* ext = f.name + lstrlenW(f.name);
        while (ext > f.name && ext[-1] != L'.')
            --ext;
        const WCHAR* kind = f.bProgram ? L"program" : lstrcmpiW(ext, L"dll") == 0 ? L"library" : L"image";
        Line({L"package-file", f.name, use, kind});
    }
}

void PrintColours(const WCHAR* path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    DWORD size = file == INVALID_HANDLE_VALUE ? 0 : GetFileSize(file, NULL);
    char* text = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size + 1));
    DWORD got = 0;
    if (file == INVALID_HANDLE_VALUE || size == INVALID_FILE_SIZE || !text ||
        (size && !ReadFile(file, text, size, &got, NULL))) {
        Line({L"colour-fault", L"0", L"cannot be read"});
        got = 0;
    }
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    SkinColours colours;
    SkinColourFault faults[64];
    int n = ParseSkinColours(text ? text : "", static_cast<int>(got), &colours, faults, 64);
    if (text)
        HeapFree(GetProcessHeap(), 0, text);
    for (int i = 0; i < kSkinColourCount; ++i) {
        WCHAR name[64] = {0}, value[16] = L"system";
        MultiByteToWideChar(CP_ACP, 0, kSkinColourInfo[i].name, -1, name, 64);
        if (colours.cr[i] != kSystemColour)
            wsprintfW(value, L"#%02X%02X%02X", GetRValue(colours.cr[i]), GetGValue(colours.cr[i]),
                      GetBValue(colours.cr[i]));
        Line({L"colour", name, value, colours.bFromFile[i] ? L"file" : L"default"});
    }
    for (int i = 0; i < n && i < 64; ++i) {
        WCHAR line[16];
        wsprintfW(line, L"%d", faults[i].nLine);
        Line({L"colour-fault", line, faults[i].reason});
    }
}

// Every entry below root (relative path in rel), depth first, into the table; a name
// that differs from another only in letter case is reported at once.
void ListTree(const WCHAR* root, WCHAR (&rel)[MAX_PATH], PathTable* table)
{
    WCHAR pattern[MAX_PATH];
    if (!Concat(pattern, {root, rel[0] ? L"\\" : L"", rel, L"\\*"}))
        return;
    const int len = lstrlenW(rel);
    ForEachEntry(pattern, [&](const WIN32_FIND_DATAW& fd) {
        WCHAR child[MAX_PATH];
        if (!Concat(child, {rel, len ? L"\\" : L"", fd.cFileName})) {
            Line({L"tree.fault", L"*", fd.cFileName, L"is too long for any install folder"});
            return true;
        }
        bool added = false;
        int k = table->Add(child, &added);
        if (k < 0)
            return true;
        if (!added) {
            Line({L"tree.case", child, table->At(k).path});
            return true;
        }
        const bool folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        table->At(k).kind = folder ? 1 : 0;
        if (folder) {
            lstrcpynW(rel, child, MAX_PATH);
            ListTree(root, rel, table);
            rel[len] = 0;
        }
        return true;
    });
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3 || argc > 5) {
        WriteUtf8(L"usage: ini_probe <folder\\> <alternate 0|1> [<colour file>|-] [<payload folder>]\n");
        return 2;
    }
    PathTable tree;
    if (argc == 5) {
        WCHAR rel[MAX_PATH] = {0};
        ListTree(argv[4], rel, &tree);
        Line({L"tree.entries", DecimalText(tree.Count()).c_str()});
    }
    const int alternate = argv[2][0] == L'1' ? 1 : 0;
    PrintProduct();
    SetupConfig config;
    for (const Host& host : kHosts) {
        g_bGermanUi = host.bGermanUi;
        g_bSpanishSystem = host.bSpanishSystem;
        g_bWow64 = host.bWow64;
        g_bNt6 = host.bNt6;
        ReadSetupConfig(argv[1], &config, alternate);
        const HostPlaces places = PlacesOf(host);
        WCHAR key[64], link[3 * MAX_PATH];
        Line({L"host", host.name, host.description});
        Concat(key, {L"host.", host.name, L".InstallDir"});
        Line({key, config.szInstallDir});
        Concat(key, {L"host.", host.name, L".usable"});
        Line({key, Flag(JudgeInstallOn(&config, &places) != kRefuseInstallFolder)});
        Concat(key, {L"host.", host.name, L".batchStarts"});
        Line({key, Flag(MayStartCleanupBatch(config.szInstallDir))});
        Concat(key, {L"host.", host.name, L".batchEncodes"});
        Line({key, Flag(EncodesExactly(host.nOemCodePage, config.szInstallDir))});
        // The Programs-menu link: {programs}\{AppName}\{AppName}.lnk.
        const bool fits = Concat(link, {host.szPrograms, L"\\", config.szAppName, L"\\", config.szAppName, L".lnk"});
        Concat(key, {L"host.", host.name, L".programsLink"});
        Line({key, fits ? link : L""});
        Concat(key, {L"host.", host.name, L".linkFits"});
        Line({key, Flag(fits && lstrlenW(link) < MAX_PATH)});
        PrintRefusals(host, config, places);
        // A tree install judges each entry of the payload against this host's folder.
        for (int i = 0; i < tree.Count() && config.szInstallDir[0]; ++i)
            if (const WCHAR* fault = TreeEntryFault(config.szInstallDir, tree.At(i).path, tree.At(i).kind == 1))
                Line({L"tree.fault", host.name, tree.At(i).path, fault});
    }
    // The remaining fields do not depend on the host.
    Line({L"APPFolderName", config.szAPPFolderName});
    Line({L"APPFileName", config.szAPPFileName});
    Line({L"AppName", config.szAppName});
    Line({L"CompanyName", config.szCompanyName});
    Line({L"Version", config.szVersion});
    Line({L"LaunchAPInSilentMode", Flag(config.bLaunchAPInSilentMode != 0)});
    Line({L"DeleteAPFolder", Flag(config.bDeleteAPFolder != 0)});
    Line({L"Autostart", Flag(config.bAutostart != 0)});
    Line({L"PayloadTree", Flag(config.bPayloadTree != 0)});
    Line({L"AllowDowngrade", Flag(config.bAllowDowngrade != 0)});
    HostPlaces here;
    ReadHostPlaces(&here);
    const WCHAR* names[][3] = {{L"APPFolderName", config.szAPPFolderName, FolderNameFault(config.szAPPFolderName)},
                               {L"APPFileName", config.szAPPFileName, PayloadNameFault(config.szAPPFileName)},
                               {L"AppName", config.szAppName, AppNameFault(config.szAppName, &here)}};
    for (const auto& n : names) {
        WCHAR key[64];
        const WCHAR* fault = n[2];
        Concat(key, {L"valid.", n[0]});
        Line({key, Flag(fault == NULL)});
        Concat(key, {L"fault.", n[0]});
        Line({key, fault});
    }
    if (argc >= 4 && lstrcmpW(argv[3], L"-") != 0)
        PrintColours(argv[3]);
    return 0;
}
