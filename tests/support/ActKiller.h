// Ends a run at its N-th act, deterministically: the run's programs are started under a
// debugger that puts a breakpoint on the first byte of chosen exported functions (the
// acts: "kernel32!FlushFileBuffers", "kernel32!MoveFileExW", ...), counts every call
// that lands there in one order over all the run's processes, and ends the whole
// process tree just before the stopAt-th call, so that exactly stopAt-1 acts ran. The
// shipped programs run unchanged; nothing in them knows.
//
// What is followed: the first process and, with followChildren, every process it or
// its descendants start with CreateProcess (the single file's setup.exe, the
// uninstaller's copy of itself, and also what ShellExecute starts in-process, as Wine's
// shell does for a batch file: its cmd.exe is a debuggee too, and the run lasts until
// it ends). Not followed: processes that another process starts on a run's behalf
// (a service the service manager starts, a program started through the task
// scheduler or a DDE server), and anything started after the first process and its
// descendants have all ended.
//
// Observed under Wine 8 (i686 programs; the xp32 prefix and the WOW64 w7x64 prefix
// behave the same, since the 32-bit side of a win64 prefix is a whole 32-bit Wine):
// - Every process reports one loader breakpoint (EXCEPTION_BREAKPOINT, never
//   STATUS_WX86_BREAKPOINT) after its static imports; single steps come back as
//   EXCEPTION_SINGLE_STEP. The WOW64 codes are taken too, for Windows.
// - At a breakpoint, ExceptionAddress is the int3 and the thread's Eip the byte after.
// - kernel32's functions that live in kernelbase are no PE forwarders but thunks in
//   kernel32 ("mov edi,edi; push ebp; mov ebp,esp; pop ebp; jmp [import]"): a call of
//   kernel32!X from a program or GetProcAddress lands in that thunk, which is where the
//   breakpoint goes. Real forwarders ("NTDLL.RtlAcquireSRWLockExclusive") are followed
//   to the module that holds the code. So a call made inside Wine's own DLLs straight
//   to kernelbase!X is not counted as kernel32!X; name "kernelbase!X" for those.
// - LOAD_DLL comes when a DLL is mapped, before its imports are bound; export tables
//   are read from the debuggee then (ReadProcessMemory, so bases need not match ours).
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace ts {

// The calls that count as a run's acts: exported functions, "module!Export"
// ("kernel32!FlushFileBuffers", "kernel32!MoveFileExW", "advapi32!RegSetValueExW").
struct ActStop {
    std::vector<std::string> functions;
    int stopAt = 0;              // end the whole process tree just before the stopAt-th counted call (1-based); 0: never, only count
    bool followChildren = true;  // count and stop in child processes too (the single-file program starts setup.exe)
    std::wstring currentDir;     // empty: the caller's
};

// The exit code of the processes a stop (or a timeout) ended.
const DWORD kActStopExitCode = 0xAC75;

struct ActRun {
    bool started = false;
    bool stopped = false;        // ended at stopAt
    DWORD exitCode = 0;          // the first process's exit code when it ran to its end
    int calls = 0;               // calls counted (all of them when it ran to its end)
    std::vector<std::string> trail;  // the function of each counted call, in order ("kernel32!FlushFileBuffers")
    // Added:
    bool timedOut = false;       // still running at the timeout: every debuggee was ended (exitCode STILL_ACTIVE)
    std::string stoppedBefore;   // on a stop: the function of the call that never ran
    // Why the count cannot be trusted: a name that is no "module!Export", an export a
    // loaded module does not have (the run is ended there), a module that no process of
    // the run loaded, a debugger failure. Empty when the run was counted whole.
    std::string error;
    int processes = 0;           // processes the run followed (the first one included)
};

// Runs the command line (CreateProcessW, no window of its own) and counts the calls.
// calls is the number of calls that ran: stopAt-1 after a stop (stoppedBefore names
// the stopAt-th). Debuggees never outlive the call.
ActRun RunUntilAct(const std::wstring& commandLine, const ActStop& stop, DWORD timeoutMs = 120000);

// A whole run that only counts: the number of counted calls, or -1 when it did not end
// by itself in time or error is set (a test then loops for (n = 1; n <= total; ++n)).
int CountActs(const std::wstring& commandLine, const std::vector<std::string>& functions,
              const std::wstring& currentDir = L"", DWORD timeoutMs = 120000);

}  // namespace ts
