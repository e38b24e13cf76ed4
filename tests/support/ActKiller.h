// Ends a run at its N-th act, deterministically: the run's programs are started under a
// debugger that puts an int3 on the first byte of chosen exported functions (the acts:
// "kernel32!FlushFileBuffers", "kernel32!MoveFileExW", ...), counts every call that
// lands there in one order over all the run's processes and threads, and at the
// stopAt-th call ends the whole process tree: that call never starts, and every call
// counted before it has returned (a call in flight on another thread is let finish;
// see kGraceMs in the .cpp). The shipped programs run unchanged; nothing in them knows.
//
// How: the int3 stays in place for the whole run. A thread that goes on from it has the
// instruction it covers done by the debugger ("mov edi,edi", "push ebp", "nop": what
// every function of Wine's DLLs starts with) or runs a copy of it one step (trap flag)
// from memory of ours in the debuggee and is put back after it. So no thread is ever
// suspended and none can pass an act unseen. With stopAt, a counted call's return
// address on the stack points to a trap of ours while it runs (code that reads its own
// return address inside an act would see it), which tells when it has returned.
//
// What is followed: the first process and, with followChildren, every process it or
// its descendants start with CreateProcess: the single file's setup.exe, and what
// ShellExecute starts, since Wine's shell starts it with CreateProcess in the caller
// (the clean-up batch's cmd.exe: the run lasts until the batch ends). Wine's console
// host (conhost.exe, started for a console program) is followed but nothing in it is
// counted. Not followed: what another process starts on the run's behalf (a service
// the service manager starts, the task scheduler, a DDE server), and anything started
// after the first process and its descendants have all ended. Processes that fail to
// start (Wine's disabled winemenubuilder, STATUS_DLL_NOT_FOUND) only report their exit.
//
// Observed under Wine 8 (Debian 8.0), the same in the xp32 prefix and, for our 32-bit
// programs under WOW64, in the w7x64 prefix (whose 32-bit side is a whole 32-bit Wine):
// - Each process reports one loader breakpoint, EXCEPTION_BREAKPOINT at ntdll's
//   DbgBreakPoint, never STATUS_WX86_BREAKPOINT; steps come back as
//   EXCEPTION_SINGLE_STEP. (The WOW64 codes are taken too.) In w7x64 a console host is
//   a 64-bit process that reports to this 32-bit debugger as well, with its own loader
//   breakpoint.
// - At an int3, ExceptionAddress is the int3's address and the thread's Eip the byte
//   after it.
// - SuspendThread on a thread that is held in a debug event breaks it: a later
//   SetThreadContext is lost or GetThreadContext fails, and the thread runs on from
//   the byte after the int3 (seen as STATUS_PRIVILEGED_INSTRUCTION and as calls that
//   were never counted). Hence no suspension at all.
// - LOAD_DLL comes when a DLL is mapped, before its imports are bound; export tables are
//   read from the debuggee then (ReadProcessMemory, so bases need not match ours).
// - kernel32's functions that live in kernelbase are no PE forwarders but thunks in
//   kernel32 ("mov edi,edi; push ebp; mov ebp,esp; pop ebp; jmp [import]"): a call of
//   kernel32!X from a program or through GetProcAddress lands in that thunk, where the
//   int3 goes; a call made inside Wine's own DLLs straight to kernelbase!X is not one
//   of kernel32!X (name "kernelbase!X" for those). Real forwarders (kernel32!HeapAlloc
//   is "NTDLL.RtlAllocateHeap") are followed to the code that runs.
// - A counted call costs one debug event (two with stopAt, for its return): about 1 ms
//   each on a busy 2-core machine, so count acts, not every call of a busy function.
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
    // Count only the calls that a program's own code makes (the return address lies in
    // the process's image), not those the system's DLLs make on its behalf (under Wine
    // the shell writes its folder settings to the registry whenever a special folder is
    // asked for). Others run on, uncounted.
    bool programCallsOnly = false;
};

// The exit code of the processes a stop (or a timeout) ended.
const DWORD kActStopExitCode = 0xAC75;

struct ActRun {
    bool started = false;
    bool stopped = false;        // ended at stopAt
    DWORD exitCode = 0;          // the first process's exit code when it ran to its end
    int calls = 0;               // calls counted (all of them when it ran to its end; stopAt-1 after a stop)
    std::vector<std::string> trail;  // the function of each counted call, in order ("kernel32!FlushFileBuffers")
    bool timedOut = false;       // still running at the timeout: every debuggee was ended (exitCode STILL_ACTIVE)
    std::string stoppedBefore;   // on a stop: the function of the call that never ran
    // Why the count cannot be trusted: a name that is no "module!Export", an export a
    // loaded module does not have (the run is ended there), a module that no process of
    // a run that was not stopped loaded, a debugger failure. Empty when the run was
    // counted whole.
    std::string error;
    int processes = 0;           // processes the run followed (the first one included; no console host)
};

// Runs the command line (CreateProcessW with CREATE_NO_WINDOW) and counts the calls.
// After a stop, calls is stopAt-1 (every one of them has returned) and stoppedBefore
// names the stopAt-th. Debuggees never outlive the call. A function is "module!Export"
// with the module's name as its export table gives it, ".dll" optional
// ("kernel32!FlushFileBuffers", "act_probe.exe!ProbeSelf"); two names of one function
// share its calls, which carry the name listed first (once its module is mapped).
ActRun RunUntilAct(const std::wstring& commandLine, const ActStop& stop, DWORD timeoutMs = 120000);

// A whole run that only counts: the number of counted calls, or -1 when it did not end
// by itself in time or error is set (a test then loops for (n = 1; n <= total; ++n)).
int CountActs(const std::wstring& commandLine, const std::vector<std::string>& functions,
              const std::wstring& currentDir = L"", DWORD timeoutMs = 120000);

}  // namespace ts
