#include "engine/host/LinkSafe.h"

#include "engine/host/PathUtil.h"

namespace {

// Whether the file at path is a link that leads elsewhere: Wine shows a link of the Unix
// file system to a file as a plain file (and its DeleteFileW deletes what it leads to).
bool LeadsElsewhere(const WCHAR* path)
{
    HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool elsewhere = !IsTheEntryAt(h, path);
    CloseHandle(h);
    return elsewhere;
}

}  // namespace

EntryType TypeOf(const WCHAR* path)
{
    DWORD a = GetFileAttributesW(path);
    if (a == INVALID_FILE_ATTRIBUTES) {
        DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? kEntryNone : kEntryUnknown;
    }
    if (a & FILE_ATTRIBUTE_REPARSE_POINT)
        return kEntryLink;
    if (a & FILE_ATTRIBUTE_DIRECTORY)
        return kEntryFolder;
    return LeadsElsewhere(path) ? kEntryLink : kEntryFile;
}
