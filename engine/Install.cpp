#include "engine/Install.h"

#include "engine/SharedSteps.h"
#include "engine/Shell.h"
#include "engine/NameRules.h"
#include "engine/PathUtil.h"
#include "engine/HostEnv.h"
#include "engine/SetupLog.h"
#include "engine/CleanupBatch.h"
#include "engine/RunContract.h"
#include "engine/ThisInstall.h"
#include "engine/PackageSource.h"
#include "engine/TreeInstall.h"
#include "engine/PayloadSource.h"

namespace {

// The total size of the files the install put in place, for the Uninstall entry.
struct InstalledSize {
    unsigned long long bytes = 0;

    void Add(const WCHAR* path)
    {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExW(path, GetFileExInfoStandard, &data))
            bytes += (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    DWORD KiB() const
    {
        unsigned long long k = (bytes + 1023) / 1024;
        return k > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(k);
    }
};

// Copies {srcDir}{srcName} to {dstDir}\{dstName}, overwriting. False when a path does
// not fit (nothing is copied then) or the copy fails.
bool CopyPackageFile(const WCHAR* srcDir, const WCHAR* srcName, const WCHAR* dstDir, const WCHAR* dstName,
                     InstalledSize* size)
{
    WCHAR from[MAX_PATH], to[MAX_PATH];
    if (!Concat(from, {srcDir, srcName}) || !Concat(to, {dstDir, L"\\", dstName})) {
        LogNote(L"Copy file", dstName, L"failed: the path does not fit in 259 characters");
        return false;
    }
    bool ok = CopyFileW(from, to, FALSE) != 0;
    DWORD error = ok ? 0 : GetLastError();
    WCHAR subject[2 * MAX_PATH + 8];
    Concat(subject, {from, L" -> ", to});
    LogStep(L"Copy file", subject, ok, error);
    if (ok)
        size->Add(to);
    return ok;
}

bool SourceExists(const WCHAR* srcDir, const WCHAR* srcName)
{
    WCHAR from[MAX_PATH];
    return Concat(from, {srcDir, srcName}) && PathExists(from);
}

// The files of the uninstaller that this run put where there was none: what a failed
// install takes back.
struct PlacedFiles {
    WCHAR paths[10][MAX_PATH];
    int n = 0;

    void Add(const WCHAR* path)
    {
        if (n < 10)
            lstrcpynW(paths[n++], path, MAX_PATH);
    }
};

// Copies {srcDir}{name} to {dstDir}\{name}: first under "{name}.new", then renamed into
// place once whole, so that a run stopped in the middle of the copy (killed, the disk
// full) leaves the earlier file, or none, and never a cut one the uninstall would run.
bool PlaceUninstallerFile(const WCHAR* srcDir, const WCHAR* name, const WCHAR* dstDir, InstalledSize* size,
                          PlacedFiles* placed)
{
    WCHAR from[MAX_PATH], to[MAX_PATH], part[MAX_PATH];
    if (!Concat(from, {srcDir, name}) || !Concat(to, {dstDir, L"\\", name}) || !Concat(part, {to, kPartSuffix})) {
        LogNote(L"Copy file", name, L"failed: the path does not fit in 259 characters");
        return false;
    }
    bool existed = PathExists(to);
    bool ok = CopyFileW(from, part, FALSE) != 0;
    DWORD error = ok ? 0 : GetLastError();
    WCHAR subject[2 * MAX_PATH + 8];
    Concat(subject, {from, L" -> ", part});
    LogStep(L"Copy file", subject, ok, error);
    if (ok) {
        ok = MoveFileExW(part, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        error = ok ? 0 : GetLastError();
        Concat(subject, {part, L" -> ", to});
        LogStep(L"Rename file", subject, ok, error);
    }
    if (!ok) {
        DeleteFileW(part);
        return false;
    }
    if (!existed)
        placed->Add(to);
    size->Add(to);
    return true;
}

bool CreateInstallFolder(const WCHAR* path, bool installFolder = false);
bool IsFolder(const WCHAR* path);

// The fixed files of the payload when it comes from the single file's package (no
// file on disk to copy): decoded first of all, each into "{name}.new" beside its place,
// and renamed into place by the payload step. A package that proves damaged ends the
// install before anything else is touched, with every part file removed.
struct StagedPayload {
    enum { kMax = 5 };
    WCHAR names[kMax][MAX_PATH];
    bool done[kMax] = {};
    int n = 0;
    bool active = false;   // the payload is the package's: the payload step renames
    bool dirMade = false;  // staging created the install folder

    int Find(const WCHAR* name) const
    {
        for (int i = 0; i < n; ++i)
            if (_wcsicmp(names[i], name) == 0)
                return i;
        return -1;
    }
    bool PartPath(int i, const WCHAR* dir, WCHAR (&path)[MAX_PATH]) const
    {
        return Concat(path, {dir, L"\\", names[i], kPartSuffix});
    }
    // Removes the part files that are still there, and the folder if staging made it
    // and nothing else is in it.
    void Discard(const WCHAR* dir)
    {
        for (int i = 0; i < n; ++i) {
            WCHAR part[MAX_PATH];
            if (PartPath(i, dir, part) && PathExists(part)) {
                bool ok = DeleteFileW(part) != 0;
                LogStep(L"Remove file", part, ok, ok ? 0 : GetLastError());
            }
        }
        if (dirMade) {
            bool ok = RemoveDirectoryW(dir) != 0;
            LogStep(L"Take back folder", dir, ok, ok ? 0 : GetLastError());
            dirMade = false;
        }
    }
};

// Writes the wanted files of the package's pass into their part files.
class StageSink : public PayloadSink {
public:
    StageSink(StagedPayload* staged, const WCHAR* dir) : staged_(staged), dir_(dir) {}

    bool Wants(const PayloadEntry& entry) override { return !entry.bFolder && staged_->Find(entry.path) >= 0; }

    bool Place(const PayloadEntry& entry, PayloadReader* data) override
    {
        const int i = staged_->Find(entry.path);
        WCHAR part[MAX_PATH];
        if (i < 0 || !staged_->PartPath(i, dir_, part)) {
            LogNote(L"Unpack file", entry.path, L"failed: the path does not fit in 259 characters");
            return false;
        }
        HANDLE h = CreateFileW(part, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (h == INVALID_HANDLE_VALUE) {
            LogStep(L"Unpack file", part, false, GetLastError());
            return false;
        }
        static BYTE buffer[256 << 10];
        PayloadFault fault;
        DWORD got = 0, error = 0;
        bool ok = true;
        while (ok && (ok = data->Read(buffer, sizeof buffer, &got, &fault)) && got) {
            DWORD put = 0;
            ok = WriteFile(h, buffer, got, &put, NULL) && put == got;
            if (!ok)
                error = GetLastError();
        }
        if (!ok && !error)
            error = fault.error;
        // A full disk may show only when the data reach it.
        if (!CloseHandle(h) && ok) {
            ok = false;
            error = GetLastError();
        }
        WCHAR subject[2 * MAX_PATH + 16];
        Concat(subject, {L"Application\\", entry.path, L" -> ", part});
        if (!ok && fault.kind == kPayloadDamaged)
            LogNote(L"Unpack file", subject, L"failed: a block of the setup file does not match its digest");
        else
            LogStep(L"Unpack file", subject, ok, error);
        if (!ok) {
            // Nothing half-written stays.
            DeleteFileW(part);
            return false;
        }
        staged_->done[i] = true;
        return true;
    }

private:
    StagedPayload* staged_;
    const WCHAR* dir_;
};

// Stages the fixed files when the run's payload is a package; true when there is
// nothing to stage or every file present in the package was decoded whole.
bool StageHandedPayload(const SetupConfig* config, StagedPayload* staged)
{
    PayloadSource* source = HandedPayloadSource();
    if (!source)
        return true;
    staged->active = true;
    const WCHAR* wanted[] = {L"mingwm10.dll", config->szAPPFileName, L"RiriDITitle.bmp", L"title_about.bmp",
                             g_bNt6 ? L"XSrvSetup.exe" : NULL};
    for (const WCHAR* name : wanted)
        if (name && source->Has(name) && staged->Find(name) < 0)
            lstrcpynW(staged->names[staged->n++], name, MAX_PATH);
    if (staged->n == 0)
        return true;
    const WCHAR* dir = config->szInstallDir;
    staged->dirMade = CreateInstallFolder(dir);
    if (!IsFolder(dir))
        return false;
    StageSink sink(staged, dir);
    PayloadFault fault;
    const DWORD start = GetTickCount();
    if (source->Visit(&sink, &fault)) {
        // The pass decodes the whole payload, whatever of it the default mode places.
        const DWORD ms = GetTickCount() - start;
        const unsigned long long bytes = HandedPayloadBytes();
        WCHAR note[128];
        wsprintfW(note, L"%lu MB in %lu ms (%lu MB/s)", static_cast<unsigned long>(bytes / 1000000),
                  static_cast<unsigned long>(ms),
                  static_cast<unsigned long>(ms ? bytes / 1000 / ms : bytes / 1000000));
        LogNote(L"Decode the setup file's payload", L"every block checked", note);
        return true;
    }
    if (fault.kind == kPayloadDamaged)
        LogLine({L"The setup file is damaged (", fault.szPath,
                 L"): nothing of it is installed; download it again"});
    staged->Discard(dir);
    return false;
}

// Renames a staged file into place (the payload step's copy for a package).
bool PlaceStagedFile(StagedPayload* staged, const WCHAR* name, const WCHAR* dir, InstalledSize* size)
{
    const int i = staged->Find(name);
    WCHAR part[MAX_PATH], to[MAX_PATH];
    if (i < 0 || !staged->done[i]) {
        LogNote(L"Place file", name, L"failed: the setup file does not carry it");
        return false;
    }
    if (!staged->PartPath(i, dir, part) || !Concat(to, {dir, L"\\", name}))
        return false;
    bool ok = MoveFileExW(part, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    WCHAR subject[2 * MAX_PATH + 8];
    Concat(subject, {part, L" -> ", to});
    LogStep(L"Rename file", subject, ok, ok ? 0 : GetLastError());
    if (ok)
        size->Add(to);
    return ok;
}

// Logs the write of one value of the key: "Write value: HKLM\{key} | {name} = {data}".
bool LogValueWrite(const WCHAR* keyPath, const WCHAR* name, const WCHAR* data, LONG result)
{
    WCHAR subject[1024 + 2 * MAX_PATH + 32];
    ConcatInto(subject, sizeof subject / sizeof subject[0], {RegistryText(keyPath, name).c_str(), L" = ", data});
    LogStep(L"Write value", subject, result == ERROR_SUCCESS, static_cast<DWORD>(result));
    return result == ERROR_SUCCESS;
}

// REG_SZ with its terminating null counted.
bool SetString(HKEY key, const WCHAR* keyPath, const WCHAR* name, const WCHAR* data)
{
    DWORD bytes = static_cast<DWORD>(sizeof(WCHAR) * (lstrlenW(data) + 1));
    LONG r = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), bytes);
    return LogValueWrite(keyPath, name, data, r);
}

bool SetDword(HKEY key, const WCHAR* keyPath, const WCHAR* name, DWORD data)
{
    LONG r = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
    return LogValueWrite(keyPath, name, DecimalText(data).c_str(), r);
}

// The values that Windows and deployment tools read beside the four of the entry: the
// quiet uninstall, the place, the icon, the size, the date and no modify or repair.
// They go with the key at uninstall. A value that cannot be written is logged and the
// install goes on: the entry works without it.
void WriteEntryAdditions(HKEY key, const WCHAR* keyPath, const SetupConfig* config, DWORD sizeKiB)
{
    WCHAR command[kCommandCap];
    if (ComposeCommand(command, {config->szInstallDir, L"\\Uninstall\\setup.exe"}, L"delpkg /quiet"))
        SetString(key, keyPath, L"QuietUninstallString", command);
    SetString(key, keyPath, L"InstallLocation", config->szInstallDir);
    WCHAR icon[MAX_PATH];
    if (Concat(icon, {config->szInstallDir, L"\\", config->szAPPFileName}))
        SetString(key, keyPath, L"DisplayIcon", icon);
    SetDword(key, keyPath, L"EstimatedSize", sizeKiB);
    SYSTEMTIME today;
    GetLocalTime(&today);
    // yyyymmdd: eight digits for every year from 1601, the first a SYSTEMTIME holds.
    SetString(key, keyPath, L"InstallDate",
              DecimalText(today.wYear * 10000u + today.wMonth * 100u + today.wDay).c_str());
    SetDword(key, keyPath, L"NoModify", 1);
    SetDword(key, keyPath, L"NoRepair", 1);
}

// The autostart value {AppName} = "{install}\{APPFileName}" min. False when the value
// is not written; a Run key that cannot be opened is passed over without a message,
// but the install is not complete without its autostart value.
bool WriteRunValue(const SetupConfig* config)
{
    WCHAR keyPath[kKeyCap];
    if (!Concat(keyPath, {RegistryPrefix(), L"Run"}))
        return false;
    HKEY key = NULL;
    LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_WRITE, &key);
    if (r != ERROR_SUCCESS) {
        LogStep(L"Open key", RegistryText(keyPath).c_str(), false, static_cast<DWORD>(r));
        return false;
    }
    WCHAR data[kCommandCap];
    bool ok = ComposeCommand(data, {config->szInstallDir, L"\\", config->szAPPFileName}, L"min") &&
              SetString(key, keyPath, config->szAppName, data);
    if (!ok)
        ShowFailure(L"Fail to write the Run registry key!");
    RegCloseKey(key);
    return ok;
}

// The Uninstall entry {prefix}Uninstall\{APPFolderName} with its four values and the
// additions after them.
bool WriteUninstallEntry(const SetupConfig* config, DWORD sizeKiB)
{
    WCHAR keyPath[kKeyCap];
    if (!Concat(keyPath, {RegistryPrefix(), L"Uninstall\\", config->szAPPFolderName}))
        return false;
    HKEY key = NULL;
    LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_WRITE, NULL, &key,
                             NULL);
    LogStep(L"Create key", RegistryText(keyPath).c_str(), r == ERROR_SUCCESS, static_cast<DWORD>(r));
    if (r != ERROR_SUCCESS)
        return false;
    bool ok = true;
    WCHAR command[kCommandCap];
    if (!ComposeCommand(command, {config->szInstallDir, L"\\Uninstall\\setup.exe"}, L"delpkg") ||
        !SetString(key, keyPath, L"UninstallString", command)) {
        ShowFailure(L"Fail to write the UninstallString registry key!");
        ok = false;
    } else if (!SetString(key, keyPath, L"DisplayName", config->szAppName)) {
        ShowFailure(L"Fail to write the DisplayName registry key!");
        ok = false;
    } else {
        SetString(key, keyPath, L"Publisher", config->szCompanyName);  // without it the entry only lacks a publisher
        if (!SetString(key, keyPath, L"DisplayVersion", config->szVersion)) {
            ShowFailure(L"Fail to write the DisplayVersion registry key!");
            ok = false;
        }
        WriteEntryAdditions(key, keyPath, config, sizeKiB);
    }
    RegCloseKey(key);
    return ok;
}

// Creates a folder of the install unless it is there; a file in its place is logged
// (the copies into it fail later and say so). True when this call created it.
bool CreateInstallFolder(const WCHAR* path, bool installFolder)
{
    DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            LogNote(L"Create folder", path, L"already there");
        else
            LogStep(L"Create folder", path, false, ERROR_ALREADY_EXISTS);
        return false;
    }
    if (installFolder)
        return CreateInstallDirectory(path);
    bool ok = CreateDirectoryW(path, NULL) != 0;
    LogStep(L"Create folder", path, ok, ok ? 0 : GetLastError());
    return ok;
}

bool IsFolder(const WCHAR* path)
{
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// What a failed install takes back when its uninstaller could not be placed: the files
// it put where there were none and the folders it created, so that nothing stays that
// no uninstaller would remove. Files it replaced and what was there before stay.
void TakeBack(const PlacedFiles& placed, const WCHAR* uninstallDir, bool uninstallMade, const WCHAR* dir,
              bool dirMade)
{
    for (int i = 0; i < placed.n; ++i) {
        bool ok = DeleteFileW(placed.paths[i]) != 0;
        LogStep(L"Take back file", placed.paths[i], ok, ok ? 0 : GetLastError());
    }
    for (const WCHAR* folder : {uninstallMade ? uninstallDir : NULL, dirMade ? dir : NULL}) {
        if (!folder)
            continue;
        bool ok = RemoveDirectoryW(folder) != 0;
        LogStep(L"Take back folder", folder, ok, ok ? 0 : GetLastError());
    }
}

// The first part of the file step: the folders and the uninstaller. Its setup.ini comes
// first of all (from then on the folder says whose it is); any number of the language
// modules may be on the medium, and one that is there must arrive; setup.exe last: the
// uninstaller is complete once it is there. When it cannot be placed, what this run
// placed is taken back. False then; size counts what was placed.
bool PlaceUninstaller(const WCHAR* szSourceDir, const SetupConfig* config, InstalledSize* size)
{
    const WCHAR* dir = config->szInstallDir;
    WCHAR uninstallDir[MAX_PATH];
    if (!Concat(uninstallDir, {dir, L"\\Uninstall"}))
        return false;
    // Each folder one level, and only when it is not there yet.
    bool dirMade = CreateInstallFolder(dir, true);
    bool uninstallMade = CreateInstallFolder(uninstallDir);

    PlacedFiles placed;
    bool placedAll = IsFolder(dir) && IsFolder(uninstallDir) &&
                     PlaceUninstallerFile(szSourceDir, L"setup.ini", uninstallDir, size, &placed);
    for (const WCHAR* module : kLanguageModules)
        if (placedAll && SourceExists(szSourceDir, module))
            placedAll = PlaceUninstallerFile(szSourceDir, module, uninstallDir, size, &placed);
    placedAll = placedAll && PlaceUninstallerFile(szSourceDir, L"setup.exe", uninstallDir, size, &placed);
    if (!placedAll) {
        LogLine({L"The uninstaller is not in place in ", uninstallDir,
                 L": no file of the payload is copied, and no entry, autostart value or link is written"});
        TakeBack(placed, uninstallDir, uninstallMade, dir, dirMade);
    }
    return placedAll;
}

// The second part: the payload's files, then the registry, now that the uninstaller
// they lead to is complete.
bool InstallPayloadAndRegistry(const WCHAR* szSourceDir, const SetupConfig* config, InstalledSize* size,
                               StagedPayload* staged = NULL)
{
    const WCHAR* dir = config->szInstallDir;
    bool ok = true;
    if (staged && staged->active) {
        // The package's files, decoded before anything was touched: renamed into place.
        ok = PlaceStagedFile(staged, L"mingwm10.dll", dir, size);
        ok = PlaceStagedFile(staged, config->szAPPFileName, dir, size) && ok;
        if (staged->Find(L"RiriDITitle.bmp") >= 0) {
            ok = PlaceStagedFile(staged, L"RiriDITitle.bmp", dir, size) && ok;
            if (staged->Find(L"title_about.bmp") >= 0)
                ok = PlaceStagedFile(staged, L"title_about.bmp", dir, size) && ok;
        }
        if (g_bNt6)
            ok = PlaceStagedFile(staged, L"XSrvSetup.exe", dir, size) && ok;
        staged->dirMade = false;
        staged->Discard(dir);
    } else {
        WCHAR appDir[MAX_PATH];
        if (!Concat(appDir, {szSourceDir, L"Application\\"}))
            return false;
        ok = CopyPackageFile(appDir, L"mingwm10.dll", dir, L"mingwm10.dll", size);
        ok = CopyPackageFile(appDir, config->szAPPFileName, dir, config->szAPPFileName, size) && ok;
        // The title image also tells the uninstaller which section of setup.ini is its own.
        if (SourceExists(appDir, L"RiriDITitle.bmp")) {
            ok = CopyPackageFile(appDir, L"RiriDITitle.bmp", dir, L"RiriDITitle.bmp", size) && ok;
            if (!CopyPackageFile(appDir, L"title_about.bmp", dir, L"title_about.bmp", size) &&
                SourceExists(appDir, L"title_about.bmp"))
                ok = false;
        }
        if (g_bNt6)
            ok = CopyPackageFile(appDir, L"XSrvSetup.exe", dir, L"XSrvSetup.exe", size) && ok;
    }

    // The autostart value before NT 6 (NT 6 has the service helper instead), the
    // Uninstall entry.
    // Autostart=0 opts out: no value is written, and one that is there is not this
    // install's to change.
    if (!g_bNt6 && config->bAutostart)
        ok = WriteRunValue(config) && ok;
    else if (!g_bNt6)
        LogNote(L"Write value", config->szAppName, L"skipped: Autostart=0, the package starts at no logon");
    ok = WriteUninstallEntry(config, size->KiB()) && ok;
    return ok;
}


}  // namespace

bool WritePackageRegistry(const SetupConfig* config, DWORD sizeKiB)
{
    bool ok = g_bNt6 || WriteRunValue(config);
    return WriteUninstallEntry(config, sizeKiB) && ok;
}

BOOL InstallFilesAndRegistry(const WCHAR* szSourceDir, const SetupConfig* config)
{
    // The folder name is one key name and the payload's name one file inside the
    // install folder; anything else would reach another key or file.
    if (JudgeInstall(config) != kInstallAllowed)
        return FALSE;
    InstalledSize size;
    if (!PlaceUninstaller(szSourceDir, config, &size))
        return FALSE;
    return InstallPayloadAndRegistry(szSourceDir, config, &size) ? TRUE : FALSE;
}

BOOL InstallPackage(const WCHAR* szSourceDir, const SetupConfig* config, HWND hProgress)
{
    const WCHAR* dir = config->szInstallDir;
    // An empty or relative install folder would put the files at a drive root or
    // wherever the current folder is; a name with a wildcard, a trailing dot or space
    // or a device name would reach another folder or file than the one named
    // (FindFirstFileW matches "Corv*", the system turns "Corvisk." into "Corvisk"),
    // and the uninstall would later delete there. Refused before anything is touched,
    // with one box naming the first value the install cannot act on and the judge's
    // reason in the log.
    InstallRefusal refusal;
    InstallVerdict verdict = JudgeInstall(config, &refusal);
    if (verdict != kInstallAllowed) {
        LogRefusal(L"Refused: ", refusal);
        ShowFailure(RefusalBoxText(verdict));
        return FALSE;
    }

    // A clean-up of an earlier uninstall of this folder that still waits must not act
    // on what this install puts there: it is cancelled, and waited for, first.
    CancelPendingCleanup(dir);

    // A tree install of this folder that was stopped half-way is finished or undone
    // before anything is judged: what it left is then this package's again, or gone.
    if (!RecoverUnfinishedRun(dir, config->szAPPFolderName)) {
        ShowFailure(L"Fail to create the install folder!");
        return FALSE;
    }

    // Nothing of another product is written into or over: not its folder ("Common
    // Files", a user's folder), nor its Uninstall entry, autostart value or links of the
    // same names.
    MachineRefusal taken;
    verdict = JudgeMachineForInstall(config, &taken);
    if (verdict != kInstallAllowed) {
        const Ownership& f = taken.found;
        LogLine({L"Refused: ", taken.what, L" \"", taken.szPlace, L"\" is not this package's: ", f.reason,
                 f.szLeadsTo[0] ? L": " : L"", f.szLeadsTo});
        ShowFailure(RefusalBoxText(verdict));
        return FALSE;
    }

    if (config->bPayloadTree) {
        // The single file's package when one was handed over (decoded straight into the
        // transaction), else the medium's Application\ folder.
        if (PayloadSource* handed = HandedPayloadSource())
            return InstallTree(szSourceDir, config, handed, hProgress);
        MediumFolderSource source(szSourceDir);
        return InstallTree(szSourceDir, config, &source, hProgress);
    }

    // The uninstaller comes first, before anything of an earlier install is stopped:
    // when it cannot be placed, the install ends here and an earlier install stays as
    // it was, its entry and uninstaller working.
    // A payload that comes in the single file's package is decoded and checked first,
    // so that a damaged file ends the install here, having touched nothing.
    StagedPayload staged;
    if (!StageHandedPayload(config, &staged)) {
        ShowFailure(HandedPackageDamaged() ? L"Fail to unpack the setup: the file is damaged or incomplete!"
                                           : L"Fail to copy the application file!");
        return FALSE;
    }
    InstalledSize size;
    if (!PlaceUninstaller(szSourceDir, config, &size)) {
        staged.Discard(dir);
        return FALSE;
    }

    // Stop and remove the service of an earlier install before its helper is replaced.
    if (g_bNt6) {
        WCHAR helper[MAX_PATH];
        if (Concat(helper, {dir, L"\\XSrvSetup.exe"}) && PathExists(helper)) {
            HANDLE stop = RunServiceHelperAndPause(dir, L"-k");
            HANDLE remove = RunServiceHelperAndPause(dir, L"-u");
            WaitForServiceHelpers(stop, remove);
        }
    }

    CloseRunningPayload(config->szAppName);

    bool ok = InstallPayloadAndRegistry(szSourceDir, config, &size, &staged);

    if (g_bNt6) {
        HANDLE process = RunServiceHelper(dir, L"-i");
        if (!process) {
            ShowFailure(L"Fail to install the service!");
            return FALSE;
        }
        CloseHandle(process);
    }

    // A link that could not be made (its path would not fit, the folder is blocked)
    // shows no message, but the install is not complete without it.
    WCHAR payload[MAX_PATH], uninstallerPath[MAX_PATH];
    bool links = PayloadPathOf(config, payload);
    if (links) {
        links = CreateDesktopShortcut(payload, config->szAppName) && links;
        links = CreateProgramsShortcut(config->szAppName, payload, config->szAppName, NULL) && links;
    }
    links = UninstallerPathOf(config, uninstallerPath) &&
            CreateProgramsShortcut(config->szAppName, uninstallerPath, L"Uninstall", L"delpkg") && links;
    ok = links && ok;

    if (g_bNt6 && payload[0]) {
        LONG r = MarkCompatibilityPersisted(payload);
        LogStep(L"Mark for the Compatibility Assistant", payload, r == ERROR_SUCCESS, static_cast<DWORD>(r));
    }
    return ok ? TRUE : FALSE;
}
