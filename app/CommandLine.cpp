#include "app/CommandLine.h"

namespace {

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

// Case-blind in the ASCII letters only, whole string.
bool EqualsAsciiNoCase(const WCHAR* a, const WCHAR* b)
{
    const WCHAR* rest = AfterAsciiNoCase(a, b);
    return rest && *rest == 0;
}

}  // namespace

CSetupCommandLineInfo::CSetupCommandLineInfo()
    : m_bUninstall(0), m_bSilentDel(0), m_bSilent(0), m_szParams(), m_nParamCount(0), m_bQuiet(0), m_bLog(0),
      m_bLogPathTooLong(0), m_szLogPath(), m_nRunOptionCount(0)
{
}

CSetupCommandLineInfo::~CSetupCommandLineInfo() {}

void CSetupCommandLineInfo::ParseParam(const WCHAR* pszParam, BOOL bFlag, BOOL)
{
    if (EqualsAsciiNoCase(pszParam, L"delpkg"))
        m_bUninstall = 1;
    else if (EqualsAsciiNoCase(pszParam, L"SilentDel"))
        m_bSilentDel = 1;
    else if (EqualsAsciiNoCase(pszParam, L"s"))
        m_bSilent = 1;

    // The run options come with their prefix only. The log's path is taken from the
    // whole argument: the stored copy below may be cut.
    const WCHAR* logPath = bFlag ? AfterAsciiNoCase(pszParam, L"log=") : NULL;
    if (bFlag && EqualsAsciiNoCase(pszParam, L"quiet")) {
        m_bQuiet = 1;
        ++m_nRunOptionCount;
    } else if (logPath) {
        m_bLog = 1;
        m_bLogPathTooLong = lstrlenW(logPath) >= MAX_PATH ? 1 : 0;
        if (m_bLogPathTooLong)
            m_szLogPath[0] = 0;
        else
            lstrcpynW(m_szLogPath, logPath, MAX_PATH);
        ++m_nRunOptionCount;
    }

    // Only the first four parameters are kept, each cut to fit its entry; every
    // parameter is still counted and compared above.
    if (m_nParamCount >= 0 && m_nParamCount < kMaxStoredParams) {
        WCHAR* entry = m_szParams[m_nParamCount];
        int at = 0;
        if (bFlag)
            entry[at++] = L'-';
        for (const WCHAR* p = pszParam; *p && at < MAX_PATH - 1; ++p)
            entry[at++] = *p;
        entry[at] = 0;
    }
    if (m_nParamCount < 0x7FFFFFFF)
        ++m_nParamCount;
}
