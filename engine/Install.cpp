#include "engine/Install.h"

#include "engine/machine/SharedSteps.h"
#include "engine/machine/Shell.h"
#include "engine/config/NameRules.h"
#include "engine/host/PathUtil.h"
#include "engine/host/HostEnv.h"
#include "engine/host/SetupLog.h"
#include "engine/machine/CleanupBatch.h"
#include "engine/config/RunContract.h"
#include "engine/machine/ThisInstall.h"
#include "engine/package/PackageSource.h"
#include "engine/tree/TreeInstall.h"
#include "engine/package/PayloadSource.h"
#include "engine/package/HandOver.h"
#include "engine/machine/Settings.h"
#include "engine/machine/InUse.h"
#include "engine/machine/PackageEntries.h"
#include "engine/machine/JudgeHere.h"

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

// ---- The default mode's files: each one staged beside its place as "{name}.new" (the
// whole of it written before anything is replaced), then swapped in by a rename, the
// file that was there kept as "{name}.old" (a second name of the same data, or a copy)
// until the run commits. A run that fails takes back exactly what it did; a run that is
// killed leaves at every moment either the earlier file or the new one in each place,
// and parts and backups of the package's own names that the next run or the uninstall
// removes.

// One file of the run and what it went through, for the take-back.
struct RunFile {
    WCHAR szPath[MAX_PATH];  // its place
    bool bUninstaller;       // a file of the uninstaller's folder
    bool bStaged;            // "{path}.new" is written whole
    bool bExisted;           // a file was in its place before the swap
    bool bBackedUp;          // that file is kept as "{path}.old"
    bool bSwapped;           // the new file is in place
};

// The value or key of the registry as it was before the run wrote it: what the
// take-back puts back.
class SavedRegistry {
public:
    SavedRegistry() = default;
    SavedRegistry(const SavedRegistry&) = delete;
    SavedRegistry& operator=(const SavedRegistry&) = delete;
    ~SavedRegistry()
    {
        if (m_block)
            HeapFree(GetProcessHeap(), 0, m_block);
    }

    // Every value of HKLM\{keyPath} (valueName NULL), or the one value; whether the key
    // or the value was there at all.
    bool Save(const WCHAR* keyPath, const WCHAR* valueName)
    {
        lstrcpynW(m_keyPath, keyPath, kKeyCap);
        m_one = valueName != NULL;
        if (m_one)
            lstrcpynW(m_valueName, valueName, 256);
        HKEY key = NULL;
        LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, &key);
        if (r == ERROR_FILE_NOT_FOUND) {
            m_saved = true;
            return true;
        }
        if (r != ERROR_SUCCESS)
            return false;
        m_keyExisted = true;
        DWORD values = 0, nameChars = 0, dataBytes = 0;
        RegQueryInfoKeyW(key, NULL, NULL, NULL, NULL, NULL, NULL, &values, &nameChars, &dataBytes, NULL, NULL);
        if (m_one)
            values = 1;
        // Each value: its name (nameChars + 1 characters), type, size and data.
        const SIZE_T each = (nameChars + 1) * sizeof(WCHAR) + 2 * sizeof(DWORD) + dataBytes + 4;
        m_block = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, values * each + 16));
        bool ok = m_block != NULL;
        for (DWORD i = 0; ok && i < values; ++i) {
            BYTE* at = m_block + m_used;
            WCHAR* name = reinterpret_cast<WCHAR*>(at);
            DWORD* meta = reinterpret_cast<DWORD*>(at + (nameChars + 1) * sizeof(WCHAR));
            DWORD chars = nameChars + 1, type = 0, bytes = dataBytes;
            if (m_one) {
                lstrcpynW(name, m_valueName, static_cast<int>(nameChars + 1));
                r = RegQueryValueExW(key, m_valueName, NULL, &type, at + (nameChars + 1) * sizeof(WCHAR) + 8, &bytes);
                if (r == ERROR_FILE_NOT_FOUND || lstrlenW(m_valueName) > static_cast<int>(nameChars))
                    break;
            } else {
                r = RegEnumValueW(key, i, name, &chars, NULL, &type, at + (nameChars + 1) * sizeof(WCHAR) + 8, &bytes);
            }
            ok = r == ERROR_SUCCESS;
            meta[0] = type;
            meta[1] = bytes;
            m_used += each;
            ++m_count;
        }
        m_nameChars = nameChars;
        m_each = each;
        RegCloseKey(key);
        m_saved = ok;
        return ok;
    }

    // Puts the key or value back as it was: a key the run created goes, a value it
    // wrote gets its earlier data back or goes.
    void Restore()
    {
        if (!m_saved)
            return;
        const RegistryText keyText(m_keyPath);
        if (!m_keyExisted && !m_one) {
            LONG r = RegDeleteKeyW(HKEY_LOCAL_MACHINE, m_keyPath);
            LogStep(L"Take back key", keyText.c_str(), r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND,
                    static_cast<DWORD>(r));
            return;
        }
        HKEY key = NULL;
        LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_keyPath, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, &key);
        if (r != ERROR_SUCCESS) {
            LogStep(L"Take back key", keyText.c_str(), false, static_cast<DWORD>(r));
            return;
        }
        if (m_one) {
            if (m_count == 0)
                r = RegDeleteValueW(key, m_valueName);
            else
                r = RegSetValueExW(key, m_valueName, 0, Meta(0)[0], Data(0), Meta(0)[1]);
            LogStep(L"Take back value", RegistryText(m_keyPath, m_valueName).c_str(),
                    r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND, static_cast<DWORD>(r));
        } else {
            // The values the run added go; those that were there come back.
            WCHAR name[256];
            for (DWORD i = 0;;) {
                DWORD chars = 256;
                if (RegEnumValueW(key, i, name, &chars, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
                    break;
                if (Find(name) < 0 && RegDeleteValueW(key, name) == ERROR_SUCCESS)
                    continue;
                ++i;
            }
            bool ok = true;
            for (DWORD i = 0; i < m_count; ++i)
                ok = RegSetValueExW(key, Name(i), 0, Meta(i)[0], Data(i), Meta(i)[1]) == ERROR_SUCCESS && ok;
            LogStep(L"Take back key", keyText.c_str(), ok, ok ? 0 : ERROR_ACCESS_DENIED);
        }
        RegCloseKey(key);
    }

private:
    WCHAR* Name(DWORD i) const { return reinterpret_cast<WCHAR*>(m_block + i * m_each); }
    DWORD* Meta(DWORD i) const { return reinterpret_cast<DWORD*>(m_block + i * m_each + (m_nameChars + 1) * sizeof(WCHAR)); }
    BYTE* Data(DWORD i) const { return m_block + i * m_each + (m_nameChars + 1) * sizeof(WCHAR) + 8; }
    int Find(const WCHAR* name) const
    {
        for (DWORD i = 0; i < m_count; ++i)
            if (SameTextNoCase(Name(i), name))
                return static_cast<int>(i);
        return -1;
    }

    WCHAR m_keyPath[kKeyCap] = {};
    WCHAR m_valueName[256] = {};
    bool m_one = false;
    bool m_saved = false;
    bool m_keyExisted = false;
    BYTE* m_block = NULL;
    SIZE_T m_used = 0, m_each = 0;
    DWORD m_count = 0, m_nameChars = 0;
};

bool CreateInstallFolder(const WCHAR* path, bool installFolder = false);

bool PartPathOf(const WCHAR* path, WCHAR (&part)[MAX_PATH]) { return Concat(part, {path, kPartSuffix}); }
bool BackupPathOf(const WCHAR* path, WCHAR (&backup)[MAX_PATH]) { return Concat(backup, {path, kBackupSuffix}); }

// Writes the wanted files of the package's pass into their part files.
class StageSink : public PayloadSink {
public:
    StageSink(RunFile* files, int n, const WCHAR* dir) : m_files(files), m_n(n), m_dir(dir) {}

    bool Wants(const PayloadEntry& entry) override { return !entry.bFolder && Find(entry.path) >= 0; }

    bool Place(const PayloadEntry& entry, PayloadReader* data) override
    {
        const int i = Find(entry.path);
        WCHAR part[MAX_PATH];
        if (i < 0 || !PartPathOf(m_files[i].szPath, part)) {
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
        m_files[i].bStaged = true;
        return true;
    }

private:
    // The payload file of that name (in the install folder itself, not the uninstaller's).
    int Find(const WCHAR* name) const
    {
        const int dirChars = lstrlenW(m_dir);
        for (int i = 0; i < m_n; ++i)
            if (!m_files[i].bUninstaller && SameTextNoCase(m_files[i].szPath + dirChars + 1, name))
                return i;
        return -1;
    }

    RunFile* m_files;
    int m_n;
    const WCHAR* m_dir;
};

// One run of the default mode: the folders, the uninstaller's files and the payload's,
// the registry, and the take-back of all of it.
// As the list of files in use it offers the payload's files it replaces.
class DefaultRun : public InUseFiles {
public:
    int Count() const override { return m_n; }
    bool PathAt(int i, WCHAR (&path)[MAX_PATH]) const override
    {
        if (m_files[i].bUninstaller)
            return false;
        lstrcpynW(path, m_files[i].szPath, MAX_PATH);
        return true;
    }
    bool Within(const WCHAR* path) const override { return PathBelow(path, m_c->szInstallDir) != NULL; }
    bool Holds(const WCHAR* path) const override
    {
        for (int i = 0; i < m_n; ++i)
            if (!m_files[i].bUninstaller && SameTextNoCase(m_files[i].szPath, path))
                return true;
        return false;
    }

    DefaultRun(const WCHAR* sourceDir, const SetupConfig* config) : m_src(sourceDir), m_c(config)
    {
        Concat(m_uninstallDir, {m_c->szInstallDir, L"\\Uninstall"});
    }

    // The folders, then every file as "{name}.new": the uninstaller's from the medium's
    // folder (setup.ini first; the language modules the medium carries, which a single
    // file's package must list; setup.exe), the payload's from Application\ or decoded
    // out of the single file's package. Nothing in place is touched yet. False (and
    // everything taken back) when one cannot be written whole.
    bool Stage();

    // The file whose staging failed ("XSrvSetup.exe"), and whether it is the payload's;
    // empty when none did.
    const WCHAR* StageFailedOn(bool* payload) const
    {
        *payload = m_stageFailedOnPayload;
        return m_stageFailedOn;
    }

    // Each staged file into its place, the earlier one kept as its backup. False when
    // one cannot be put in place (the caller takes the run back).
    bool Swap(InstalledSize* size);

    // The autostart value before NT 6 (not with Autostart=0) and the Uninstall entry,
    // each saved first for the take-back. False when the entry could not be written (the
    // caller takes the run back); *runValueOk tells whether the autostart value was.
    bool WriteRegistry(DWORD sizeKiB, bool* runValueOk);

    // The run is whole: the backups go, and any part or backup of the package's names
    // that an earlier run stopped half-way left.
    void Commit();

    // Undoes what the run did, last act first: the registry as it was, each replaced
    // file back from its backup, each new file and part file gone, the folders the run
    // made removed when empty.
    void TakeBack();

    bool HelperSwapped() const
    {
        for (int i = 0; i < m_n; ++i)
            if (!m_files[i].bUninstaller && m_files[i].bSwapped && EndsWithName(m_files[i].szPath, L"XSrvSetup.exe"))
                return true;
        return false;
    }

private:
    bool Add(const WCHAR* dir, const WCHAR* name, bool uninstaller)
    {
        if (m_n >= kMaxFiles)
            return false;
        RunFile& f = m_files[m_n];
        ZeroMemory(&f, sizeof f);
        f.bUninstaller = uninstaller;
        WCHAR part[MAX_PATH];
        if (!Concat(f.szPath, {dir, L"\\", name}) || !PartPathOf(f.szPath, part)) {
            LogNote(L"Copy file", name, L"failed: the path does not fit in 259 characters");
            return false;
        }
        ++m_n;
        return true;
    }
    static bool EndsWithName(const WCHAR* path, const WCHAR* name)
    {
        const int n = lstrlenW(path), m = lstrlenW(name);
        return n > m && path[n - m - 1] == L'\\' && SameTextNoCase(path + n - m, name);
    }
    bool CopyToPart(RunFile& f, const WCHAR* from)
    {
        NoteStaging(f);
        WCHAR part[MAX_PATH];
        PartPathOf(f.szPath, part);
        bool ok = CopyFileW(from, part, FALSE) != 0;
        DWORD error = ok ? 0 : GetLastError();
        WCHAR subject[2 * MAX_PATH + 8];
        Concat(subject, {from, L" -> ", part});
        LogStep(L"Copy file", subject, ok, error);
        if (!ok)
            DeleteFileW(part);
        f.bStaged = ok;
        return ok;
    }
    void NoteStaging(const RunFile& f)
    {
        const WCHAR* name = f.szPath;
        for (const WCHAR* p = f.szPath; *p; ++p)
            if (*p == L'\\')
                name = p + 1;
        lstrcpynW(m_stageFailedOn, name, MAX_PATH);
        m_stageFailedOnPayload = !f.bUninstaller;
    }
    bool StagePayloadFromMedium();
    bool StagePayloadFromPackage(PayloadSource* source);

    enum { kMaxFiles = 16 };
    const WCHAR* m_src;
    const SetupConfig* m_c;
    WCHAR m_uninstallDir[MAX_PATH] = {};
    RunFile m_files[kMaxFiles];
    int m_n = 0;
    bool m_dirMade = false, m_uninstallMade = false;
    SavedRegistry m_runValue, m_entry;
    bool m_registryTouched = false;
    WCHAR m_stageFailedOn[MAX_PATH] = {};
    bool m_stageFailedOnPayload = false;
};

bool DefaultRun::Stage()
{
    const WCHAR* dir = m_c->szInstallDir;
    // Each folder one level, and only when it is not there yet.
    m_dirMade = CreateInstallFolder(dir, true);
    m_uninstallMade = m_uninstallDir[0] && CreateInstallFolder(m_uninstallDir);
    bool ok = m_uninstallDir[0] && IsDir(dir) && IsDir(m_uninstallDir) && Add(m_uninstallDir, L"setup.ini", true);
    for (const WCHAR* module : kLanguageModules)
        if (ok && IsMediumBootFile(m_src, module))
            ok = Add(m_uninstallDir, module, true);
    ok = ok && Add(m_uninstallDir, L"setup.exe", true);
    const int uninstallerFiles = m_n;
    for (int i = 0; ok && i < uninstallerFiles; ++i) {
        WCHAR from[MAX_PATH];
        ok = Concat(from, {m_src, m_files[i].szPath + lstrlenW(m_uninstallDir) + 1}) && CopyToPart(m_files[i], from);
    }
    if (!ok) {
        LogLine({L"The uninstaller is not in place in ", m_uninstallDir[0] ? m_uninstallDir : dir,
                 L": no file of the payload is copied, and no entry, autostart value or link is written"});
        TakeBack();
        return false;
    }
    PayloadSource* handed = HandedPayloadSource();
    if (!(handed ? StagePayloadFromPackage(handed) : StagePayloadFromMedium())) {
        LogLine({L"The payload is not in place in ", dir,
                 L": what this run wrote is taken back, and no entry, autostart value or link is written"});
        TakeBack();
        return false;
    }
    m_stageFailedOn[0] = 0;
    return true;
}

bool DefaultRun::StagePayloadFromMedium()
{
    const WCHAR* dir = m_c->szInstallDir;
    WCHAR appDir[MAX_PATH];
    if (!Concat(appDir, {m_src, L"Application\\"}))
        return false;
    // The title image also tells the uninstaller which section of setup.ini is its own;
    // the other image comes only with it.
    WCHAR probe[MAX_PATH];
    const bool title = Concat(probe, {appDir, L"RiriDITitle.bmp"}) && PathExists(probe);
    const bool about = title && Concat(probe, {appDir, L"title_about.bmp"}) && PathExists(probe);
    const WCHAR* names[] = {L"mingwm10.dll", m_c->szAPPFileName, title ? L"RiriDITitle.bmp" : NULL,
                            about ? L"title_about.bmp" : NULL, g_bNt6 ? L"XSrvSetup.exe" : NULL};
    for (const WCHAR* name : names) {
        if (!name)
            continue;
        WCHAR from[MAX_PATH];
        if (!Add(dir, name, false) || !Concat(from, {appDir, name}) || !CopyToPart(m_files[m_n - 1], from))
            return false;
    }
    return true;
}

bool DefaultRun::StagePayloadFromPackage(PayloadSource* source)
{
    const WCHAR* dir = m_c->szInstallDir;
    const bool title = source->Has(L"RiriDITitle.bmp");
    const WCHAR* names[] = {L"mingwm10.dll", m_c->szAPPFileName, title ? L"RiriDITitle.bmp" : NULL,
                            title && source->Has(L"title_about.bmp") ? L"title_about.bmp" : NULL,
                            g_bNt6 ? L"XSrvSetup.exe" : NULL};
    const int first = m_n;
    for (const WCHAR* name : names) {
        if (!name)
            continue;
        if (!Add(dir, name, false))
            return false;
        if (!source->Has(name)) {
            NoteStaging(m_files[m_n - 1]);
            LogNote(L"Unpack file", name, L"failed: the setup file does not carry it");
            return false;
        }
    }
    StageSink sink(m_files + first, m_n - first, dir);
    PayloadFault fault;
    const DWORD start = GetTickCount();
    if (!source->Visit(&sink, &fault)) {
        for (int i = first; i < m_n; ++i)
            if (!m_files[i].bStaged) {
                NoteStaging(m_files[i]);
                break;
            }
        if (fault.kind == kPayloadDamaged)
            LogLine({L"The setup file is damaged (", fault.szPath,
                     L"): nothing of it is installed; download it again"});
        return false;
    }
    // The pass decodes the whole payload, whatever of it the default mode places.
    const DWORD ms = GetTickCount() - start;
    const unsigned long long bytes = HandedPayloadBytes();
    WCHAR note[128];
    wsprintfW(note, L"%lu MB in %lu ms (%lu MB/s)", static_cast<unsigned long>(bytes / 1000000),
              static_cast<unsigned long>(ms), static_cast<unsigned long>(ms ? bytes / 1000 / ms : bytes / 1000000));
    LogNote(L"Decode the setup file's payload", L"every block checked", note);
    return true;
}

bool DefaultRun::Swap(InstalledSize* size)
{
    // A file in use where a new one goes (held open by a program, a payload that did not
    // close) is found before anything is replaced.
    for (int i = 0; i < m_n; ++i) {
        const DWORD attributes = GetFileAttributesW(m_files[i].szPath);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        HANDLE h = CreateFileW(m_files[i].szPath, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        if (h == INVALID_HANDLE_VALUE) {
            LogStep(L"In use", m_files[i].szPath, false, GetLastError());
            return false;
        }
        CloseHandle(h);
    }
    for (int i = 0; i < m_n; ++i) {
        RunFile& f = m_files[i];
        WCHAR part[MAX_PATH], backup[MAX_PATH];
        if (!PartPathOf(f.szPath, part) || !BackupPathOf(f.szPath, backup))
            return false;
        const DWORD attributes = GetFileAttributesW(f.szPath);
        // A folder in the file's place stays: the rename onto it fails and says so.
        f.bExisted = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
        if (f.bExisted) {
            // A backup an earlier run left is no longer anybody's.
            if (GetFileAttributesW(backup) != INVALID_FILE_ATTRIBUTES)
                DeleteFileW(backup);
            // A second name of the same data costs no room on a full disk; where the
            // file system has none, a copy.
            bool ok = CreateHardLinkW(backup, f.szPath, NULL) || CopyFileW(f.szPath, backup, TRUE);
            DWORD error = ok ? 0 : GetLastError();
            WCHAR subject[2 * MAX_PATH + 8];
            Concat(subject, {f.szPath, L" -> ", backup});
            LogStep(L"Keep file", subject, ok, error);
            if (!ok)
                return false;
            f.bBackedUp = true;
        }
        bool ok = MoveFileExW(part, f.szPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        DWORD error = ok ? 0 : GetLastError();
        WCHAR subject[2 * MAX_PATH + 8];
        Concat(subject, {part, L" -> ", f.szPath});
        LogStep(L"Rename file", subject, ok, error);
        if (!ok)
            return false;
        f.bSwapped = true;
        size->Add(f.szPath);
    }
    return true;
}

bool DefaultRun::WriteRegistry(DWORD sizeKiB, bool* runValueOk)
{
    m_registryTouched = true;
    *runValueOk = true;
    // The autostart value before NT 6 (NT 6 has the service helper instead). Autostart=0
    // opts out: no value is written, and one that is there is not this install's to change.
    WCHAR keyPath[kKeyCap];
    if (!g_bNt6 && m_c->bAutostart) {
        if (RunKeyPathOf(keyPath))
            m_runValue.Save(keyPath, m_c->szAppName);
        *runValueOk = WriteRunValue(m_c);
    } else if (!g_bNt6) {
        LogNote(L"Write value", m_c->szAppName, L"skipped: Autostart=0, the package starts at no logon");
    }
    if (UninstallEntryKeyOf(keyPath, m_c->szAPPFolderName))
        m_entry.Save(keyPath, NULL);
    return WriteUninstallEntry(m_c, sizeKiB);
}

void DefaultRun::Commit()
{
    for (int i = 0; i < m_n; ++i) {
        WCHAR backup[MAX_PATH];
        if (m_files[i].bBackedUp && BackupPathOf(m_files[i].szPath, backup)) {
            bool ok = DeleteFileW(backup) != 0;
            LogStep(L"Delete file", backup, ok, ok ? 0 : GetLastError());
        }
    }
    // What an earlier run of the package that was stopped half-way left beside the
    // files this one did not place (a module or image that medium had and this one has
    // not): parts and backups of the package's own names only.
    RemovePackageLeftovers(m_c, true);
}

void DefaultRun::TakeBack()
{
    if (m_registryTouched) {
        m_entry.Restore();
        m_runValue.Restore();
        m_registryTouched = false;
    }
    for (int i = m_n - 1; i >= 0; --i) {
        RunFile& f = m_files[i];
        WCHAR part[MAX_PATH], backup[MAX_PATH];
        if (!PartPathOf(f.szPath, part) || !BackupPathOf(f.szPath, backup))
            continue;
        if (f.bSwapped) {
            bool ok = f.bBackedUp ? MoveFileExW(backup, f.szPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0
                                  : DeleteFileW(f.szPath) != 0;
            LogStep(f.bBackedUp ? L"Put back file" : L"Take back file", f.szPath, ok, ok ? 0 : GetLastError());
        } else {
            if (f.bStaged) {
                bool ok = DeleteFileW(part) != 0;
                LogStep(L"Take back file", part, ok, ok ? 0 : GetLastError());
            }
            if (f.bBackedUp)
                DeleteFileW(backup);
        }
        f.bStaged = f.bSwapped = f.bBackedUp = false;
    }
    const WCHAR* made[] = {m_uninstallMade ? m_uninstallDir : NULL, m_dirMade ? m_c->szInstallDir : NULL};
    for (const WCHAR* folder : made) {
        if (!folder)
            continue;
        bool ok = RemoveDirectoryW(folder) != 0;
        LogStep(L"Take back folder", folder, ok, ok ? 0 : GetLastError());
    }
    m_uninstallMade = m_dirMade = false;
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

}  // namespace

BOOL InstallFilesAndRegistry(const WCHAR* szSourceDir, const SetupConfig* config)
{
    // The folder name is one key name and the payload's name one file inside the
    // install folder; anything else would reach another key or file.
    if (JudgeInstall(config) != kInstallAllowed)
        return FALSE;
    InstalledSize size;
    DefaultRun run(szSourceDir, config);
    if (!run.Stage())
        return FALSE;
    bool runValue = true;
    if (!run.Swap(&size) || !run.WriteRegistry(size.KiB(), &runValue)) {
        run.TakeBack();
        return FALSE;
    }
    run.Commit();
    return runValue ? TRUE : FALSE;
}

namespace {

// One place per package: an install of a package that is installed already goes where it
// is (FindInstalledFolder), whatever folder setup.ini and today's host give; a folder
// chosen with "/DIR=" must be that one. False (and the refusal told) when it is another.
bool SettleInstallFolder(SetupConfig* config)
{
    WCHAR installed[MAX_PATH];
    if (!FindInstalledFolder(config, installed) || SpellsSameFile(config->szInstallDir, installed))
        return true;
    if (g_bInstallDirChosen) {
        LogLine({L"Refused: this package is installed in \"", installed, L"\", and /DIR= names \"",
                 config->szInstallDir, L"\": uninstall it first, or run without /DIR= to upgrade it where it is"});
        WCHAR text[3 * MAX_PATH + 160];
        ConcatInto(text, sizeof text / sizeof text[0],
                   {L"This program is already installed in \"", installed, L"\".\r\nIt cannot be installed in \"",
                    config->szInstallDir, L"\" as well: uninstall it first, or install it without /DIR=."});
        ShowFailure(text);
        return false;
    }
    LogLine({L"Install folder: this package is installed in \"", installed, L"\": this run goes there instead of \"",
             config->szInstallDir, L"\""});
    lstrcpynW(config->szInstallDir, installed, MAX_PATH);
    return true;
}

// The folders above the install folder that are not there yet, made from the top down;
// topMade receives the highest one made (empty when none). False when one cannot be made
// (those made go again).
bool MakeMissingParents(const WCHAR* dir, WCHAR (&topMade)[MAX_PATH])
{
    topMade[0] = 0;
    WCHAR path[MAX_PATH];
    lstrcpynW(path, dir, MAX_PATH);
    // Cut at each backslash after the drive's root, up to the install folder's parent.
    int last = lstrlenW(path) - 1;
    while (last > 2 && path[last] != L'\\')
        --last;
    for (int i = 3; i <= last; ++i) {
        if (path[i] != L'\\')
            continue;
        path[i] = 0;
        const DWORD attributes = GetFileAttributesW(path);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const bool ok = CreateDirectoryW(path, NULL) != 0;
            LogStep(L"Create folder above the install folder", path, ok, ok ? 0 : GetLastError());
            if (!ok) {
                path[i] = L'\\';
                RemoveMadeParents(dir, topMade);
                return false;
            }
            if (!topMade[0])
                lstrcpynW(topMade, path, MAX_PATH);
        }
        path[i] = L'\\';
    }
    return true;
}

// The text of the language module (the wizard's texts) or the English one.
void LoadTextOr(UINT id, const WCHAR* english, WCHAR (&text)[512])
{
    if (!g_hLangModule || LoadStringW(g_hLangModule, id, text, 512) <= 0)
        lstrcpynW(text, english, 512);
}

}  // namespace

void RemoveMadeParents(const WCHAR* dir, const WCHAR* topMade)
{
    if (!topMade || !topMade[0] || !IsPathWithin(dir, topMade) || SameTextNoCase(dir, topMade))
        return;
    WCHAR path[MAX_PATH];
    lstrcpynW(path, dir, MAX_PATH);
    for (;;) {
        int i = lstrlenW(path) - 1;
        while (i > 2 && path[i] != L'\\')
            --i;
        if (i <= 2)
            return;
        path[i] = 0;
        if (!IsPathWithin(path, topMade))
            return;
        const bool ok = RemoveDirectoryW(path) != 0;
        LogStep(L"Remove folder above the install folder", path, ok, ok ? 0 : GetLastError());
        if (!ok || SameTextNoCase(path, topMade))
            return;
    }
}


namespace {
BOOL InstallFiles(const WCHAR* szSourceDir, const SetupConfig* config, HWND hProgress);
}  // namespace

BOOL InstallPackage(const WCHAR* szSourceDir, const SetupConfig* given, HWND hProgress)
{
    SetupConfig settled = *given;
    if (!SettleInstallFolder(&settled))
        return FALSE;
    const SetupConfig* config = &settled;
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

    // "/DIR=" may name a folder whose parents are not there yet: they are made, and
    // remembered for the uninstall, which removes them again once they are empty.
    WCHAR topMade[MAX_PATH];
    if (!MakeMissingParents(dir, topMade)) {
        ShowFailure(L"Fail to create the install folder!");
        return FALSE;
    }
    BOOL ok = InstallFiles(szSourceDir, config, hProgress);
    // A run taken back leaves the folders it made empty: they go. Those that hold an
    // install (a link that could not be made fails the run, its files in place) are
    // remembered for its uninstall.
    if (!ok)
        RemoveMadeParents(dir, topMade);
    if (topMade[0] && PathExists(topMade))
        RememberMadeParents(config, topMade);
    if (!ok) {
        if (NewerVersionInstalled()) {
            // The wizard tells it on its page; a run without it in a box of its own text.
            WCHAR text[512];
            LoadTextOr(kNewerInstalledTextId,
                       L"A newer version is already installed. Setup cannot install an older version over it.", text);
            if (!hProgress)
                ShowFailure(text);
        }
        return FALSE;
    }
    // The settings the package declares, with the command line's values, where the
    // program reads them; an install without them is not complete.
    if (!WritePackageSettings(szSourceDir, config, g_pszSettingWords)) {
        ShowFailure(L"Fail to write the settings registry key!");
        return FALSE;
    }
    return ok;
}

namespace {

BOOL InstallFiles(const WCHAR* szSourceDir, const SetupConfig* config, HWND hProgress)
{
    const WCHAR* dir = config->szInstallDir;
    if (config->bPayloadTree) {
        // The single file's package when one was handed over (decoded straight into the
        // transaction), else the medium's Application\ folder.
        if (PayloadSource* handed = HandedPayloadSource())
            return InstallTree(szSourceDir, config, handed, hProgress);
        MediumFolderSource source(szSourceDir);
        return InstallTree(szSourceDir, config, &source, hProgress);
    }

    // Every file the run puts in place is written whole beside its place first (the
    // uninstaller's, then the payload's, decoded and checked first when it comes in the
    // single file's package), before anything of an earlier install is stopped or
    // replaced: a full disk or a damaged file ends the install here, the earlier install
    // as it was, its entry and uninstaller working.
    InstalledSize size;
    DefaultRun run(szSourceDir, config);
    if (!run.Stage()) {
        // Copy failures show nothing; a helper that is not there is the helper's box, a
        // single file's payload that cannot be unpacked the single file's.
        bool payload = false;
        const WCHAR* failed = run.StageFailedOn(&payload);
        if (HandedPackageDamaged())
            ShowFailure(L"Fail to unpack the setup: the file is damaged or incomplete!");
        else if (payload && g_bNt6 && SameTextNoCase(failed, L"XSrvSetup.exe"))
            ShowFailure(L"Fail to install the service!");
        else if (payload && HandedPayloadSource())
            ShowFailure(L"Fail to copy the application file!");
        return FALSE;
    }

    // Stop and remove the service of an earlier install before its helper is replaced.
    WCHAR helper[MAX_PATH];
    const bool helperStopped = g_bNt6 && Concat(helper, {dir, L"\\XSrvSetup.exe"}) && PathExists(helper);
    if (helperStopped) {
        HANDLE stop = RunServiceHelperAndPause(dir, L"-k");
        HANDLE remove = RunServiceHelperAndPause(dir, L"-u");
        WaitForServiceHelpers(stop, remove);
    }

    CloseRunningPayload(config->szAppName);

    // A program that still holds a file the run replaces is asked to close and waited
    // for; in the wizard a person may then retry or cancel. The default mode leaves
    // nothing to a restart: a run without the wizard fails here, the earlier install as
    // it was.
    for (;;) {
        HolderList holders;
        int still = FreeFilesInUse(run, 10000, &holders);
        if (still < 0)
            break;
        WCHAR path[MAX_PATH] = {};
        run.PathAt(still, path);
        if (hProgress && AskRetryInUse(hProgress, path, holders))
            continue;
        if (hProgress)
            InterlockedExchange(&g_lCancelRun, 1);
        LogLine({L"The install is taken back: ", path, L" is in use"});
        run.TakeBack();
        if (helperStopped && PathExists(helper)) {
            HANDLE process = RunServiceHelper(dir, L"-i");
            if (process)
                CloseHandle(process);
        }
        return FALSE;
    }

    // The files into place, then the autostart value and the Uninstall entry that lead
    // to them. A file that cannot be put in place or an entry that cannot be written
    // takes the whole run back: nothing would remove what stayed, and the earlier
    // install, its helper's service started again, works as before.
    bool runValue = true;
    if (!run.Swap(&size) || !run.WriteRegistry(size.KiB(), &runValue)) {
        run.TakeBack();
        if (helperStopped && PathExists(helper)) {
            HANDLE process = RunServiceHelper(dir, L"-i");
            if (process)
                CloseHandle(process);
        }
        LogLine({L"The install is taken back: ", dir, helperStopped ? L" holds the earlier install again, its service "
                                                                      L"started again"
                                                                    : L" holds what it held before"});
        return FALSE;
    }
    run.Commit();
    bool ok = runValue;

    // Only a helper this run placed whole is started.
    if (g_bNt6) {
        HANDLE process = run.HelperSwapped() ? RunServiceHelper(dir, L"-i") : NULL;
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
        if (config->bDesktopLink)
            links = CreateDesktopShortcut(payload, config->szAppName) && links;
        else
            LogNote(L"Create link", config->szAppName, L"skipped: /NODESKTOP, no desktop link");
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

}  // namespace
void ReadInstallFacts(const WCHAR* szSourceDir, const SetupConfig* config, InstallFacts* facts)
{
    ZeroMemory(facts, sizeof *facts);
    lstrcpynW(facts->szVersion, config->szVersion, MAX_PATH);
    lstrcpynW(facts->szInstallDir, config->szInstallDir, MAX_PATH);
    // An installed package is upgraded, repaired or reinstalled where it is.
    WCHAR installed[MAX_PATH];
    if (FindInstalledFolder(config, installed))
        lstrcpynW(facts->szInstallDir, installed, MAX_PATH);
    if (PayloadSource* handed = HandedPayloadSource()) {
        facts->bytes = PayloadBytes(handed);
    } else {
        MediumFolderSource source(szSourceDir);
        facts->bytes = PayloadBytes(&source);
    }
    facts->kind = kInstallFirst;
    if (InstalledVersionOf(config, facts->szEarlier)) {
        int order = CompareVersions(facts->szEarlier, config->szVersion);
        facts->kind = order < 0 ? kInstallUpgrade : order == 0 ? kInstallReinstall : kInstallDowngrade;
    }
}
