#include "app/CommandLine.h"

CSetupCommandLineInfo::CSetupCommandLineInfo()
    : m_bUninstall(0), m_bSilentDel(0), m_bSilent(0), m_szParams(), m_nParamCount(0), m_options(),
      m_nRunOptionCount(0)
{
}

CSetupCommandLineInfo::~CSetupCommandLineInfo() {}

void CSetupCommandLineInfo::ParseParam(const WCHAR* pszParam, BOOL bFlag, BOOL)
{
    // After "/D=" every word is a word of its path, none a mode word.
    const bool bModeWord = !m_options.bInstallDirOpen;
    if (bModeWord && SameWordAsciiNoCase(pszParam, L"delpkg"))
        m_bUninstall = 1;
    else if (bModeWord && SameWordAsciiNoCase(pszParam, L"SilentDel"))
        m_bSilentDel = 1;
    else if (bModeWord && SameWordAsciiNoCase(pszParam, L"s"))
        m_bSilent = 1;

    if (ReadRunOption(pszParam, bFlag, &m_options))
        ++m_nRunOptionCount;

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

RunWords CSetupCommandLineInfo::GetRunWords() const
{
    RunWords words;
    words.nModeParams = GetModeParamCount();
    words.bUninstall = m_bUninstall;
    words.bSilent = m_bSilent;
    words.bQuiet = m_options.bQuiet;
    words.bInstallDir = m_options.bInstallDir;
    return words;
}
