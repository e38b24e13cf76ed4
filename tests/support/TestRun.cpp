// The run of a test binary: every test on a thread of its own, and a process that ends
// with its main thread alone.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <cstdio>

namespace ts {

namespace {

DWORD WINAPI RunAllTestsThread(LPVOID)
{
    return static_cast<DWORD>(RUN_ALL_TESTS());
}

std::vector<DWORD> OtherThreadsOfThisProcess()
{
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId() && entry.th32ThreadID != GetCurrentThreadId())
            ids.push_back(entry.th32ThreadID);
    CloseHandle(snapshot);
    return ids;
}

}  // namespace

int RunAllTestsThenEndAlone(DWORD timeoutMs)
{
    // Every line reaches the runner as it is written: a process that ends without its
    // C run time's last flush (ended from outside, or by a crash) still shows how far it
    // came, instead of nothing at all.
    std::setvbuf(stdout, NULL, _IONBF, 0);
    HANDLE thread = CreateThread(NULL, 0, RunAllTestsThread, NULL, 0, NULL);
    if (!thread) {
        std::fprintf(stderr, "the tests' thread could not be started (error %lu)\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(thread, INFINITE);
    DWORD result = 1;
    GetExitCodeThread(thread, &result);
    CloseHandle(thread);

    // GoogleTest watches each thread that made a scoped trace or a failure with a
    // thread of its own, which ends right after the watched thread. Every other thread
    // of a test ends with the test. Whatever still runs when the process exits is ended
    // by the system on the way out, and under Wine that now and then crashes the
    // process after all its tests passed.
    DWORD start = GetTickCount();
    std::vector<DWORD> others = OtherThreadsOfThisProcess();
    while (!others.empty() && GetTickCount() - start < timeoutMs) {
        HANDLE h = OpenThread(SYNCHRONIZE, FALSE, others[0]);
        if (h) {
            DWORD left = timeoutMs - (GetTickCount() - start);
            WaitForSingleObject(h, left < timeoutMs ? left : 0);
            CloseHandle(h);
        } else {
            Sleep(10);
        }
        others = OtherThreadsOfThisProcess();
    }
    if (!others.empty()) {
        std::fprintf(stderr, "threads still running at exit:");
        for (DWORD id : others)
            std::fprintf(stderr, " %lu", id);
        std::fprintf(stderr, "\n");
        return 1;
    }
    return static_cast<int>(result);
}

}  // namespace ts
