// The one judge of a configuration, asked by every procedure before it acts: the reading
// of setup.ini (which install folder a folder name gives), the install, the uninstall,
// the launch of the payload, the links, the clean-up batch and the make-medium check.
// It applies the rules of NameRules.h to every value and every path the install will
// write; the judge on this host (with the places its shell names) is
// engine/machine/JudgeHere.h.
#pragma once
#include <windows.h>

#include "engine/config/NameRules.h"

struct SetupConfig;

// What the install makes of a configuration, with the refusal that names the first
// value or thing it cannot act on. The install shows one "Fail" box per refusal.
enum InstallVerdict {
    kInstallAllowed,
    kRefuseInstallFolder,   // the install folder or APPFolderName: "Fail to create the install folder!"
    kRefuseAppFileName,     // APPFileName: "Fail to copy the application file!"
    kRefuseAppName,         // AppName or a link: "Fail to create the shortcuts!"
    kRefuseUninstallEntry,  // another product's entry: "Fail to write the UninstallString registry key!"
    kRefuseRunValue,        // another product's autostart value: "Fail to write the Run registry key!"
};

// Which kind of rule a refusal comes from. The uninstall acts on a configuration that
// breaks a rule of the commands it would write or of the install's path lengths, but
// never on names that reach another file or folder.
enum RefusalRule {
    kRuleName,         // not one name of a file or folder; an unusable install folder
    kRuleCommandLine,  // a character the command interpreter reads
    kRuleShellName,    // a name the Programs menu keeps for the system
    kRulePathLimit,    // a path the install would write is longer than the system takes
};

// The text of the "Fail" box the install shows for a refusal; NULL for kInstallAllowed.
const WCHAR* RefusalBoxText(InstallVerdict verdict);

// Why a configuration is refused, for the log: the value of setup.ini (or the install
// folder made from it) and the rule it breaks. The texts point into the configuration
// and into constant strings.
struct InstallRefusal {
    const WCHAR* key;     // "APPFolderName", "APPFileName", "AppName" or "install folder"
    const WCHAR* value;   // the value as read
    const WCHAR* reason;  // in words: "ends with a dot or a space, ...", "is empty", ...
    RefusalRule rule;
};

// The judge on the given host: names, then every path the install will write (the
// install folder and the longest file it places there and in its Uninstall folder, the folders
// it creates, the desktop and Programs-menu links, the Uninstall entry's key), each
// against the system's limit, before anything is touched.
InstallVerdict JudgeInstallOn(const SetupConfig* config, const HostPlaces* places, InstallRefusal* refusal = NULL);
