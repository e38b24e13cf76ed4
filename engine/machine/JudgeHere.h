// The judge asked on this host: the judge of InstallJudge.h over the places this host's
// shell names (ReadHostPlaces). Kept apart from the rules so that a program that only
// checks names (the single-file program) links no shell or COM library.
#pragma once
#include <windows.h>

#include "engine/config/InstallJudge.h"

// The judge on this host (ReadHostPlaces). refusal, when given, receives the reason of a
// refusal (untouched when allowed).
InstallVerdict JudgeInstall(const SetupConfig* config, InstallRefusal* refusal = NULL);

// May the uninstall act on this configuration: its folder, folder name and payload
// name reach only what they name. AppName only names the links and the autostart
// value; one the install would refuse leaves the links alone (the uninstall then
// reports that they stay). refusal as for JudgeInstall.
bool MayUninstall(const SetupConfig* config, InstallRefusal* refusal = NULL);

// May the installed payload be started: the configuration passes every rule of the
// install (a refused install must not start anything). Whether the file is there is
// the launch's own test. refusal as for JudgeInstall.
bool MayLaunchPayload(const SetupConfig* config, InstallRefusal* refusal = NULL);
