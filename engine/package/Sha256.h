// SHA-256 (FIPS 180-4), our own: the package's blocks are checked on every decoding
// thread at once, with no provider to open per thread, and under Wine it is faster
// than the system's provider (bench/RESULTS.md has both figures). Where the processor
// has the SHA extensions (CPUID, checked once at run time) the blocks go through them,
// four to six times faster; the portable code serves every other processor.
#pragma once
#include <windows.h>

#include <cstddef>

const size_t kSha256Bytes = 32;

struct Sha256 {
    DWORD state[8];
    ULONGLONG length;  // bytes hashed so far
    BYTE pending[64];
    size_t pendingBytes;
};

void Sha256Begin(Sha256* hash);
void Sha256Add(Sha256* hash, const void* data, size_t bytes);
void Sha256End(Sha256* hash, BYTE (&digest)[kSha256Bytes]);

// The digest of one buffer.
void Sha256Of(const void* data, size_t bytes, BYTE (&digest)[kSha256Bytes]);

// The digest of what h reads from where it stands to its end; false when a read fails
// (GetLastError says why).
bool Sha256OfOpenFile(HANDLE h, BYTE (&digest)[kSha256Bytes]);

// The two ways of compressing the blocks. Sha256Of and Sha256Add take the processor's
// when it has it; the tests hold both to the same vectors.
enum Sha256Way {
    SHA256_PORTABLE,
    SHA256_PROCESSOR,  // the SHA extensions (with SSSE3 and SSE4.1)
};
bool Sha256ProcessorWay();  // whether this processor has the SHA extensions
void Sha256OfWay(Sha256Way way, const void* data, size_t bytes, BYTE (&digest)[kSha256Bytes]);
