#include "stub/Unpack.h"

#include "engine/package/PackageDecode.h"
#include "engine/host/PathUtil.h"
#include "engine/package/Sha256.h"

#include <wincrypt.h>

#include <cstring>
#include <cwchar>

namespace {

StubResult Failed(StubFailure failure, DWORD error, const WCHAR* subject)
{
    StubResult r;
    r.failure = failure;
    r.error = error;
    if (subject && wcslen(subject) < MAX_PATH)
        wcscpy(r.subject, subject);
    return r;
}

class CryptoContext {
public:
    CryptoContext()
    {
        if (!CryptAcquireContextW(&m_prov, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
            m_prov = 0;
    }
    ~CryptoContext()
    {
        if (m_prov)
            CryptReleaseContext(m_prov, 0);
    }
    HCRYPTPROV get() const { return m_prov; }

private:
    HCRYPTPROV m_prov = 0;
};

// The SIDs the private folder grants full access: the user of this process, the
// local administrators (an installer started "as administrator" may run as another
// account) and the system.
struct FolderAcl {
    BYTE user[SECURITY_MAX_SID_SIZE];
    BYTE admins[SECURITY_MAX_SID_SIZE];
    BYTE system[SECURITY_MAX_SID_SIZE];
    BYTE acl[1024];
    SECURITY_DESCRIPTOR sd;
};

bool BuildFolderAcl(FolderAcl* f)
{
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    BYTE info[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD got = 0;
    bool ok = GetTokenInformation(token, TokenUser, info, sizeof info, &got) &&
              CopySid(sizeof f->user, f->user, reinterpret_cast<TOKEN_USER*>(info)->User.Sid);
    CloseHandle(token);
    DWORD size = sizeof f->admins;
    ok = ok && CreateWellKnownSid(WinBuiltinAdministratorsSid, NULL, f->admins, &size);
    size = sizeof f->system;
    ok = ok && CreateWellKnownSid(WinLocalSystemSid, NULL, f->system, &size);
    PACL acl = reinterpret_cast<PACL>(f->acl);
    const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    ok = ok && InitializeAcl(acl, sizeof f->acl, ACL_REVISION) &&
         AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, f->user) &&
         AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, f->admins) &&
         AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, f->system) &&
         InitializeSecurityDescriptor(&f->sd, SECURITY_DESCRIPTOR_REVISION) &&
         SetSecurityDescriptorDacl(&f->sd, TRUE, acl, FALSE) &&
         SetSecurityDescriptorControl(&f->sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    return ok;
}

StubFailure DecodeFailure(PackageDecodeResult r)
{
    switch (r) {
    case DECODE_DAMAGED:
        return STUB_DAMAGED;
    case DECODE_CANNOT_READ:
        return STUB_CANNOT_READ;
    case DECODE_NO_MEMORY:
    case DECODE_NO_THREAD:
        return STUB_NO_MEMORY;
    default:
        return STUB_CANNOT_WRITE;
    }
}

// Writes the entries it is given below the folder: folders and files created new, so
// that nothing that was there before (a planted link or a file of another) is written
// through. Each file's digest is kept for the read-back.
class UnpackSink : public PackageSink {
public:
    UnpackSink(const WCHAR* folder, size_t entries) : m_folder(folder), m_digests(entries) {}
    ~UnpackSink()
    {
        if (m_file != INVALID_HANDLE_VALUE)
            CloseHandle(m_file);
    }

    PackageVisit BeginEntry(size_t index, const PackageEntry& entry) override
    {
        m_current = index;
        if (!Concat(m_path, {m_folder, entry.path}))
            return Fail(ERROR_FILENAME_EXCED_RANGE);
        if (entry.flags & kEntryFolder) {
            // CreateDirectory makes a new folder or fails: an existing folder or link of
            // that name is never taken.
            if (!CreateDirectoryW(m_path, NULL))
                return Fail(GetLastError());
            return VISIT_SKIP;
        }
        m_file = CreateFileW(m_path, GENERIC_WRITE, 0, NULL, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
        if (m_file == INVALID_HANDLE_VALUE)
            return Fail(GetLastError());
        Sha256Begin(&m_hash);
        return VISIT_TAKE;
    }

    bool TakeBytes(const BYTE* bytes, size_t count) override
    {
        if (m_failed)
            return false;
        Sha256Add(&m_hash, bytes, count);
        while (count) {
            const DWORD chunk = count > (1u << 20) ? (1u << 20) : static_cast<DWORD>(count);
            DWORD put = 0;
            if (!WriteFile(m_file, bytes, chunk, &put, NULL) || put != chunk) {
                m_error = GetLastError();
                return false;
            }
            bytes += chunk;
            count -= chunk;
        }
        return true;
    }

    bool EndEntry() override
    {
        if (m_failed)
            return false;
        if (m_current < m_digests.count)
            Sha256End(&m_hash, m_digests.at[m_current]);
        // A full disk may show only when the data reach it.
        const bool closed = CloseHandle(m_file) != FALSE;
        m_file = INVALID_HANDLE_VALUE;
        if (!closed)
            m_error = GetLastError();
        return closed;
    }

    const WCHAR* path() const { return m_path; }
    DWORD error() const { return m_error; }
    // Whether an entry could not be begun.
    bool failed() const { return m_failed; }
    const BYTE* DigestOf(size_t index) const { return index < m_digests.count ? m_digests.at[index] : NULL; }

private:
    PackageVisit Fail(DWORD error)
    {
        m_error = error;
        m_failed = true;
        // Taken, so that the pass hears false at once and ends there.
        return VISIT_TAKE;
    }

    // The digests of the boot files (the only ones read back), on the heap.
    struct Digests {
        explicit Digests(size_t n) : count(n < kMaxHeldFiles ? n : kMaxHeldFiles) {}
        size_t count;
        BYTE at[kMaxHeldFiles][kSha256Bytes] = {};
    };

    const WCHAR* m_folder;
    Digests m_digests;
    WCHAR m_path[MAX_PATH] = {};
    HANDLE m_file = INVALID_HANDLE_VALUE;
    Sha256 m_hash = {};
    size_t m_current = 0;
    DWORD m_error = 0;
    bool m_failed = false;
};

// Opens a written file again for reading, sharing nothing but reading, and checks that
// it holds what was written: the gap between the write and the hold is covered.
HANDLE HoldFile(const WCHAR* path, const BYTE* digest, DWORD* error)
{
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return h;
    }
    BYTE back[kSha256Bytes];
    const bool ok = Sha256OfOpenFile(h, back);
    if (!ok || memcmp(back, digest, kSha256Bytes) != 0) {
        *error = ok ? ERROR_FILE_CORRUPT : GetLastError();
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    LARGE_INTEGER start = {};
    SetFilePointerEx(h, start, NULL, FILE_BEGIN);
    return h;
}

// One pass over the tree; false when something stayed. skip: a name at the top level
// that is left alone (the lock of a folder being removed), and then the folder too.
bool RemoveTreeOnce(const WCHAR* folder, DWORD* error, const WCHAR* skip = NULL)
{
    WCHAR pattern[MAX_PATH];
    if (!Concat(pattern, {folder, L"\\*"})) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    bool ok = true;
    ForEachEntry(pattern, [&](const WIN32_FIND_DATAW& fd) {
        if (skip && _wcsicmp(fd.cFileName, skip) == 0)
            return true;
        WCHAR path[MAX_PATH];
        if (!Concat(path, {folder, L"\\", fd.cFileName})) {
            ok = false;
            *error = ERROR_FILENAME_EXCED_RANGE;
            return true;
        }
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
            SetFileAttributesW(path, fd.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
        bool gone;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            gone = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? RemoveDirectoryW(path)
                                                                       : RemoveTreeOnce(path, error);
        } else {
            gone = DeleteFileW(path) != FALSE;
        }
        if (!gone) {
            if (!*error)
                *error = GetLastError();
            ok = false;
        }
        return true;
    });
    if (ok && !skip && !RemoveDirectoryW(folder)) {
        *error = GetLastError();
        ok = false;
    }
    return ok;
}

bool IsLowerHexDigit(WCHAR c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); }

}  // namespace

const WCHAR kFolderLockName[] = L"run.lock";

SingleFilePackage::~SingleFilePackage()
{
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
}

void HeldFiles::Close()
{
    for (size_t i = 0; i < count; ++i)
        CloseHandle(handles[i]);
    count = 0;
}

StubResult OpenSingleFile(const WCHAR* path, SingleFilePackage* package)
{
    // Writes are refused to everyone while the file is open: the bytes checked are the
    // bytes decoded.
    package->file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (package->file == INVALID_HANDLE_VALUE)
        return Failed(STUB_CANNOT_READ, GetLastError(), path);
    DWORD error = 0;
    switch (ReadProgramPackage(package->file, &package->start, &package->listing, &error)) {
    case PACKAGE_OK:
        return StubResult();
    case PACKAGE_CANNOT_READ:
        return Failed(STUB_CANNOT_READ, error, path);
    case PACKAGE_NO_MEMORY:
        return Failed(STUB_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY, path);
    default:
        return Failed(STUB_DAMAGED, ERROR_FILE_CORRUPT, path);
    }
}

size_t CountBootEntries(const PackageListing& listing)
{
    size_t n = 0;
    while (n < listing.entryCount && (listing.entries[n].flags & kEntryBoot))
        ++n;
    for (size_t i = n; i < listing.entryCount; ++i)
        if (listing.entries[i].flags & kEntryBoot)
            return 0;
    return n;
}

StubResult UnpackPackage(const SingleFilePackage& package, const WCHAR* folder, UnpackScope scope, HeldFiles* held)
{
    const PackageListing& listing = package.listing;
    const size_t boot = CountBootEntries(listing);
    if (boot == 0 || boot > kMaxHeldFiles || _wcsicmp(listing.entries[0].path, L"setup.exe") != 0)
        return Failed(STUB_DAMAGED, ERROR_FILE_CORRUPT, NULL);
    UnpackSink sink(folder, boot);
    PackageDecodeOptions options;
    options.entryLimit = scope == UNPACK_BOOT_FILES ? boot : listing.entryCount;
    const PackageDecodeOutcome outcome = DecodePackage(package.file, package.start, listing, &sink, options);
    if (sink.failed() || outcome.result != DECODE_OK) {
        const StubFailure failure = sink.failed() ? STUB_CANNOT_WRITE : DecodeFailure(outcome.result);
        const DWORD error = sink.failed() || outcome.result == DECODE_SINK_FAILED ? sink.error()
                            : outcome.result == DECODE_DAMAGED         ? ERROR_FILE_CORRUPT
                                                                       : outcome.error;
        return Failed(failure, error, failure == STUB_CANNOT_WRITE ? sink.path() : NULL);
    }
    if (!held)
        return StubResult();
    for (size_t i = 0; i < boot; ++i) {
        WCHAR path[MAX_PATH];
        DWORD error = 0;
        if (!Concat(path, {folder, listing.entries[i].path}))
            return Failed(STUB_CANNOT_WRITE, ERROR_FILENAME_EXCED_RANGE, listing.entries[i].path);
        HANDLE h = HoldFile(path, sink.DigestOf(i), &error);
        if (h == INVALID_HANDLE_VALUE)
            return Failed(STUB_CANNOT_WRITE, error, path);
        held->handles[held->count++] = h;
    }
    return StubResult();
}

StubResult CreatePrivateFolder(const WCHAR* runName, WCHAR (&folder)[MAX_PATH], HANDLE* lock)
{
    folder[0] = 0;
    *lock = INVALID_HANDLE_VALUE;
    WCHAR temp[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    if (n == 0 || n >= MAX_PATH)
        return Failed(STUB_NO_FOLDER, n ? ERROR_FILENAME_EXCED_RANGE : GetLastError(), NULL);
    FolderAcl acl;
    if (!BuildFolderAcl(&acl))
        return Failed(STUB_NO_FOLDER, GetLastError(), temp);
    SECURITY_ATTRIBUTES sa = {sizeof sa, &acl.sd, FALSE};
    CryptoContext crypto;
    if (!crypto.get())
        return Failed(STUB_NO_FOLDER, GetLastError(), temp);
    DWORD error = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        BYTE random[8];
        if (!CryptGenRandom(crypto.get(), sizeof random, random))
            return Failed(STUB_NO_FOLDER, GetLastError(), temp);
        WCHAR hex[17];
        static const WCHAR kHex[] = L"0123456789abcdef";
        for (size_t i = 0; i < sizeof random; ++i) {
            hex[2 * i] = kHex[random[i] >> 4];
            hex[2 * i + 1] = kHex[random[i] & 15];
        }
        hex[16] = 0;
        WCHAR path[MAX_PATH];
        if (!Concat(path, {temp, runName, L"-", hex}))
            return Failed(STUB_NO_FOLDER, ERROR_FILENAME_EXCED_RANGE, temp);
        if (CreateDirectoryW(path, &sa)) {
            // The lock first: a folder without one is never taken for a left one.
            WCHAR lockPath[MAX_PATH];
            SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
            if (Concat(lockPath, {path, L"\\", kFolderLockName}))
                *lock = CreateFileW(lockPath, GENERIC_READ, 0, &inherited, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
            if (*lock == INVALID_HANDLE_VALUE) {
                error = GetLastError();
                RemoveTreeOnce(path, &error);
                return Failed(STUB_NO_FOLDER, error, path);
            }
            Concat(folder, {path, L"\\"});
            return StubResult();
        }
        // Only a name that is taken is tried again; anything else is a real failure.
        error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS)
            return Failed(STUB_NO_FOLDER, error, path);
    }
    return Failed(STUB_NO_FOLDER, error, temp);
}

bool IsUnpackFolderName(const WCHAR* name, const WCHAR* runName)
{
    const size_t prefix = wcslen(runName);
    if (_wcsnicmp(name, runName, prefix) != 0 || name[prefix] != L'-' || wcslen(name) != prefix + 1 + 16)
        return false;
    for (const WCHAR* p = name + prefix + 1; *p; ++p)
        if (!IsLowerHexDigit(*p))
            return false;
    return true;
}

int RemoveLeftFolders(const WCHAR* runName, LeftFolderReport report, void* context)
{
    WCHAR temp[MAX_PATH], pattern[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    if (n == 0 || n >= MAX_PATH || !Concat(pattern, {temp, runName, L"-*"}))
        return 0;
    int removed = 0;
    ForEachEntry(pattern, [&](const WIN32_FIND_DATAW& fd) {
        // A folder of ours, not a link to one: the removal must not reach elsewhere.
        if ((fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
                FILE_ATTRIBUTE_DIRECTORY ||
            !IsUnpackFolderName(fd.cFileName, runName))
            return true;
        WCHAR folder[MAX_PATH], lockPath[MAX_PATH];
        if (!Concat(folder, {temp, fd.cFileName}) || !Concat(lockPath, {folder, L"\\", kFolderLockName}))
            return true;
        // Held while the single file or the setup.exe it started runs: opening it
        // without sharing fails then. A folder without the lock is not known to be ours.
        HANDLE lock = CreateFileW(lockPath, GENERIC_READ, 0, NULL, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, NULL);
        if (lock == INVALID_HANDLE_VALUE)
            return true;
        // The lock goes last, so that a folder that could not be emptied is tried again
        // by the next run.
        DWORD error = 0;
        bool gone = RemoveTreeOnce(folder, &error, kFolderLockName);
        CloseHandle(lock);
        if (gone) {
            gone = DeleteFileW(lockPath) && RemoveDirectoryW(folder);
            if (!gone)
                error = GetLastError();
        }
        if (gone)
            ++removed;
        if (report)
            report(context, folder, gone, gone ? 0 : error);
        return true;
    });
    return removed;
}

bool RemoveFolderTree(const WCHAR* folder, DWORD* error)
{
    WCHAR path[MAX_PATH];
    const size_t n = wcslen(folder);
    if (n == 0 || n >= MAX_PATH) {
        *error = ERROR_INVALID_NAME;
        return false;
    }
    wcscpy(path, folder);
    if (path[n - 1] == L'\\')
        path[n - 1] = 0;
    for (int attempt = 0; attempt < 50; ++attempt) {
        *error = 0;
        if (RemoveTreeOnce(path, error))
            return true;
        if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND)
            return true;
        Sleep(100);
    }
    return false;
}
