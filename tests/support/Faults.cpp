/*
 * Puts faults in an install's way: a file held open without sharing, a tmpfs-mounted folder of
 * limited size, a registry key given a replacement access list, and a folder or file placed where
 * the other is needed. Each factory returns a Fault whose armed flag tells whether the fault took
 * hold. The three classes undo their own fault in their destructors, so it lasts as long as the
 * returned pointer.
 */
#include "Faults.h"

#include <sddl.h>

#include "TestSupport.h"

namespace ts {

namespace {

class HeldFile : public Fault {
public:
    explicit HeldFile(const std::wstring& path)
    {
        // Share mode 0 makes every other open fail while h_ lives; OPEN_ALWAYS creates the file
        // when it is missing, so it need not exist beforehand.
        h_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_ALWAYS, 0, NULL);
        armed = h_ != INVALID_HANDLE_VALUE;
    }
    ~HeldFile() override
    {
        if (h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_);
    }

private:
    HANDLE h_;
};

// A small file system of its own mounted on a new folder (tmpfs with a size limit, by
// the Unix mount of the test runner, which runs as root here and in CI): writes into
// it fail with a full disk once the limit is reached. Unmounted and the folder removed
// afterwards.
class SmallDisk : public Fault {
public:
    SmallDisk(const std::wstring& folder, unsigned long kib) : folder_(folder)
    {
        // The dummy last component makes MakeParents create folder itself as well as its parents.
        MakeParents(folder + L"\\x");
        if (!Exists(folder))
            return;
        unix_ = UnixPathOfPrefixPath(folder);
        // The path goes between single quotes in the shell command below, so a path containing a
        // quote, or one with no Unix path, leaves armed false.
        if (unix_.empty() || unix_.find(L'\'') != std::wstring::npos)
            return;
        armed = RunUnixCommand(L"mount -t tmpfs -o size=" + std::to_wstring(kib) + L"k tmpfs '" + unix_ + L"'").exitCode ==
                0;
    }
    ~SmallDisk() override
    {
        // Unmounts only a mount this object made; the folder is removed whether or not the mount
        // happened.
        if (armed)
            RunUnixCommand(L"umount -l '" + unix_ + L"'");
        RemoveDirectoryW(folder_.c_str());
    }

private:
    std::wstring folder_, unix_;
};

class LockedKey : public Fault {
public:
    explicit LockedKey(const std::wstring& key)
    {
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, NULL, 0, WRITE_DAC | READ_CONTROL | KEY_WOW64_32KEY,
                            NULL, &h_, NULL) != ERROR_SUCCESS) {
            h_ = NULL;
            return;
        }
        DWORD size = 0;
        // The first call only asks for the size and the second fills saved_. A zero size or a
        // failed read leaves saved_ empty, which makes the destructor apply its fallback list.
        RegGetKeySecurity(h_, DACL_SECURITY_INFORMATION, NULL, &size);
        saved_.resize(size);
        if (size == 0 || RegGetKeySecurity(h_, DACL_SECURITY_INFORMATION, saved_.data(), &size) != ERROR_SUCCESS)
            saved_.clear();
        PSECURITY_DESCRIPTOR sd = NULL;
        // armed only when the descriptor string converts and is applied to the key.
        armed = ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KR;;;WD)", SDDL_REVISION_1, &sd, NULL) &&
                RegSetKeySecurity(h_, DACL_SECURITY_INFORMATION, sd) == ERROR_SUCCESS;
        if (sd)
            LocalFree(sd);
    }
    ~LockedKey() override
    {
        if (!h_)
            return;
        if (!saved_.empty()) {
            RegSetKeySecurity(h_, DACL_SECURITY_INFORMATION, saved_.data());
        } else {
            PSECURITY_DESCRIPTOR sd = NULL;
            if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KA;;;WD)", SDDL_REVISION_1, &sd, NULL)) {
                RegSetKeySecurity(h_, DACL_SECURITY_INFORMATION, sd);
                LocalFree(sd);
            }
        }
        RegCloseKey(h_);
    }

private:
    HKEY h_ = NULL;
    std::vector<BYTE> saved_;
};

}  // namespace

void MakeParents(const std::wstring& path)
{
    // The search starts at index 3, past a drive root such as "C:\": for "C:\a\b\f.txt" it creates
    // "C:\a" and then "C:\a\b", never the last component. Failures, such as a folder that already
    // exists, are ignored.
    for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
        CreateDirectoryW(path.substr(0, at).c_str(), NULL);
}

std::unique_ptr<Fault> HoldFile(const std::wstring& path)
{
    MakeParents(path);
    return std::unique_ptr<Fault>(new HeldFile(path));
}

std::unique_ptr<Fault> FolderAt(const std::wstring& path)
{
    MakeParents(path);
    std::unique_ptr<Fault> f(new Fault);
    f->armed = CreateDirectoryW(path.c_str(), NULL) != 0;
    return f;
}

std::unique_ptr<Fault> FileAt(const std::wstring& path)
{
    MakeParents(path);
    std::unique_ptr<Fault> f(new Fault);
    f->armed = WriteBytes(path, "in the way");
    return f;
}

std::unique_ptr<Fault> SmallDiskAt(const std::wstring& folder, unsigned long kib)
{
    return std::unique_ptr<Fault>(new SmallDisk(folder, kib));
}

std::unique_ptr<Fault> LockKey(const std::wstring& key) { return std::unique_ptr<Fault>(new LockedKey(key)); }

}  // namespace ts
