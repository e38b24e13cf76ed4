// SHA-256 (FIPS 180-4), our own: the package's blocks are checked on every decoding
// thread at once, with no provider to open per thread, and under Wine it is faster
// than the system's provider (bench/RESULTS.md has both figures).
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
