#include "engine/host/PathUtil.h"

#include <cwchar>

bool ConcatInto(WCHAR* buf, size_t cap, std::initializer_list<const WCHAR*> parts)
{
    if (cap == 0)
        return false;
    size_t len = 0;
    for (const WCHAR* part : parts) {
        for (const WCHAR* p = part ? part : L""; *p; ++p) {
            if (len + 1 >= cap) {
                buf[0] = 0;
                return false;
            }
            buf[len++] = *p;
        }
    }
    buf[len] = 0;
    return true;
}

bool PathExists(const WCHAR* path)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(path, &fd);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FindClose(h);
    return true;
}

bool IsFile(const WCHAR* path)
{
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsDir(const WCHAR* path)
{
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool SameTextNoCase(const WCHAR* a, const WCHAR* b)
{
    if (!a || !b)
        return false;
    // In slices, so that any length compares without a large buffer.
    const int kSlice = 64;
    int la = lstrlenW(a), lb = lstrlenW(b);
    if (la != lb)
        return false;
    for (int at = 0; at < la; at += kSlice) {
        int n = la - at < kSlice ? la - at : kSlice;
        WCHAR ua[kSlice], ub[kSlice];
        if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, a + at, n, ua, kSlice) != n ||
            LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, b + at, n, ub, kSlice) != n)
            return false;
        for (int i = 0; i < n; ++i)
            if (ua[i] != ub[i])
                return false;
    }
    return true;
}

namespace {

// The text as a path: without the blanks and double quotes around it, as written
// (literal) and with its environment variables expanded (expanded).
bool PlainPath(const WCHAR* spelled, WCHAR (&literal)[MAX_PATH], WCHAR (&expanded)[MAX_PATH])
{
    const WCHAR* p = spelled;
    while (*p == L' ')
        ++p;
    int n = lstrlenW(p);
    while (n > 0 && p[n - 1] == L' ')
        --n;
    if (n >= 2 && p[0] == L'"' && p[n - 1] == L'"') {
        ++p;
        n -= 2;
    }
    if (n <= 0 || n >= MAX_PATH)
        return false;
    lstrcpynW(literal, p, n + 1);
    DWORD got = ExpandEnvironmentStringsW(literal, expanded, MAX_PATH);
    if (got == 0 || got > MAX_PATH)
        lstrcpynW(expanded, literal, MAX_PATH);
    return true;
}

// spelled is path as a program that keeps it in an ANSI code page reads it back: where
// the code page lacks a character, a look-alike ("u" for "ü" under 950) or '?'. The link
// may have been saved on a host of another language than this one, so every ANSI code
// page of the system is tried.
bool SameInAnAnsiCodePage(const WCHAR* spelled, const WCHAR* path)
{
    static const UINT kAnsiCodePages[] = {CP_ACP, 874, 932, 936, 949, 950, 1250, 1251,
                                          1252,   1253, 1254, 1255, 1256, 1257, 1258};
    for (UINT cp : kAnsiCodePages) {
        char bytes[2 * MAX_PATH];
        WCHAR back[MAX_PATH];
        int n = WideCharToMultiByte(cp, 0, path, -1, bytes, sizeof bytes, NULL, NULL);
        if (n > 0 && MultiByteToWideChar(cp, 0, bytes, -1, back, MAX_PATH) > 0 && SameTextNoCase(spelled, back))
            return true;
    }
    return false;
}

bool FileIdentity(const WCHAR* path, BY_HANDLE_FILE_INFORMATION* info)
{
    // No access asked: attributes and the identity only, whoever holds the file.
    HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool ok = GetFileInformationByHandle(h, info) != 0;
    CloseHandle(h);
    return ok;
}

bool SameFileOnDisk(const WCHAR* a, const WCHAR* b)
{
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return FileIdentity(a, &ia) && FileIdentity(b, &ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

// The full path with every part that exists in its long form; the parts after the
// last existing one as written.
bool LongForm(const WCHAR* path, WCHAR (&out)[MAX_PATH])
{
    WCHAR full[MAX_PATH];
    DWORD n = GetFullPathNameW(path, MAX_PATH, full, NULL);
    if (n == 0 || n >= MAX_PATH)
        return false;
    // Only a path from a drive's root: a relative one would be read against whatever
    // folder this process happens to be in.
    if (!(full[1] == L':' && full[2] == L'\\'))
        return false;
    int cut = lstrlenW(full);
    for (;;) {
        WCHAR head[MAX_PATH];
        lstrcpynW(head, full, cut + 1);
        WCHAR longHead[MAX_PATH];
        DWORD got = GetLongPathNameW(head, longHead, MAX_PATH);
        if (got > 0 && got < MAX_PATH)
            return Concat(out, {longHead, full + cut});
        // Back to the separator before the last part of head.
        while (cut > 3 && full[cut - 1] != L'\\')
            --cut;
        if (cut <= 3)
            return Concat(out, {full});
        --cut;
    }
}

}  // namespace

bool SpellsSameFile(const WCHAR* spelled, const WCHAR* path)
{
    if (!spelled || !path || !path[0])
        return false;
    // Written as it is, or with its variables expanded: a folder may hold a "%" of its
    // own, which is no variable.
    WCHAR literal[MAX_PATH], expanded[MAX_PATH];
    if (!PlainPath(spelled, literal, expanded))
        return false;
    WCHAR lp[MAX_PATH];
    bool haveLong = LongForm(path, lp);
    for (const WCHAR* a : {static_cast<const WCHAR*>(literal), static_cast<const WCHAR*>(expanded)}) {
        if (SameTextNoCase(a, path) || SameFileOnDisk(a, path) || SameInAnAnsiCodePage(a, path))
            return true;
        WCHAR la[MAX_PATH];
        if (haveLong && LongForm(a, la) && SameTextNoCase(la, lp))
            return true;
    }
    return false;
}

// A command's leading blanks skipped; when it opens with a quote, the quoted program path
// (empty, unclosed or too long: false). quoted tells which form the command has.
static bool LeadingQuotedProgram(const WCHAR* command, const WCHAR** rest, bool* quoted, WCHAR (&token)[MAX_PATH])
{
    const WCHAR* p = command;
    while (*p == L' ')
        ++p;
    *rest = p;
    *quoted = *p == L'"';
    if (!*quoted)
        return true;
    const WCHAR* end = p + 1;
    while (*end && *end != L'"')
        ++end;
    int n = static_cast<int>(end - p - 1);
    if (*end != L'"' || n <= 0 || n >= MAX_PATH)
        return false;
    lstrcpynW(token, p + 1, n + 1);
    return true;
}

bool CommandStartsFile(const WCHAR* command, const WCHAR* program)
{
    if (!command || !program)
        return false;
    const WCHAR* p;
    bool quoted;
    WCHAR token[MAX_PATH];
    if (!LeadingQuotedProgram(command, &p, &quoted, token))
        return false;
    if (quoted)
        return SpellsSameFile(token, program);
    // Unquoted: any blank may end the program's path ("C:\Program Files\X\a.exe min").
    for (const WCHAR* end = p;; ++end) {
        if (*end == L' ' || *end == 0) {
            int n = static_cast<int>(end - p);
            if (n > 0 && n < MAX_PATH) {
                lstrcpynW(token, p, n + 1);
                if (SpellsSameFile(token, program))
                    return true;
            }
            if (*end == 0 || n >= MAX_PATH)
                return false;
        }
    }
}

bool ProgramOfCommand(const WCHAR* command, WCHAR (&program)[MAX_PATH])
{
    program[0] = 0;
    if (!command)
        return false;
    const WCHAR* p;
    bool quoted;
    WCHAR quotedToken[MAX_PATH];
    if (!LeadingQuotedProgram(command, &p, &quoted, quotedToken))
        return false;
    if (quoted) {
        WCHAR literal[MAX_PATH], expanded[MAX_PATH];
        if (!PlainPath(quotedToken, literal, expanded))
            return false;
        lstrcpynW(program, PathExists(literal) ? literal : expanded, MAX_PATH);
        return true;
    }
    for (const WCHAR* end = p;; ++end) {
        if (*end == L' ' || *end == 0) {
            int n = static_cast<int>(end - p);
            if (n <= 0 || n >= MAX_PATH)
                return false;
            WCHAR token[MAX_PATH], literal[MAX_PATH], expanded[MAX_PATH];
            lstrcpynW(token, p, n + 1);
            if (PlainPath(token, literal, expanded)) {
                for (const WCHAR* candidate : {static_cast<const WCHAR*>(literal), static_cast<const WCHAR*>(expanded)})
                    if (PathExists(candidate)) {
                        lstrcpynW(program, candidate, MAX_PATH);
                        return true;
                    }
            }
            if (*end == 0)
                return false;
        }
    }
}

int HexDigitValue(WCHAR c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

namespace {

typedef DWORD(WINAPI* GetFinalPathFn)(HANDLE, LPWSTR, DWORD, DWORD);

GetFinalPathFn FinalPathFunction()
{
    return reinterpret_cast<GetFinalPathFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW")));
}

}  // namespace

bool FinalPathOf(HANDLE h, WCHAR (&path)[MAX_PATH + 8])
{
    const GetFinalPathFn getFinalPath = FinalPathFunction();
    if (!getFinalPath)
        return false;
    WCHAR raw[MAX_PATH + 8];
    const DWORD n = getFinalPath(h, raw, MAX_PATH + 8, 0);
    if (n == 0 || n >= MAX_PATH + 8)
        return false;
    const WCHAR* p = raw;
    if (wcsncmp(p, L"\\\\?\\UNC\\", 8) == 0) {
        lstrcpyW(path, L"\\");
        lstrcpyW(path + 1, p + 7);
        return true;
    }
    if (wcsncmp(p, L"\\\\?\\", 4) == 0)
        p += 4;
    lstrcpyW(path, p);
    return true;
}

bool RealFolderOf(const WCHAR* path, WCHAR (&real)[MAX_PATH])
{
    real[0] = 0;
    const int n = lstrlenW(path);
    if (n <= 0 || n >= MAX_PATH)
        return false;
    // The longest part that exists: cut one part at a time.
    WCHAR head[MAX_PATH];
    lstrcpyW(head, path);
    int cut = n;
    while (GetFileAttributesW(head) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return false;
        int i = cut - 1;
        while (i > 0 && head[i] != L'\\')
            --i;
        if (i <= 0) {
            // Nothing of it exists, not even its drive's root: there is no link to follow.
            lstrcpyW(real, path);
            return true;
        }
        cut = i;
        head[cut] = 0;
    }
    // A drive's root is opened with its backslash.
    WCHAR open[MAX_PATH + 1];
    if (!Concat(open, {head, head[cut - 1] == L':' ? L"\\" : L""}))
        return false;
    if (!FinalPathFunction()) {
        // No resolution on this host: a link anywhere on the way is refused.
        for (int i = 3; i <= cut; ++i) {
            if (head[i] != L'\\' && head[i] != 0)
                continue;
            const WCHAR saved = head[i];
            head[i] = 0;
            const DWORD attributes = GetFileAttributesW(head);
            head[i] = saved;
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
                return false;
        }
        lstrcpyW(real, path);
        return true;
    }
    HANDLE h = CreateFileW(open, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    WCHAR final[MAX_PATH + 8];
    const bool resolved = FinalPathOf(h, final);
    CloseHandle(h);
    if (!resolved)
        return false;
    int m = lstrlenW(final);
    // "C:\" stays; any other folder loses a trailing backslash before the rest follows.
    if (m > 3 && final[m - 1] == L'\\')
        final[--m] = 0;
    if (m == 3 && final[2] == L'\\' && path[cut] == L'\\')
        final[--m] = 0;
    return Concat(real, {final, path + cut});
}

namespace {

bool SamePathText(const WCHAR* a, const WCHAR* b)
{
    WCHAR x[MAX_PATH + 8], y[MAX_PATH + 8];
    lstrcpynW(x, a, MAX_PATH + 8);
    lstrcpynW(y, b, MAX_PATH + 8);
    CharUpperBuffW(x, lstrlenW(x));
    CharUpperBuffW(y, lstrlenW(y));
    return wcscmp(x, y) == 0;
}

}  // namespace

// Whether the file open at h is the entry that path names in its folder, not a file
// elsewhere that a link at path leads to. Under Wine a link of the Unix file system
// reads as a plain file (the flag that opens a link itself has no effect on it), and
// only the path the system resolved for the handle tells where it leads. That path
// must be the one resolved for path's folder, followed by the entry's own name; a
// junction, a mapped drive or a link higher up resolves the same way for both. Hosts
// that cannot resolve (XP) have no links to files.
bool IsTheEntryAt(HANDLE h, const WCHAR* path)
{
    WCHAR finalPath[MAX_PATH + 8];
    if (!FinalPathOf(h, finalPath))
        return true;
    WCHAR full[MAX_PATH];
    WCHAR* name = NULL;
    const DWORD n = GetFullPathNameW(path, MAX_PATH, full, &name);
    if (n == 0 || n >= MAX_PATH || !name || name == full)
        return true;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(full, &entry);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    FindClose(find);
    // The folder: the full path cut before the name; "C:" alone would name the drive's
    // current folder, so a drive's root keeps its backslash.
    name[-1] = 0;
    WCHAR folderPath[MAX_PATH + 1];
    Concat(folderPath, {full, full[lstrlenW(full) - 1] == L':' ? L"\\" : L""});
    HANDLE folder = CreateFileW(folderPath, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (folder == INVALID_HANDLE_VALUE)
        return true;
    WCHAR finalFolder[MAX_PATH + 8];
    const bool resolved = FinalPathOf(folder, finalFolder);
    CloseHandle(folder);
    if (!resolved)
        return true;
    const int folderChars = lstrlenW(finalFolder);
    if (folderChars > 0 && finalFolder[folderChars - 1] == L'\\')
        finalFolder[folderChars - 1] = 0;
    WCHAR expected[2 * MAX_PATH + 16];
    return Concat(expected, {finalFolder, L"\\", entry.cFileName}) && SamePathText(expected, finalPath);
}

