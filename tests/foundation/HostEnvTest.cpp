/*
 * Checks what ProbeHost reports on the two known test prefixes, how SetHostFlags copies that into
 * the globals, the major-version-six rule behind the NT6 flag, and the compatibility mark written
 * under the current user. The prefix test saves the global flags before SetHostFlags and puts them
 * back at the end, so later tests in the same process see the start-up values. The mark test
 * deletes the value it writes.
 */
#include "engine/host/HostEnv.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace {
// The current-user key that MarkCompatibilityPersisted writes into; the test reads it back
// directly through the registry API.
const wchar_t kPersisted[] =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant\\Persisted";
}

// The one probe against what each prefix reports (wine-notes: XP 5.1.2600 in a 32-bit
// prefix; Windows 7 6.1.7601 in a 64-bit one, where this 32-bit program runs under WOW64),
// and the flags start-up sets from it.
TEST(HostEnv, ProbeMatchesThePrefix)
{
    struct Want {
        const wchar_t* host;
        int wow64, nt6;
        DWORD major, minor, build;
    } hosts[] = {
        {L"xp32", 0, 0, 5, 1, 2600},
        {L"w7x64", 1, 1, 6, 1, 7601},
    };
    const Want* want = NULL;
    for (const Want& h : hosts)
        if (ts::HostName() == h.host)
            want = &h;
    // A prefix missing from the table skips the test rather than failing it.
    if (!want)
        GTEST_SKIP() << "unknown host";
    const HostFacts facts = ProbeHost();
    EXPECT_EQ(want->wow64, facts.bWow64);
    EXPECT_EQ(want->nt6, facts.bNt6);
    EXPECT_EQ(want->major, facts.dwMajorVersion);
    EXPECT_EQ(want->minor, facts.dwMinorVersion);
    EXPECT_EQ(want->build, facts.dwBuildNumber);
    // Saved here because SetHostFlags overwrites both globals; they are restored after the checks.
    const int wow64 = g_bWow64, nt6 = g_bNt6;
    SetHostFlags(facts);
    EXPECT_EQ(want->wow64, g_bWow64);
    EXPECT_EQ(want->nt6, g_bNt6);
    g_bWow64 = wow64, g_bNt6 = nt6;
}

TEST(HostEnv, Nt6MeansMajorVersionSixOnNt)
{
    struct Case {
        DWORD platform, major;
        int want;
    } cases[] = {
        {VER_PLATFORM_WIN32_NT, 5, 0}, {VER_PLATFORM_WIN32_NT, 6, 1}, {VER_PLATFORM_WIN32_NT, 7, 0},
        {VER_PLATFORM_WIN32_NT, 10, 0}, {VER_PLATFORM_WIN32_WINDOWS, 6, 0},
    };
    // Only the NT platform with major version exactly 6 is expected to give 1; 5, 7 and 10 on NT,
    // and 6 on the 9x platform, give 0.
    for (const Case& c : cases)
        EXPECT_EQ(c.want, IsNt6Version(c.platform, c.major)) << c.platform << "." << c.major;
}

TEST(HostEnv, CompatibilityMarkIsDwordOneNamedAfterThePath)
{
    // The process id in the value name keeps concurrent runs from reading each other's mark.
    std::wstring path = L"c:\\tests\\mark-" + std::to_wstring(GetCurrentProcessId()) + L"\\setup.exe";
    MarkCompatibilityPersisted(path.c_str());
    DWORD type = 0, value = 0, bytes = 0;
    HKEY h = NULL;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, kPersisted, 0, KEY_READ | KEY_SET_VALUE, &h));
    // Reset before each query because RegQueryValueExW overwrites it with the size it returned.
    bytes = sizeof value;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(h, path.c_str(), NULL, &type, reinterpret_cast<BYTE*>(&value), &bytes));
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
    EXPECT_EQ(1u, value);
    // Written again on every start: an existing value becomes 1 again.
    DWORD zero = 0;
    // Setting 0 first means a 1 afterwards can only come from the second mark, not from the first
    // one left in place.
    RegSetValueExW(h, path.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&zero), 4);
    MarkCompatibilityPersisted(path.c_str());
    bytes = sizeof value;
    RegQueryValueExW(h, path.c_str(), NULL, &type, reinterpret_cast<BYTE*>(&value), &bytes);
    EXPECT_EQ(1u, value);
    // The value is removed so marks from test runs do not pile up under the key.
    RegDeleteValueW(h, path.c_str());
    RegCloseKey(h);
}
