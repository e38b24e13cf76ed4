// The judge of a whole configuration: the rules of NameRules.cpp over every value of
// setup.ini, then every path the install will write against the system's limits.
#include "engine/config/InstallJudge.h"

#include "engine/host/PathUtil.h"
#include "engine/config/SetupConfig.h"

namespace {

// Path limits of the system: a file path of at most MAX_PATH - 1 characters, and a
// folder that CreateDirectoryW creates leaves room for an 8.3 name (MAX_PATH - 12).
const size_t kFileLimit = MAX_PATH - 1;
const size_t kFolderLimit = MAX_PATH - 12 - 1;
// A registry key's name has at most 255 characters, a key path below HKLM fits 1023.
const size_t kKeyNameLimit = 255;
const size_t kKeyPathLimit = 1023;

size_t Len(const WCHAR* s) { return s ? static_cast<size_t>(lstrlenW(s)) : 0; }

// {dir}\{name} fits the limit.
bool Fits(const WCHAR* dir, const WCHAR* name, size_t limit) { return Len(dir) + 1 + Len(name) <= limit; }

// The longest names placed beside the payload: the clean-up's token while it deletes
// ("QvUninst-" 8 digits ".busy"), and in the Uninstall folder a language module while
// it is copied ("setupENU.dll.new").
const size_t kLongestInFolder = 9 + 8 + 5;
const size_t kLongestInUninstall = 12 + 4;

InstallVerdict Refuse(InstallRefusal* refusal, InstallVerdict verdict, const WCHAR* key, const WCHAR* value,
                      const WCHAR* reason, RefusalRule rule)
{
    if (refusal) {
        refusal->key = key;
        refusal->value = value;
        refusal->reason = reason;
        refusal->rule = rule;
    }
    return verdict;
}

RefusalRule RuleOfNameFault(const WCHAR* fault) { return fault == kCommandLineFault ? kRuleCommandLine : kRuleName; }

}  // namespace

InstallVerdict JudgeInstallOn(const SetupConfig* config, const HostPlaces* places, InstallRefusal* refusal)
{
    // The folder name is the last component of the install folder and the name of the
    // Uninstall entry's key; the payload's name one file inside that folder; AppName
    // names the autostart value, the desktop link, the Programs-menu folder and its
    // link. A folder name that breaks a rule is named as the reason, since setup.ini
    // then gives no install folder at all.
    if (!config)
        return Refuse(refusal, kRefuseInstallFolder, L"configuration", L"", L"is missing", kRuleName);
    const SetupConfig& c = *config;
    if (const WCHAR* fault = FileNameFault(c.szAPPFolderName))
        return Refuse(refusal, kRefuseInstallFolder, L"APPFolderName", c.szAPPFolderName, fault, kRuleName);
    if (const WCHAR* fault = InstallDirFault(c.szInstallDir))
        return Refuse(refusal, kRefuseInstallFolder, L"install folder", c.szInstallDir, fault, kRuleName);
    if (const WCHAR* fault = InstallPlaceFault(c.szInstallDir, places))
        return Refuse(refusal, kRefuseInstallFolder, L"install folder", c.szInstallDir, fault, kRuleName);
    if (const WCHAR* fault = FileNameFault(c.szAPPFileName))
        return Refuse(refusal, kRefuseAppFileName, L"APPFileName", c.szAPPFileName, fault, kRuleName);
    if (const WCHAR* fault = FolderNameFault(c.szAPPFolderName))
        return Refuse(refusal, kRefuseInstallFolder, L"APPFolderName", c.szAPPFolderName, fault,
                      RuleOfNameFault(fault));
    if (const WCHAR* fault = PayloadNameFault(c.szAPPFileName))
        return Refuse(refusal, kRefuseAppFileName, L"APPFileName", c.szAPPFileName, fault, RuleOfNameFault(fault));
    if (const WCHAR* fault = AppNameFault(c.szAppName, places)) {
        WCHAR folder[MAX_PATH];
        bool shell = ProgramsFolderNameOf(c.szAppName, folder) && IsValidFileName(folder) && IsShellName(folder, places);
        return Refuse(refusal, kRefuseAppName, L"AppName", c.szAppName, fault, shell ? kRuleShellName : kRuleName);
    }

    // Paths. The install folder with the Uninstall folder in it and the longest names
    // placed in each: a folder name of 223 to 240 characters must not give half an
    // install.
    const WCHAR* dir = c.szInstallDir;
    WCHAR uninstallDir[MAX_PATH];
    bool folderFits = Len(dir) <= kFolderLimit && Concat(uninstallDir, {dir, L"\\Uninstall"}) &&
                      Len(uninstallDir) <= kFolderLimit && Len(dir) + 1 + kLongestInFolder <= kFileLimit &&
                      Len(uninstallDir) + 1 + kLongestInUninstall <= kFileLimit &&
                      Len(c.szAPPFolderName) <= kKeyNameLimit &&
                      Len(L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") +
                              Len(c.szAPPFolderName) <= kKeyPathLimit;
    if (!folderFits)
        return Refuse(refusal, kRefuseInstallFolder, L"APPFolderName", c.szAPPFolderName,
                      L"makes the install folder too long: a folder the install creates or a file it places there "
                      L"would be longer than the system allows (247 characters for a folder, 259 for a file)",
                      kRulePathLimit);
    // The payload is written beside its place first ("{name}.new") and the one it
    // replaces kept beside it ("{name}.old"): those paths must fit too.
    if (Len(dir) + 1 + Len(c.szAPPFileName) + Len(kPartSuffix) > kFileLimit)
        return Refuse(refusal, kRefuseAppFileName, L"APPFileName", c.szAPPFileName,
                      L"makes the payload's path in the install folder longer than 259 characters", kRulePathLimit);
    if (places) {
        WCHAR folder[MAX_PATH], link[MAX_PATH], programsDir[MAX_PATH];
        ProgramsFolderNameOf(c.szAppName, folder);
        LinkFileNameOf(c.szAppName, link);
        bool linksFit = (!places->szDesktop[0] || Fits(places->szDesktop, link, kFileLimit)) &&
                        (!places->szPrograms[0] ||
                         (Concat(programsDir, {places->szPrograms, L"\\", folder}) &&
                          Len(programsDir) <= kFolderLimit && Fits(programsDir, link, kFileLimit) &&
                          Fits(programsDir, L"Uninstall.lnk", kFileLimit)));
        if (!linksFit)
            return Refuse(refusal, kRefuseAppName, L"AppName", c.szAppName,
                          L"makes a link path longer than the system allows (the desktop link or the Programs-menu "
                          L"folder and its links)",
                          kRulePathLimit);
    }
    return kInstallAllowed;
}

const WCHAR* RefusalBoxText(InstallVerdict verdict)
{
    switch (verdict) {
    case kRefuseInstallFolder: return L"Fail to create the install folder!";
    case kRefuseAppFileName: return L"Fail to copy the application file!";
    case kRefuseAppName: return L"Fail to create the shortcuts!";
    case kRefuseUninstallEntry: return L"Fail to write the UninstallString registry key!";
    case kRefuseRunValue: return L"Fail to write the Run registry key!";
    case kInstallAllowed: break;
    }
    return NULL;
}

