/*
 * Serves the package's "Application\" entries as a payload source. List and Has answer from the
 * checked listing without reading data. Visit opens a PackageStream and walks the entries in list
 * order, handing each wanted file to the sink through an EntryReader over one StreamCursor and
 * skipping the rest, so the stream is read front to back once. OpenHandedPackage checks the handle
 * named in the run's options, reads and checks the package behind it, compares its header digest
 * with the one given, and keeps the listing and source in module storage for the rest of the run.
 * Damage seen while opening or reading sets a flag that FailedRunExitCode turns into its own exit
 * code.
 */
#include "engine/package/PackageSource.h"

#include "engine/package/PackageDecode.h"
#include "engine/host/PathUtil.h"
#include "engine/host/SetupLog.h"

#include <cstring>
#include <cwchar>
#include <new>

namespace {

const WCHAR kPayloadFolder[] = L"Application\\";
// The length of kPayloadFolder without its terminator.
const size_t kPayloadFolderChars = 12;

// Missing memory and failed thread starts are reported as unreadable, with ERROR_NOT_ENOUGH_MEMORY
// when the outcome carries no system error. Every other result counts as damage.
PayloadFault FaultOf(const PackageDecodeOutcome& o)
{
    PayloadFault f;
    switch (o.result) {
    case DECODE_CANNOT_READ:
        f.kind = kPayloadCannotRead;
        f.error = o.error;
        break;
    case DECODE_NO_MEMORY:
    case DECODE_NO_THREAD:
        f.kind = kPayloadCannotRead;
        f.error = o.error ? o.error : ERROR_NOT_ENOUGH_MEMORY;
        break;
    default:
        f.kind = kPayloadDamaged;
        f.error = ERROR_FILE_CORRUPT;
        break;
    }
    return f;
}

// The unpacked stream as the visit walks it: the current block's bytes, refilled from
// the decoding stream.
class StreamCursor {
public:
    explicit StreamCursor(PackageStream* stream) : m_stream(stream) {}

    // Up to cb bytes of the stream into buf (NULL: passed over); false when the stream
    // ended early or failed (the fault says why).
    bool Take(BYTE* buf, size_t cb, size_t* got, PayloadFault* fault)
    {
        *got = 0;
        // Pieces are pulled until one has bytes. Next returning false means the end or a failure,
        // and either one ends the read.
        while (m_left == 0) {
            if (!m_stream->Next(&m_at, &m_left)) {
                *fault = FaultOf(m_stream->outcome());
                // Damage also sets the run-wide flag that FailedRunExitCode reads.
                if (fault->kind == kPayloadDamaged)
                    NoteHandedPackageDamaged();
                return false;
            }
        }
        const size_t n = m_left < cb ? m_left : cb;
        if (buf)
            memcpy(buf, m_at, n);
        m_at += n;
        m_left -= n;
        *got = n;
        return true;
    }

    bool Skip(unsigned long long bytes, PayloadFault* fault)
    {
        while (bytes) {
            size_t got = 0;
            // At most 1 GiB is asked for at a time, so the count fits a 32-bit size_t. Take gives
            // at most what is left of the current piece, so the skip advances piece by piece.
            const size_t want = bytes > (1u << 30) ? (1u << 30) : static_cast<size_t>(bytes);
            if (!Take(NULL, want, &got, fault))
                return false;
            bytes -= got;
        }
        return true;
    }

private:
    PackageStream* m_stream;
    const BYTE* m_at = NULL;
    size_t m_left = 0;
};

// One file's bytes for the sink.
class EntryReader : public PayloadReader {
public:
    EntryReader(StreamCursor* cursor, unsigned long long bytes) : m_cursor(cursor), m_left(bytes) {}

    bool Read(void* buf, DWORD cb, DWORD* got, PayloadFault* fault) override
    {
        *got = 0;
        // At the file's end, or for an empty buffer, Read succeeds with got 0.
        if (m_left == 0 || cb == 0)
            return true;
        // The request is capped at the file's remaining bytes, so a reader never takes bytes of
        // the next entry.
        const size_t want = m_left < cb ? static_cast<size_t>(m_left) : cb;
        size_t n = 0;
        if (!m_cursor->Take(static_cast<BYTE*>(buf), want, &n, fault)) {
            // The fault is kept so that Visit can report it when Place then fails.
            m_failed = *fault;
            return false;
        }
        m_left -= n;
        *got = static_cast<DWORD>(n);
        return true;
    }

    unsigned long long left() const { return m_left; }
    const PayloadFault& failed() const { return m_failed; }

private:
    StreamCursor* m_cursor;
    unsigned long long m_left;
    PayloadFault m_failed;
};

PackageSource* g_handed = NULL;
bool g_handedDamaged = false;

}  // namespace

const WCHAR* PayloadPathOf(const PackageEntry& entry)
{
    // Paths are matched against "Application\" without regard to letter case. Entries outside the
    // folder give NULL.
    if (_wcsnicmp(entry.path, kPayloadFolder, kPayloadFolderChars) != 0 || entry.path[kPayloadFolderChars] == 0)
        return NULL;
    return entry.path + kPayloadFolderChars;
}

PackageSource::PackageSource(HANDLE file, ULONGLONG packageStart, const PackageListing& listing)
    : m_file(file), m_start(packageStart), m_listing(listing)
{
}

bool PackageSource::List(PayloadListSink* sink, PayloadFault* fault)
{
    *fault = PayloadFault();
    for (size_t i = 0; i < m_listing.entryCount; ++i) {
        const PackageEntry& e = m_listing.entries[i];
        const WCHAR* rel = PayloadPathOf(e);
        if (!rel)
            continue;
        const PayloadEntry entry = {rel, (e.flags & kEntryFolder) != 0, e.bytes};
        if (!sink->OnListed(entry)) {
            fault->kind = kPayloadStoppedBySink;
            lstrcpynW(fault->szPath, rel, MAX_PATH);
            return false;
        }
    }
    return true;
}

bool PackageSource::Visit(PayloadSink* sink, PayloadFault* fault)
{
    *fault = PayloadFault();
    // The stream's decoding threads start here and end when Visit returns.
    PackageStream stream(m_file, m_start, m_listing);
    if (stream.outcome().result != DECODE_OK) {
        *fault = FaultOf(stream.outcome());
        return false;
    }
    StreamCursor cursor(&stream);
    for (size_t i = 0; i < m_listing.entryCount; ++i) {
        const PackageEntry& e = m_listing.entries[i];
        const WCHAR* rel = PayloadPathOf(e);
        const bool folder = (e.flags & kEntryFolder) != 0;
        EntryReader reader(&cursor, e.bytes);
        if (rel) {
            const PayloadEntry entry = {rel, folder, e.bytes};
            // A folder is placed with no reader. When Place fails, the reader's own failure is
            // reported if it had one, and otherwise the sink counts as having stopped.
            if (sink->Wants(entry) && !sink->Place(entry, folder ? NULL : &reader)) {
                *fault = reader.failed();
                if (fault->kind == kPayloadFine)
                    fault->kind = kPayloadStoppedBySink;
                lstrcpynW(fault->szPath, rel, MAX_PATH);
                return false;
            }
        }
        // What the sink left unread, and the entries it did not want, are passed over.
        if (!cursor.Skip(reader.left(), fault)) {
            // The path given here is the full package path, not the one relative to the folder.
            lstrcpynW(fault->szPath, e.path, MAX_PATH);
            return false;
        }
    }
    return true;
}

bool PackageSource::Has(const WCHAR* relPath)
{
    for (size_t i = 0; i < m_listing.entryCount; ++i) {
        const PackageEntry& e = m_listing.entries[i];
        const WCHAR* rel = PayloadPathOf(e);
        if (rel && !(e.flags & kEntryFolder) && _wcsicmp(rel, relPath) == 0)
            return true;
    }
    return false;
}

// No payload file of a package lies on disk on its own, so there is no path to give.
bool PackageSource::PathOnDisk(const WCHAR*, WCHAR (&path)[MAX_PATH])
{
    path[0] = 0;
    return false;
}

// Folders have zero bytes, so the total counts file bytes under the folder alone.
unsigned long long PackageSource::PayloadBytes() const
{
    unsigned long long total = 0;
    for (size_t i = 0; i < m_listing.entryCount; ++i)
        if (PayloadPathOf(m_listing.entries[i]))
            total += m_listing.entries[i].bytes;
    return total;
}

namespace {

// What the opening found, for the log once the run's header is written.
struct HandedNote {
    WCHAR subject[40];
    WCHAR note[128];
    DWORD error;
    bool step;  // a system error (LogStep) rather than a note
} g_handedNote;

HandedPackage Refuse(const WCHAR* note, bool damaged)
{
    lstrcpynW(g_handedNote.note, note, 128);
    if (damaged)
        NoteHandedPackageDamaged();
    return HANDED_REFUSED;
}

}  // namespace

HandedPackage OpenHandedPackage(const RunOptions& options)
{
    if (!options.bPackage)
        return HANDED_NONE;
    // Kept for the whole run: the source refers to them. Placed in storage of the
    // module's own, never as function statics: a static with a destructor brings in
    // the run time's guard, and with it its exception machinery.
    alignas(PackageListing) static BYTE listingStorage[sizeof(PackageListing)];
    alignas(PackageSource) static BYTE storage[sizeof(PackageSource)];
    // made ensures the listing is constructed once; a later call reuses it, and ReadProgramPackage
    // clears it first.
    static PackageListing* made = NULL;
    if (!made)
        made = new (listingStorage) PackageListing;
    PackageListing& listing = *made;
    const HANDLE file = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(options.ullPackageHandle));
    // The subject is written before any check, so LogHandedPackage reports every attempt, refused
    // ones included.
    wsprintfW(g_handedNote.subject, L"handle %lx", static_cast<unsigned long>(options.ullPackageHandle));
    if (options.bPackageMalformed)
        return Refuse(L"refused: not a handle and a digest", false);
    // A disk file, and ours to read: a handle value that is not open here, or that names
    // a pipe, a console or anything else, is refused before a byte is read.
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return Refuse(L"refused: no file open for reading in this process", false);
    ULONGLONG start = 0;
    DWORD error = 0;
    const PackageCheck check = ReadProgramPackage(file, &start, &listing, &error);
    if (check != PACKAGE_OK) {
        WCHAR note[128];
        Concat(note, {L"refused: ", DescribePackageCheck(check)});
        g_handedNote.error = error;
        // Read errors and lack of memory are not counted as damage to the package.
        return Refuse(note, check != PACKAGE_CANNOT_READ && check != PACKAGE_NO_MEMORY);
    }
    // The header's digest names the whole package, so a match ties the listing to the package the
    // caller named.
    if (memcmp(listing.header.headerDigest, options.packageDigest, kSha256Bytes) != 0)
        return Refuse(L"refused: its header does not match the digest given", true);
    g_handed = new (storage) PackageSource(file, start, listing);
    wsprintfW(g_handedNote.note, L"done: %lu files and folders in %lu blocks",
              static_cast<unsigned long>(listing.entryCount), static_cast<unsigned long>(listing.blockCount));
    return HANDED_OK;
}

void LogHandedPackage()
{
    // The subject stays empty when no package was asked for, since HANDED_NONE returns before it
    // is written.
    if (g_handedNote.subject[0])
        LogNote(L"Open the setup file's package", g_handedNote.subject, g_handedNote.note);
}

PayloadSource* HandedPayloadSource() { return g_handed; }

bool HandedPackageParts(HANDLE* file, ULONGLONG* packageStart, const PackageListing** listing)
{
    if (!g_handed)
        return false;
    *file = g_handed->m_file;
    *packageStart = g_handed->m_start;
    *listing = &g_handed->m_listing;
    return true;
}
unsigned long long HandedPayloadBytes() { return g_handed ? g_handed->PayloadBytes() : 0; }

namespace {
WCHAR g_handedPayloadDir[MAX_PATH];
}

// The folder is the source folder followed by "Application\", so a path under it has the folder's
// relative path as its tail.
void SetHandedSourceDir(const WCHAR* szSourceDir) { Concat(g_handedPayloadDir, {szSourceDir, kPayloadFolder}); }

bool HandedPayloadExists(const WCHAR* path)
{
    const size_t n = wcslen(g_handedPayloadDir);
    // Paths under the payload folder are answered from the listing, and any other path from the
    // disk.
    if (g_handed && n && _wcsnicmp(path, g_handedPayloadDir, n) == 0)
        return g_handed->Has(path + n);
    return PathExists(path);
}

void NoteHandedPackageDamaged() { g_handedDamaged = true; }
bool HandedPackageDamaged() { return g_handedDamaged; }

int FailedRunExitCode()
{
    // Damage to the package is reported ahead of the other exit codes.
    if (g_handedDamaged)
        return SETUP_EXIT_PACKAGE_DAMAGED;
    return NewerVersionInstalled() ? SETUP_EXIT_NEWER_INSTALLED : SETUP_EXIT_INSTALL_FAILED;
}
