#include "StartupCheck.h"

#include <gtest/gtest.h>

#include <cwchar>

namespace st {

// Converts UTF-8 to a wide string; the first call's count includes the terminator, so "abc" gives
// n = 4 and a string of 3 characters, while a failed conversion (n = 0) gives an empty string.
static std::wstring Wide(const std::string& utf8)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, NULL, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &out[0], n);
    return out;
}

std::string IniText(const ts::Package& normal, const ts::Package* alternate, bool launch)
{
    const wchar_t* flag = launch ? L"1" : L"0";
    ts::SetupIni ini(normal);
    // DeleteAPFolder is always 1, and both sections take the same LaunchAPInSilentMode flag.
    ini.Key(L"LaunchAPInSilentMode", flag).Key(L"DeleteAPFolder", L"1");
    if (alternate) {
        const wchar_t* s = ts::kAlternateSection;
        ini.Set(s, L"APPFolderName", alternate->folderName)
            .Set(s, L"APPFileName", alternate->appFileName)
            .Set(s, L"AppName", alternate->appName)
            .Set(s, L"LaunchAPInSilentMode", flag)
            .Set(s, L"DeleteAPFolder", L"1");
    }
    return ini.Bytes();
}

bool PlaceSpies(const std::wstring& medium, const std::vector<std::wstring>& names)
{
    std::wstring spy = ts::BinPath(L"langspy.dll");
    bool ok = true;
    for (const std::wstring& name : names)
        ok = CopyFileW(spy.c_str(), (medium + name).c_str(), FALSE) && ok;
    return ok;
}

std::vector<SpyLoad> SpyLoads(const std::wstring& medium)
{
    std::vector<SpyLoad> loads;
    for (const std::string& line : ts::ReadLines(medium + L"langspy.log")) {
        size_t tab = line.find('\t');
        // A load line such as "setupENU.dll<TAB>marked" gives file "setupENU.dll" and marked true;
        // lines with no tab and the spy's probe lines are skipped.
        if (tab == std::string::npos || line.compare(0, tab, "probe") == 0)
            continue;
        SpyLoad l;
        l.file.assign(line.begin(), line.begin() + static_cast<long>(tab));
        l.marked = line.substr(tab + 1) == "marked";
        loads.push_back(l);
    }
    return loads;
}

std::vector<SpyProbe> SpyProbes(const std::wstring& medium)
{
    std::vector<SpyProbe> probes;
    for (const std::string& line : ts::ReadLines(medium + L"langspy.log")) {
        if (line.compare(0, 6, "probe\t") != 0)
            continue;
        // The search starts after the "probe<TAB>" prefix, so
        // "probe<TAB>dwmapi.dll<TAB>C:\x\dwmapi.dll" gives name "dwmapi.dll" and foundAt
        // "C:\x\dwmapi.dll".
        size_t tab = line.find('\t', 6);
        if (tab == std::string::npos)
            continue;
        SpyProbe p;
        p.name = Wide(line.substr(6, tab - 6));
        p.foundAt = Wide(line.substr(tab + 1));
        probes.push_back(p);
    }
    return probes;
}

void ExpectInstalled(const ts::Package& p, const std::wstring& dir)
{
    // Only the w7x64 host counts as NT 6; there the install also holds XSrvSetup.exe and leaves a
    // compatibility mark in place of the Run value.
    bool nt6 = ts::HostName() == L"w7x64";
    std::vector<std::wstring> files = {L"Uninstall", L"mingwm10.dll", p.appFileName};
    if (nt6)
        files.push_back(L"XSrvSetup.exe");
    for (const std::wstring& f : files)
        EXPECT_TRUE(ts::Exists(dir + L"\\" + f)) << dir << L"\\" << f;
    const wchar_t* uninstallFiles[] = {L"setup.exe", L"setup.ini", L"setupENU.dll", L"setupCHT.dll", L"setupCHS.dll",
                                       L"setupJPN.dll", L"setupKOR.dll", L"setupFRA.dll", L"setupDEU.dll"};
    for (const wchar_t* f : uninstallFiles)
        EXPECT_TRUE(ts::Exists(dir + L"\\Uninstall\\" + f)) << f;

    std::wstring payload = dir + L"\\" + p.appFileName;
    ts::UninstallEntry e = ts::ReadUninstallEntry(p.folderName);
    EXPECT_TRUE(e.keyExists);
    // Both command lines quote the program: the install folder has blanks in its path.
    EXPECT_EQ(ts::Quote(dir + L"\\Uninstall\\setup.exe") + L" delpkg", e.uninstallString.text);
    EXPECT_EQ(p.appName, e.displayName.text);
    EXPECT_EQ(p.company, e.publisher.text);
    EXPECT_EQ(p.version, e.displayVersion.text);

    ts::RegText run = ts::ReadHklm32(ts::kRunKey, p.appName.c_str());
    if (nt6) {
        EXPECT_FALSE(run.present) << run.text;
        DWORD mark = 0;
        EXPECT_TRUE(ts::RegDword(HKEY_CURRENT_USER, ts::kPersistedKey, payload.c_str(), &mark));
        EXPECT_EQ(1u, mark);
    } else {
        EXPECT_EQ(ts::Quote(payload) + L" min", run.text);
    }

    ts::LinkInfo link;
    EXPECT_TRUE(ts::ReadLink(ts::DesktopLinkPath(p.appName), &link));
    EXPECT_EQ(payload, link.target);
    std::wstring menu = ts::ProgramsFolderPath(p.appName);
    EXPECT_TRUE(ts::ReadLink(menu + L"\\" + p.appName + L".lnk", &link));
    EXPECT_EQ(payload, link.target);
    EXPECT_TRUE(ts::ReadLink(menu + L"\\Uninstall.lnk", &link));
    EXPECT_EQ(dir + L"\\Uninstall\\setup.exe", link.target);
    EXPECT_EQ(L"delpkg", link.arguments);
}

static bool FindPersisted(const std::wstring& name, bool exact, DWORD* data)
{
    HKEY h = NULL;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, ts::kPersistedKey, 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS)
        return false;
    bool found = false;
    // Values are enumerated rather than queried by name because a registry lookup ignores case,
    // while exact needs a case-sensitive compare. The loop ends at the first matching REG_DWORD
    // value or at the first enumeration error, including data larger than the four-byte buffer.
    for (DWORD i = 0;; ++i) {
        wchar_t valueName[1024];
        DWORD cch = 1024, type = 0, value = 0, cb = sizeof value;
        if (RegEnumValueW(h, i, valueName, &cch, NULL, &type, reinterpret_cast<BYTE*>(&value), &cb) != ERROR_SUCCESS)
            break;
        bool same = exact ? name == valueName : _wcsicmp(name.c_str(), valueName) == 0;
        if (same && type == REG_DWORD) {
            found = true;
            if (data)
                *data = value;
            break;
        }
    }
    RegCloseKey(h);
    return found;
}

bool PersistedValueNamedExactly(const std::wstring& name, DWORD* data) { return FindPersisted(name, true, data); }
bool PersistedValueExists(const std::wstring& name) { return FindPersisted(name, false, NULL); }

}  // namespace st
