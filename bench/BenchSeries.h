// What the timers of the install share: the series of runs with its warm-up, and the
// package a medium installs, whose traces the tests' support finds and cleans up.
#pragma once
#include <windows.h>

#include <string>

#include "BenchClock.h"
#include "engine/host/HostEnv.h"
#include "engine/config/SetupConfig.h"
#include "tests/support/Medium.h"

namespace bench {

// One series: a warm-up run whose values are dropped (none when the environment
// variable BENCH_WARMUP is 0), then <runs> counted runs. run(counted) makes one
// measurement.
template <class Run>
void Series(int runs, Run run)
{
    wchar_t warm[8] = {0};
    const int first = GetEnvironmentVariableW(L"BENCH_WARMUP", warm, 8) && warm[0] == L'0' ? 0 : -1;
    for (int i = first; i < runs; ++i)
        run(i >= 0);
}

// The package of the medium's setup.ini on this host, as setup.exe reads it: the host
// flags probed first, the normal section. *config receives the whole configuration.
inline ts::Package ReadPackage(const std::wstring& medium, SetupConfig* config)
{
    SetHostFlags(ProbeHost());
    ReadSetupConfig(medium.c_str(), config, 0);
    ts::Package package;
    package.folderName = config->szAPPFolderName;
    package.appName = config->szAppName;
    package.appFileName = config->szAPPFileName;
    return package;
}

}  // namespace bench
