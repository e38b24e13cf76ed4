/*
 * Writes the package's own settings to HKLM\SOFTWARE\{APPFolderName}\Settings at install and
 * removes them at uninstall. Declared reads the [Settings] section of setup.ini into one heap
 * block of "NAME=default" lines, and Each hands every line to a callback with its name, default
 * and whether the name is valid. A value given on the command line as a "NAME=value" word
 * overrides the default. Only names declared in setup.ini are ever written or deleted, so a value
 * setup.ini does not declare is left alone.
 */
#include "engine/machine/Settings.h"

#include "engine/host/PathUtil.h"
#include "engine/config/RunContract.h"
#include "engine/config/SetupConfig.h"
#include "engine/host/SetupLog.h"

const WCHAR kSettingsSection[] = L"Settings";

namespace {

// Only A-Z and a-z; letters outside ASCII are refused.
bool IsAsciiLetter(WCHAR c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// The declared names and defaults of {iniDir}setup.ini, as "NAME=default" lines (the
// profile section's own form); false when there is no such file or section.
class Declared {
public:
    explicit Declared(const WCHAR* iniDir)
    {
        WCHAR ini[MAX_PATH];
        // The zeroed block reads as an empty section when setup.ini is missing, has no [Settings]
        // section, or is never read. A failed allocation leaves m_block NULL, and Each treats that
        // as no lines.
        m_block = static_cast<WCHAR*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, kChars * sizeof(WCHAR)));
        if (m_block && Concat(ini, {iniDir, L"setup.ini"}) && PathExists(ini))
            GetPrivateProfileSectionW(kSettingsSection, m_block, kChars, ini);
    }
    ~Declared()
    {
        if (m_block)
            HeapFree(GetProcessHeap(), 0, m_block);
    }
    Declared(const Declared&) = delete;
    Declared& operator=(const Declared&) = delete;

    // Each declared setting in turn: its name (cut at "=") and default. A line whose name
    // breaks the rule is passed over (and logged once by the install).
    template <typename F>
    void Each(F&& f) const
    {
        int count = 0;
        // Counts only lines whose name fits, and stops after kMaxSettings of them.
        for (const WCHAR* line = m_block; line && *line && count < kMaxSettings; line += lstrlenW(line) + 1) {
            const WCHAR* eq = line;
            while (*eq && *eq != L'=')
                ++eq;
            WCHAR name[kSettingNameChars];
            const int n = static_cast<int>(eq - line);
            // A line beginning with "=" or with a name of kSettingNameChars or more characters
            // gets the whole line as its name, NULL as default and valid false. It does not count
            // toward kMaxSettings.
            if (n <= 0 || n >= kSettingNameChars) {
                f(line, static_cast<const WCHAR*>(NULL), false);
                continue;
            }
            lstrcpynW(name, line, n + 1);
            // A line with no "=" is declared with an empty default.
            f(name, *eq ? eq + 1 : L"", IsSettingName(name));
            ++count;
        }
    }

private:
    enum { kChars = 32 * 1024 };
    WCHAR* m_block = NULL;
};

}  // namespace

bool IsSettingName(const WCHAR* name)
{
    if (!name || !IsAsciiLetter(name[0]))
        return false;
    int n = 1;
    // Only letters, digits, '_', '-' and '.' may follow the first letter. For example, "Port-2"
    // passes and "2Port" fails.
    for (; name[n]; ++n) {
        const WCHAR c = name[n];
        if (!IsAsciiLetter(c) && !(c >= L'0' && c <= L'9') && c != L'_' && c != L'-' && c != L'.')
            return false;
    }
    // The name must fit kSettingNameChars with its null.
    return n < kSettingNameChars;
}

const WCHAR* SettingWordValue(const WCHAR* words, const WCHAR* name)
{
    const WCHAR* found = NULL;
    const int n = lstrlenW(name);
    // words is a list of null-terminated words ending in an empty one. The whole list is scanned,
    // so the last matching word wins. For example, with "port=80", "PORT=81" and name "Port", the
    // result is "81".
    for (const WCHAR* w = words; w && *w; w += lstrlenW(w) + 1) {
        // The word must have "=" right after the name's length. "Port=" still matches and gives an
        // empty value, unlike a word with no "=".
        if (lstrlenW(w) <= n || w[n] != L'=')
            continue;
        WCHAR head[kSettingNameChars];
        if (n >= kSettingNameChars)
            continue;
        lstrcpynW(head, w, n + 1);
        if (SameWordAsciiNoCase(head, name))
            found = w + n + 1;
    }
    return found;
}

bool SettingsKeyOf(const SetupConfig* config, WCHAR (&key)[MAX_PATH])
{
    // An empty APPFolderName gives no key.
    return config->szAPPFolderName[0] && Concat(key, {L"SOFTWARE\\", config->szAPPFolderName, L"\\Settings"});
}

bool WritePackageSettings(const WCHAR* iniDir, const SetupConfig* config, const WCHAR* words)
{
    Declared declared(iniDir);
    WCHAR keyPath[MAX_PATH];
    bool any = false;
    // any turns on for every declared line, invalid ones too.
    declared.Each([&](const WCHAR*, const WCHAR*, bool) { any = true; });
    // A word no declared setting takes is the administrator's to hear of.
    for (const WCHAR* w = words; w && *w; w += lstrlenW(w) + 1) {
        bool taken = false;
        declared.Each([&](const WCHAR* name, const WCHAR*, bool valid) {
            taken = taken || (valid && SettingWordValue(w, name) != NULL);
        });
        if (!taken)
            LogNote(L"Setting of the command line", w,
                    L"ignored: setup.ini declares no setting of that name in its [Settings] section");
    }
    if (!any)
        return true;
    if (!SettingsKeyOf(config, keyPath))
        return false;
    HKEY key = NULL;
    LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, NULL, &key,
                             NULL);
    LogStep(L"Create key", RegistryText(keyPath).c_str(), r == ERROR_SUCCESS, static_cast<DWORD>(r));
    if (r != ERROR_SUCCESS)
        return false;
    bool ok = true;
    declared.Each([&](const WCHAR* name, const WCHAR* fallback, bool valid) {
        if (!valid) {
            LogNote(L"Setting of setup.ini", name, L"passed over: not a setting's name (a letter, then letters, digits, _ - .)");
            return;
        }
        const WCHAR* given = SettingWordValue(words, name);
        WCHAR value[kSettingValueChars];
        // A value longer than kSettingValueChars - 1 is cut to fit.
        lstrcpynW(value, given ? given : fallback, kSettingValueChars);
        r = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                           static_cast<DWORD>((lstrlenW(value) + 1) * sizeof(WCHAR)));
        WCHAR subject[MAX_PATH + kSettingNameChars + kSettingValueChars + 32];
        ConcatInto(subject, sizeof subject / sizeof subject[0],
                   {RegistryText(keyPath, name).c_str(), L" = ", value, given ? L" (command line)" : L" (default)"});
        LogStep(L"Write value", subject, r == ERROR_SUCCESS, static_cast<DWORD>(r));
        // A failed write makes the result false but does not stop the remaining settings.
        ok = r == ERROR_SUCCESS && ok;
    });
    RegCloseKey(key);
    return ok;
}

bool RemovePackageSettings(const WCHAR* iniDir, const SetupConfig* config)
{
    Declared declared(iniDir);
    WCHAR keyPath[MAX_PATH];
    if (!SettingsKeyOf(config, keyPath))
        return true;
    HKEY key = NULL;
    LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, &key);
    if (r == ERROR_FILE_NOT_FOUND)
        return true;
    if (r != ERROR_SUCCESS) {
        LogStep(L"Open key", RegistryText(keyPath).c_str(), false, static_cast<DWORD>(r));
        return false;
    }
    bool gone = true;
    declared.Each([&](const WCHAR* name, const WCHAR*, bool valid) {
        // Only declared values that are present are deleted. Values setup.ini does not declare
        // stay, and they keep the key from being deleted below.
        if (!valid || RegQueryValueExW(key, name, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            return;
        LONG d = RegDeleteValueW(key, name);
        LogStep(L"Delete value", RegistryText(keyPath, name).c_str(), d == ERROR_SUCCESS, static_cast<DWORD>(d));
        gone = d == ERROR_SUCCESS && gone;
    });
    DWORD values = 0, subkeys = 0;
    RegQueryInfoKeyW(key, NULL, NULL, NULL, &subkeys, NULL, NULL, &values, NULL, NULL, NULL, NULL);
    RegCloseKey(key);
    // The key and the package's own key above it go only when nothing else is in them.
    if (values == 0 && subkeys == 0) {
        r = RegDeleteKeyW(HKEY_LOCAL_MACHINE, keyPath);
        LogStep(L"Delete key", RegistryText(keyPath).c_str(), r == ERROR_SUCCESS, static_cast<DWORD>(r));
        WCHAR parent[MAX_PATH];
        HKEY p = NULL;
        if (Concat(parent, {L"SOFTWARE\\", config->szAPPFolderName}) &&
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, parent, 0, KEY_QUERY_VALUE, &p) == ERROR_SUCCESS) {
            RegQueryInfoKeyW(p, NULL, NULL, NULL, &subkeys, NULL, NULL, &values, NULL, NULL, NULL, NULL);
            RegCloseKey(p);
            if (values == 0 && subkeys == 0)
                RegDeleteKeyW(HKEY_LOCAL_MACHINE, parent);
        }
    }
    // Reports only the value deletions; whether the key itself could be deleted is only logged.
    return gone;
}
