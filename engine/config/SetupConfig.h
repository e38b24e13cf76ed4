// setup.ini beside the program, read into one plain record.
#pragma once
#include <windows.h>

struct SetupConfig {
    WCHAR szInstallDir[MAX_PATH];     // computed: {root}{Program Files name}\{APPFolderName}
    WCHAR szAPPFileName[MAX_PATH];
    WCHAR szAppName[MAX_PATH];
    WCHAR szCompanyName[MAX_PATH];
    WCHAR szAPPFolderName[MAX_PATH];
    WCHAR szVersion[MAX_PATH];
    int bLaunchAPInSilentMode;
    int bDeleteAPFolder;
    int bAutostart;  // 1 unless Autostart=0 or /NOAUTOSTART: the autostart value before NT 6
    int bPayloadTree;     // PayloadTree=1: the whole Application\ tree, installed as one transaction with a record
    int bAllowDowngrade;  // AllowDowngrade=1: a tree install over a newer version of the package is allowed
    int bDesktopLink;     // 1 unless the command line says /NODESKTOP: the install makes the desktop link
    int bInUseFail;       // InUse=fail: a quiet run whose files stay in use fails instead of finishing at the restart
};

// "/InUse=fail" on the command line (set before any run starts): as InUse=fail in setup.ini.
extern bool g_bInUseFail;

extern const WCHAR kSectionNormal[];     // "Customized_Setting"
extern const WCHAR kSectionAlternate[];  // "VANTRIX_Customized_Setting"
extern const WCHAR kSectionStartup[];    // "Startup"

// The keys of setup.ini, in the order ReadSetupConfig reads them. A key of the package
// section is read from kSectionNormal or kSectionAlternate, the others from
// kSectionStartup. A text key without a value takes szDefault; a flag (szDefault NULL)
// takes nDefault and is set by any value other than 0.
enum SetupKeyId {
    kKeyAPPFolderName,
    kKeyAPPFileName,
    kKeyAppName,
    kKeyCompanyName,
    kKeyVersion,
    kKeyLaunchAPInSilentMode,
    kKeyDeleteAPFolder,
    kKeyAutostart,
    kKeyPayloadTree,
    kKeyAllowDowngrade,
    kKeyInUse,
    kSetupKeyCount
};
struct SetupKey {
    const WCHAR* name;
    bool bStartupSection;
    const WCHAR* szDefault;
    int nDefault;
};
extern const SetupKey kSetupKeys[kSetupKeyCount];

// The package layout a medium carries beside setup.exe and setup.ini: the language
// modules the install copies for the uninstaller (in this order; others may sit on the
// medium for the installer alone), and the files of the Application folder that the
// install places besides the payload itself.
extern const WCHAR* const kLanguageModules[7];
extern const int kLanguageModuleCount;
enum PackageFileUse {
    kPlacedAlways,       // copied into the install folder by every install
    kPlacedOnNt6,        // copied and run on NT 6 only (the service helper)
    kPlacedWhenPresent,  // optional; its presence also selects kSectionAlternate
    kPlacedWithTitle,    // optional; copied only together with the title image
};
struct PackageFile {
    const WCHAR* name;
    PackageFileUse use;
    bool bProgram;  // a Windows program (else a library or an image, see the name)
};
extern const PackageFile kPackageFiles[];
extern const int kPackageFileCount;

// Fills the record from {szSourceDir}setup.ini; szSourceDir ends with a backslash.
// The install folder follows the host flags (g_bGermanUi, g_bSpanishSystem, g_bWow64,
// g_bNt6), or is the one the command line chose (g_bInstallDirChosen). It stays empty when APPFolderName is empty or not a valid file name
// (IsValidFileName), or when the composed folder would not fit in MAX_PATH.
void ReadSetupConfig(const WCHAR* szSourceDir, SetupConfig* config, int bAlternateSection);

// The install folder a command line's "/DIR=" or "/D=" names, as the install takes it:
// "/" read as "\", trailing backslashes dropped (but for a drive's root), and the part
// of it that exists in its long names, so that the judge compares what it names
// ("C:\PROGRA~1" is the Program Files folder itself). Empty when written is empty.
// Whether the install may use it is the judge's (JudgeInstall).
void ChosenInstallDirOf(const WCHAR* written, WCHAR (&dir)[MAX_PATH]);

// Copies path to out and ends it right after the last backslash (kept); no backslash
// gives "". out must hold as many characters as path.
void GetFolderOfPath(const WCHAR* path, WCHAR* out);

// The folder that holds the Program Files folders: the Windows directory cut after its
// last backslash (normally C:\). Empty when the Windows directory cannot be read.
void GetInstallRoot(WCHAR (&root)[MAX_PATH]);

// The Program Files folder name for the four host flags.
const WCHAR* GetProgramFilesName(int bGermanUi, int bSpanishSystem, int bWow64, int bNt6);
