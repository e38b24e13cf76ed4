// A run whose acts leave marks (a window program, as the product's are): act_probe <dir> <tag> <n> <threads> <child> [hang]
// Each of <threads> threads (the main one and workers) does <n> acts; an act writes
// <dir>\<tag>-<thread>-<i>.part, flushes it (FlushFileBuffers) and renames it to .done
// (MoveFileExW), so a .done file is exactly a rename that ran; first it calls its own
// export ProbeSelf and VerSetConditionMask. <child>: "none", "spawn"
// (a child copy "act_probe dir c <n> 1 none" started with CreateProcessW, which runs
// beside the parent's acts), "first" (the same, waited for before the parent's acts) or
// "shell" (as "spawn", started with ShellExecuteExW). The parent fails (exit 3) when
// its child failed. "hang": the process (and its child) writes <dir>\pid-<pid> and
// sleeps forever. <child> "bench": no acts and no child, but <n> calls of
// GetCurrentProcessId on the main thread (the cost of a counted call).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

// An export of the probe's own whose first instruction is a call relative to where it
// stands (which the debugger runs from a copy one step): it returns the return address
// that call pushed, which must be the real one, ProbeSelf + 5.
extern "C" DWORD ProbeSelf(void);
asm(".text\n"
    ".globl _ProbeSelf\n"
    "_ProbeSelf:\n"
    "    call 1f\n"
    "1:  pop %eax\n"
    "    ret\n"
    ".section .drectve\n"
    ".ascii \" -export:ProbeSelf\"\n"
    ".text\n");

namespace {

std::wstring g_dir, g_tag;
int g_acts = 0;

bool Act(int thread, int i)
{
    if (ProbeSelf() != reinterpret_cast<DWORD>(&ProbeSelf) + 5)
        return false;
    // kernel32's VerSetConditionMask is a forwarder to ntdll's.
    if (!VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL))
        return false;
    wchar_t part[MAX_PATH], done[MAX_PATH];
    swprintf(part, MAX_PATH, L"%ls\\%ls-%d-%d.part", g_dir.c_str(), g_tag.c_str(), thread, i);
    swprintf(done, MAX_PATH, L"%ls\\%ls-%d-%d.done", g_dir.c_str(), g_tag.c_str(), thread, i);
    HANDLE h = CreateFileW(part, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(h, "act", 3, &written, NULL) && FlushFileBuffers(h);
    CloseHandle(h);
    return ok && MoveFileExW(part, done, MOVEFILE_REPLACE_EXISTING);
}

DWORD WINAPI Worker(void* arg)
{
    const int thread = static_cast<int>(reinterpret_cast<INT_PTR>(arg));
    for (int i = 0; i < g_acts; ++i)
        if (!Act(thread, i))
            return 1;
    return 0;
}

HANDLE StartChild(const std::wstring& mode, bool hang)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    std::wstring args = L"\"" + g_dir + L"\" c " + std::to_wstring(g_acts) + L" 1 none";
    if (hang)
        args += L" hang";
    if (mode == L"shell") {
        SHELLEXECUTEINFOW sei;
        ZeroMemory(&sei, sizeof sei);
        sei.cbSize = sizeof sei;
        sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
        sei.lpVerb = L"open";
        sei.lpFile = self;
        sei.lpParameters = args.c_str();
        sei.nShow = SW_HIDE;
        return ShellExecuteExW(&sei) ? sei.hProcess : NULL;
    }
    std::wstring line = L"\"" + std::wstring(self) + L"\" " + args;
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(self, &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
        return NULL;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    const int argc = __argc;
    wchar_t** argv = __wargv;
    if (argc < 6)
        return 2;
    g_dir = argv[1];
    g_tag = argv[2];
    g_acts = _wtoi(argv[3]);
    const int threads = _wtoi(argv[4]);
    const std::wstring childMode = argv[5];
    const bool hang = argc > 6 && std::wstring(argv[6]) == L"hang";

    if (childMode == L"bench") {
        DWORD sum = 0;
        for (int i = 0; i < g_acts; ++i)
            sum += GetCurrentProcessId();
        return sum == 1 ? 1 : 0;  // keeps the calls
    }
    HANDLE child = NULL;
    if (childMode != L"none" && !(child = StartChild(childMode, hang)))
        return 4;
    if (hang) {
        wchar_t mark[MAX_PATH];
        swprintf(mark, MAX_PATH, L"%ls\\pid-%lu", g_dir.c_str(), GetCurrentProcessId());
        CloseHandle(CreateFileW(mark, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
        Sleep(INFINITE);
    }
    if (childMode == L"first") {
        DWORD code = 1;
        WaitForSingleObject(child, INFINITE);
        GetExitCodeProcess(child, &code);
        CloseHandle(child);
        child = NULL;
        if (code)
            return 3;
    }
    HANDLE workers[8];
    int started = 0;
    for (int t = 1; t < threads && started < 8; ++t)
        if ((workers[started] = CreateThread(NULL, 0, Worker, reinterpret_cast<void*>(static_cast<INT_PTR>(t)), 0, NULL)))
            ++started;
    int rc = Worker(reinterpret_cast<void*>(static_cast<INT_PTR>(0))) ? 1 : 0;
    if (started != threads - 1)
        rc = 1;
    for (int i = 0; i < started; ++i) {
        DWORD code = 1;
        WaitForSingleObject(workers[i], INFINITE);
        GetExitCodeThread(workers[i], &code);
        if (code)
            rc = 1;
        CloseHandle(workers[i]);
    }
    if (child) {
        DWORD code = 1;
        WaitForSingleObject(child, INFINITE);
        GetExitCodeProcess(child, &code);
        if (code)
            rc = 3;
    }
    return rc;
}
