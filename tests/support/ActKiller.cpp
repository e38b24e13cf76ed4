#include "tests/support/ActKiller.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace ts {
namespace {

#ifndef STATUS_WX86_BREAKPOINT
#define STATUS_WX86_BREAKPOINT ((DWORD)0x4000001F)
#endif
#ifndef STATUS_WX86_SINGLE_STEP
#define STATUS_WX86_SINGLE_STEP ((DWORD)0x4000001E)
#endif
const DWORD kInt3 = 0xCC;
const DWORD kTrapFlag = 0x100;

// ACT_KILLER_TRACE=1 in the environment: every debug event on stderr.
bool Tracing()
{
    static const bool on = [] {
        const char* v = getenv("ACT_KILLER_TRACE");
        return v && *v && *v != '0';
    }();
    return on;
}
#define TRACE(...)                                \
    do {                                          \
        if (Tracing())                            \
            fprintf(stderr, "act: " __VA_ARGS__); \
    } while (0)

std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// "KERNEL32.dll" and "kernel32" name the same module.
std::string ModuleKey(const std::string& name)
{
    std::string k = Lower(name);
    if (k.size() > 4 && k.compare(k.size() - 4, 4, ".dll") == 0)
        k.resize(k.size() - 4);
    return k;
}

struct Want {
    std::string name;    // as the caller wrote it
    std::string module;  // ModuleKey
    std::string symbol;  // export name, case as written
};

// An int3 at an act's first byte. It stays there while the module is mapped: a thread
// that goes on from it has the instruction it covers done for it (the few that
// functions start with) or runs a copy of it (its slot) one step and comes back after
// it, so no other thread can pass the address unseen meanwhile, and no thread is ever
// suspended.
struct Breakpoint {
    int want = -1;       // the first listed function that resolved here
    BYTE original = 0;
    DWORD slot = 0;      // the copy of the instruction at the address, in the debuggee
    BYTE code[16] = {0}; // the instruction's bytes (as in the slot)
};

// A thread running a slot's copy one step: where it came from.
struct Step {
    DWORD at = 0, slot = 0;
};

// A counted call in flight: where it returns to. While it runs, its return address on
// the stack is our return trap's, which gives the thread back to ret.
struct Frame {
    DWORD ret = 0;
};

struct Module {
    DWORD base = 0, size = 0;
    std::string key;
};

struct Process {
    DWORD pid = 0;
    HANDLE handle = NULL;
    std::map<DWORD, HANDLE> threads;
    std::map<DWORD, Module> modules;          // by base
    std::map<DWORD, Breakpoint> breakpoints;  // by address
    std::set<int> pending;                    // wants not resolved in this process yet
    std::map<DWORD, std::vector<Frame>> inflight;  // by thread
    std::map<DWORD, Step> steps;                   // by thread
    // Memory of ours in the debuggee: the park ("jmp $", where a thread waits for the
    // end of the run), the return trap (an int3) and a slot of kSlotBytes for every
    // breakpoint address.
    DWORD scratch = 0, scratchUsed = 0;
    std::map<DWORD, DWORD> slots;  // address -> slot, kept when its breakpoint goes
    bool host = false;  // Wine's console host for a console program: not the run's, nothing counted
    int foreignBreaks = 0;
    DWORD imageBase = 0, imageSize = 0;  // the program's own image
};

const DWORD kSlotBytes = 16;
const DWORD kScratchBytes = 64 * 1024;

bool Read(HANDLE p, DWORD at, void* out, size_t n)
{
    SIZE_T got = 0;
    return ReadProcessMemory(p, reinterpret_cast<LPCVOID>(static_cast<ULONG_PTR>(at)), out, n, &got) && got == n;
}

bool WriteByte(HANDLE p, DWORD at, BYTE b)
{
    LPVOID a = reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(at));
    SIZE_T done = 0;
    bool ok = WriteProcessMemory(p, a, &b, 1, &done) && done == 1;
    if (!ok) {
        DWORD old = 0;
        if (VirtualProtectEx(p, a, 1, PAGE_EXECUTE_READWRITE, &old)) {
            ok = WriteProcessMemory(p, a, &b, 1, &done) && done == 1;
            VirtualProtectEx(p, a, 1, old, &old);
        }
    }
    FlushInstructionCache(p, a, 1);
    return ok;
}

// The size of a 32-bit image in the debuggee (its optional header's SizeOfImage), 0
// when it cannot be read.
DWORD ImageSize(HANDLE p, DWORD base)
{
    DWORD peOffset = 0, size = 0;
    if (!Read(p, base + 0x3C, &peOffset, 4) || !Read(p, base + peOffset + 24 + 56, &size, 4))
        return 0;
    return size;
}

// The export table of a 32-bit module in the debuggee.
struct Exports {
    bool ok = false;
    std::string name;        // the module's own name ("KERNEL32.dll")
    DWORD size = 0;          // SizeOfImage
    DWORD dirRva = 0, dirSize = 0;
    std::vector<char> dir;   // the whole export directory, read at once
    const IMAGE_EXPORT_DIRECTORY* Header() const { return reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(dir.data()); }
    // A pointer into dir for an RVA inside it, or NULL.
    const char* At(DWORD rva, DWORD n) const
    {
        if (rva < dirRva || rva - dirRva > dirSize || dirSize - (rva - dirRva) < n)
            return NULL;
        return dir.data() + (rva - dirRva);
    }
    std::string String(DWORD rva) const
    {
        const char* s = At(rva, 1);
        if (!s)
            return "";
        size_t max = dir.size() - (s - dir.data());
        return std::string(s, strnlen(s, max));
    }
};

Exports ReadExports(HANDLE p, DWORD base)
{
    Exports e;
    IMAGE_DOS_HEADER dos;
    if (!Read(p, base, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE)
        return e;
    IMAGE_NT_HEADERS32 nt;
    if (!Read(p, base + dos.e_lfanew, &nt, sizeof nt) || nt.Signature != IMAGE_NT_SIGNATURE ||
        nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC)
        return e;  // a 64-bit module (WOW64 on Windows): no 32-bit code calls into it
    e.size = nt.OptionalHeader.SizeOfImage;
    if (nt.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT)
        return e;
    const IMAGE_DATA_DIRECTORY& d = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (!d.VirtualAddress || d.Size < sizeof(IMAGE_EXPORT_DIRECTORY) || d.Size > 16 * 1024 * 1024)
        return e;
    e.dirRva = d.VirtualAddress;
    e.dirSize = d.Size;
    e.dir.resize(d.Size + 1);
    if (!Read(p, base + d.VirtualAddress, e.dir.data(), d.Size))
        return e;
    e.dir[d.Size] = 0;
    e.ok = true;
    e.name = e.String(e.Header()->Name);
    return e;
}

// The RVA an export names: its code, or the text of a forwarder ("NTDLL.RtlFoo").
enum Found { kMissing, kCode, kForward };
// Reads the table's arrays from the debuggee piece by piece when they lie outside the
// directory (they usually lie inside).
bool ReadDword(HANDLE p, DWORD base, const Exports& e, DWORD rva, DWORD* out)
{
    if (const char* in = e.At(rva, 4)) {
        memcpy(out, in, 4);
        return true;
    }
    return Read(p, base + rva, out, 4);
}
bool ReadWord(HANDLE p, DWORD base, const Exports& e, DWORD rva, WORD* out)
{
    if (const char* in = e.At(rva, 2)) {
        memcpy(out, in, 2);
        return true;
    }
    return Read(p, base + rva, out, 2);
}
std::string ReadName(HANDLE p, DWORD base, const Exports& e, DWORD rva)
{
    if (e.At(rva, 1))
        return e.String(rva);
    char buf[256] = {0};
    SIZE_T got = 0;
    ReadProcessMemory(p, reinterpret_cast<LPCVOID>(static_cast<ULONG_PTR>(base + rva)), buf, sizeof buf - 1, &got);
    return std::string(buf, strnlen(buf, got));
}

Found FindExport(HANDLE p, DWORD base, const Exports& e, const std::string& symbol, DWORD* rva, std::string* forward)
{
    const IMAGE_EXPORT_DIRECTORY* h = e.Header();
    DWORD index = ~0u;
    if (!symbol.empty() && symbol[0] == '#') {  // by ordinal, as forwarders may name it
        DWORD ordinal = strtoul(symbol.c_str() + 1, NULL, 10);
        if (ordinal >= h->Base)
            index = ordinal - h->Base;
    } else {
        for (DWORD i = 0; i < h->NumberOfNames && i < 65536; ++i) {
            DWORD nameRva = 0;
            if (!ReadDword(p, base, e, h->AddressOfNames + 4 * i, &nameRva))
                return kMissing;
            if (ReadName(p, base, e, nameRva) == symbol) {
                WORD ordinal = 0;
                if (!ReadWord(p, base, e, h->AddressOfNameOrdinals + 2 * i, &ordinal))
                    return kMissing;
                index = ordinal;
                break;
            }
        }
    }
    if (index >= h->NumberOfFunctions)
        return kMissing;
    DWORD code = 0;
    if (!ReadDword(p, base, e, h->AddressOfFunctions + 4 * index, &code) || !code)
        return kMissing;
    if (code >= e.dirRva && code < e.dirRva + e.dirSize) {
        *forward = e.String(code);
        return kForward;
    }
    *rva = code;
    return kCode;
}

class Debugger {
public:
    Debugger(const ActStop& stop, ActRun* run) : stop_(stop), run_(run) {}

    bool Parse()
    {
        for (const std::string& f : stop_.functions) {
            size_t bang = f.find('!');
            if (bang == std::string::npos || bang == 0 || bang + 1 == f.size() ||
                f.find('!', bang + 1) != std::string::npos) {
                run_->error = "'" + f + "' is no module!Export";
                return false;
            }
            wants_.push_back(Want{f, ModuleKey(f.substr(0, bang)), f.substr(bang + 1)});
        }
        if (wants_.empty()) {
            run_->error = "no functions to count";
            return false;
        }
        return true;
    }

    void Run(const std::wstring& commandLine, DWORD timeoutMs)
    {
        STARTUPINFOW si;
        ZeroMemory(&si, sizeof si);
        si.cb = sizeof si;
        PROCESS_INFORMATION pi;
        ZeroMemory(&pi, sizeof pi);
        std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
        line.push_back(0);
        DWORD flags = (stop_.followChildren ? DEBUG_PROCESS : DEBUG_ONLY_THIS_PROCESS) | CREATE_NO_WINDOW;
        if (!CreateProcessW(NULL, line.data(), NULL, NULL, FALSE, flags, NULL,
                            stop_.currentDir.empty() ? NULL : stop_.currentDir.c_str(), &si, &pi)) {
            run_->error = "CreateProcessW failed: " + std::to_string(GetLastError());
            return;
        }
        run_->started = true;
        firstPid_ = pi.dwProcessId;
        // The debug events bring handles of their own.
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        Loop(timeoutMs);
        // A run ended at a stop may end before it loads a module it would have used.
        for (const Want& w : wants_)
            if (!loadedModules_.count(w.module) && run_->error.empty() && !run_->stopped)
                run_->error = w.name + ": no process of the run loaded " + w.module;
    }

private:
    // How long the calls in flight at a stop may take to return before the run is
    // ended anyway (one of them may wait for a thread held at its act).
    static const DWORD kGraceMs = 5000;

    void Loop(DWORD timeoutMs)
    {
        const DWORD start = GetTickCount();
        bool everStarted = false;
        for (;;) {
            if (everStarted && processes_.empty())
                return;
            const DWORD now = GetTickCount(), elapsed = now - start;
            DWORD wait = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
            if (ending_)
                wait = 10000;
            else if (stopping_)
                wait = std::min(wait, now - stopTick_ >= kGraceMs ? 0 : kGraceMs - (now - stopTick_));
            DEBUG_EVENT ev;
            if (!WaitForDebugEvent(&ev, wait)) {
                if (ending_) {
                    // Nothing more comes from the ended processes: detach from any left.
                    Note("debuggees did not report their end");
                    for (auto& p : processes_)
                        DebugActiveProcessStop(p.first);
                    return;
                }
                if (stopping_ && GetTickCount() - stopTick_ >= kGraceMs) {
                    Note(std::to_string(inflight_) + " counted calls did not return within " +
                         std::to_string(kGraceMs) + " ms of the stop");
                    EndAll();
                    continue;
                }
                TRACE("timeout after %lu ms\n", GetTickCount() - start);
                run_->timedOut = true;
                run_->stopped = false;
                run_->exitCode = STILL_ACTIVE;
                EndAll();
                continue;
            }
            everStarted = true;
            DWORD how = Handle(ev);
            ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, how);
        }
    }

    void Note(const std::string& why)
    {
        run_->error += run_->error.empty() ? "" : "; ";
        run_->error += why;
    }

    // Ends every debuggee; their exit events still come and are drained.
    void EndAll()
    {
        ending_ = true;
        for (auto& p : processes_)
            TerminateProcess(p.second.handle, kActStopExitCode);
    }

    void Fail(const std::string& why)
    {
        if (run_->error.empty())
            run_->error = why;
        if (!ending_)
            EndAll();
    }

    // A thread's calls in flight are over (it or its process ended).
    void Forget(Process& p, DWORD tid)
    {
        auto f = p.inflight.find(tid);
        if (f == p.inflight.end())
            return;
        inflight_ -= static_cast<int>(f->second.size());
        p.inflight.erase(f);
        if (stopping_ && !ending_ && inflight_ == 0)
            EndAll();
    }

    DWORD Handle(const DEBUG_EVENT& ev)
    {
        switch (ev.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT: {
            const CREATE_PROCESS_DEBUG_INFO& i = ev.u.CreateProcessInfo;
            Process& p = processes_[ev.dwProcessId];
            p.pid = ev.dwProcessId;
            p.handle = i.hProcess;
            p.threads[ev.dwThreadId] = i.hThread;
            const std::wstring image = ImageName(i.hProcess, i.hFile);
            if (i.hFile)
                CloseHandle(i.hFile);
            p.host = ev.dwProcessId != firstPid_ && _wcsicmp(image.c_str(), L"conhost.exe") == 0;
            if (!p.host) {
                for (size_t w = 0; w < wants_.size(); ++w)
                    p.pending.insert(static_cast<int>(w));
                ++run_->processes;
            }
            TRACE("process %lu created: %ls (base %p)\n", ev.dwProcessId, image.c_str(), i.lpBaseOfImage);
            p.imageBase = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(i.lpBaseOfImage));
            p.imageSize = ImageSize(p.handle, p.imageBase);
            if (ending_)
                TerminateProcess(p.handle, kActStopExitCode);
            Loaded(p, static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(i.lpBaseOfImage)));
            return DBG_CONTINUE;
        }
        case CREATE_THREAD_DEBUG_EVENT: {
            Process* p = Find(ev.dwProcessId);
            if (!p)
                return DBG_CONTINUE;
            p->threads[ev.dwThreadId] = ev.u.CreateThread.hThread;
            return DBG_CONTINUE;
        }
        case EXIT_THREAD_DEBUG_EVENT: {
            if (Process* p = Find(ev.dwProcessId)) {
                Forget(*p, ev.dwThreadId);
                p->steps.erase(ev.dwThreadId);
                p->threads.erase(ev.dwThreadId);
            }
            return DBG_CONTINUE;
        }
        case EXIT_PROCESS_DEBUG_EVENT: {
            TRACE("process %lu exited with %lu\n", ev.dwProcessId, ev.u.ExitProcess.dwExitCode);
            if (ev.dwProcessId == firstPid_ && !run_->stopped && !run_->timedOut)
                run_->exitCode = ev.u.ExitProcess.dwExitCode;
            if (Process* p = Find(ev.dwProcessId))
                while (!p->inflight.empty())
                    Forget(*p, p->inflight.begin()->first);
            processes_.erase(ev.dwProcessId);
            return DBG_CONTINUE;
        }
        case LOAD_DLL_DEBUG_EVENT: {
            if (ev.u.LoadDll.hFile)
                CloseHandle(ev.u.LoadDll.hFile);
            if (Process* p = Find(ev.dwProcessId))
                Loaded(*p, static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(ev.u.LoadDll.lpBaseOfDll)));
            return DBG_CONTINUE;
        }
        case UNLOAD_DLL_DEBUG_EVENT: {
            if (Process* p = Find(ev.dwProcessId))
                Unloaded(*p, static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(ev.u.UnloadDll.lpBaseOfDll)));
            return DBG_CONTINUE;
        }
        case EXCEPTION_DEBUG_EVENT:
            return Exception(ev);
        default:  // OUTPUT_DEBUG_STRING_EVENT, RIP_EVENT
            return DBG_CONTINUE;
        }
    }

    // The file name of a new process's program.
    static std::wstring ImageName(HANDLE process, HANDLE file)
    {
        // Both are Vista's; Wine has them whatever version it reports.
        typedef BOOL(WINAPI * QueryName)(HANDLE, DWORD, LPWSTR, PDWORD);
        typedef DWORD(WINAPI * FinalPath)(HANDLE, LPWSTR, DWORD, DWORD);
        HMODULE k = GetModuleHandleW(L"kernel32.dll");
        QueryName query = reinterpret_cast<QueryName>(
            reinterpret_cast<void (*)()>(GetProcAddress(k, "QueryFullProcessImageNameW")));
        FinalPath final = reinterpret_cast<FinalPath>(
            reinterpret_cast<void (*)()>(GetProcAddress(k, "GetFinalPathNameByHandleW")));
        wchar_t path[MAX_PATH + 1] = {0};
        DWORD n = MAX_PATH;
        if (!(query && query(process, 0, path, &n)) && !(file && final && final(file, path, MAX_PATH, 0)))
            return L"";
        const wchar_t* slash = wcsrchr(path, L'\\');
        return slash ? slash + 1 : path;
    }

    Process* Find(DWORD pid)
    {
        auto it = processes_.find(pid);
        return it == processes_.end() ? NULL : &it->second;
    }

    // A module mapped in p: remember it and resolve what waits for it.
    void Loaded(Process& p, DWORD base)
    {
        if (p.host)
            return;
        Exports e = ReadExports(p.handle, base);
        Module m;
        m.base = base;
        m.size = e.size;
        m.key = e.ok ? ModuleKey(e.name) : "";
        TRACE("process %lu: module %s at %08lx\n", p.pid, e.ok ? e.name.c_str() : "(no exports)", base);
        if (m.key.empty())
            return;
        p.modules[base] = m;
        loadedModules_.insert(m.key);
        for (auto it = p.pending.begin(); it != p.pending.end();) {
            if (Resolve(p, *it))
                it = p.pending.erase(it);
            else
                ++it;
        }
    }

    void Unloaded(Process& p, DWORD base)
    {
        auto m = p.modules.find(base);
        if (m == p.modules.end())
            return;
        DWORD end = base + m->second.size;
        for (auto it = p.breakpoints.begin(); it != p.breakpoints.end();) {
            if (it->first >= base && it->first < end && it->second.want >= 0) {
                p.pending.insert(it->second.want);
                it = p.breakpoints.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = p.slots.begin(); it != p.slots.end();)
            it = it->first >= base && it->first < end ? p.slots.erase(it) : std::next(it);
        p.modules.erase(m);
    }

    const Module* ModuleNamed(const Process& p, const std::string& key)
    {
        for (const auto& m : p.modules)
            if (m.second.key == key)
                return &m.second;
        return NULL;
    }

    // Puts the breakpoint of want w in p once its module (and the modules its
    // forwarders lead to) are mapped; whether w is settled (set, or failed the run).
    bool Resolve(Process& p, int w)
    {
        std::string module = wants_[w].module, symbol = wants_[w].symbol;
        for (int hop = 0; hop < 8; ++hop) {
            const Module* m = ModuleNamed(p, module);
            if (!m)
                return false;  // comes later, or never (reported at the end)
            Exports e = ReadExports(p.handle, m->base);
            if (!e.ok) {
                Fail(wants_[w].name + ": cannot read the export table of " + module);
                return true;
            }
            DWORD rva = 0;
            std::string forward;
            switch (FindExport(p.handle, m->base, e, symbol, &rva, &forward)) {
            case kMissing:
                Fail(wants_[w].name + ": " + e.name + " exports no " + symbol);
                return true;
            case kForward: {
                size_t dot = forward.find('.');
                if (dot == std::string::npos) {
                    Fail(wants_[w].name + ": unreadable forwarder '" + forward + "'");
                    return true;
                }
                TRACE("%s forwards to %s\n", (module + "!" + symbol).c_str(), forward.c_str());
                module = ModuleKey(forward.substr(0, dot));
                symbol = forward.substr(dot + 1);
                continue;
            }
            case kCode: {
                const DWORD at = m->base + rva;
                Breakpoint* b = Arm(p, at);
                if (!b)
                    Fail(wants_[w].name + ": cannot put a breakpoint in process " + std::to_string(p.pid));
                else if (b->want < 0 || w < b->want)  // two names of one function: the first listed names its calls
                    b->want = w;
                TRACE("process %lu: %s at %08lx\n", p.pid, wants_[w].name.c_str(), at);
                return true;
            }
            }
        }
        Fail(wants_[w].name + ": forwarders lead round in circles");
        return true;
    }

    // kSlotBytes of scratch memory in the debuggee, or 0.
    DWORD Scratch(Process& p, DWORD n)
    {
        if (!p.scratch) {
            void* m = VirtualAllocEx(p.handle, NULL, kScratchBytes, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
            if (!m)
                return 0;
            p.scratch = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(m));
            BYTE head[2 * kSlotBytes];
            memset(head, kInt3, sizeof head);
            head[0] = 0xEB;  // the park: jmp $
            head[1] = 0xFE;
            SIZE_T done = 0;
            if (!WriteProcessMemory(p.handle, m, head, sizeof head, &done) || done != sizeof head)
                return 0;
            FlushInstructionCache(p.handle, m, sizeof head);
            p.scratchUsed = sizeof head;
        }
        if (kScratchBytes - p.scratchUsed < n)
            return 0;
        DWORD at = p.scratch + p.scratchUsed;
        p.scratchUsed += n;
        return at;
    }

    // The slot of an address: a copy of the instruction there (of the bytes the code
    // has without our int3s), then int3s.
    DWORD Slot(Process& p, DWORD at)
    {
        auto known = p.slots.find(at);
        if (known != p.slots.end())
            return known->second;
        BYTE code[kSlotBytes];
        memset(code, kInt3, sizeof code);
        SIZE_T got = 0;
        ReadProcessMemory(p.handle, reinterpret_cast<LPCVOID>(static_cast<ULONG_PTR>(at)), code, kSlotBytes - 1, &got);
        if (got == 0)
            return 0;
        for (auto b = p.breakpoints.lower_bound(at); b != p.breakpoints.end() && b->first < at + got; ++b)
            code[b->first - at] = b->second.original;
        DWORD slot = Scratch(p, kSlotBytes);
        SIZE_T done = 0;
        if (!slot || !WriteProcessMemory(p.handle, reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(slot)), code,
                                         kSlotBytes, &done) || done != kSlotBytes)
            return 0;
        FlushInstructionCache(p.handle, reinterpret_cast<LPCVOID>(static_cast<ULONG_PTR>(slot)), kSlotBytes);
        p.slots[at] = slot;
        return slot;
    }

    // The breakpoint at an address, put there now if there is none.
    Breakpoint* Arm(Process& p, DWORD at)
    {
        auto it = p.breakpoints.find(at);
        if (it != p.breakpoints.end())
            return &it->second;
        Breakpoint b;
        if (!Read(p.handle, at, &b.original, 1) || !(b.slot = Slot(p, at)) || !Read(p.handle, b.slot, b.code, 16) ||
            !WriteByte(p.handle, at, kInt3))
            return NULL;
        return &(p.breakpoints[at] = b);
    }

    static DWORD ReturnTrap(const Process& p) { return p.scratch ? p.scratch + kSlotBytes : 0; }

    DWORD Exception(const DEBUG_EVENT& ev)
    {
        const EXCEPTION_RECORD& r = ev.u.Exception.ExceptionRecord;
        Process* p = Find(ev.dwProcessId);
        if (!p)
            return DBG_EXCEPTION_NOT_HANDLED;
        const DWORD at = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(r.ExceptionAddress));
        if (r.ExceptionCode == EXCEPTION_BREAKPOINT || r.ExceptionCode == STATUS_WX86_BREAKPOINT) {
            if (at && at == ReturnTrap(*p))
                return Returned(*p, ev.dwThreadId);
            if (!p->breakpoints.count(at)) {
                // The loader's breakpoint (one per process; under WOW64 on Windows a
                // second one, the 32-bit side's) is the debugger's to take.
                TRACE("process %lu: foreign breakpoint %08lx code %08lx first-chance %lu\n", p->pid, at,
                      r.ExceptionCode, ev.u.Exception.dwFirstChance);
                return ++p->foreignBreaks <= 2 && ev.u.Exception.dwFirstChance ? DBG_CONTINUE
                                                                                 : DBG_EXCEPTION_NOT_HANDLED;
            }
            return Hit(*p, ev.dwThreadId, at);
        }
        if (r.ExceptionCode == EXCEPTION_SINGLE_STEP || r.ExceptionCode == STATUS_WX86_SINGLE_STEP) {
            if (p->steps.count(ev.dwThreadId)) {
                TRACE("single step code %08lx\n", r.ExceptionCode);
                return Stepped(*p, ev.dwThreadId);
            }
            return DBG_EXCEPTION_NOT_HANDLED;
        }
        TRACE("process %lu: exception %08lx at %08lx first-chance %lu\n", p->pid, r.ExceptionCode, at,
              ev.u.Exception.dwFirstChance);
        return DBG_EXCEPTION_NOT_HANDLED;
    }

    HANDLE Thread(Process& p, DWORD tid)
    {
        auto t = p.threads.find(tid);
        return t == p.threads.end() ? NULL : t->second;
    }

    // Parks a thread (an endless jump of ours) until the run is ended: it never
    // reaches the act it stands at.
    DWORD Park(Process& p, HANDLE thread, CONTEXT& c)
    {
        if (p.scratch) {
            c.Eip = p.scratch;
            c.EFlags &= ~kTrapFlag;
        }
        SetThreadContext(thread, &c);
        return DBG_CONTINUE;
    }

    // A thread at one of our breakpoints: an act's first byte.
    DWORD Hit(Process& p, DWORD tid, DWORD at)
    {
        HANDLE thread = Thread(p, tid);
        CONTEXT c;
        ZeroMemory(&c, sizeof c);
        c.ContextFlags = CONTEXT_CONTROL;
        if (!thread || !GetThreadContext(thread, &c)) {
            if (!ending_)  // else it may be on its way out already
                Fail("cannot read the context of thread " + std::to_string(tid) + " at a breakpoint");
            return DBG_CONTINUE;
        }
        TRACE("hit %08lx process %lu thread %lu eip %08lx esp %08lx\n", at, p.pid, tid, c.Eip, c.Esp);
        if (!sawEip_) {
            sawEip_ = true;
            TRACE("at a breakpoint %08lx the thread's Eip is %08lx\n", at, c.Eip);
        }
        c.Eip = at;
        if (ending_)
            return Park(p, thread, c);
        Breakpoint& b = p.breakpoints[at];
        const std::string& name = wants_[b.want].name;
        std::vector<Frame>& frames = p.inflight[tid];
        // A call the system's code makes goes on uncounted when only the program's own
        // count.
        DWORD caller = 0;
        const bool counted = !stop_.programCallsOnly ||
                             (Read(p.handle, c.Esp, &caller, 4) && caller >= p.imageBase &&
                              caller - p.imageBase < p.imageSize);
        // Once the run is stopping, a call within an act in flight goes on uncounted:
        // it is part of an act that started before the stop.
        if (counted && (frames.empty() || !stopping_)) {
            if (!stopping_ && stop_.stopAt > 0 && run_->calls + 1 >= stop_.stopAt) {
                TRACE("stop before call %d (%s) in process %lu, %d in flight\n", run_->calls + 1, name.c_str(),
                      p.pid, inflight_);
                run_->stopped = true;
                run_->stoppedBefore = name;
                run_->exitCode = kActStopExitCode;
                stopping_ = true;
                stopTick_ = GetTickCount();
            }
            if (stopping_) {
                // The calls counted before run to their return; this one and any
                // later one wait in the park until the run is ended.
                if (inflight_ == 0)
                    EndAll();
                return Park(p, thread, c);
            }
            ++run_->calls;
            run_->trail.push_back(name);
            if (stop_.stopAt > 0) {
                // Followed to its return, so that a stop lets it finish.
                Frame f;
                const DWORD trap = ReturnTrap(p);
                if (!Read(p.handle, c.Esp, &f.ret, 4) ||
                    !WriteProcessMemory(p.handle, reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(c.Esp)), &trap, 4,
                                        NULL)) {
                    Fail("cannot follow the return of " + name + " in process " + std::to_string(p.pid));
                    return DBG_CONTINUE;
                }
                frames.push_back(f);
                ++inflight_;
            }
        }
        // The instruction the int3 covers: done here when it is one that functions
        // start with, else one step through the slot's copy.
        const BYTE* code = b.code;
        if (code[0] == 0x8B && code[1] == 0xFF) {  // mov edi, edi
            c.Eip = at + 2;
        } else if (code[0] == 0x90) {  // nop
            c.Eip = at + 1;
        } else if (code[0] == 0x55) {  // push ebp
            c.Esp -= 4;
            if (!WriteProcessMemory(p.handle, reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(c.Esp)), &c.Ebp, 4,
                                    NULL)) {
                Fail("cannot write the stack of thread " + std::to_string(tid));
                return DBG_CONTINUE;
            }
            c.Eip = at + 1;
        } else {
            c.Eip = b.slot;
            c.EFlags |= kTrapFlag;
            Step st;
            st.at = at;
            st.slot = b.slot;
            p.steps[tid] = st;
        }
        if (!SetThreadContext(thread, &c)) {
            Fail("cannot set the context of thread " + std::to_string(tid));
            p.steps.erase(tid);
        }
        return DBG_CONTINUE;
    }

    // A counted call has returned, to our trap: on to where it was called from.
    DWORD Returned(Process& p, DWORD tid)
    {
        std::vector<Frame>& frames = p.inflight[tid];
        HANDLE thread = Thread(p, tid);
        CONTEXT c;
        ZeroMemory(&c, sizeof c);
        c.ContextFlags = CONTEXT_CONTROL;
        if (frames.empty() || !thread || !GetThreadContext(thread, &c)) {
            if (!ending_)
                Fail("a return of thread " + std::to_string(tid) + " that no counted call made");
            return DBG_CONTINUE;
        }
        c.Eip = frames.back().ret;
        frames.pop_back();
        --inflight_;
        if (stopping_ && !ending_ && inflight_ == 0)
            EndAll();
        if (ending_)
            return Park(p, thread, c);
        SetThreadContext(thread, &c);
        return DBG_CONTINUE;
    }

    // Whether the instruction is a branch relative to where it stands (jcc, jmp, call,
    // loop and jecxz with a displacement): run from the slot it went relative to the
    // slot.
    static bool RelativeBranch(const BYTE* code)
    {
        size_t i = 0;
        while (i < 4 && (code[i] == 0x66 || code[i] == 0x67 || code[i] == 0xF2 || code[i] == 0xF3 ||
                         code[i] == 0x2E || code[i] == 0x3E || code[i] == 0x26 || code[i] == 0x36 ||
                         code[i] == 0x64 || code[i] == 0x65))
            ++i;
        BYTE op = code[i];
        return (op >= 0x70 && op <= 0x7F) || (op >= 0xE0 && op <= 0xE3) || op == 0xE8 || op == 0xE9 || op == 0xEB ||
               (op == 0x0F && code[i + 1] >= 0x80 && code[i + 1] <= 0x8F);
    }

    // The step through a slot is done: back to the same place in the real code.
    DWORD Stepped(Process& p, DWORD tid)
    {
        Step st = p.steps[tid];
        p.steps.erase(tid);
        HANDLE thread = Thread(p, tid);
        CONTEXT c;
        ZeroMemory(&c, sizeof c);
        c.ContextFlags = CONTEXT_CONTROL;
        if (!thread || !GetThreadContext(thread, &c)) {
            if (!ending_)
                Fail("cannot read the context of thread " + std::to_string(tid) + " after a step");
            return DBG_CONTINUE;
        }
        TRACE("stepped %08lx process %lu thread %lu eip %08lx\n", st.at, p.pid, tid, c.Eip);
        BYTE code[kSlotBytes] = {0};
        Read(p.handle, st.slot, code, sizeof code);
        // A fall-through ends in the slot; a relative branch lands where it would
        // have from the real code, shifted by as much. Anything else (ret, an indirect
        // jump or call) went where it goes.
        if (c.Eip - st.slot < kSlotBytes || RelativeBranch(code))
            c.Eip = c.Eip - st.slot + st.at;
        // A call pushed its return into the slot; pushfd pushed our trap flag.
        DWORD top = 0;
        if (Read(p.handle, c.Esp, &top, 4)) {
            DWORD fixed = top;
            if (top - st.slot < kSlotBytes)
                fixed = top - st.slot + st.at;
            else if (code[0] == 0x9C)
                fixed = top & ~kTrapFlag;
            if (fixed != top)
                WriteProcessMemory(p.handle, reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(c.Esp)), &fixed, 4,
                                   NULL);
        }
        c.EFlags &= ~kTrapFlag;
        if (!SetThreadContext(thread, &c))
            Fail("cannot set the context of thread " + std::to_string(tid));
        if (ending_)
            return Park(p, thread, c);
        return DBG_CONTINUE;
    }

    const ActStop& stop_;
    ActRun* run_;
    std::vector<Want> wants_;
    std::map<DWORD, Process> processes_;
    std::set<std::string> loadedModules_;
    DWORD firstPid_ = 0;
    bool ending_ = false;    // every debuggee is being ended
    bool stopping_ = false;  // stopAt was reached: waiting for the calls in flight
    DWORD stopTick_ = 0;
    int inflight_ = 0;
    bool sawEip_ = false;
};

}  // namespace

ActRun RunUntilAct(const std::wstring& commandLine, const ActStop& stop, DWORD timeoutMs)
{
    ActRun run;
    Debugger d(stop, &run);
    if (d.Parse())
        d.Run(commandLine, timeoutMs);
    return run;
}

int CountActs(const std::wstring& commandLine, const std::vector<std::string>& functions,
              const std::wstring& currentDir, DWORD timeoutMs)
{
    ActStop stop;
    stop.functions = functions;
    stop.currentDir = currentDir;
    ActRun run = RunUntilAct(commandLine, stop, timeoutMs);
    if (!run.started || run.timedOut || run.stopped || !run.error.empty())
        return -1;
    return run.calls;
}

}  // namespace ts
