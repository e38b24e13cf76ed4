// The uninstall tests' former names for what the tests' support now holds: the install
// laid down by hand is ts::Installed (tests/support/PackageFixture.h, which the package
// fixture's LayDownInstall also gives), setup.ini comes from ts::SetupIni. Kept so that
// the branches that still use these names build; the tests here use the new ones.
#pragma once
#include <windows.h>

#include <string>

#include "engine/host/HostEnv.h"
#include "tests/support/PackageFixture.h"

namespace ut {

using ts::InstallOptions;
using ts::Installed;
using ts::UniqueName;

inline void SetHostFlags()
{
    ::SetHostFlags(ProbeHost());
}

inline std::wstring HelperLog()
{
    return L"C:\\tests\\uninstall-helper-" + std::to_wstring(GetCurrentProcessId()) + L".log";
}

inline std::wstring SetupIni(const std::wstring& folderName, const std::wstring& appName,
                             const std::wstring& appFileName, bool deleteFolder,
                             const wchar_t* section = L"Customized_Setting")
{
    ts::SetupIni ini;
    ini.Set(section, L"APPFolderName", folderName)
        .Set(section, L"APPFileName", appFileName)
        .Set(section, L"AppName", appName)
        .Set(section, L"DeleteAPFolder", deleteFolder ? L"1" : L"0")
        .Set(ts::kStartupSection, L"CompanyName", L"Test Company")
        .Set(ts::kStartupSection, L"Version", L"1.2.3");
    return ini.Text();
}

inline bool WriteSetupIni(const std::wstring& path, const std::wstring& text)
{
    return ts::WriteBytes(path, ts::IniBytes(text, ts::IniEncoding::Utf16));
}

inline std::wstring UninstallKey32(const std::wstring& folderName) { return ts::UninstallKey(folderName); }
inline const wchar_t* const kRunKey32 = ts::kRunKey;
inline const wchar_t* const kPersistedKey = ts::kPersistedKey;

}  // namespace ut
