/*
 * Writes a UTF-16 setup log through one shared handle. OpenSetupLog opens the file for appending,
 * and every Log function does nothing until it is open. Each line is gathered in a fixed LineText
 * buffer, cut when too long, and written with CRLF in a single WriteFile call. LogLine puts a time
 * stamp in front, and LogStep and LogNote are built on it. The small text types turn numbers,
 * registry paths and the local time into parts for these lines.
 */
#include "engine/SetupLog.h"

namespace {

// The open log, or INVALID_HANDLE_VALUE. Written on the main thread at start-up and
// at the end only; the lines in between only use it.
HANDLE g_hLog = INVALID_HANDLE_VALUE;

// A line longer than this is cut: the log is for reading, nothing acts on it.
const int kLineChars = 2048;

struct LineText {
    WCHAR buf[kLineChars];
    int len = 0;

    void Put(const WCHAR* s)
    {
        // The loop stops at kLineChars - 2 so that Write always has room for CR and LF. A NULL
        // part adds nothing.
        for (; s && *s && len < kLineChars - 2; ++s)
            buf[len++] = *s;
    }
    void Write()
    {
        buf[len++] = L'\r';
        buf[len++] = L'\n';
        DWORD written = 0;
        WriteFile(g_hLog, buf, static_cast<DWORD>(len * sizeof(WCHAR)), &written, NULL);
    }
};

void PutTwoDigits(WCHAR* at, int n)
{
    // Only the last two decimal digits are written: 2024 gives "24" and 7 gives "07".
    at[0] = static_cast<WCHAR>(L'0' + n / 10 % 10);
    at[1] = static_cast<WCHAR>(L'0' + n % 10);
}

}  // namespace

DecimalText::DecimalText(unsigned long long value)
{
    WCHAR reversed[24];
    int n = 0;
    // The do-while makes a value of zero still give one digit, "0".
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
    // Text is copied until one slot is left for the terminator, so a long key path is cut rather
    // than refused. The separator appears only when a value name is given.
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
    // The year fills the template's yyyy as two pairs: its century, then its last two digits.
    PutTwoDigits(text, now.wYear / 100);
    PutTwoDigits(text + 2, now.wYear % 100);
    PutTwoDigits(text + 5, now.wMonth);
    PutTwoDigits(text + 8, now.wDay);
    PutTwoDigits(text + 11, now.wHour);
    PutTwoDigits(text + 14, now.wMinute);
    PutTwoDigits(text + 17, now.wSecond);
}

bool OpenSetupLog(const WCHAR* path)
{
    // Closing first lets a second call switch to another file without leaking the earlier handle.
    CloseSetupLog();
    if (!path || !path[0])
        return false;
    // Appends only; others may read the log, and a second process of the same run
    // may append to it too.
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size;
    size.QuadPart = 0;
    // The byte-order mark goes only into an empty file, so appending never puts one in the middle.
    // If the size cannot be read, no mark is written.
    if (GetFileSizeEx(file, &size) && size.QuadPart == 0) {
        const WCHAR bom = 0xFEFF;
        DWORD written = 0;
        WriteFile(file, &bom, sizeof bom, &written, NULL);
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

bool GetDefaultSetupLogPath(WCHAR (&path)[MAX_PATH])
{
    static const WCHAR kName[] = L"CorviskSetup.log";
    DWORD n = GetTempPathW(MAX_PATH, path);
    // n excludes the terminator, while kName's count includes its own, so the two together must
    // fit in MAX_PATH.
    if (n == 0 || n >= MAX_PATH || n + (sizeof kName / sizeof kName[0]) > MAX_PATH) {
        path[0] = 0;
        return false;
    }
    lstrcpyW(path + n, kName);
    return true;
}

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
    // Milliseconds take three places: 457 gives "4", then "57".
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
    // Codes from 0x80000000 up, such as HRESULTs, are shown as eight hex digits filled from the
    // right. Lower codes are shown in decimal.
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
    // A Win32 error wrapped in an HRESULT gives back its plain code. Any other HRESULT is passed
    // on whole, so LogStep shows it in hex.
    if (HRESULT_FACILITY(hr) == FACILITY_WIN32)
        return HRESULT_CODE(hr);
    return static_cast<DWORD>(hr);
}
