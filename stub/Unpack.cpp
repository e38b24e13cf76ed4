#include "stub/Unpack.h"

#include "engine/PathUtil.h"

#include <wincrypt.h>

#include <cstring>
#include <cwchar>

extern "C" {
#include "LzmaDec.h"
}

// XP SP3's AES provider computes SHA-256; the headers declare it only for later hosts.
#ifndef CALG_SHA_256
#define CALG_SHA_256 (ALG_CLASS_HASH | ALG_TYPE_ANY | 12)
#endif

namespace {

void* HeapBytes(size_t n) { return HeapAlloc(GetProcessHeap(), 0, n); }
void FreeHeapBytes(void* p)
{
    if (p)
        HeapFree(GetProcessHeap(), 0, p);
}

void* LzmaAlloc(void*, size_t n) { return n ? HeapBytes(n) : nullptr; }
void LzmaFree(void*, void* p) { FreeHeapBytes(p); }

StubResult Failed(StubFailure failure, DWORD error, const WCHAR* subject)
{
    StubResult r;
    r.failure = failure;
    r.error = error;
    if (subject && wcslen(subject) < MAX_PATH)
        wcscpy(r.subject, subject);
    return r;
}

bool ReadAt(HANDLE file, ULONGLONG at, void* into, size_t bytes)
{
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(at);
    if (!SetFilePointerEx(file, to, nullptr, FILE_BEGIN))
        return false;
    BYTE* p = static_cast<BYTE*>(into);
    while (bytes) {
        DWORD chunk = bytes > (1u << 20) ? (1u << 20) : static_cast<DWORD>(bytes), got = 0;
        if (!ReadFile(file, p, chunk, &got, nullptr) || got != chunk)
            return false;
        p += got;
        bytes -= got;
    }
    return true;
}

class CryptoContext {
public:
    CryptoContext()
    {
        if (!CryptAcquireContextW(&prov_, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
            prov_ = 0;
    }
    ~CryptoContext()
    {
        if (prov_)
            CryptReleaseContext(prov_, 0);
    }
    HCRYPTPROV get() const { return prov_; }

private:
    HCRYPTPROV prov_ = 0;
};

// SHA-256 of a then b.
bool Sha256(const BYTE* a, size_t aBytes, const BYTE* b, size_t bBytes, BYTE (&digest)[kDigestBytes], DWORD* error)
{
    CryptoContext crypto;
    HCRYPTHASH hash = 0;
    DWORD size = kDigestBytes;
    bool ok = crypto.get() && CryptCreateHash(crypto.get(), CALG_SHA_256, 0, 0, &hash) &&
              CryptHashData(hash, a, static_cast<DWORD>(aBytes), 0) &&
              CryptHashData(hash, b, static_cast<DWORD>(bBytes), 0) &&
              CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0) && size == kDigestBytes;
    *error = ok ? 0 : GetLastError();
    if (hash)
        CryptDestroyHash(hash);
    return ok;
}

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
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    BYTE info[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD got = 0;
    bool ok = GetTokenInformation(token, TokenUser, info, sizeof info, &got) &&
              CopySid(sizeof f->user, f->user, reinterpret_cast<TOKEN_USER*>(info)->User.Sid);
    CloseHandle(token);
    DWORD size = sizeof f->admins;
    ok = ok && CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, f->admins, &size);
    size = sizeof f->system;
    ok = ok && CreateWellKnownSid(WinLocalSystemSid, nullptr, f->system, &size);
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

bool WriteWholeFile(const WCHAR* path, const BYTE* data, size_t bytes, DWORD* error)
{
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return false;
    }
    bool ok = true;
    while (ok && bytes) {
        DWORD chunk = bytes > (1u << 20) ? (1u << 20) : static_cast<DWORD>(bytes), put = 0;
        ok = WriteFile(h, data, chunk, &put, nullptr) && put == chunk;
        data += chunk;
        bytes -= chunk;
    }
    if (!ok)
        *error = GetLastError();
    // A full disk may show only when the data reach it.
    if (!CloseHandle(h) && ok) {
        ok = false;
        *error = GetLastError();
    }
    return ok;
}

// One pass over the tree; false when something stayed. skip: a name at the top level
// that is left alone (the lock of a folder being removed), and then the folder too.
bool RemoveTreeOnce(const WCHAR* folder, DWORD* error, const WCHAR* skip = nullptr)
{
    WCHAR pattern[MAX_PATH];
    if (!Concat(pattern, {folder, L"\\*"})) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    bool ok = true;
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW(pattern, &fd);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (wcscmp(fd.cFileName, L".") == 0 || wcscmp(fd.cFileName, L"..") == 0 ||
                (skip && _wcsicmp(fd.cFileName, skip) == 0))
                continue;
            WCHAR path[MAX_PATH];
            if (!Concat(path, {folder, L"\\", fd.cFileName})) {
                ok = false;
                *error = ERROR_FILENAME_EXCED_RANGE;
                continue;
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
        } while (FindNextFileW(find, &fd));
        FindClose(find);
    }
    if (ok && !skip && !RemoveDirectoryW(folder)) {
        *error = GetLastError();
        ok = false;
    }
    return ok;
}

bool IsLowerHexDigit(WCHAR c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); }

}  // namespace

const WCHAR kFolderLockName[] = L"run.lock";

UnpackedMedium::~UnpackedMedium() { FreeHeapBytes(bytes); }

StubResult LoadPackage(const WCHAR* path, UnpackedMedium* medium)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Failed(STUB_CANNOT_READ, GetLastError(), path);
    struct Closer {
        HANDLE h;
        ~Closer() { CloseHandle(h); }
    } closer{file};

    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size))
        return Failed(STUB_CANNOT_READ, GetLastError(), path);
    const ULONGLONG fileBytes = static_cast<ULONGLONG>(size.QuadPart);
    BYTE head[4096];
    const size_t headBytes = fileBytes < sizeof head ? static_cast<size_t>(fileBytes) : sizeof head;
    if (!ReadAt(file, 0, head, headBytes))
        return Failed(STUB_CANNOT_READ, GetLastError(), path);
    OverlaySpan span;
    if (!FindOverlay(head, headBytes, fileBytes, &span))
        return Failed(STUB_DAMAGED, ERROR_FILE_CORRUPT, path);
    BYTE headerBytes[kPackHeaderBytes];
    PackHeader header;
    if (span.end - span.start < kPackHeaderBytes || !ReadAt(file, span.start, headerBytes, kPackHeaderBytes) ||
        !ReadPackHeader(headerBytes, kPackHeaderBytes, span.end - span.start, &header))
        return Failed(STUB_DAMAGED, ERROR_FILE_CORRUPT, path);

    const size_t packedBytes = static_cast<size_t>(header.packedBytes);
    BYTE* packed = static_cast<BYTE*>(HeapBytes(packedBytes));
    if (!packed)
        return Failed(STUB_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY, path);
    struct Freer {
        BYTE* p;
        ~Freer() { FreeHeapBytes(p); }
    } freer{packed};
    if (!ReadAt(file, span.start + kPackHeaderBytes, packed, packedBytes))
        return Failed(STUB_CANNOT_READ, GetLastError(), path);

    // Nothing of the package is used before its digest matches.
    BYTE digest[kDigestBytes];
    DWORD error = 0;
    if (!Sha256(headerBytes, 32, packed, packedBytes, digest, &error))
        return Failed(STUB_NO_DIGEST, error, path);
    if (memcmp(digest, header.digest, kDigestBytes) != 0)
        return Failed(STUB_DAMAGED, ERROR_FILE_CORRUPT, path);

    // The stream: 5 property bytes, 8 size bytes, then the data.
    if (packedBytes < LZMA_PROPS_SIZE + 8)
        return Failed(STUB_DAMAGED, ERROR_FILE_CORRUPT, path);
    const size_t unpackedBytes = static_cast<size_t>(header.unpackedBytes);
    BYTE* out = static_cast<BYTE*>(HeapBytes(unpackedBytes));
    if (!out)
        return Failed(STUB_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY, path);
    SizeT outBytes = unpackedBytes, inBytes = packedBytes - LZMA_PROPS_SIZE - 8;
    ELzmaStatus status;
    ISzAlloc alloc = {LzmaAlloc, LzmaFree};
    SRes res = LzmaDecode(out, &outBytes, packed + LZMA_PROPS_SIZE + 8, &inBytes, packed, LZMA_PROPS_SIZE,
                          LZMA_FINISH_END, &status, &alloc);
    if (res == SZ_ERROR_MEM) {
        FreeHeapBytes(out);
        return Failed(STUB_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY, path);
    }
    if (res != SZ_OK || outBytes != unpackedBytes ||
        (status != LZMA_STATUS_FINISHED_WITH_MARK && status != LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK)) {
        FreeHeapBytes(out);
        return Failed(STUB_DAMAGED, ERROR_FILE_CORRUPT, path);
    }
    medium->bytes = out;
    medium->size = unpackedBytes;
    return StubResult();
}

StubResult CreatePrivateFolder(const WCHAR* runName, WCHAR (&folder)[MAX_PATH], HANDLE* lock)
{
    folder[0] = 0;
    *lock = INVALID_HANDLE_VALUE;
    WCHAR temp[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    if (n == 0 || n >= MAX_PATH)
        return Failed(STUB_NO_FOLDER, n ? ERROR_FILENAME_EXCED_RANGE : GetLastError(), nullptr);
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
            SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
            if (Concat(lockPath, {path, L"\\", kFolderLockName}))
                *lock = CreateFileW(lockPath, GENERIC_READ, 0, &inherited, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW(pattern, &fd);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    do {
        // A folder of ours, not a link to one: the removal must not reach elsewhere.
        if ((fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
                FILE_ATTRIBUTE_DIRECTORY ||
            !IsUnpackFolderName(fd.cFileName, runName))
            continue;
        WCHAR folder[MAX_PATH], lockPath[MAX_PATH];
        if (!Concat(folder, {temp, fd.cFileName}) || !Concat(lockPath, {folder, L"\\", kFolderLockName}))
            continue;
        // Held while the single file or the setup.exe it started runs: opening it
        // without sharing fails then. A folder without the lock is not known to be ours.
        HANDLE lock = CreateFileW(lockPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (lock == INVALID_HANDLE_VALUE)
            continue;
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
    } while (FindNextFileW(find, &fd));
    FindClose(find);
    return removed;
}

StubResult WriteFiles(const WCHAR* folder, const PackedFile* files, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        WCHAR path[MAX_PATH];
        if (!Concat(path, {folder, files[i].name}))
            return Failed(STUB_CANNOT_WRITE, ERROR_FILENAME_EXCED_RANGE, files[i].name);
        // Each folder on the way, below the unpack folder.
        for (WCHAR* cut = path + wcslen(folder); (cut = wcschr(cut, L'\\')) != nullptr; ++cut) {
            *cut = 0;
            const bool made = CreateDirectoryW(path, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
            const DWORD error = GetLastError();
            *cut = L'\\';
            if (!made)
                return Failed(STUB_CANNOT_WRITE, error, path);
        }
        DWORD error = 0;
        if (!WriteWholeFile(path, files[i].data, files[i].bytes, &error))
            return Failed(STUB_CANNOT_WRITE, error, path);
    }
    return StubResult();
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
