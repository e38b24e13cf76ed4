// The uninstall's part of a tree install: the files and folders of the record removed,
// nothing through a link (TreeJournal.h, rule 10), the record checked whole first.
#include "engine/tree/TreeInstall.h"

#include "engine/config/NameRules.h"
#include "engine/host/PathUtil.h"
#include "engine/config/SetupConfig.h"
#include "engine/host/SetupLog.h"
#include "engine/tree/TreeJournal.h"

bool RemoveRecordedFiles(const SetupConfig* config, bool removeFolders)
{
    const WCHAR* installDir = config->szInstallDir;
    TreePaths p;
    CheckedFile checked;
    if (!p.Make(installDir) || !RunFoldersArePlain(p))
        return false;
    if (TypeOf(p.record) != kEntryFile) {
        LogNote(L"Read record", p.record, L"failed: a link or no file where the record is");
        return false;
    }
    if (!LoadRecord(p, config, &checked)) {
        if (!checked.refused)
            LogStep(L"Read record", p.record, false, checked.lines.error);
        return false;
    }
    const RecordReader& r = checked.lines;
    PathTable listed;  // every file and folder of the record
    PathTable linkNamed;  // the links on the way named in the log already
    bool allGone = true;
    int stay = 0;
    // Lines of what stays, for the record that is kept: index into r, 1 per line.
    char* keep = static_cast<char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, r.Lines() + 1));
    if (!keep)
        return false;
    for (int i = 0; i < r.Lines(); ++i) {
        WCHAR rel[MAX_PATH], path[MAX_PATH];
        if (!(IsKind(r, i, kRecFile) || IsKind(r, i, kRecFolder)) || !r.Field(i, 1, rel))
            continue;
        listed.Add(rel);
        if (!IsKind(r, i, kRecFile) || !JoinRel(path, installDir, rel))
            continue;
        // The uninstaller's own copies go with the clean-up, as for every install.
        if (IsUninstallerFile(rel))
            continue;
        // Rule 10: a folder on the way that is a link or no folder any more is not
        // followed; what it leads to is nobody's here.
        WCHAR where[MAX_PATH];
        if (!PlainFoldersTo(installDir, rel, where)) {
            if (where[0] && TypeOf(where) != kEntryNone && linkNamed.Find(where + lstrlenW(installDir) + 1) < 0) {
                linkNamed.Add(where + lstrlenW(installDir) + 1);
                LogNote(L"Kept", where, L"a link or no folder where the record has a folder: not followed");
            }
            continue;
        }
        EntryType t = TypeOf(path);
        if (t == kEntryNone)
            continue;
        if (t == kEntryFolder || t == kEntryLink || t == kEntryUnknown) {
            LogNote(L"Kept", path, t == kEntryLink ? L"a link where the record has a file: not followed"
                                                   : L"no file where the record has a file: not this package's");
            continue;
        }
        bool deleted = DeleteFileW(path) != 0;
        DWORD error = deleted ? 0 : GetLastError();
        bool gone = !PathExists(path);
        if (gone)
            LogStep(L"Delete file", path, true);
        else
            LogTreeFailure(L"Delete file", path, error ? error : ERROR_ACCESS_DENIED);
        if (!gone) {
            keep[i] = 1;
            ++stay;
            allGone = false;
        }
    }
    // Folders deepest first (the record lists a folder before what is in it); the
    // user's files in them stay and are named.
    for (int i = r.Lines() - 1; i >= 0; --i) {
        WCHAR rel[MAX_PATH], path[MAX_PATH];
        if (!IsKind(r, i, kRecFolder) || !r.Field(i, 1, rel) || !JoinRel(path, installDir, rel))
            continue;
        WCHAR where[MAX_PATH];
        if (!PlainFoldersTo(installDir, rel, where) || TypeOf(path) != kEntryFolder)
            continue;  // a link is never removed through, nor descended into
        if (removeFolders && RemoveDirectoryW(path)) {
            LogStep(L"Remove folder", path, true);
            continue;
        }
        if (removeFolders)
            keep[i] = 1;
    }
    // The files the record does not list, in the folders it does and in the install folder.
    for (int i = -1; i < r.Lines(); ++i) {
        WCHAR rel[MAX_PATH] = L"", pattern[MAX_PATH];
        if (i >= 0 && (!IsKind(r, i, kRecFolder) || !r.Field(i, 1, rel)))
            continue;
        WCHAR folderPath[MAX_PATH], where[MAX_PATH];
        if (rel[0] && (!JoinRel(folderPath, installDir, rel) || !PlainFoldersTo(installDir, rel, where) ||
                       TypeOf(folderPath) != kEntryFolder))
            continue;
        if (!Concat(pattern, {installDir, rel[0] ? L"\\" : L"", rel, L"\\*"}))
            continue;
        ForEachEntry(pattern, [&](const WIN32_FIND_DATAW& fd) {
            WCHAR child[MAX_PATH], full[MAX_PATH];
            if (!Concat(child, {rel, rel[0] ? L"\\" : L"", fd.cFileName}) || listed.Find(child) >= 0)
                return true;
            if (!rel[0] && (SameTextNoCase(fd.cFileName, L"Uninstall") || SameTextNoCase(fd.cFileName, kCleanupBatchName)))
                return true;
            Concat(full, {installDir, L"\\", child});
            LogNote(L"Kept", full, L"not installed by this package: it stays");
            return true;
        });
    }
    if (!allGone) {
        // The record keeps what is left, so that a later uninstall removes it.
        RecordWriter w;
        bool ok = w.Open(p.recordNew, false);
        for (int i = 0; ok && i < r.Lines(); ++i) {
            WCHAR f[4][MAX_PATH] = {};
            WCHAR rel[MAX_PATH] = L"";
            r.Field(i, 1, rel);
            if (!(i == 0 || keep[i] || IsKind(r, i, kRecFolder) || (IsKind(r, i, kRecFile) && IsUninstallerFile(rel))))
                continue;
            for (int k = 0; k < 4; ++k)
                r.Field(i, k, f[k]);
            int n = r.FieldCount(i);
            ok = n >= 4   ? w.Line({f[0], f[1], f[2], f[3]})
                 : n == 3 ? w.Line({f[0], f[1], f[2]})
                 : n == 2 ? w.Line({f[0], f[1]})
                          : w.Line({f[0]});
        }
        ok = ok && w.Flush();
        w.Close();
        if (ok)
            MoveFileExW(p.recordNew, p.record, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        LogLine({L"Kept: the record lists the ", DecimalText(stay).c_str(), L" files that could not be removed"});
    }
    HeapFree(GetProcessHeap(), 0, keep);
    return allGone;
}

bool InstallRecordIsSound(const SetupConfig* config)
{
    TreePaths p;
    CheckedFile checked;
    return p.Make(config->szInstallDir) && RunFoldersArePlain(p) && !WaitsForRestart(p) &&
           TypeOf(p.record) == kEntryFile && LoadRecord(p, config, &checked);
}

void DeleteInstallRecord(const WCHAR* installDir)
{
    TreePaths p;
    if (!p.Make(installDir) || TypeOf(p.record) != kEntryFile)
        return;
    bool ok = DeleteFileW(p.record) != 0;
    LogStep(L"Delete file", p.record, ok, ok ? 0 : GetLastError());
}
