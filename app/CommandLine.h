// The program's command-line words: "delpkg", "SilentDel", "s", and the run options
// ("/quiet", "/log=PATH", "/DIR=PATH", "/D=PATH" last), which engine/RunContract reads
// for both programs.
#pragma once
#include "engine/config/RunContract.h"
#include "engine/RunModes.h"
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
    // What the choice of the run mode reads.
    RunWords GetRunWords() const;

    int m_bUninstall;
    int m_bSilentDel;
    int m_bSilent;
    WCHAR m_szParams[kMaxStoredParams][MAX_PATH];
    int m_nParamCount;

    // The run options. They are stored and counted like every parameter, and also
    // counted here.
    RunOptions m_options;
    int m_nRunOptionCount;
};
