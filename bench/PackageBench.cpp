// The large-package figures, one measurement per process (so that the peak working set
// is the run's own), printed as "<figure> <value>" lines for tools/bench:
//
//   bench_package decode <package or single file> <threads> <slots> [<folder>]
//       list_ms: the header and index read and checked; decode_ms: the pass over every
//       block (each checked against its digest) to a sink that drops the bytes, or
//       that writes every folder and file below <folder> when one is given;
//       decode_mbps: unpacked MB (10^6 bytes) per second of the pass; decode_cpu_ms:
//       the CPU time of the pass, every thread's; peak_ws_kib: the
//       process's peak working set at the end; threads: the decoding threads used
//   bench_package sha <MiB> <threads> ours|cryptoapi
//       sha_mbps: MB per second of SHA-256 over <MiB> of bytes on each of <threads>
//       threads at once, with our own implementation or the system's provider;
//       sha_cpu_mbps: MB per second of CPU time (one core's rate, whatever the load)
//   bench_package list <package or single file>
//       list_ms and entries, for many-entry packages
//   bench_package install <command line>
//       install_ms: the command from its start to the end of its process (a single
//       file's end comes after its setup.exe's); install_peak_ws_kib: the largest
//       peak working set of that process and the processes it started, sampled every
//       25 ms; install_exit: its exit code
//   bench_package alone <stream of the first format>
//       alone_decode_ms, alone_mbps and peak_ws_kib of the first format's decoding as
//       its single-file program did it: the packed medium (one LZMA stream, "alone"
//       form; bench/large.py writes it) read whole and decoded in one call on one
//       thread into a buffer of the whole medium
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "BenchClock.h"
#include "engine/package/PackageDecode.h"
#include "engine/package/PackageFormat.h"
#include "engine/package/Sha256.h"

extern "C" {
#include "LzmaDec.h"
}

#ifndef CALG_SHA_256
#define CALG_SHA_256 (ALG_CLASS_HASH | ALG_TYPE_ANY | 12)
#endif

namespace {

void Print(const char* figure, double value)
{
    std::printf("%s %.3f\n", figure, value);
    std::fflush(stdout);
}

// The CPU time of the process so far (user and kernel), in milliseconds: on a shared
// machine the wall time shows the machine's load, the CPU time the work itself.
double ProcessCpuMs()
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    const ULONGLONG k = (static_cast<ULONGLONG>(kernel.dwHighDateTime) << 32) | kernel.dwLowDateTime;
    const ULONGLONG u = (static_cast<ULONGLONG>(user.dwHighDateTime) << 32) | user.dwLowDateTime;
    return (k + u) / 10000.0;
}

SIZE_T PeakWorkingSet()
{
    PROCESS_MEMORY_COUNTERS pmc = {};
    pmc.cb = sizeof pmc;
    return GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc) ? pmc.PeakWorkingSetSize : 0;
}

// Where the package lies: behind a program's sections, or from the first byte.
bool FindPackage(HANDLE file, ULONGLONG* start, ULONGLONG* end)
{
    LARGE_INTEGER size;
    BYTE head[4096];
    DWORD got = 0;
    if (!GetFileSizeEx(file, &size) || !ReadFile(file, head, sizeof head, &got, nullptr))
        return false;
    *start = 0;
    *end = static_cast<ULONGLONG>(size.QuadPart);
    if (got >= 2 && head[0] == 'M' && head[1] == 'Z') {
        OverlaySpan span;
        if (!FindOverlay(head, got, *end, &span))
            return false;
        *start = span.start;
        *end = span.end;
    }
    return true;
}

class DropSink : public PackageSink {
public:
    PackageVisit BeginEntry(size_t, const PackageEntry&) override { return VISIT_TAKE; }
    bool TakeBytes(const BYTE*, size_t) override { return true; }
    bool EndEntry() override { return true; }
};

// Every folder and file below a folder, as an install writes them.
class WriteSink : public PackageSink {
public:
    explicit WriteSink(const WCHAR* folder) : folder_(folder) {}
    PackageVisit BeginEntry(size_t, const PackageEntry& entry) override
    {
        WCHAR path[MAX_PATH * 2];
        swprintf(path, MAX_PATH * 2, L"%ls\\%ls", folder_, entry.path);
        if (entry.flags & kEntryFolder) {
            ok_ = ok_ && (CreateDirectoryW(path, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        } else {
            file_ = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            ok_ = ok_ && file_ != INVALID_HANDLE_VALUE;
        }
        return VISIT_TAKE;
    }
    bool TakeBytes(const BYTE* bytes, size_t count) override
    {
        DWORD put = 0;
        return ok_ && WriteFile(file_, bytes, static_cast<DWORD>(count), &put, nullptr) && put == count;
    }
    bool EndEntry() override
    {
        if (file_ != INVALID_HANDLE_VALUE) {
            ok_ = CloseHandle(file_) && ok_;
            file_ = INVALID_HANDLE_VALUE;
        }
        return ok_;
    }

private:
    const WCHAR* folder_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    bool ok_ = true;
};

int Decode(int argc, WCHAR** argv, bool listOnly)
{
    HANDLE file = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ULONGLONG start = 0, end = 0;
    if (file == INVALID_HANDLE_VALUE || !FindPackage(file, &start, &end)) {
        std::fprintf(stderr, "decode incomplete cannot open %ls\n", argv[2]);
        return 2;
    }
    const double t0 = NowMs();
    PackageListing listing;
    DWORD error = 0;
    const PackageCheck check = ReadPackageListing(file, start, end, &listing, &error);
    const double t1 = NowMs();
    if (check != PACKAGE_OK) {
        std::fprintf(stderr, "decode incomplete %ls\n", DescribePackageCheck(check));
        return 1;
    }
    Print("list_ms", t1 - t0);
    Print("entries", static_cast<double>(listing.entryCount));
    if (listOnly) {
        Print("peak_ws_kib", PeakWorkingSet() / 1024.0);
        return 0;
    }
    PackageDecodeOptions options;
    options.threads = static_cast<unsigned>(_wtoi(argv[3]));
    options.slots = static_cast<unsigned>(_wtoi(argv[4]));
    DropSink drop;
    WriteSink write(argc > 5 ? argv[5] : L"");
    PackageSink* sink = argc > 5 ? static_cast<PackageSink*>(&write) : &drop;
    const double c2 = ProcessCpuMs(), t2 = NowMs();
    const PackageDecodeOutcome out = DecodePackage(file, start, listing, sink, options);
    const double t3 = NowMs(), c3 = ProcessCpuMs();
    CloseHandle(file);
    if (out.result != DECODE_OK) {
        std::fprintf(stderr, "decode incomplete result %d block %u error %lu\n", out.result,
                     static_cast<unsigned>(out.block), out.error);
        return 1;
    }
    Print("decode_ms", t3 - t2);
    Print("decode_mbps", listing.header.unpackedBytes / 1e6 / ((t3 - t2) / 1000.0));
    Print("decode_cpu_ms", c3 - c2);
    Print("threads", DecodeThreadCount(options));
    Print("peak_ws_kib", PeakWorkingSet() / 1024.0);
    return 0;
}

void* LzmaAlloc(void*, size_t n) { return n ? HeapAlloc(GetProcessHeap(), 0, n) : nullptr; }
void LzmaFree(void*, void* p)
{
    if (p)
        HeapFree(GetProcessHeap(), 0, p);
}

int DecodeAlone(WCHAR** argv)
{
    HANDLE file = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER size = {};
    DWORD error = 0;
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size) || size.QuadPart < LZMA_PROPS_SIZE + 8) {
        std::fprintf(stderr, "alone incomplete cannot read %ls\n", argv[2]);
        return 2;
    }
    const double t0 = NowMs();
    const size_t packedBytes = static_cast<size_t>(size.QuadPart);
    BYTE* packed = static_cast<BYTE*>(VirtualAlloc(nullptr, packedBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!packed || !ReadFileAt(file, 0, packed, packedBytes, &error)) {
        std::fprintf(stderr, "alone incomplete cannot read the stream\n");
        return 2;
    }
    ULONGLONG declared = 0;
    memcpy(&declared, packed + LZMA_PROPS_SIZE, 8);
    const size_t unpackedBytes = static_cast<size_t>(declared);
    BYTE* out = static_cast<BYTE*>(VirtualAlloc(nullptr, unpackedBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!out) {
        std::fprintf(stderr, "alone incomplete no memory for the medium\n");
        return 2;
    }
    const double t1 = NowMs();
    SizeT outBytes = unpackedBytes, inBytes = packedBytes - LZMA_PROPS_SIZE - 8;
    ELzmaStatus status;
    ISzAlloc alloc = {LzmaAlloc, LzmaFree};
    const SRes res = LzmaDecode(out, &outBytes, packed + LZMA_PROPS_SIZE + 8, &inBytes, packed, LZMA_PROPS_SIZE,
                                LZMA_FINISH_END, &status, &alloc);
    const double t2 = NowMs();
    CloseHandle(file);
    if (res != SZ_OK || outBytes != unpackedBytes) {
        std::fprintf(stderr, "alone incomplete the stream does not decode\n");
        return 1;
    }
    Print("alone_read_ms", t1 - t0);
    Print("alone_decode_ms", t2 - t1);
    Print("alone_mbps", unpackedBytes / 1e6 / ((t2 - t1) / 1000.0));
    Print("peak_ws_kib", PeakWorkingSet() / 1024.0);
    return 0;
}

struct ShaJob {
    const BYTE* bytes;
    size_t size;
    bool system;
    bool ok;
};

DWORD WINAPI ShaThread(void* param)
{
    ShaJob* job = static_cast<ShaJob*>(param);
    BYTE digest[kSha256Bytes];
    if (!job->system) {
        Sha256Of(job->bytes, job->size, digest);
        job->ok = true;
        return 0;
    }
    HCRYPTPROV prov = 0;
    HCRYPTHASH hash = 0;
    DWORD n = kSha256Bytes;
    job->ok = CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT) &&
              CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash);
    for (size_t at = 0; job->ok && at < job->size; at += 4 << 20) {
        const size_t piece = job->size - at < (4u << 20) ? job->size - at : (4u << 20);
        job->ok = CryptHashData(hash, job->bytes + at, static_cast<DWORD>(piece), 0) != FALSE;
    }
    job->ok = job->ok && CryptGetHashParam(hash, HP_HASHVAL, digest, &n, 0);
    if (hash)
        CryptDestroyHash(hash);
    if (prov)
        CryptReleaseContext(prov, 0);
    return 0;
}

int Sha(WCHAR** argv)
{
    const size_t size = static_cast<size_t>(_wtoi(argv[2])) << 20;
    const int threads = _wtoi(argv[3]);
    const bool system = wcscmp(argv[4], L"cryptoapi") == 0;
    BYTE* bytes = static_cast<BYTE*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!bytes || threads < 1 || threads > 16)
        return 2;
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<BYTE>((i * 2654435761u) >> 13);
    ShaJob jobs[16];
    HANDLE handles[16];
    const double c0 = ProcessCpuMs(), t0 = NowMs();
    for (int i = 0; i < threads; ++i) {
        jobs[i] = {bytes, size, system, false};
        handles[i] = CreateThread(nullptr, 0, ShaThread, &jobs[i], 0, nullptr);
    }
    WaitForMultipleObjects(threads, handles, TRUE, INFINITE);
    const double t1 = NowMs(), c1 = ProcessCpuMs();
    for (int i = 0; i < threads; ++i) {
        CloseHandle(handles[i]);
        if (!jobs[i].ok) {
            std::fprintf(stderr, "sha incomplete the provider failed\n");
            return 1;
        }
    }
    Print("sha_mbps", threads * (size / 1e6) / ((t1 - t0) / 1000.0));
    // Per second of CPU time: what one core does, whatever else runs.
    Print("sha_cpu_mbps", threads * (size / 1e6) / ((c1 - c0) / 1000.0));
    return 0;
}

// The peak working sets of a process and of every process it started, sampled until it
// ends (a process's own peak counter is only readable while it runs under Wine).
struct TreePeak {
    DWORD pids[16];
    SIZE_T peaks[16];
    int n = 0;
    void Sample(DWORD root)
    {
        HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snap == INVALID_HANDLE_VALUE)
            return;
        PROCESSENTRY32W pe = {};
        pe.dwSize = sizeof pe;
        for (BOOL more = Process32FirstW(snap, &pe); more; more = Process32NextW(snap, &pe)) {
            if (pe.th32ProcessID != root && pe.th32ParentProcessID != root && !Known(pe.th32ParentProcessID))
                continue;
            HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pe.th32ProcessID);
            if (!h)
                continue;
            PROCESS_MEMORY_COUNTERS pmc = {};
            pmc.cb = sizeof pmc;
            if (GetProcessMemoryInfo(h, &pmc, sizeof pmc))
                Note(pe.th32ProcessID, pmc.PeakWorkingSetSize);
            CloseHandle(h);
        }
        CloseHandle(snap);
    }
    bool Known(DWORD pid) const
    {
        for (int i = 0; i < n; ++i)
            if (pids[i] == pid)
                return true;
        return false;
    }
    void Note(DWORD pid, SIZE_T peak)
    {
        for (int i = 0; i < n; ++i)
            if (pids[i] == pid) {
                if (peak > peaks[i])
                    peaks[i] = peak;
                return;
            }
        if (n < 16) {
            pids[n] = pid;
            peaks[n++] = peak;
        }
    }
    SIZE_T Max() const
    {
        SIZE_T m = 0;
        for (int i = 0; i < n; ++i)
            m = peaks[i] > m ? peaks[i] : m;
        return m;
    }
};

// An install timed from its start to the end of its first process, the largest peak
// working set of its processes beside it.
int Install(WCHAR* commandLine)
{
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    const double t0 = NowMs();
    if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        std::fprintf(stderr, "install incomplete cannot start %ls\n", commandLine);
        return 2;
    }
    TreePeak peak;
    while (WaitForSingleObject(pi.hProcess, 25) == WAIT_TIMEOUT)
        peak.Sample(pi.dwProcessId);
    const double t1 = NowMs();
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    Print("install_ms", t1 - t0);
    Print("install_peak_ws_kib", peak.Max() / 1024.0);
    Print("install_exit", code);
    return code == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, WCHAR** argv)
{
    if (argc >= 5 && wcscmp(argv[1], L"decode") == 0)
        return Decode(argc, argv, false);
    if (argc >= 3 && wcscmp(argv[1], L"list") == 0)
        return Decode(argc, argv, true);
    if (argc >= 5 && wcscmp(argv[1], L"sha") == 0)
        return Sha(argv);
    if (argc >= 3 && wcscmp(argv[1], L"alone") == 0)
        return DecodeAlone(argv);
    if (argc >= 3 && wcscmp(argv[1], L"install") == 0) {
        // The rest of the command line, as given.
        WCHAR* rest = wcsstr(GetCommandLineW(), L"install");
        return rest ? Install(rest + 8) : 2;
    }
    std::fprintf(stderr, "usage: bench_package decode FILE THREADS SLOTS [FOLDER] | list FILE | "
                         "sha MIB THREADS ours|cryptoapi | alone FILE | install COMMAND LINE\n");
    return 2;
}
