/*
 * Walks the tree below a medium's Application folder for MediumFolderSource, depth first, and
 * hands each entry to an EntryVisitor. List uses ListVisitor to pass entries on to a list sink.
 * Visit uses DataVisitor, which opens each wanted file and lends the sink a FileReader over it.
 * All three share one relative-path buffer that each recursion level extends and then truncates
 * again. Faults are written once, where they arise, and the walk then returns false up through
 * every level without overwriting them.
 */
#include "engine/package/PayloadSource.h"

#include "engine/host/PathUtil.h"

namespace {

// What the walk does with each entry it finds.
class EntryVisitor {
public:
    // full: the entry's path on disk. false stops the walk; *fault says why.
    virtual bool OnEntry(const PayloadEntry& entry, const WCHAR* full, PayloadFault* fault) = 0;

protected:
    ~EntryVisitor() {}
};

// Copies path truncated to MAX_PATH. A NULL path is stored as an empty string.
void SetFault(PayloadFault* fault, PayloadFaultKind kind, DWORD error, const WCHAR* path)
{
    fault->kind = kind;
    fault->error = error;
    lstrcpynW(fault->szPath, path ? path : L"", MAX_PATH);
}

// Walks {root}\{rel} (rel empty for the root itself) depth first. rel is the caller's
// buffer and is restored on return; relLen its current length.
bool WalkFolder(const WCHAR* root, WCHAR (&rel)[MAX_PATH], int relLen, EntryVisitor* visitor, PayloadFault* fault)
{
    // The pattern is root\*, or root\rel\* below the top level.
    WCHAR pattern[MAX_PATH];
    if (!Concat(pattern, {root, relLen ? L"\\" : L"", rel, L"\\*"})) {
        SetFault(fault, kPayloadPathTooLong, 0, rel);
        return false;
    }
    bool ok = true;
    DWORD ended = 0;
    // The lambda's result says whether to go on. ok carries the first failure out to the checks
    // after the listing.
    const bool listed = ForEachEntry(pattern, [&](const WIN32_FIND_DATAW& fd) {
        int nameLen = lstrlenW(fd.cFileName);
        // Example: rel "Data" (relLen 4) plus name "a.bin" (5) gives newLen 4+1+5 = 10, and rel
        // becomes "Data\a.bin".
        int newLen = relLen + (relLen ? 1 : 0) + nameLen;
        if (newLen >= MAX_PATH) {
            SetFault(fault, kPayloadPathTooLong, 0, fd.cFileName);
            return ok = false;
        }
        if (relLen)
            rel[relLen] = L'\\';
        // A count of nameLen+1 copies the name and its terminator, and the length check above
        // keeps the copy inside rel.
        lstrcpynW(rel + relLen + (relLen ? 1 : 0), fd.cFileName, nameLen + 1);
        WCHAR full[MAX_PATH];
        if (!Concat(full, {root, L"\\", rel})) {
            SetFault(fault, kPayloadPathTooLong, 0, rel);
            ok = false;
        } else {
            bool folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            PayloadEntry entry;
            entry.path = rel;
            entry.bFolder = folder;
            // For example, high 1 and low 16 make 4294967312 bytes.
            entry.size = folder ? 0 : (static_cast<unsigned long long>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
            ok = visitor->OnEntry(entry, full, fault);
            // A linked folder is listed, never entered: its contents are another place's.
            if (ok && folder && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                ok = WalkFolder(root, rel, newLen, visitor, fault);
        }
        // Cuts rel back to this level's own path, so the next sibling, and the caller after
        // return, see it unchanged.
        rel[relLen] = 0;
        return ok;
    }, &ended);
    // A listing that fails at once with FILE_NOT_FOUND or NO_MORE_FILES is taken as a folder with
    // no entries. Any other error is a read fault on this folder.
    if (!listed) {
        if (ended == ERROR_FILE_NOT_FOUND || ended == ERROR_NO_MORE_FILES)
            return true;  // an empty folder
        SetFault(fault, kPayloadCannotRead, ended, rel);
        return false;
    }
    // Once entries were listed, any end other than NO_MORE_FILES means the listing broke off. This
    // is only reported when no visitor failure already filled *fault.
    if (ok && ended != ERROR_NO_MORE_FILES) {
        SetFault(fault, kPayloadCannotRead, ended, rel);
        ok = false;
    }
    return ok;
}

bool Walk(const WCHAR* root, EntryVisitor* visitor, PayloadFault* fault)
{
    *fault = PayloadFault();
    // The constructor leaves the root empty when szSourceDir was NULL or the joined path did not
    // fit. That case is reported here as a path that is too long.
    if (!root[0]) {
        SetFault(fault, kPayloadPathTooLong, 0, L"Application");
        return false;
    }
    // The root must exist and be a folder. A file at that path fails with ERROR_DIRECTORY.
    DWORD attributes = GetFileAttributesW(root);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetFault(fault, kPayloadCannotRead, attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY,
                 root);
        return false;
    }
    // Starting from an empty rel makes WalkFolder list root\* with no separator.
    WCHAR rel[MAX_PATH] = {0};
    return WalkFolder(root, rel, 0, visitor, fault);
}

class ListVisitor : public EntryVisitor {
public:
    explicit ListVisitor(PayloadListSink* sink) : m_sink(sink) {}
    bool OnEntry(const PayloadEntry& entry, const WCHAR*, PayloadFault* fault) override
    {
        if (m_sink->OnListed(entry))
            return true;
        SetFault(fault, kPayloadStoppedBySink, 0, entry.path);
        return false;
    }

private:
    PayloadListSink* m_sink;
};

// A file of the folder, read as it is handed over. A file that turns out shorter or
// longer than listed is kDamaged at its end: the listing's size is what the install
// counted and checked.
class FileReader : public PayloadReader {
public:
    FileReader(HANDLE file, const PayloadEntry& entry) : m_file(file), m_entry(entry) {}
    bool Read(void* buf, DWORD cb, DWORD* got, PayloadFault* fault) override
    {
        *got = 0;
        if (!ReadFile(m_file, buf, cb, got, NULL)) {
            SetFault(fault, kPayloadCannotRead, GetLastError(), m_entry.path);
            m_failed = *fault;
            return false;
        }
        m_done += *got;
        // Reading past the listed size is damage at once. A read that returns 0 (end of file)
        // before the listed size is reached is damage too: listed 100 with a file of 90 gives got
        // 0 while m_done is 90.
        if (m_done > m_entry.size || (*got == 0 && cb > 0 && m_done != m_entry.size)) {
            SetFault(fault, kPayloadDamaged, 0, m_entry.path);
            m_failed = *fault;
            return false;
        }
        return true;
    }
    // Kept so that DataVisitor can report the reader's own fault after the sink returns false.
    PayloadFault m_failed;

private:
    HANDLE m_file;
    const PayloadEntry& m_entry;
    unsigned long long m_done = 0;
};

class DataVisitor : public EntryVisitor {
public:
    explicit DataVisitor(PayloadSink* sink) : m_sink(sink) {}
    bool OnEntry(const PayloadEntry& entry, const WCHAR* full, PayloadFault* fault) override
    {
        // A skipped entry is never opened, so its bytes are never read.
        if (!m_sink->Wants(entry))
            return true;
        if (entry.bFolder) {
            if (m_sink->Place(entry, NULL))
                return true;
            SetFault(fault, kPayloadStoppedBySink, 0, entry.path);
            return false;
        }
        // Only files are opened here. The handle is closed after Place whether Place succeeds or
        // fails.
        HANDLE file = CreateFileW(full, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, NULL);
        if (file == INVALID_HANDLE_VALUE) {
            SetFault(fault, kPayloadCannotRead, GetLastError(), entry.path);
            return false;
        }
        FileReader reader(file, entry);
        bool ok = m_sink->Place(entry, &reader);
        CloseHandle(file);
        if (ok)
            return true;
        // A Place that failed after a reader fault reports that fault. Otherwise the sink stopped
        // the visit on its own.
        if (reader.m_failed.kind != kPayloadFine)
            *fault = reader.m_failed;
        else
            SetFault(fault, kPayloadStoppedBySink, 0, entry.path);
        return false;
    }

private:
    PayloadSink* m_sink;
};

}  // namespace

MediumFolderSource::MediumFolderSource(const WCHAR* szSourceDir)
{
    // szSourceDir is joined without a separator, so it has to end with a backslash.
    if (!szSourceDir || !Concat(m_szRoot, {szSourceDir, L"Application"}))
        m_szRoot[0] = 0;
}

bool MediumFolderSource::List(PayloadListSink* sink, PayloadFault* fault)
{
    ListVisitor visitor(sink);
    return Walk(m_szRoot, &visitor, fault);
}

bool MediumFolderSource::Visit(PayloadSink* sink, PayloadFault* fault)
{
    DataVisitor visitor(sink);
    return Walk(m_szRoot, &visitor, fault);
}

bool MediumFolderSource::PathOnDisk(const WCHAR* relPath, WCHAR (&path)[MAX_PATH])
{
    // False for an empty root, a NULL relPath, or a joined path that does not fit.
    return m_szRoot[0] && relPath && Concat(path, {m_szRoot, L"\\", relPath});
}

bool MediumFolderSource::Has(const WCHAR* relPath)
{
    // Asks the disk directly rather than walking the tree.
    WCHAR path[MAX_PATH];
    if (!PathOnDisk(relPath, path))
        return false;
    return IsFile(path);
}

namespace {

class ByteTotal : public PayloadListSink {
public:
    bool OnListed(const PayloadEntry& e) override
    {
        if (!e.bFolder)
            m_bytes += e.size;
        return true;
    }
    unsigned long long m_bytes = 0;
};

}  // namespace

// The List result is ignored, so a listing that stops part-way still yields the bytes counted up
// to that point.
unsigned long long PayloadBytes(PayloadSource* source)
{
    ByteTotal total;
    PayloadFault fault;
    source->List(&total, &fault);
    return total.m_bytes;
}
