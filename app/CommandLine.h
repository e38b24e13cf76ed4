// The program's command-line words: "delpkg", "SilentDel", "s", and the run options
// "/quiet" and "/log=PATH".
#pragma once
#include "fw/App.h"

class CSetupCommandLineInfo : public CCommandLineInfo {
public:
    enum { kMaxStoredParams = 4 };

    CSetupCommandLineInfo();
    ~CSetupCommandLineInfo() override;
    using CCommandLineInfo::ParseParam;
    void ParseParam(const WCHAR* pszParam, BOOL bFlag, BOOL bLast) override;

    // The parameters other than the run options: what the choice of the run mode counts.
    int GetModeParamCount() const { return m_nParamCount - m_nRunOptionCount; }

    int m_bUninstall;
    int m_bSilentDel;
    int m_bSilent;
    WCHAR m_szParams[kMaxStoredParams][MAX_PATH];
    int m_nParamCount;

    // Run options, each with a leading "-" or "/" and in any letter case. They are
    // stored and counted like every parameter, and also counted here.
    int m_bQuiet;                // "/quiet": no window of any kind
    int m_bLog;                  // "/log=PATH" was given (the last one counts)
    int m_bLogPathTooLong;       // its PATH does not fit in 259 characters
    WCHAR m_szLogPath[MAX_PATH]; // its PATH, taken whole from the argument; may be empty
    int m_nRunOptionCount;
};
