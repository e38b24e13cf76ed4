/*
 * Checks that the boot files a handed package lists are the files that lie beside setup.exe, and
 * remembers which ones passed. CheckHandedMedium counts the listing's leading boot entries and
 * requires setup.exe first among them. It then decodes only those entries through BootComparer,
 * which hashes each one and compares it with the file of the same name on disk. The results go
 * into g_boot. LogHandedMedium, MayTakeBootFile and IsMediumBootFile read g_boot, so they only
 * reflect a check that has already run.
 */
#include "engine/package/HandOver.h"

#include "engine/package/PackageDecode.h"
#include "engine/package/PackageSource.h"
#include "engine/host/PathUtil.h"
#include "engine/host/SetupLog.h"
#include "engine/package/Sha256.h"

#include <cstring>

namespace {

// The boot files the handed package lists, once checked: the only ones the install
// copies for the uninstaller.
const size_t kMaxBootFiles = 16;
// Names are filled before the comparison, but count and checked are set only after every boot file
// matches. Any refusal therefore leaves MayTakeBootFile allowing no name.
struct CheckedBoot {
    WCHAR names[kMaxBootFiles][MAX_PATH];
    size_t count;
    bool checked;
    // What the check found, for the log.
    WCHAR note[2 * MAX_PATH + 64];
} g_boot;

// The digest of a file on disk; false when it cannot be read whole.
bool DigestOfFile(const WCHAR* path, BYTE (&digest)[kSha256Bytes])
{
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = Sha256OfOpenFile(h, digest);
    CloseHandle(h);
    return ok;
}

// Compares each boot file as it is decoded with the file of its name beside setup.exe.
class BootComparer : public PackageSink {
public:
    explicit BootComparer(const WCHAR* sourceDir) : m_dir(sourceDir) {}

    PackageVisit BeginEntry(size_t, const PackageEntry& entry) override
    {
        // The entry's own path, kept so that EndEntry can build the disk path and the refusal
        // note.
        m_current = entry.path;
        Sha256Begin(&m_hash);
        return VISIT_TAKE;
    }
    bool TakeBytes(const BYTE* bytes, size_t count) override
    {
        Sha256Add(&m_hash, bytes, count);
        return true;
    }
    bool EndEntry() override
    {
        BYTE packed[kSha256Bytes], there[kSha256Bytes];
        Sha256End(&m_hash, packed);
        WCHAR path[MAX_PATH];
        // For example, "C:\Media\" and "setup.ini" give "C:\Media\setup.ini". A name too long to
        // join counts as missing. Returning false ends the pass as DECODE_SINK_FAILED, so this
        // note is the one that stays.
        if (!Concat(path, {m_dir, m_current}) || !DigestOfFile(path, there)) {
            Concat(g_boot.note, {m_current, L" is not beside setup.exe in ", m_dir});
            return false;
        }
        if (memcmp(packed, there, kSha256Bytes) != 0) {
            Concat(g_boot.note, {path, L" is not the package's ", m_current});
            return false;
        }
        return true;
    }

private:
    const WCHAR* m_dir;
    const WCHAR* m_current = L"";
    Sha256 m_hash = {};
};

}  // namespace

bool CheckHandedMedium(const WCHAR* szSourceDir)
{
    // Resetting g_boot clears names, count, checked flag and note from any earlier call.
    g_boot = CheckedBoot();
    HANDLE file = INVALID_HANDLE_VALUE;
    ULONGLONG start = 0;
    const PackageListing* listing = NULL;
    // False here means no package was handed, so there is nothing to check.
    if (!HandedPackageParts(&file, &start, &listing))
        return true;
    // The writer puts the boot files first, each at the package's root.
    size_t boot = 0;
    // Counting stops at the first entry that is not a boot file. For flags boot, boot, plain,
    // boot, the count is 2.
    while (boot < listing->entryCount && (listing->entries[boot].flags & kEntryBoot))
        ++boot;
    for (size_t i = 0; i < boot; ++i) {
        const WCHAR* name = listing->entries[i].path;
        // With 17 boot entries this refuses on the first pass of the loop, before any name is
        // stored past the array.
        if (boot > kMaxBootFiles || (listing->entries[i].flags & kEntryFolder) || wcschr(name, L'\\')) {
            lstrcpynW(g_boot.note, L"its boot files are not files at its root", MAX_PATH);
            return false;
        }
        lstrcpynW(g_boot.names[i], name, MAX_PATH);
    }
    if (boot == 0 || !SameTextNoCase(g_boot.names[0], L"setup.exe")) {
        lstrcpynW(g_boot.note, L"it names no setup.exe among its boot files", MAX_PATH);
        return false;
    }
    BootComparer comparer(szSourceDir);
    PackageDecodeOptions options;
    // Limiting the decode to the boot entries ends the stream at the last boot file's final byte,
    // so only the blocks that hold them are decoded.
    options.entryLimit = boot;
    const PackageDecodeOutcome outcome = DecodePackage(file, start, *listing, &comparer, options);
    // The comparer has already written the note.
    if (outcome.result == DECODE_SINK_FAILED)
        return false;
    if (outcome.result != DECODE_OK) {
        if (outcome.result == DECODE_DAMAGED)
            NoteHandedPackageDamaged();
        lstrcpynW(g_boot.note, outcome.result == DECODE_DAMAGED ? L"a block of its boot files does not match its digest"
                                                                : L"its boot files cannot be read",
                  MAX_PATH);
        return false;
    }
    g_boot.count = boot;
    g_boot.checked = true;
    return true;
}

void LogHandedMedium()
{
    if (g_boot.checked)
        LogNote(L"Check the boot files beside setup.exe", L"every one the package lists",
                L"done: the package's own");
    else if (g_boot.note[0])
        LogLine({L"Refused: the setup file's package is not this medium's: ", g_boot.note});
}

bool MayTakeBootFile(const WCHAR* name)
{
    // Without a handed payload, any name is allowed.
    if (!HandedPayloadSource())
        return true;
    // While checked is false the loop never runs, so every name is refused.
    for (size_t i = 0; g_boot.checked && i < g_boot.count; ++i)
        if (SameTextNoCase(g_boot.names[i], name))
            return true;
    return false;
}

bool IsMediumBootFile(const WCHAR* szSourceDir, const WCHAR* name)
{
    WCHAR path[MAX_PATH];
    if (!MayTakeBootFile(name) || !Concat(path, {szSourceDir, name}))
        return false;
    return IsFile(path);
}
