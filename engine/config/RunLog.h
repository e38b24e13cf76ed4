// The parts of the log that frame a run: its header, and the exit code at its end.
// Both setup.exe and the single-file program open their runs with LogRunStart.
#pragma once
#include <windows.h>

struct HostFacts;
struct RunOptions;

// The header's first lines: "==== Setup run, {date and time}, process {id} ====", the
// command line, and szNote (why the log is not where /log= asked, say) when not empty.
void LogRunStart(const WCHAR* szNote = NULL);

// The whole header of a setup.exe run: LogRunStart, then the host, the language
// module, the mode in words (szMode), the section of setup.ini and the install folder
// that szSourceDir's setup.ini gives.
void LogRunHeader(const WCHAR* szSourceDir, const HostFacts& host, const WCHAR* szMode, int bAlternateSection,
                  const WCHAR* szNote);

// The line of "/DIR=" or "/D=": the folder as written and as the install takes it, or
// in a run that installs nothing, that it is not used.
void LogInstallDirOption(const RunOptions& options, bool bInstallMode);

// The run's last line: "Exit code {code}: {meaning}".
void LogExitCode(int nExitCode);
