// The judge asked on this host (JudgeHere.h).
#include "engine/machine/JudgeHere.h"

#include "engine/machine/Shell.h"

InstallVerdict JudgeInstall(const SetupConfig* config, InstallRefusal* refusal)
{
    HostPlaces places;
    ReadHostPlaces(&places);
    return JudgeInstallOn(config, &places, refusal);
}

bool MayUninstall(const SetupConfig* config, InstallRefusal* refusal)
{
    InstallRefusal why;
    InstallVerdict verdict = JudgeInstall(config, &why);
    // AppName only decides about the links; a name that breaks a rule of the commands or
    // the path lengths still names exactly one folder and one file.
    if (verdict == kInstallAllowed || verdict == kRefuseAppName || why.rule != kRuleName)
        return true;
    if (refusal)
        *refusal = why;
    return false;
}

bool MayLaunchPayload(const SetupConfig* config, InstallRefusal* refusal)
{
    return JudgeInstall(config, refusal) == kInstallAllowed;
}
