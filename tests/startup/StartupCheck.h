// Shared steps of the start-up tests: setup.ini with both sections, stand-in language
// modules, and what an install left behind.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/Medium.h"
#include "tests/support/TestSupport.h"

namespace st {

// setup.ini with the package in Customized_Setting and, when given, another package in
// VANTRIX_Customized_Setting; LaunchAPInSilentMode in both sections as asked.
std::string IniText(const ts::Package& normal, const ts::Package* alternate = NULL, bool launch = false);

// Copies of the stand-in module (langspy.dll) under the given names.
bool PlaceSpies(const std::wstring& medium, const std::vector<std::wstring>& names);
struct SpyLoad {
    std::wstring file;  // the name the module was loaded as
    bool marked;        // the program's compatibility mark existed at that moment
};
std::vector<SpyLoad> SpyLoads(const std::wstring& medium);

// The files, registry values and links of a complete install of the package into dir
// on this host.
void ExpectInstalled(const ts::Package& p, const std::wstring& dir);

// A value under HKCU ...\Persisted whose name equals name exactly (registry lookups
// themselves ignore case).
bool PersistedValueNamedExactly(const std::wstring& name, DWORD* data = NULL);
bool PersistedValueExists(const std::wstring& name);  // any letter case

}  // namespace st
