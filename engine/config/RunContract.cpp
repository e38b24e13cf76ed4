#include "engine/config/RunContract.h"

#include "engine/host/HostEnv.h"
#include "engine/host/PathUtil.h"
#include "engine/host/SetupLog.h"

#include <cwchar>


const WCHAR kSetupMutexName[] = L"Corvisk";

namespace {

const WCHAR kFallbackRunName[] = L"CorviskSetup";
const WCHAR kSetupSuffix[] = L"Setup";

// text starts with word, ASCII letters compared without case; returns what follows.
const WCHAR* AfterAsciiNoCase(const WCHAR* text, const WCHAR* word)
{
    for (; *word; ++text, ++word) {
        WCHAR a = *text, b = *word;
        if (a >= L'A' && a <= L'Z')
            a = static_cast<WCHAR>(a - L'A' + L'a');
        if (b >= L'A' && b <= L'Z')
            b = static_cast<WCHAR>(b - L'A' + L'a');
        if (a != b)
            return NULL;
    }
    return text;
}

// A character the run's name keeps: ASCII letters and digits, "-" and "_", and the
// letters and digits of other scripts. Blanks, punctuation, symbols, controls and the
// halves of surrogate pairs go, so that the name is one plain word in any file system
// and on any command line.
bool KeepsInRunName(WCHAR c)
{
    if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-' || c == L'_')
        return true;
    if (c < 0x80)
        return false;
    WORD type = 0;
    return GetStringTypeW(CT_CTYPE1, &c, 1, &type) && (type & (C1_ALPHA | C1_DIGIT)) != 0 &&
           !(type & (C1_CNTRL | C1_SPACE | C1_PUNCT));
}

// The VS_VERSIONINFO tree: every node is its length, the length of its value, its
// type (1: text), a NUL-terminated key, padding to four bytes, the value, padding, and
// its children up to its length.
struct VersionNode {
    const BYTE* at;
    size_t bytes;         // the whole node, children included
    const WCHAR* key;     // inside the node
    const BYTE* value;
    size_t valueChars;    // for a text value, in characters (terminator included)
    const BYTE* children;
};

size_t Align4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

WORD ReadWord(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

// The node at offset 'at' of a block of 'bytes' bytes; false when it does not fit.
bool ReadVersionNode(const BYTE* block, size_t bytes, size_t at, VersionNode* node)
{
    if (at > bytes || bytes - at < 6)
        return false;
    const size_t length = ReadWord(block + at), valueLength = ReadWord(block + at + 2);
    const WORD type = ReadWord(block + at + 4);
    if (length < 6 || length > bytes - at)
        return false;
    const size_t end = at + length;
    size_t p = at + 6;
    const size_t keyAt = p;
    for (;;) {
        if (end - p < 2)
            return false;
        const WORD c = ReadWord(block + p);
        p += 2;
        if (c == 0)
            break;
    }
    p = Align4(p);
    if (p > end)
        return false;
    // Some writers count a text value in bytes, not characters: a value is never
    // taken beyond its node.
    size_t valueBytes = type == 1 ? 2 * valueLength : valueLength;
    if (end - p < valueBytes) {
        if (type != 1)
            return false;
        valueBytes = (end - p) & ~static_cast<size_t>(1);
    }
    node->at = block + at;
    node->bytes = length;
    node->key = reinterpret_cast<const WCHAR*>(block + keyAt);
    node->value = block + p;
    node->valueChars = type == 1 ? valueBytes / 2 : 0;
    node->children = block + (Align4(p + valueBytes) < end ? Align4(p + valueBytes) : end);
    return true;
}

// The key of a node compared with a plain text; the key may lie at an odd address.
bool KeyIs(const VersionNode& node, const WCHAR* text)
{
    const BYTE* k = reinterpret_cast<const BYTE*>(node.key);
    for (;; k += 2, ++text) {
        const WORD c = ReadWord(k);
        if (c != static_cast<WORD>(*text))
            return false;
        if (c == 0)
            return true;
    }
}

// The first child of parent whose key is 'key' (any child when key is NULL).
bool FindVersionChild(const VersionNode& parent, const WCHAR* key, VersionNode* child)
{
    const BYTE* end = parent.at + parent.bytes;
    size_t at = static_cast<size_t>(parent.children - parent.at);
    while (at < parent.bytes) {
        VersionNode n;
        if (!ReadVersionNode(parent.at, parent.bytes, at, &n))
            return false;
        if (!key || KeyIs(n, key)) {
            *child = n;
            return true;
        }
        at = Align4(at + n.bytes);
        if (parent.at + at > end)
            return false;
    }
    return false;
}

}  // namespace

const WCHAR* DescribeExitCode(int nExitCode)
{
    switch (nExitCode) {
    case SETUP_EXIT_OK: return L"done";
    case SETUP_EXIT_USER_CANCELLED: return L"cancelled by the user; nothing was changed";
    case SETUP_EXIT_INSTALL_FAILED: return L"failed";
    case SETUP_EXIT_ALREADY_RUNNING: return L"another setup is running";
    case SETUP_EXIT_PACKAGE_DAMAGED: return L"the setup file is damaged or incomplete";
    case SETUP_EXIT_NEWER_INSTALLED: return L"a newer version of this package is installed";
    case SETUP_EXIT_RESTART_REQUIRED: return L"done; files in use are replaced at the next restart";
    default: return L"";
    }
}

HANDLE TakeSetupMutex(bool* pbAnotherRuns)
{
    *pbAnotherRuns = false;
    HANDLE other = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, kSetupMutexName);
    if (other) {
        CloseHandle(other);
        *pbAnotherRuns = true;
        return NULL;
    }
    HANDLE mutex = CreateMutexW(NULL, FALSE, kSetupMutexName);
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        *pbAnotherRuns = true;
        return NULL;
    }
    return mutex;
}

bool AnotherSetupRuns()
{
    HANDLE other = OpenMutexW(SYNCHRONIZE, FALSE, kSetupMutexName);
    if (other) {
        CloseHandle(other);
        return true;
    }
    // A mutex of another user's session may exist without being open to this one.
    return GetLastError() == ERROR_ACCESS_DENIED;
}

bool SameWordAsciiNoCase(const WCHAR* a, const WCHAR* b)
{
    const WCHAR* rest = AfterAsciiNoCase(a, b);
    return rest && *rest == 0;
}

void LogAnotherSetupRuns()
{
    LogLine({L"Another setup is running (it holds the \"", kSetupMutexName, L"\" mutex): nothing was done"});
}

namespace {

// Takes PATH of "/DIR=" or "/D=" whole, as the log's path is taken: one that does not
// fit is noted, never cut.
void TakeInstallDir(const WCHAR* path, RunOptions* options)
{
    options->bInstallDir = 1;
    options->bInstallDirTooLong = lstrlenW(path) >= MAX_PATH ? 1 : 0;
    if (options->bInstallDirTooLong)
        options->szInstallDir[0] = 0;
    else
        lstrcpynW(options->szInstallDir, path, MAX_PATH);
}

// One more word of the path of "/D=": a blank and the whole argument, its "-" or "/"
// included.
void ContinueInstallDir(const WCHAR* pszParam, BOOL bFlag, RunOptions* options)
{
    WCHAR prefix[2] = {0, 0};
    if (bFlag)
        prefix[0] = pszParam[-1] == L'/' ? L'/' : L'-';
    if (options->bInstallDirTooLong)
        return;
    WCHAR joined[MAX_PATH];
    if (!Concat(joined, {options->szInstallDir, L" ", prefix, pszParam})) {
        options->bInstallDirTooLong = 1;
        options->szInstallDir[0] = 0;
        return;
    }
    lstrcpyW(options->szInstallDir, joined);
}

// "HANDLE:DIGEST": 1 to 16 hexadecimal digits, a colon, 64 hexadecimal digits.
bool ReadPackageValue(const WCHAR* value, RunOptions* options)
{
    unsigned long long handle = 0;
    int digits = 0;
    for (; *value && *value != L':'; ++value, ++digits) {
        const int d = HexDigitValue(*value);
        if (d < 0 || digits >= 16)
            return false;
        handle = (handle << 4) | static_cast<unsigned>(d);
    }
    if (digits == 0 || *value++ != L':')
        return false;
    for (int i = 0; i < 32; ++i) {
        const int hi = HexDigitValue(value[2 * i]);
        const int lo = hi < 0 ? -1 : HexDigitValue(value[2 * i + 1]);
        if (lo < 0)
            return false;
        options->packageDigest[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    if (value[64] != 0)
        return false;
    options->ullPackageHandle = handle;
    return true;
}

}  // namespace

bool ComposePackageOption(HANDLE file, const unsigned char (&digest)[32], WCHAR* out, size_t cap)
{
    static const WCHAR kHex[] = L"0123456789abcdef";
    WCHAR text[11 + 16 + 1 + 64 + 1];
    WCHAR* p = text;
    for (const WCHAR* w = L" /package="; *w; ++w)
        *p++ = *w;
    const unsigned long long value = static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(file));
    int shift = 60;
    while (shift > 0 && ((value >> shift) & 15) == 0)
        shift -= 4;
    for (; shift >= 0; shift -= 4)
        *p++ = kHex[(value >> shift) & 15];
    *p++ = L':';
    for (unsigned char b : digest) {
        *p++ = kHex[b >> 4];
        *p++ = kHex[b & 15];
    }
    *p = 0;
    const size_t n = static_cast<size_t>(p - text);
    if (n + 1 > cap)
        return false;
    wmemcpy(out, text, n + 1);
    return true;
}

namespace {

bool IsAsciiLetter(WCHAR c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// "NAME=value": a setting's word, kept whole for the install, which takes only the names
// its setup.ini declares.
bool ReadSettingWord(const WCHAR* word, RunOptions* options)
{
    if (!IsAsciiLetter(word[0]))
        return false;
    int n = 1;
    for (; word[n] && word[n] != L'='; ++n) {
        const WCHAR c = word[n];
        if (!IsAsciiLetter(c) && !(c >= L'0' && c <= L'9') && c != L'_' && c != L'-' && c != L'.')
            return false;
    }
    if (word[n] != L'=')
        return false;
    const int len = lstrlenW(word);
    // Room for the word, its null and the list's closing null.
    if (options->nSettingWordsChars + len + 2 > kSettingWordsCap) {
        options->bSettingsTooLong = 1;
        return true;
    }
    lstrcpyW(options->szSettingWords + options->nSettingWordsChars, word);
    options->nSettingWordsChars += len + 1;
    options->szSettingWords[options->nSettingWordsChars] = 0;
    return true;
}

bool g_newerInstalled = false;

}  // namespace

void NoteNewerVersionInstalled() { g_newerInstalled = true; }
bool NewerVersionInstalled() { return g_newerInstalled; }

bool ReadRunOption(const WCHAR* pszParam, BOOL bFlag, RunOptions* options)
{
    // The single file appends its package option after every word it was given, so
    // after "/D=PATH" too: that word is never a part of PATH.
    const WCHAR* package = bFlag ? AfterAsciiNoCase(pszParam, L"package=") : NULL;
    if (package) {
        options->bPackage = 1;
        options->bPackageMalformed = ReadPackageValue(package, options) ? 0 : 1;
        return true;
    }
    if (options->bInstallDirOpen) {
        ContinueInstallDir(pszParam, bFlag, options);
        return true;
    }
    if (!bFlag) {
        // Kept for the settings, and still an ordinary word for the run mode, as it was.
        ReadSettingWord(pszParam, options);
        return false;
    }
    if (SameWordAsciiNoCase(pszParam, L"nodesktop")) {
        options->bNoDesktop = 1;
        return true;
    }
    if (SameWordAsciiNoCase(pszParam, L"noautostart")) {
        options->bNoAutostart = 1;
        return true;
    }
    if (const WCHAR* dir = AfterAsciiNoCase(pszParam, L"dir=")) {
        TakeInstallDir(dir, options);
        return true;
    }
    if (const WCHAR* dir = AfterAsciiNoCase(pszParam, L"d=")) {
        TakeInstallDir(dir, options);
        options->bInstallDirOpen = 1;
        return true;
    }
    if (SameWordAsciiNoCase(pszParam, L"quiet")) {
        options->bQuiet = 1;
        return true;
    }
    if (SameWordAsciiNoCase(pszParam, L"inuse=fail")) {
        options->bInUseFail = 1;
        return true;
    }
    // The log's path is taken whole from the argument; one that does not fit is not
    // cut (a cut path names another file) but noted, and the log goes to its fixed place.
    const WCHAR* logPath = AfterAsciiNoCase(pszParam, L"log=");
    if (!logPath)
        return false;
    options->bLog = 1;
    options->bLogPathTooLong = lstrlenW(logPath) >= MAX_PATH ? 1 : 0;
    if (options->bLogPathTooLong)
        options->szLogPath[0] = 0;
    else
        lstrcpynW(options->szLogPath, logPath, MAX_PATH);
    return true;
}

int ReadRunOptions(int argc, WCHAR** argv, RunOptions* options)
{
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const WCHAR* param = argv[i] ? argv[i] : L"";
        const BOOL bFlag = param[0] == L'-' || param[0] == L'/';
        if (ReadRunOption(bFlag ? param + 1 : param, bFlag, options))
            ++count;
    }
    return count;
}

bool RunWantsLog(const RunOptions& options) { return options.bQuiet || options.bLog; }

void ShowFailure(const WCHAR* text, const WCHAR* szQuietNote)
{
    if (g_bQuiet) {
        LogNote(L"Message box \"Fail\" (not shown in a quiet run)", text, szQuietNote);
        return;
    }
    LogNote(L"Message box \"Fail\"", text, L"shown");
    MessageBoxW(NULL, text, L"Fail", MB_OK | MB_ICONEXCLAMATION);
}

void ComposeRunName(const WCHAR* productName, WCHAR (&name)[kRunNameChars])
{
    const size_t suffixChars = sizeof kSetupSuffix / sizeof kSetupSuffix[0] - 1;
    size_t n = 0;
    for (const WCHAR* p = productName ? productName : L""; *p && n < kRunNameChars - 1 - suffixChars; ++p)
        if (KeepsInRunName(*p))
            name[n++] = *p;
    name[n] = 0;
    if (n == 0) {
        lstrcpyW(name, kFallbackRunName);
        return;
    }
    if (n < suffixChars || !SameWordAsciiNoCase(name + n - suffixChars, kSetupSuffix))
        lstrcpyW(name + n, kSetupSuffix);
}

bool FindVersionString(const void* block, size_t bytes, const WCHAR* key, WCHAR* out, size_t cap)
{
    if (cap == 0)
        return false;
    out[0] = 0;
    VersionNode root, stringFileInfo, table, value;
    const BYTE* b = static_cast<const BYTE*>(block);
    if (!block || !ReadVersionNode(b, bytes, 0, &root) || !KeyIs(root, L"VS_VERSION_INFO") ||
        !FindVersionChild(root, L"StringFileInfo", &stringFileInfo) ||
        !FindVersionChild(stringFileInfo, NULL, &table) || !FindVersionChild(table, key, &value))
        return false;
    size_t n = 0;
    for (; n < value.valueChars && n < cap - 1; ++n) {
        const WORD c = ReadWord(value.value + 2 * n);
        if (c == 0)
            break;
        out[n] = static_cast<WCHAR>(c);
    }
    out[n] = 0;
    return true;
}

void GetRunName(WCHAR (&name)[kRunNameChars])
{
    // The program's own version resource: no version.dll, which setup.exe does not
    // otherwise load.
    WCHAR product[MAX_PATH] = {0};
    HRSRC res = FindResourceW(NULL, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16) /* RT_VERSION */);
    HGLOBAL loaded = res ? LoadResource(NULL, res) : NULL;
    const void* block = loaded ? LockResource(loaded) : NULL;
    if (block)
        FindVersionString(block, SizeofResource(NULL, res), L"ProductName", product, MAX_PATH);
    ComposeRunName(product, name);
}

bool GetDefaultSetupLogPath(WCHAR (&path)[MAX_PATH])
{
    WCHAR temp[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    WCHAR name[kRunNameChars];
    GetRunName(name);
    if (n == 0 || n >= MAX_PATH || !Concat(path, {temp, name, L".log"})) {
        path[0] = 0;
        return false;
    }
    return true;
}

bool OpenRunLog(const RunOptions& options, WCHAR (&szNote)[3 * MAX_PATH])
{
    szNote[0] = 0;
    if (!RunWantsLog(options))
        return false;
    const WCHAR* named = options.bLog && options.szLogPath[0] ? options.szLogPath : NULL;
    SetupLogOpening opening;
    if (named && OpenSetupLog(named, &opening))
        return true;
    WCHAR szDefault[MAX_PATH];
    if (!GetDefaultSetupLogPath(szDefault) || !OpenSetupLog(szDefault))
        return false;
    const WCHAR* const kHere = L"; this run's log is here instead";
    if (named && opening.fault == LOG_NOT_A_PLAIN_FILE)
        Concat(szNote, {L"Log: \"", named,
                        L"\" is not a plain file (a folder, a device, a link or a file with more than one name): "
                        L"nothing was written to it",
                        kHere});
    else if (named && opening.fault == LOG_OTHER_ENCODING)
        Concat(szNote, {L"Log: \"", named,
                        L"\" holds text in another encoding than UTF-16 LE with a byte-order mark: nothing was "
                        L"appended to it",
                        kHere});
    else if (named)
        Concat(szNote, {L"Log: \"", named, L"\" cannot be opened (error ", DecimalText(opening.error).c_str(), L")",
                        kHere});
    else if (options.bLogPathTooLong)
        Concat(szNote, {L"Log: the path of /log= does not fit in 259 characters", kHere});
    return true;
}
