// What setup.exe and the single-file program share about a run, written once so that
// the two agree on every word by construction: the run options of the command line,
// the run's name (after the product) that the log and the single file's temporary
// folder carry, the log's default place and its opening, the single-instance mutex,
// the exit codes and the "Fail" box.
//
// The single file hands setup.exe its own command line unchanged, so both read the
// same run options with ReadRunOption; a run that ends in the single file (a damaged
// download, a setup already running) logs where setup.exe would have logged.
#pragma once
#include <windows.h>

#include <cstddef>

// ---- Exit codes: one table for every run mode of both programs, the standard codes
// that deployment tools already act on (1618: try again later).
enum {
    SETUP_EXIT_OK = 0,                   // the install or uninstall is complete
    SETUP_EXIT_USER_CANCELLED = 1602,    // the wizard was closed before the work ran, or its
                                         // Cancel took the run back
    SETUP_EXIT_INSTALL_FAILED = 1603,    // the install or uninstall failed, the configuration
                                         // was refused, the wizard could not be shown, or the
                                         // single file could not unpack the setup
    SETUP_EXIT_ALREADY_RUNNING = 1618,   // another setup holds the single-instance mutex
    SETUP_EXIT_RESTART_REQUIRED = 3010,  // installed; files a program held are replaced at
                                         // the next restart
    SETUP_EXIT_PACKAGE_DAMAGED = 1620,   // the single file is damaged, cut short or not a
                                         // package of ours: a header, the index or a block
                                         // does not match its digest (download it again);
                                         // nothing of it is left installed
    SETUP_EXIT_NEWER_INSTALLED = 1638,   // a newer version of this package is installed: a
                                         // downgrade is refused (AllowDowngrade=1 allows it);
                                         // nothing was touched
};

// The run refused a downgrade: its failure ends with SETUP_EXIT_NEWER_INSTALLED (and the
// wizard says so with its own text). Set by the install's refusal, read at the end.
void NoteNewerVersionInstalled();
bool NewerVersionInstalled();

// The language modules' text of that refusal (IDS_INSTALL_NEWER_INSTALLED of the wizard).
enum { kNewerInstalledTextId = 30 };

// The meaning of an exit code in words, for the log; "" for a code of no meaning here.
const WCHAR* DescribeExitCode(int nExitCode);

// ---- The single-instance mutex. Its name is fixed, whatever the package: two setups
// of different products must not run at once either.
extern const WCHAR kSetupMutexName[];  // "Corvisk"

// Creates the mutex and returns it, or NULL when another setup holds it. Two programs
// started at the same moment can both find the name free; only the one that really
// created the mutex gets it. A mutex that cannot be created at all (no other setup
// seen) gives NULL too, with *pbAnotherRuns false: the run goes on without a guard.
HANDLE TakeSetupMutex(bool* pbAnotherRuns);

// Whether another setup holds the mutex now, without taking it (the single file, which
// leaves the mutex to the setup.exe it starts).
bool AnotherSetupRuns();

// The log's line for a run that ends because another setup holds the mutex.
void LogAnotherSetupRuns();

// Room for the setting words of one command line ("NAME=value" each, null-ended).
enum { kSettingWordsCap = 4096 };

// ---- Run options. Each comes with a leading "-" or "/" and in any letter case; a bare
// word ("quiet") is no run option. They choose neither the run mode nor the section of
// setup.ini. Later options add fields here and words to ReadRunOption; both programs
// take them from there.
struct RunOptions {
    int bQuiet = 0;                  // "/quiet": no window of any kind
    int bLog = 0;                    // "/log=PATH" was given (the last one counts)
    int bLogPathTooLong = 0;         // its PATH does not fit in 259 characters
    WCHAR szLogPath[MAX_PATH] = {};  // its PATH, whole; empty for "/log=" alone
    // "/DIR=PATH", or "/D=PATH" as the last argument, whose PATH is every word after
    // "D=" to the end of the command line, joined by one blank (so an unquoted path with
    // blanks comes whole). The last one counts; the install's judge decides about PATH.
    int bInstallDir = 0;                // one of them was given
    int bInstallDirTooLong = 0;         // its PATH does not fit in 259 characters
    int bInstallDirOpen = 0;            // "/D=" was read: the words after it are its PATH
    WCHAR szInstallDir[MAX_PATH] = {};  // its PATH as written; empty when too long
    // "/InUse=fail": a quiet run whose files stay in use fails, the machine unchanged,
    // instead of leaving them to the next restart (as setup.ini's InUse=fail).
    int bInUseFail = 0;
    // "/package=HANDLE:DIGEST" (the last one counts): the single file's package, handed
    // to its setup.exe (engine/package/PackageSource.h says how it is checked). HANDLE in
    // hexadecimal, DIGEST the package header's SHA-256 in 64 hexadecimal digits.
    int bPackage = 0;
    int bPackageMalformed = 0;               // the option, but not in that form
    // An administrator's opt-outs at install time: "/NODESKTOP" (no desktop link) and
    // "/NOAUTOSTART" (no autostart value, as Autostart=0).
    int bNoDesktop = 0;
    int bNoAutostart = 0;
    // Words "NAME=value" without a leading "/" or "-" (NAME an ASCII letter, then
    // letters, digits, "_", "-" or "."): the values of the settings setup.ini declares
    // (engine/Settings.h), each "NAME=value" ended by a null, the list by a second one.
    // A word that does not fit is dropped and noted (bSettingsTooLong). They stay
    // ordinary words besides (ReadRunOption returns false), so the run mode and the
    // section of setup.ini come out as they always did.
    WCHAR szSettingWords[kSettingWordsCap] = {};
    int nSettingWordsChars = 0;
    int bSettingsTooLong = 0;
    unsigned long long ullPackageHandle = 0;
    unsigned char packageDigest[32] = {};
};

// Command-line words are compared as both programs compare them: the whole word, the
// ASCII letters without regard to case, every other character exactly.
bool SameWordAsciiNoCase(const WCHAR* a, const WCHAR* b);

// One parameter, as the framework hands it over: the text after one removed "-" or "/"
// prefix, and whether there was such a prefix (pszParam then points just past that
// prefix inside the whole argument, as both programs' walks hand it over). True when
// it was a run option (and options took it); every other word is left to the caller.
// After "/D=" every parameter is a word of its path.
bool ReadRunOption(const WCHAR* pszParam, BOOL bFlag, RunOptions* options);

// The same over a program's argument vector (argv[0] is the program): each argument
// loses one leading "-" or "/" as the framework's walk removes it. Returns the number
// of arguments that were run options.
int ReadRunOptions(int argc, WCHAR** argv, RunOptions* options);

// The "/package=" option for a handle and a digest, as the single file appends it to
// setup.exe's command line (a leading blank, then the option). False when it does not
// fit in cap characters.
bool ComposePackageOption(HANDLE file, const unsigned char (&digest)[32], WCHAR* out, size_t cap);

// Whether the run writes a log: "/log=" (with or without a path) or "/quiet".
bool RunWantsLog(const RunOptions& options);

// ---- The "Fail" box: the one way both programs tell a user of a failure, which the
// log records too. A quiet run (g_bQuiet) shows no window: the text goes to the log
// with szQuietNote, what the run does instead of waiting for the box ("going on" in the
// install, which carries on as after the box was dismissed).
void ShowFailure(const WCHAR* text, const WCHAR* szQuietNote = L"going on");

// ---- The run's name: the log's default name ({name}.log) and the prefix of the single
// file's temporary folders ({name}-{16 hex digits}) follow the product name of the
// running program's version resource, which tools/make-medium sets to the vendor's
// AppName. ProductName "Corvisk Setup" (our own build) gives "CorviskSetup";
// "Northwind Atlas Viewer" gives "NorthwindAtlasViewerSetup".
enum { kRunNameChars = 64 };

// The rule, pure: the letters and digits of the product name (of any script, as the
// system classes them) with "-" and "_", everything else dropped, cut to leave room
// for "Setup", which is appended unless the name already ends with it (ASCII letters
// compared without case). A name with nothing left (or none) gives "CorviskSetup".
void ComposeRunName(const WCHAR* productName, WCHAR (&name)[kRunNameChars]);

// A text value (ProductName, CompanyName, ...) of the first string table of a
// VS_VERSIONINFO block. False when the block is malformed or holds no such value;
// a value longer than cap - 1 characters is cut.
bool FindVersionString(const void* block, size_t bytes, const WCHAR* key, WCHAR* out, size_t cap);

// The run's name of this program: ComposeRunName of its own ProductName.
void GetRunName(WCHAR (&name)[kRunNameChars]);

// The log's fixed place: {user's temporary folder}{run name}.log. False when the
// temporary folder is unknown or the path does not fit.
bool GetDefaultSetupLogPath(WCHAR (&path)[MAX_PATH]);

// ---- The log of a run: opened where the options ask for it. "/log=PATH" opens PATH;
// "/quiet" without "/log=", and "/log=" with an empty path, open the fixed place; a
// named log that cannot be opened or is refused (not a plain file, another encoding,
// a path over 259 characters) sends the log to the fixed place, and szNote then says
// why, for the log's header; else szNote is empty. No log is opened when the options
// ask for none, or when the fixed place is refused too. Returns whether a log is open.
bool OpenRunLog(const RunOptions& options, WCHAR (&szNote)[3 * MAX_PATH]);
