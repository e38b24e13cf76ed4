/*
 * Judges a tree install's journal and record line by line before anything acts on them, and holds
 * the path and disk helpers that the run, the recovery and the removal share. LoadJournal and
 * LoadRecord each build a TreeCheck and hand it to CheckAll, which loads the file through
 * RecordReader and handles the bounds and a torn end. CheckAll then finds each line's kind in
 * kTreeLines, applies the checks common to all kinds, and calls the kind's own checker. The
 * checkers share the TreeCheck: the begin line fills the package's names in RunFacts, staged and
 * commit move the journal from plan to acts to its end, and a hash set refuses any path, number or
 * key named twice in one class. The first fault refuses the whole file and is logged with its line
 * number.
 */
#include "engine/tree/TreeJournal.h"

#include "engine/host/HostEnv.h"
#include "engine/machine/InUse.h"
#include "engine/config/NameRules.h"
#include "engine/host/PathUtil.h"
#include "engine/host/SetupLog.h"
#include "engine/machine/Shell.h"
#include "engine/machine/ThisInstall.h"
#include "engine/host/DelayLoad.h"

// These are folders under the Uninstall folder: one where new files are staged, and one where
// files wait for a restart. TreePaths::Make builds both paths.
const WCHAR kStagingFolderName[] = L"Install.new";
const WCHAR kPendingFolderName[] = L"Install.pend";

// The undo of each journal kind (TreeRecovery.cpp).
void UndoFolder(TreeUndo* u, const RecordReader& r, int line);
void UndoBackup(TreeUndo* u, const RecordReader& r, int line);
void UndoNew(TreeUndo* u, const RecordReader& r, int line);
void UndoOver(TreeUndo* u, const RecordReader& r, int line);
void UndoRegKey(TreeUndo* u, const RecordReader& r, int line);
void UndoRegVal(TreeUndo* u, const RecordReader& r, int line);
void UndoLinkDir(TreeUndo* u, const RecordReader& r, int line);
void UndoLink(TreeUndo* u, const RecordReader& r, int line);
void UndoHelper(TreeUndo* u, const RecordReader& r, int line);
void UndoRmFolder(TreeUndo* u, const RecordReader& r, int line);
void UndoPending(TreeUndo* u, const RecordReader& r, int line);

// The values of the Uninstall entry that a journal regval line may name, each with the one type
// CheckRegVal accepts for it.
const EntryValue kEntryValueTypes[kEntryValueCount] = {
    {L"UninstallString", REG_SZ},  {L"DisplayName", REG_SZ},     {L"Publisher", REG_SZ},
    {L"DisplayVersion", REG_SZ},   {L"QuietUninstallString", REG_SZ}, {L"InstallLocation", REG_SZ},
    {L"DisplayIcon", REG_SZ},      {L"EstimatedSize", REG_DWORD}, {L"InstallDate", REG_SZ},
    {L"NoModify", REG_DWORD},      {L"NoRepair", REG_DWORD},
};

// The checking of one file: the facts every line is compared with, and what was seen.
class TreeCheck {
public:
    // m_journal chooses the journal's rules or the record's. The TreeCheck does not own the paths
    // or facts it refers to.
    TreeCheck(const TreePaths& p, RunFacts* facts, bool journal) : m_p(p), m_facts(facts), m_journal(journal) {}
    ~TreeCheck()
    {
        if (m_seen)
            HeapFree(GetProcessHeap(), 0, m_seen);
    }
    bool Start(int lines);
    // False when key (of its class) was seen before in this file.
    bool Once(char cls, const char* raw, int bytes);
    bool OnceNumber(char cls, unsigned n);
    // The places of the package's names, once the begin line (or the caller) gave them.
    bool NamePlaces();

    const TreePaths& m_p;
    RunFacts* m_facts;
    bool m_journal;
    int m_line = 0;
    // Set by the staged and commit lines; CheckAll refuses any line after commit.
    bool m_staged = false, m_committed = false;
    WCHAR m_entryKey[kKeyCap] = {}, m_runKey[kKeyCap] = {};
    // Up to four link paths found by NamePlaces, m_linkCount of them filled; CheckLink accepts
    // only these.
    WCHAR m_links[4][MAX_PATH] = {};
    WCHAR m_programsFolder[MAX_PATH] = {};
    int m_linkCount = 0;
    bool m_linksNamed = false;
    WCHAR m_why[2 * MAX_PATH + 64] = {};  // a composed reason

private:
    // A hash set of 64-bit keys; m_slots is a power of two, and 0 marks a free slot.
    unsigned long long* m_seen = NULL;
    unsigned m_slots = 0;
};

bool TreeCheck::Start(int lines)
{
    // Each line makes at most three Once calls (an over line does three). So 4 × lines + 16 slots
    // keep the set under three quarters full and every probe ends. For example, 100 lines need 416
    // slots, so 512 are taken.
    m_slots = 64;
    while (m_slots < 4u * static_cast<unsigned>(lines) + 16)
        m_slots *= 2;
    m_seen = static_cast<unsigned long long*>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(unsigned long long) * m_slots));
    return m_seen != NULL;
}

bool TreeCheck::Once(char cls, const char* raw, int bytes)
{
    // 64-bit FNV-1a of the class and the bytes, letter case of ASCII aside (the file
    // system's names compare so); 0 marks a free slot.
    unsigned long long h = 1469598103934665603ull;
    // The class byte comes first, so one path named by a folder line ('d') and by a backup line
    // ('b') gives two different keys.
    h = (h ^ static_cast<unsigned char>(cls)) * 1099511628211ull;
    for (int i = 0; i < bytes; ++i) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c >= 'a' && c <= 'z')
            c = static_cast<unsigned char>(c - 'a' + 'A');
        h = (h ^ c) * 1099511628211ull;
    }
    if (!h)
        h = 1;
    unsigned s = static_cast<unsigned>(h) & (m_slots - 1);
    while (m_seen[s]) {
        // Only the hash is kept, so two keys with equal hashes count as one.
        if (m_seen[s] == h)
            return false;
        s = (s + 1) & (m_slots - 1);
    }
    m_seen[s] = h;
    return true;
}

bool TreeCheck::OnceNumber(char cls, unsigned n)
{
    char text[16];
    int k = 0;
    do {
        // The digits are written least significant first. The order is the same on every call, so
        // equal numbers give equal keys: 120 gives "021".
        text[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n);
    return Once(cls, text, k);
}

bool TreeCheck::NamePlaces()
{
    // The places are named once per check. The record's loader calls this before any line; the
    // journal's begin line calls it after setting the names.
    if (m_linksNamed)
        return true;
    const SetupConfig* c = &m_facts->config;
    // Fails only when the Uninstall entry key or the Run key path does not fit. The links below
    // may number fewer than four without failing.
    if (!UninstallEntryKeyOf(m_entryKey, c->szAPPFolderName) ||
        !RunKeyPathOf(m_runKey))
        return false;
    HostPlaces places;
    ReadHostPlaces(&places);
    // An AppName the judge refuses names no link of this package.
    if (!AppNameFault(c->szAppName, &places)) {
        WCHAR folder[MAX_PATH];
        // Each link place found takes the next of the four slots: the user's desktop, the
        // all-users desktop, the program's Programs-menu link, and the Uninstall link. The
        // Uninstall link's folder is kept in m_programsFolder for CheckLinkDir.
        if (DesktopShortcutPath(c->szAppName, m_links[m_linkCount], kDesktopOfUser))
            ++m_linkCount;
        if (DesktopShortcutPath(c->szAppName, m_links[m_linkCount], kDesktopOfAllUsers))
            ++m_linkCount;
        if (ProgramsShortcutPaths(c->szAppName, c->szAppName, folder, m_links[m_linkCount]))
            ++m_linkCount;
        if (ProgramsShortcutPaths(c->szAppName, L"Uninstall", m_programsFolder, m_links[m_linkCount]))
            ++m_linkCount;
    }
    m_linksNamed = true;
    return true;
}

namespace {

void* Allocate(SIZE_T bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }

bool IsDecimal(const WCHAR* s, unsigned long long max, unsigned long long* value = NULL)
{
    // No empty text, and no leading zero except for "0" alone. At most 19 digits are allowed, so
    // the value fits in 64 bits before it is compared with max (9999999999999999999 is under
    // 2^64).
    if (!s[0] || (s[0] == L'0' && s[1]))
        return false;
    unsigned long long v = 0;
    for (int i = 0; s[i]; ++i) {
        if (s[i] < L'0' || s[i] > L'9' || i >= 19)
            return false;
        v = v * 10 + (s[i] - L'0');
    }
    if (v > max)
        return false;
    if (value)
        *value = v;
    return true;
}

bool IsLowerHex(const WCHAR* s, int minLen, int maxLen)
{
    int n = lstrlenW(s);
    // An even length is required unless minLen is 8. Only lower-case digits pass, so "AB" is
    // refused.
    if (n < minLen || n > maxLen || (n % 2 && minLen != 8))
        return false;
    for (int i = 0; i < n; ++i)
        if (!((s[i] >= L'0' && s[i] <= L'9') || (s[i] >= L'a' && s[i] <= L'f')))
            return false;
    return true;
}

// A version as setup.ini gives it (empty when it gives none): at most 64 characters, no
// control character or path separator.
bool IsVersionText(const WCHAR* s)
{
    int n = lstrlenW(s);
    if (n > 64)
        return false;
    for (int i = 0; i < n; ++i)
        if (s[i] < 0x20 || s[i] == 0x7f || s[i] == L'\\' || s[i] == L'/')
            return false;
    return true;
}

// The field i of line as text; fault when it does not fit.
struct Field {
    // ok is false when the field is missing or longer than MAX_PATH allows.
    WCHAR text[MAX_PATH];
    bool ok;
    Field(const RecordReader& r, int line, int i) { ok = r.Field(line, i, text); }
};

// A relative path of the tree, its raw bytes once per class (a duplicate is refused).
const WCHAR* PathOnce(TreeCheck* c, const RecordReader& r, int line, int i, char cls, WCHAR (&rel)[MAX_PATH])
{
    // Checked in order: the field fits, the path judge allows it, the path joined with the install
    // folder fits, and its upper-cased UTF-16 bytes are new in cls. A composed reason stays in the
    // TreeCheck's m_why until the next one is composed.
    if (!r.Field(line, i, rel))
        return L"a path that does not fit in 259 characters";
    if (const WCHAR* fault = RelPathFault(c->m_p.dir, rel)) {
        Concat(c->m_why, {L"the path \"", rel, L"\" ", fault});
        return c->m_why;
    }
    WCHAR full[MAX_PATH];
    if (!JoinRel(full, c->m_p.dir, rel))
        return L"a path that does not fit in 259 characters with the install folder";
    WCHAR upper[MAX_PATH];
    lstrcpynW(upper, rel, MAX_PATH);
    CharUpperBuffW(upper, lstrlenW(upper));
    if (!c->Once(cls, reinterpret_cast<const char*>(upper), lstrlenW(upper) * 2))
        return L"names a path a line before it names already (a duplicate)";
    return NULL;
}

const WCHAR* NumberOnce(TreeCheck* c, const RecordReader& r, int line, int i, char cls, unsigned* n)
{
    Field f(r, line, i);
    unsigned long long v = 0;
    // Numbers go up to kMaxRunNumber only. The class keeps numbers of different uses apart: 'B'
    // for backups, 'N' for staging, 'P' for pending.
    if (!f.ok || !IsDecimal(f.text, kMaxRunNumber, &v))
        return L"a backup or staging name that is not one the run makes (a decimal number)";
    *n = static_cast<unsigned>(v);
    if (!c->OnceNumber(cls, *n))
        return L"a backup or staging name a line before it uses already (a duplicate)";
    return NULL;
}

const WCHAR* SizeField(const RecordReader& r, int line, int i)
{
    Field f(r, line, i);
    // Any decimal up to 2^63 - 1, with no leading zero.
    return f.ok && IsDecimal(f.text, 0x7fffffffffffffffull) ? NULL : L"a size that is not a decimal number";
}

// Lines of the plan come before "staged", the announced acts after it, nothing after
// "commit".
const WCHAR* PlanLine(TreeCheck* c)
{
    return c->m_staged ? L"a line of the plan after \"staged\"" : NULL;
}
const WCHAR* ActLine(TreeCheck* c)
{
    return c->m_staged ? NULL : L"an act announced before \"staged\"";
}

// ---- checkers of the journal

const WCHAR* CheckBegin(TreeCheck* c, const RecordReader& r, int line)
{
    if (line != 0)
        return L"a second \"begin\"";
    // Fields 1 to 7 are the format, APPFolderName, APPFileName, AppName, the version, the install
    // folder, and the earlier version or "-".
    Field version(r, line, 1), folder(r, line, 2), file(r, line, 3), app(r, line, 4), ver(r, line, 5),
        dir(r, line, 6), earlier(r, line, 7);
    if (!version.ok || lstrcmpW(version.text, L"2"))
        return L"a journal of another format (not 2)";
    if (!folder.ok || FolderNameFault(folder.text))
        return L"an APPFolderName that is not one valid folder name";
    if (!file.ok || PayloadNameFault(file.text))
        return L"an APPFileName that is not one valid file name";
    if (!app.ok)
        return L"an AppName that does not fit";
    if (!ver.ok || !IsVersionText(ver.text))
        return L"a version that is no version";
    if (!earlier.ok || (lstrcmpW(earlier.text, L"-") && !IsVersionText(earlier.text)))
        return L"an earlier version that is no version";
    if (!dir.ok || !SameTextNoCase(dir.text, c->m_p.dir))
        return L"an install folder that is not the folder it is in";
    SetupConfig& cfg = c->m_facts->config;
    // A name the caller gave must match; without one, the journal's name is taken. From here on
    // the configuration is the journal's, so later lines are judged by the names the journal began
    // with.
    if (cfg.szAPPFolderName[0] && !SameTextNoCase(cfg.szAPPFolderName, folder.text))
        return L"another package's journal (its APPFolderName is not this package's)";
    lstrcpynW(cfg.szAPPFolderName, folder.text, MAX_PATH);
    lstrcpynW(cfg.szAPPFileName, file.text, MAX_PATH);
    lstrcpynW(cfg.szAppName, app.text, MAX_PATH);
    lstrcpynW(cfg.szVersion, ver.text, MAX_PATH);
    lstrcpynW(cfg.szInstallDir, c->m_p.dir, MAX_PATH);
    lstrcpynW(c->m_facts->szEarlier, earlier.text, MAX_PATH);
    // NamePlaces runs only after AppName and APPFolderName are set, because the keys and link
    // places come from them.
    return c->NamePlaces() ? NULL : L"package names whose keys do not fit";
}

const WCHAR* CheckFolder(TreeCheck* c, const RecordReader& r, int line)
{
    if (const WCHAR* fault = PlanLine(c))
        return fault;
    WCHAR rel[MAX_PATH];
    if (!r.Field(line, 1, rel))
        return L"a path that does not fit";
    // The install folder itself and the Uninstall folder, spelled exactly so, skip the path judge,
    // but each may still appear only once in class 'd'.
    if (!lstrcmpW(rel, L".") || !lstrcmpW(rel, L"Uninstall"))
        return c->Once('d', reinterpret_cast<const char*>(rel), lstrlenW(rel) * 2) ? NULL : L"a duplicate folder";
    return PathOnce(c, r, line, 1, 'd', rel);
}

const WCHAR* CheckBackup(TreeCheck* c, const RecordReader& r, int line)
{
    if (const WCHAR* fault = PlanLine(c))
        return fault;
    WCHAR rel[MAX_PATH];
    unsigned b = 0;
    if (const WCHAR* fault = PathOnce(c, r, line, 1, 'b', rel))
        return fault;
    // Backup numbers are class 'B', shared with over lines, so no two lines back up into one
    // number.
    return NumberOnce(c, r, line, 2, 'B', &b);
}

const WCHAR* CheckNew(TreeCheck* c, const RecordReader& r, int line)
{
    if (const WCHAR* fault = PlanLine(c))
        return fault;
    WCHAR rel[MAX_PATH];
    unsigned n = 0;
    // The path shares class 'n' with over lines, so a file is either new or replaced in place,
    // never both. Staging numbers are class 'N'.
    if (const WCHAR* fault = PathOnce(c, r, line, 1, 'n', rel))
        return fault;
    if (const WCHAR* fault = NumberOnce(c, r, line, 2, 'N', &n))
        return fault;
    return SizeField(r, line, 3);
}

const WCHAR* CheckOver(TreeCheck* c, const RecordReader& r, int line)
{
    if (const WCHAR* fault = PlanLine(c))
        return fault;
    WCHAR rel[MAX_PATH];
    unsigned n = 0, b = 0;
    if (const WCHAR* fault = PathOnce(c, r, line, 1, 'n', rel))
        return fault;
    // Only the uninstaller's files are replaced in place. Then come field 2, a staging number;
    // field 3, a size; and field 4, a backup number.
    if (!IsUninstallerFile(rel))
        return L"a file replaced in place that is not one of the uninstaller's own";
    if (const WCHAR* fault = NumberOnce(c, r, line, 2, 'N', &n))
        return fault;
    if (const WCHAR* fault = SizeField(r, line, 3))
        return fault;
    return NumberOnce(c, r, line, 4, 'B', &b);
}

const WCHAR* CheckStaged(TreeCheck* c, const RecordReader&, int)
{
    if (c->m_staged)
        return L"a second \"staged\"";
    // From here on only act lines are allowed; CheckAll notes this line's index in out->staged.
    c->m_staged = true;
    return NULL;
}

const WCHAR* CheckRegKey(TreeCheck* c, const RecordReader& r, int line)
{
    if (const WCHAR* fault = ActLine(c))
        return fault;
    WCHAR key[kKeyCap];
    if (!r.Field(line, 1, key) || !SameTextNoCase(key, c->m_entryKey))
        return L"a key that is not this package's Uninstall entry";
    // The key is always the same, so the constant key allows only one regkey line per file.
    return c->Once('k', "k", 1) ? NULL : L"a duplicate key";
}

const WCHAR* CheckRegVal(TreeCheck* c, const RecordReader& r, int line)
{
    if (const WCHAR* fault = ActLine(c))
        return fault;
    WCHAR key[kKeyCap], name[MAX_PATH], type[16];
    if (!r.Field(line, 1, key) || !r.Field(line, 2, name) || !r.Field(line, 3, type))
        return L"a field that does not fit";
    DWORD wantType = 0;
    bool run = false;
    // Values of the Uninstall entry are looked up by exact name in kEntryValueTypes. The Run key
    // allows only the value named AppName, as REG_SZ.
    if (SameTextNoCase(key, c->m_entryKey)) {
        for (const EntryValue& v : kEntryValueTypes)
            if (!lstrcmpW(v.name, name))
                wantType = v.type;
        if (!wantType)
            return L"a value of the Uninstall entry that this install does not write";
    } else if (SameTextNoCase(key, c->m_runKey)) {
        if (lstrcmpW(name, c->m_facts->config.szAppName))
            return L"a value of the Run key that is not this package's autostart value";
        wantType = REG_SZ;
        run = true;
    } else {
        return L"a key that is neither this package's Uninstall entry nor the Run key";
    }
    // One key per value: key|name upper-cased, in class 'v'.
    WCHAR once[kKeyCap + MAX_PATH];
    Concat(once, {key, L"|", name});
    CharUpperBuffW(once, lstrlenW(once));
    if (!c->Once('v', reinterpret_cast<const char*>(once), lstrlenW(once) * 2))
        return L"a value a line before it names already (a duplicate)";
    // 8200 characters hold 8192 hex digits and a little more, so slightly longer data still fits
    // the field and is then refused by IsLowerHex; data longer still fails Field.
    static const int kHexCap = 8200;
    WCHAR* hex = static_cast<WCHAR*>(Allocate(sizeof(WCHAR) * kHexCap));
    if (!hex)
        return L"no memory to read it";
    const WCHAR* fault = NULL;
    bool got = r.Field(line, 4, hex, kHexCap);
    // "absent" marks a value that was not there, and it must carry "-" as its data. Any other type
    // must be a decimal equal to the value's type.
    if (!lstrcmpW(type, L"absent")) {
        if (!got || lstrcmpW(hex, L"-"))
            fault = L"an absent value with data";
    } else {
        // Two zero bytes more than the largest data, so text without its own zero still ends when
        // read as a string.
        BYTE data[4096 + 2] = {};
        DWORD n = 0;
        unsigned long long t = 0;
        if (!IsDecimal(type, 0xffffffffull, &t) || t != wantType)
            fault = L"a value type this install does not write there";
        else if (!got || !IsLowerHex(hex, 0, 8192) || !HexToBytes(hex, data, 4096, &n))
            fault = L"data that is not hexadecimal of at most 4096 bytes";
        else if (wantType == REG_DWORD && n != 4)
            fault = L"a number that is not four bytes";
        else if (wantType == REG_SZ) {
            // Text that ends where its bytes end; the commands that start a program must
            // start this package's (rule 11).
            const WCHAR* text = reinterpret_cast<const WCHAR*>(data);
            // REG_SZ data must have an even byte count and a zero only as its last character. For
            // example, "a" as 61 00 00 00 is four bytes, two characters, with the zero last.
            int chars = static_cast<int>(n / 2);
            if (n % 2)
                fault = L"text of an odd number of bytes";
            for (int i = 0; !fault && i < chars; ++i)
                if (text[i] == 0 && i != chars - 1)
                    fault = L"text with a zero inside";
            // By OwnerOfCommandText's judgment, the Run value and both uninstall commands must
            // start this install's or this package's program.
            bool command = run || !lstrcmpW(name, L"UninstallString") || !lstrcmpW(name, L"QuietUninstallString");
            if (!fault && command) {
                Ownership o = OwnerOfCommandText(&c->m_facts->config, text, !run);
                if (o.owner != kOwnerThisInstall && o.owner != kOwnerThisPackage)
                    fault = L"an earlier value that starts another program than this package's";
            }
        }
    }
    // Every path after the allocation reaches this free.
    HeapFree(GetProcessHeap(), 0, hex);
    return fault;
}

const WCHAR* CheckLinkDir(TreeCheck* c, const RecordReader& r, int line)
{
    if (const WCHAR* fault = ActLine(c))
        return fault;
    Field f(r, line, 1);
    // Without a Programs-menu folder named, no linkdir line is accepted.
    if (!f.ok || !c->m_programsFolder[0] || !SameTextNoCase(f.text, c->m_programsFolder))
        return L"a folder that is not this package's Programs-menu folder";
    return c->Once('L', "L", 1) ? NULL : L"a duplicate folder";
}

const WCHAR* CheckLink(TreeCheck* c, const RecordReader& r, int line)
{
    // The order rule holds only in the journal; the record's link lines have no staged line to
    // follow.
    if (c->m_journal) {
        if (const WCHAR* fault = ActLine(c))
            return fault;
    }
    Field f(r, line, 1);
    bool place = false;
    // The link must be one of the places NamePlaces found, letter case aside.
    for (int i = 0; f.ok && i < c->m_linkCount; ++i)
        place = place || SameTextNoCase(f.text, c->m_links[i]);
    if (!place)
        return L"a link that is not in one of this package's link places";
    WCHAR upper[MAX_PATH];
    lstrcpynW(upper, f.text, MAX_PATH);
    CharUpperBuffW(upper, lstrlenW(upper));
    if (!c->Once('l', reinterpret_cast<const char*>(upper), lstrlenW(upper) * 2))
        return L"a link a line before it names already (a duplicate)";
    // A record's link line has one field; a journal's link line also carries the backup name.
    if (!c->m_journal)
        return NULL;
    Field b(r, line, 2);
    if (!b.ok)
        return L"a field that does not fit";
    if (!lstrcmpW(b.text, L"-"))
        return NULL;
    // "-" means nothing was backed up. Otherwise only link0, link1 or link2 is accepted, each
    // once, kept under 'B' by its ten UTF-16 bytes.
    if (lstrlenW(b.text) != 5 || wcsncmp(b.text, L"link", 4) || b.text[4] < L'0' || b.text[4] > L'2')
        return L"a link backup name that is not one the run makes (link0 to link2)";
    if (!c->Once('B', reinterpret_cast<const char*>(b.text), 10))
        return L"a backup name a line before it uses already (a duplicate)";
    return NULL;
}

const WCHAR* CheckHelper(TreeCheck* c, const RecordReader& r, int line)
{
    if (const WCHAR* fault = ActLine(c))
        return fault;
    Field f(r, line, 1);
    // Only these two steps are allowed, each at most once.
    if (!f.ok || (lstrcmpW(f.text, L"stopped") && lstrcmpW(f.text, L"installed")))
        return L"a helper step that is neither \"stopped\" nor \"installed\"";
    return c->Once('h', reinterpret_cast<const char*>(f.text), lstrlenW(f.text) * 2) ? NULL : L"a duplicate helper step";
}

const WCHAR* CheckRmFolder(TreeCheck* c, const RecordReader& r, int line)
{
    if (const WCHAR* fault = ActLine(c))
        return fault;
    WCHAR rel[MAX_PATH];
    return PathOnce(c, r, line, 1, 'r', rel);
}

const WCHAR* CheckPending(TreeCheck* c, const RecordReader& r, int line)
{
    if (const WCHAR* fault = ActLine(c))
        return fault;
    WCHAR rel[MAX_PATH];
    unsigned n = 0;
    if (const WCHAR* fault = PathOnce(c, r, line, 1, 'p', rel))
        return fault;
    // Uninstaller files are refused here; pending numbers are class 'P'.
    if (IsUninstallerFile(rel))
        return L"an uninstaller's file left for the restart (they are replaced in one rename)";
    return NumberOnce(c, r, line, 2, 'P', &n);
}

const WCHAR* CheckCommit(TreeCheck* c, const RecordReader&, int)
{
    if (!c->m_staged)
        return L"\"commit\" before \"staged\"";
    // After this, CheckAll refuses every further line.
    c->m_committed = true;
    return NULL;
}

// ---- checkers of the record

const WCHAR* CheckRecord(TreeCheck* c, const RecordReader& r, int line)
{
    if (line != 0)
        return L"a second \"record\"";
    // Fields 1 to 3 are the format "1", APPFolderName, and the version; the folder name is
    // compared with the caller's configuration.
    Field version(r, line, 1), folder(r, line, 2), ver(r, line, 3);
    if (!version.ok || lstrcmpW(version.text, L"1"))
        return L"a record of another format (not 1)";
    if (!folder.ok || !SameTextNoCase(folder.text, c->m_facts->config.szAPPFolderName))
        return L"another package's record (its APPFolderName is not this package's)";
    if (!ver.ok || !IsVersionText(ver.text))
        return L"a version that is no version";
    return NULL;
}

const WCHAR* CheckRecFolder(TreeCheck* c, const RecordReader& r, int line)
{
    WCHAR rel[MAX_PATH];
    return PathOnce(c, r, line, 1, 'd', rel);
}

const WCHAR* CheckRecFile(TreeCheck* c, const RecordReader& r, int line)
{
    WCHAR rel[MAX_PATH];
    // The path must be new in class 'f', the size must be decimal, and the CRC must be eight
    // lower-case digits.
    if (const WCHAR* fault = PathOnce(c, r, line, 1, 'f', rel))
        return fault;
    if (const WCHAR* fault = SizeField(r, line, 2))
        return fault;
    Field crc(r, line, 3);
    return crc.ok && IsLowerHex(crc.text, 8, 8) ? NULL : L"a CRC-32 that is not eight hex digits";
}

const WCHAR* CheckRecRegKey(TreeCheck* c, const RecordReader& r, int line)
{
    Field f(r, line, 1);
    if (!f.ok || !SameTextNoCase(f.text, c->m_entryKey))
        return L"a key that is not this package's Uninstall entry";
    return c->Once('k', "k", 1) ? NULL : L"a duplicate key";
}

const WCHAR* CheckRecRegVal(TreeCheck* c, const RecordReader& r, int line)
{
    Field key(r, line, 1), name(r, line, 2);
    // The record's regval lines name only the Run value; the Uninstall entry's values are not
    // listed one by one.
    if (!key.ok || !SameTextNoCase(key.text, c->m_runKey))
        return L"a key that is not the Run key";
    if (!name.ok || lstrcmpW(name.text, c->m_facts->config.szAppName))
        return L"a value that is not this package's autostart value";
    return c->Once('v', "v", 1) ? NULL : L"a duplicate value";
}

}  // namespace

// Each kind's position is its TreeLine value, which KindOf returns and PutLine uses as an index;
// the field count excludes the kind itself. Four names appear twice, once for the journal and once
// for the record, and the journal flag tells them apart. The record's kinds have no undo.
const TreeLineKind kTreeLines[kTreeLineCount] = {
    {"begin", 7, true, CheckBegin, NULL},
    {"folder", 1, true, CheckFolder, UndoFolder},
    {"backup", 2, true, CheckBackup, UndoBackup},
    {"new", 3, true, CheckNew, UndoNew},
    {"over", 4, true, CheckOver, UndoOver},
    {"staged", 0, true, CheckStaged, NULL},
    {"regkey", 1, true, CheckRegKey, UndoRegKey},
    {"regval", 4, true, CheckRegVal, UndoRegVal},
    {"linkdir", 1, true, CheckLinkDir, UndoLinkDir},
    {"link", 2, true, CheckLink, UndoLink},
    {"helper", 1, true, CheckHelper, UndoHelper},
    {"rmfolder", 1, true, CheckRmFolder, UndoRmFolder},
    {"pending", 2, true, CheckPending, UndoPending},
    {"commit", 0, true, CheckCommit, NULL},
    {"record", 3, false, CheckRecord, NULL},
    {"folder", 1, false, CheckRecFolder, NULL},
    {"file", 3, false, CheckRecFile, NULL},
    {"regkey", 1, false, CheckRecRegKey, NULL},
    {"regval", 2, false, CheckRecRegVal, NULL},
    {"link", 1, false, CheckLink, NULL},
};

TreeLine KindOf(const RecordReader& r, int line, bool journal)
{
    // Searches only among the kinds of the file's side; returns kTreeLineCount when the first
    // field matches none of them.
    for (int k = 0; k < kTreeLineCount; ++k)
        if (kTreeLines[k].journal == journal && r.Is(line, kTreeLines[k].name))
            return static_cast<TreeLine>(k);
    return kTreeLineCount;
}

bool PutLine(RecordWriter* w, TreeLine kind, std::initializer_list<const WCHAR*> fields)
{
    // The caller gives the fields without the kind, exactly as many as the table says.
    if (static_cast<int>(fields.size()) != kTreeLines[kind].fields)
        return false;
    WCHAR name[16];
    // Kind names are ASCII, so the ANSI code page converts them unchanged.
    MultiByteToWideChar(CP_ACP, 0, kTreeLines[kind].name, -1, name, 16);
    const WCHAR* all[8] = {name};
    int n = 1;
    for (const WCHAR* f : fields)
        all[n++] = f;
    // Line takes an initializer_list, so each count is spelled out. The table's counts of 0, 1, 2,
    // 3, 4 and 7 become 1 to 5 and 8 fields once the kind is added.
    switch (n) {
    case 1: return w->Line({all[0]});
    case 2: return w->Line({all[0], all[1]});
    case 3: return w->Line({all[0], all[1], all[2]});
    case 4: return w->Line({all[0], all[1], all[2], all[3]});
    case 5: return w->Line({all[0], all[1], all[2], all[3], all[4]});
    case 8: return w->Line({all[0], all[1], all[2], all[3], all[4], all[5], all[6], all[7]});
    default: return false;
    }
}

namespace {

void LogRefusedLine(const WCHAR* file, int line, const WCHAR* why)
{
    LogLine({L"Refused: ", file, L": line ", DecimalText(line).c_str(), L": ", why,
             L"; nothing of the file is acted on and the folder is left as it is"});
}

// The bounds, the torn end and every line's check; false with refused set when one fails.
bool CheckAll(const WCHAR* path, TreeCheck* check, CheckedFile* out)
{
    RecordReader& r = out->lines;
    // A missing file is not a fault: the result is false with refused left unset. Every other load
    // failure refuses the file.
    if (!r.Load(path, kJournalMaxBytes, kJournalMaxLines)) {
        if (r.error == ERROR_FILE_NOT_FOUND || r.error == ERROR_PATH_NOT_FOUND)
            return false;
        out->refused = true;
        if (r.error == ERROR_FILE_TOO_LARGE)
            LogLine({L"Refused: ", path, L": larger than ", DecimalText(kJournalMaxBytes).c_str(),
                     L" bytes; nothing of the file is acted on and the folder is left as it is"});
        else if (r.error == ERROR_TOO_MANY_NAMES)
            LogLine({L"Refused: ", path, L": more than ", DecimalText(kJournalMaxLines).c_str(),
                     L" lines; nothing of the file is acted on and the folder is left as it is"});
        else
            LogStep(L"Read file", path, false, r.error);
        return false;
    }
    if (r.Torn()) {
        // Damage refuses the whole file. A torn end is logged, and the whole lines before it are
        // checked as usual.
        if (!r.TornAtEnd()) {
            out->refused = true;
            LogRefusedLine(path, r.TornLine(), L"its check does not match and whole lines follow it (damaged)");
            return false;
        }
        // A write cut short: the line was never flushed whole, so nothing it announced
        // was begun.
        LogLine({L"Read: ", path, L": line ", DecimalText(r.TornLine()).c_str(),
                 L" was cut short when it was written; it and what follows are ignored"});
    }
    // The seen-set is sized from the whole lines only.
    if (!check->Start(r.Lines())) {
        out->refused = true;
        LogStep(L"Read file", path, false, ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    for (int i = 0; i < r.Lines(); ++i) {
        TreeLine kind = KindOf(r, i, check->m_journal);
        const WCHAR* why = NULL;
        int bytes = 0;
        r.RawLine(i, &bytes);
        // The checks common to every kind, in order: the line's length, the first line's kind, a
        // known kind, the field count with the kind included, and nothing after commit. Only then
        // is the kind's own checker called.
        if (bytes > kLineMaxBytes)
            why = L"longer than 16384 bytes";
        else if (i == 0 && kind != (check->m_journal ? kLineBegin : kRecRecord))
            why = check->m_journal ? L"the first line is not \"begin\"" : L"the first line is not \"record\"";
        else if (kind == kTreeLineCount)
            why = L"a kind of line that is none of the file's";
        else if (r.FieldCount(i) != kTreeLines[kind].fields + 1)
            why = L"not the number of fields of its kind";
        else if (check->m_committed)
            why = L"a line after \"commit\"";
        // out->staged is the 0-based index of the staged line.
        if (!why && kind == kLineStaged)
            out->staged = i;
        if (!why)
            why = kTreeLines[kind].check(check, r, i);
        // The first fault ends the check, and LogRefusedLine gets the 1-based line number.
        if (why) {
            out->refused = true;
            LogRefusedLine(path, i + 1, why);
            return false;
        }
    }
    out->committed = check->m_committed;
    return true;
}

}  // namespace

bool LoadJournal(const TreePaths& p, const WCHAR* appFolderName, RunFacts* facts, CheckedFile* out)
{
    // Facts are zeroed; then the caller's APPFolderName, when given, is preset so that CheckBegin
    // compares the journal's name with it.
    ZeroMemory(facts, sizeof *facts);
    if (appFolderName)
        lstrcpynW(facts->config.szAPPFolderName, appFolderName, MAX_PATH);
    TreeCheck check(p, facts, true);
    if (!CheckAll(p.journal, &check, out))
        return false;
    return true;
}

bool LoadRecord(const TreePaths& p, const SetupConfig* config, CheckedFile* out)
{
    RunFacts facts;
    ZeroMemory(&facts, sizeof facts);
    // The record has no begin line. The configuration is the caller's, with the install folder set
    // to the one being checked, and the package's places are named before any line is read.
    facts.config = *config;
    lstrcpynW(facts.config.szInstallDir, p.dir, MAX_PATH);
    TreeCheck check(p, &facts, false);
    if (!check.NamePlaces()) {
        out->refused = true;
        return false;
    }
    if (!CheckAll(p.record, &check, out))
        return false;
    // A record with no whole line, or with a torn end that CheckAll let pass, is refused. The line
    // reported is the one after the last whole line.
    if (out->lines.Lines() == 0 || out->lines.Torn()) {
        // A record is written whole and renamed into place: one cut short is damaged.
        out->refused = true;
        LogRefusedLine(p.record, out->lines.Lines() + 1, L"the record is cut short");
        return false;
    }
    return true;
}

// ---- grammar helpers

const WCHAR* RelPathFault(const WCHAR* dir, const WCHAR* rel)
{
    // The uninstaller's own files by their fixed names; everything else as the install
    // judges the payload's paths (each part one valid name: no "..", ".", drive, stream,
    // device name or wildcard; no empty part, so no UNC or "\\?\" path; not in the
    // uninstaller's folder; short enough for the install folder).
    if (IsUninstallerFile(rel))
        return NULL;
    return TreeEntryFault(dir, rel, true);
}

bool IsUninstallerFile(const WCHAR* rel)
{
    static const WCHAR kHead[] = L"Uninstall\\";
    // lstrcpynW copies at most ten characters, so head holds rel's first ten, or all of a shorter
    // rel, which then cannot match. rel + 10 is read only after a match, so never past the end of
    // rel.
    WCHAR head[11];
    lstrcpynW(head, rel, 11);
    if (!SameTextNoCase(head, kHead))
        return false;
    return IsUninstallerName(rel + 10);
}

bool TreePaths::Make(const WCHAR* installDir)
{
    // Each path must fit MAX_PATH or the whole call fails; uninstallDir is built before the paths
    // under it use it.
    return Concat(dir, {installDir}) && Concat(uninstallDir, {installDir, L"\\Uninstall"}) &&
           Concat(journal, {uninstallDir, L"\\", kJournalName}) && Concat(record, {uninstallDir, L"\\", kRecordName}) &&
           Concat(recordNew, {uninstallDir, L"\\", kRecordNewName}) &&
           Concat(backupDir, {uninstallDir, L"\\", kBackupFolderName}) &&
           Concat(stagingDir, {uninstallDir, L"\\", kStagingFolderName}) &&
           Concat(pendingDir, {uninstallDir, L"\\", kPendingFolderName});
}

bool JoinRel(WCHAR (&out)[MAX_PATH], const WCHAR* dir, const WCHAR* rel)
{
    // An empty path and "." both name the install folder itself.
    if (!rel[0] || (rel[0] == L'.' && !rel[1]))
        return Concat(out, {dir});
    return Concat(out, {dir, L"\\", rel});
}

bool NumberedPath(WCHAR (&out)[MAX_PATH], const WCHAR* folder, unsigned number)
{
    // Builds folder\number in decimal: 12 gives folder\12.
    return Concat(out, {folder, L"\\", DecimalText(number).c_str()});
}

// ---- the disk

bool PlainFoldersTo(const WCHAR* dir, const WCHAR* rel, WCHAR (&where)[MAX_PATH])
{
    where[0] = 0;
    WCHAR path[MAX_PATH];
    int base = lstrlenW(dir);
    if (!Concat(path, {dir, L"\\", rel}))
        return false;
    // Starting just past dir, each prefix of the path that ends before a backslash is tested, so
    // the folders in rel are checked but its last part is not. For "a\b\c.txt" that means dir\a
    // and dir\a\b. The first one that is not a plain folder, a missing one included, goes to
    // where.
    for (int i = base + 1; path[i]; ++i) {
        if (path[i] != L'\\')
            continue;
        path[i] = 0;
        EntryType t = TypeOf(path);
        if (t != kEntryFolder) {
            lstrcpynW(where, path, MAX_PATH);
            return false;
        }
        path[i] = L'\\';
    }
    return true;
}

bool EmptyRunFolder(const WCHAR* folder)
{
    // A missing folder counts as success; a link or a file there is left alone and the call fails.
    EntryType t = TypeOf(folder);
    if (t == kEntryNone)
        return true;
    if (t != kEntryFolder) {
        LogNote(L"Left alone", folder, L"a link or no folder where the run keeps its files: not followed");
        return false;
    }
    WCHAR pattern[MAX_PATH];
    if (!Concat(pattern, {folder, L"\\*"}))
        return false;
    ForEachEntry(pattern, [&](const WIN32_FIND_DATAW& fd) {
        WCHAR path[MAX_PATH];
        if (!Concat(path, {folder, L"\\", fd.cFileName}))
            return true;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A folder or a link to one: never descended into.
            LogNote(L"Left alone", path, L"a folder or link in the run's own folder: not followed");
            return true;
        }
        // A link to a file is left: deleting it would delete what it leads to.
        if (TypeOf(path) != kEntryFile) {
            LogNote(L"Left alone", path, L"a link in the run's own folder: not followed");
            return true;
        }
        // Only plain files are deleted. A failed delete is logged and the walk goes on, since the
        // callback returns true to continue.
        if (!DeleteFileW(path))
            LogStep(L"Delete file", path, false, GetLastError());
        return true;
    });
    // True when the folder was removed or is already gone; anything left in it makes
    // RemoveDirectoryW fail.
    return RemoveDirectoryW(folder) != 0 || TypeOf(folder) == kEntryNone;
}

bool RunFoldersArePlain(const TreePaths& p)
{
    // Each run folder must be missing or a plain folder, and each run file missing or a plain
    // file, before the transaction acts through them.
    for (const WCHAR* folder : {p.uninstallDir, p.backupDir, p.stagingDir, p.pendingDir}) {
        EntryType t = TypeOf(folder);
        if (t != kEntryNone && t != kEntryFolder) {
            LogLine({L"Refused: ", folder, L" is a link or no folder: the transaction does not act through it"});
            return false;
        }
    }
    for (const WCHAR* file : {p.journal, p.record, p.recordNew}) {
        EntryType t = TypeOf(file);
        if (t != kEntryNone && t != kEntryFile) {
            LogLine({L"Refused: ", file, L" is a link or no file: the transaction does not act through it"});
            return false;
        }
    }
    return true;
}

bool WaitsForRestart(const TreePaths& p)
{
    // Refuses only when the pending folder is there and RestartRenamesPendingBelow reports renames
    // waiting below it.
    if (TypeOf(p.pendingDir) != kEntryFolder || !RestartRenamesPendingBelow(p.pendingDir))
        return false;
    LogLine({L"Refused: files of the last install of this package wait in ", p.pendingDir,
             L" for the next restart, which puts them in place of files that were in use: restart the computer, "
             L"then run again"});
    return true;
}


// "{action}: {path}: failed (error ...)", and for a file in use the processes that hold it.
void LogTreeFailure(const WCHAR* action, const WCHAR* path, DWORD error)
{
    LogStep(action, path, false, error);
    // For these errors, the processes holding the file are named when DescribeHoldersOf finds any.
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED) {
        WCHAR holders[512];
        DescribeHoldersOf(path, holders, 512);
        LogNote(L"In use", path, holders[0] ? holders : L"the system does not say which process holds it");
    }
}

