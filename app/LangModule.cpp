/*
 * Finds and loads the wizard's language DLL beside the program. LoadLanguageModule takes up to
 * four language ids in a fixed order and hands each to TryLoadLanguageModule. That function turns
 * the id into its three-letter abbreviation and builds a module name from the path's part before
 * ".exe", with the ENU name as the fallback. Every abbreviation tried is recorded, and the first
 * module that loads ends the search.
 */
#include "app/LangModule.h"

#include "engine/package/HandOver.h"
#include "engine/host/PathUtil.h"

#include <cwchar>

namespace {

typedef LANGID(WINAPI* GetLanguageFn)();

GetLanguageFn LookUpKernelLanguageFn(const char* name)
{
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel)
        return NULL;
    return reinterpret_cast<GetLanguageFn>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
}

// The file name of a path: what follows its last backslash.
const WCHAR* NameOf(const WCHAR* path)
{
    const WCHAR* name = path;
    for (const WCHAR* p = path; *p; ++p)
        if (*p == L'\\')
            name = p + 1;
    return name;
}

}  // namespace

HMODULE TryLoadLanguageModule(const WCHAR* szLowerPath, WORD wLangId, WCHAR (&szAbbrev)[4])
{
    // Three letters and the terminator; a longer abbreviation makes the call fail.
    szAbbrev[0] = 0;
    if (!GetLocaleInfoW(ConvertDefaultLocale(wLangId), LOCALE_SABBREVLANGNAME, szAbbrev, 4)) {
        szAbbrev[0] = 0;
        return NULL;
    }

    // The cut is at the first ".exe" in the path: for c:\pkg\setup.exe and a German id, the prefix
    // c:\pkg\setup gives c:\pkg\setupDEU.DLL.
    const WCHAR* ext = wcsstr(szLowerPath, L".exe");
    if (!ext)
        return NULL;
    WCHAR szPrefix[MAX_PATH] = {0};
    size_t nPrefix = static_cast<size_t>(ext - szLowerPath);
    if (nPrefix >= MAX_PATH)
        return NULL;
    wmemcpy(szPrefix, szLowerPath, nPrefix);
    szPrefix[nPrefix] = 0;

    // A module beside a single file's setup.exe counts only when its package lists it.
    WCHAR szModule[MAX_PATH];
    if (Concat(szModule, {szPrefix, szAbbrev, L".DLL"}) && PathExists(szModule) && MayTakeBootFile(NameOf(szModule)))
        return LoadLibraryW(szModule);
    // The ENU name is not checked with PathExists; a missing file only makes LoadLibraryW fail.
    if (!Concat(szModule, {szPrefix, L"ENU.DLL"}) || !MayTakeBootFile(NameOf(szModule)))
        return NULL;
    return LoadLibraryW(szModule);
}

HMODULE LoadLanguageModule(const WCHAR* szLowerPath, LanguageAttempts* tried)
{
    *tried = LanguageAttempts();
    // Both UI-language functions are missing before Windows 2000.
    GetLanguageFn getUserUiLanguage = LookUpKernelLanguageFn("GetUserDefaultUILanguage");
    // The system UI function is looked up only when the user one was found.
    GetLanguageFn getSystemUiLanguage =
        getUserUiLanguage ? LookUpKernelLanguageFn("GetSystemDefaultUILanguage") : NULL;
    GetLanguageFn attempts[] = {getUserUiLanguage, getSystemUiLanguage, GetUserDefaultLangID, GetSystemDefaultLangID};
    for (GetLanguageFn language : attempts) {
        if (!language)
            continue;
        WCHAR szAbbrev[4];
        HMODULE hModule = TryLoadLanguageModule(szLowerPath, language(), szAbbrev);
        AddLanguageAttempt(tried, szAbbrev);
        if (hModule)
            return hModule;
    }
    return NULL;
}
