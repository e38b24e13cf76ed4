#include "engine/host/SetupLog.h"

#include "engine/host/PathUtil.h"

#include <cwchar>

namespace {

// The open log, or INVALID_HANDLE_VALUE. Written on the main thread at start-up and
// at the end only; the lines in between only use it.
HANDLE g_hLog = INVALID_HANDLE_VALUE;

// A line longer than this is cut: the log is for reading, nothing acts on it.
const int kLineChars = 2048;

// A character that would break a line or change how the rest of it reads: the C0 and
// C1 controls (CR, LF, NEL among them), DEL, the line and paragraph separators, the
// byte-order mark and the bidirectional overrides.
bool BreaksLine(WCHAR c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFEFF ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

struct LineText {
    WCHAR buf[kLineChars];
    int len = 0;

    void Put(const WCHAR* s)
    {
        static const WCHAR kHex[] = L"0123456789ABCDEF";
        for (; s && *s && len < kLineChars - 2; ++s) {
            if (!BreaksLine(*s)) {
                buf[len++] = *s;
                continue;
            }
            // "<U+000D>": "<" never stands in a file name, so this reads as no path.
            if (len + 8 > kLineChars - 2)
                break;
            const WCHAR escaped[8] = {L'<', L'U', L'+', kHex[*s >> 12], kHex[(*s >> 8) & 15], kHex[(*s >> 4) & 15],
                                      kHex[*s & 15], L'>'};
            for (WCHAR e : escaped)
                buf[len++] = e;
        }
    }
    void Write()
    {
        buf[len++] = L'\r';
        buf[len++] = L'\n';
        DWORD written = 0;
        WriteFile(g_hLog, buf, static_cast<DWORD>(len * sizeof(WCHAR)), &written, NULL);
    }
};

// A file we may write a log into: on a disk, neither a folder, a device nor a reparse
// point, with one name only (a second name, a hard link, may be anybody's file), and
// the entry at path itself.
bool IsPlainFile(HANDLE h, const WCHAR* path)
{
    if (GetFileType(h) != FILE_TYPE_DISK)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info))
        return false;
    const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    return !(info.dwFileAttributes & notPlain) && info.nNumberOfLinks == 1 && IsTheEntryAt(h, path);
}

// The device namespace (\\.\PhysicalDrive0, \\?\GLOBALROOT\...) reaches disks and devices
// by name: never a log's place.
bool IsDevicePath(const WCHAR* path)
{
    return path[0] == L'\\' && path[1] == L'\\' && (path[2] == L'.' || path[2] == L'?') && path[3] == L'\\';
}

// Opens the file at path, or creates it when there is no entry of that name. Appends
// only (a handle without write access for the data appends every write) and reads only
// the byte-order mark; others may read the log, and a second process of the same run may
// append to it too. A link at path is opened itself, not followed, where the system
// can: a Unix link under Wine is followed, and IsPlainFile finds that out. A new file is
// only ever made where no entry is: a link whose target is missing is not followed to
// make its target (under Wine the opening would), but refused.
HANDLE OpenOrCreateLogFile(const WCHAR* path, SetupLogOpening* result)
{
    const DWORD access = FILE_READ_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    for (int attempt = 0; attempt < 2; ++attempt) {
        HANDLE file = CreateFileW(path, access, share, NULL, OPEN_EXISTING, flags, NULL);
        if (file != INVALID_HANDLE_VALUE)
            return file;
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            file = CreateFileW(path, access, share, NULL, CREATE_NEW, flags, NULL);
            if (file != INVALID_HANDLE_VALUE)
                return file;
            error = GetLastError();
            // Something is there after all: another run made the log meanwhile (opened
            // in the next attempt), or a link that leads nowhere.
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue;
        }
        result->fault = LOG_CANNOT_OPEN;
        result->error = error;
        return INVALID_HANDLE_VALUE;
    }
    result->fault = LOG_NOT_A_PLAIN_FILE;
    return INVALID_HANDLE_VALUE;
}

// Our text: nothing yet, or our byte-order mark and whole UTF-16 units after it.
bool HoldsOurEncoding(HANDLE h, ULONGLONG size)
{
    if (size == 0)
        return true;
    if (size % 2 != 0)
        return false;
    BYTE head[2] = {0, 0};
    DWORD got = 0;
    return ReadFile(h, head, 2, &got, NULL) && got == 2 && head[0] == 0xFF && head[1] == 0xFE;
}

void PutTwoDigits(WCHAR* at, int n)
{
    at[0] = static_cast<WCHAR>(L'0' + n / 10 % 10);
    at[1] = static_cast<WCHAR>(L'0' + n % 10);
}

}  // namespace

DecimalText::DecimalText(unsigned long long value)
{
    WCHAR reversed[24];
    int n = 0;
    do {
        reversed[n++] = static_cast<WCHAR>(L'0' + value % 10);
        value /= 10;
    } while (value);
    for (int i = 0; i < n; ++i)
        text[i] = reversed[n - 1 - i];
    text[n] = 0;
}

RegistryText::RegistryText(const WCHAR* keyPath, const WCHAR* valueName)
{
    const int cap = static_cast<int>(sizeof text / sizeof text[0]);
    int n = 0;
    for (const WCHAR* part : {L"HKLM\\", keyPath, valueName ? L" | " : NULL, valueName})
        for (; part && *part && n < cap - 1; ++part)
            text[n++] = *part;
    text[n] = 0;
}

DateTimeText::DateTimeText()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    lstrcpyW(text, L"yyyy-mm-dd hh:mm:ss");
    PutTwoDigits(text, now.wYear / 100);
    PutTwoDigits(text + 2, now.wYear % 100);
    PutTwoDigits(text + 5, now.wMonth);
    PutTwoDigits(text + 8, now.wDay);
    PutTwoDigits(text + 11, now.wHour);
    PutTwoDigits(text + 14, now.wMinute);
    PutTwoDigits(text + 17, now.wSecond);
}

bool OpenSetupLog(const WCHAR* path, SetupLogOpening* opening)
{
    SetupLogOpening own;
    SetupLogOpening& result = opening ? *opening : own;
    result = SetupLogOpening();
    CloseSetupLog();
    if (!path || !path[0]) {
        result.fault = LOG_CANNOT_OPEN;
        result.error = ERROR_INVALID_NAME;
        return false;
    }
    if (IsDevicePath(path)) {
        result.fault = LOG_NOT_A_PLAIN_FILE;
        return false;
    }
    HANDLE file = OpenOrCreateLogFile(path, &result);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    if (!IsPlainFile(file, path)) {
        CloseHandle(file);
        result.fault = LOG_NOT_A_PLAIN_FILE;
        return false;
    }
    // Two processes that open a new log at once must not both write the mark: the test
    // and the mark are done under a lock beyond the end of the file.
    OVERLAPPED lock;
    ZeroMemory(&lock, sizeof lock);
    lock.Offset = 0xFFFFFFF0u;
    lock.OffsetHigh = 0x7FFFFFFFu;
    const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock) != FALSE;
    LARGE_INTEGER size;
    size.QuadPart = 0;
    bool ours = GetFileSizeEx(file, &size) && HoldsOurEncoding(file, static_cast<ULONGLONG>(size.QuadPart));
    if (ours && size.QuadPart == 0) {
        const WCHAR bom = 0xFEFF;
        DWORD written = 0;
        WriteFile(file, &bom, sizeof bom, &written, NULL);
    }
    if (locked)
        UnlockFileEx(file, 0, 1, 0, &lock);
    if (!ours) {
        CloseHandle(file);
        result.fault = LOG_OTHER_ENCODING;
        return false;
    }
    g_hLog = file;
    return true;
}

void CloseSetupLog()
{
    if (g_hLog != INVALID_HANDLE_VALUE) {
        CloseHandle(g_hLog);
        g_hLog = INVALID_HANDLE_VALUE;
    }
}

bool SetupLogIsOpen() { return g_hLog != INVALID_HANDLE_VALUE; }

void LogText(std::initializer_list<const WCHAR*> parts)
{
    if (!SetupLogIsOpen())
        return;
    LineText line;
    for (const WCHAR* part : parts)
        line.Put(part);
    line.Write();
}

void LogLine(std::initializer_list<const WCHAR*> parts)
{
    if (!SetupLogIsOpen())
        return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    WCHAR stamp[] = L"hh:mm:ss.mmm  ";
    PutTwoDigits(stamp, now.wHour);
    PutTwoDigits(stamp + 3, now.wMinute);
    PutTwoDigits(stamp + 6, now.wSecond);
    stamp[9] = static_cast<WCHAR>(L'0' + now.wMilliseconds / 100 % 10);
    PutTwoDigits(stamp + 10, now.wMilliseconds % 100);
    LineText line;
    line.Put(stamp);
    for (const WCHAR* part : parts)
        line.Put(part);
    line.Write();
}

void LogStep(const WCHAR* action, const WCHAR* subject, bool ok, DWORD error)
{
    if (!SetupLogIsOpen())
        return;
    const WCHAR* about = subject && subject[0] ? subject : NULL;
    if (ok || error == 0) {
        LogLine({action, about ? L": " : L"", about, ok ? L": done" : L": failed"});
        return;
    }
    WCHAR text[512] = {0};
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0, text,
                             sizeof text / sizeof text[0], NULL);
    // The system's text ends with a line break (and often a full stop before it).
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' '))
        text[--n] = 0;
    WCHAR code[24];
    if (error >= 0x80000000u) {
        static const WCHAR kHex[] = L"0123456789ABCDEF";
        lstrcpyW(code, L"0x00000000");
        for (int i = 0; i < 8; ++i)
            code[9 - i] = kHex[(error >> (4 * i)) & 0xF];
    } else {
        lstrcpyW(code, DecimalText(error).c_str());
    }
    LogLine({action, about ? L": " : L"", about, L": failed (error ", code, n ? L": " : L"", text, L")"});
}

void LogNote(const WCHAR* action, const WCHAR* subject, const WCHAR* note)
{
    const WCHAR* about = subject && subject[0] ? subject : NULL;
    LogLine({action, about ? L": " : L"", about, L": ", note});
}

DWORD ErrorOfResult(HRESULT hr)
{
    if (HRESULT_FACILITY(hr) == FACILITY_WIN32)
        return HRESULT_CODE(hr);
    return static_cast<DWORD>(hr);
}
