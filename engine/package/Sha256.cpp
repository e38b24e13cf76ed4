/*
 * Computes SHA-256 either one block at a time in plain C or through the processor's SHA
 * extensions. Chosen picks one of the two on first use, by CPUID. Add fills a 64-byte pending
 * buffer and passes whole blocks from the caller's data straight to the chosen compress function.
 * End appends the padding and the bit length through Add, then writes the eight state words out
 * big-endian. Sha256Begin has to come first. Sha256OfWay forces one of the two ways for a single
 * message. Sha256OfOpenFile hashes a handle from its current position to its end.
 */
#include "engine/package/Sha256.h"

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>

namespace {

// Sixty-four constants, one per round. The processor way reads them four at a time, starting at
// index 4*i.
const DWORD kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Every call here passes n from 2 to 25, so 32 - n stays a valid shift.
inline DWORD Rotr(DWORD x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// One 64-byte block into the state. The round function is the standard's, with the
// eight working variables rotated by the macro's arguments instead of by assignments,
// and the message schedule kept as a ring of sixteen words.
void CompressOne(DWORD (&h)[8], const BYTE* block)
{
    // Words are read big-endian: the bytes 01 02 03 04 give 0x01020304.
    DWORD w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = (static_cast<DWORD>(block[4 * i]) << 24) | (static_cast<DWORD>(block[4 * i + 1]) << 16) |
               (static_cast<DWORD>(block[4 * i + 2]) << 8) | block[4 * i + 3];
    // The eighth working variable is called k because h already names the state array.
    DWORD a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];

// Only d and h are written. Each following call passes the names shifted by one place, so after
// eight calls every name is back in its first role. That is why both loops step by 8.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i, wi)                                                          \
    do {                                                                                                   \
        const DWORD t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) +            \
                         kRoundConstants[i] + (wi);                                                        \
        const DWORD t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));        \
        d += t1;                                                                                           \
        h = t1 + t2;                                                                                       \
    } while (0)
// Slot i&15 still holds W[i-16]. Slot (i+14)&15 holds W[i-2], (i+9)&15 holds W[i-7], and (i+1)&15
// holds W[i-15]. For i = 16: w[0] += sigma1(w[14]) + w[9] + sigma0(w[1]), which becomes W[16].
#define SHA256_NEXT(i)                                                                                     \
    (w[(i) & 15] += (Rotr(w[((i) + 14) & 15], 17) ^ Rotr(w[((i) + 14) & 15], 19) ^ (w[((i) + 14) & 15] >> 10)) + \
                    w[((i) + 9) & 15] +                                                                    \
                    (Rotr(w[((i) + 1) & 15], 7) ^ Rotr(w[((i) + 1) & 15], 18) ^ (w[((i) + 1) & 15] >> 3)))

    // The first sixteen rounds use the message words as read. The later rounds compute each word
    // in place.
    for (int i = 0; i < 16; i += 8) {
        SHA256_ROUND(a, b, c, d, e, f, g, k, i + 0, w[i + 0]);
        SHA256_ROUND(k, a, b, c, d, e, f, g, i + 1, w[i + 1]);
        SHA256_ROUND(g, k, a, b, c, d, e, f, i + 2, w[i + 2]);
        SHA256_ROUND(f, g, k, a, b, c, d, e, i + 3, w[i + 3]);
        SHA256_ROUND(e, f, g, k, a, b, c, d, i + 4, w[i + 4]);
        SHA256_ROUND(d, e, f, g, k, a, b, c, i + 5, w[i + 5]);
        SHA256_ROUND(c, d, e, f, g, k, a, b, i + 6, w[i + 6]);
        SHA256_ROUND(b, c, d, e, f, g, k, a, i + 7, w[i + 7]);
    }
    for (int i = 16; i < 64; i += 8) {
        SHA256_ROUND(a, b, c, d, e, f, g, k, i + 0, SHA256_NEXT(i + 0));
        SHA256_ROUND(k, a, b, c, d, e, f, g, i + 1, SHA256_NEXT(i + 1));
        SHA256_ROUND(g, k, a, b, c, d, e, f, i + 2, SHA256_NEXT(i + 2));
        SHA256_ROUND(f, g, k, a, b, c, d, e, i + 3, SHA256_NEXT(i + 3));
        SHA256_ROUND(e, f, g, k, a, b, c, d, i + 4, SHA256_NEXT(i + 4));
        SHA256_ROUND(d, e, f, g, k, a, b, c, i + 5, SHA256_NEXT(i + 5));
        SHA256_ROUND(c, d, e, f, g, k, a, b, i + 6, SHA256_NEXT(i + 6));
        SHA256_ROUND(b, c, d, e, f, g, k, a, i + 7, SHA256_NEXT(i + 7));
    }
#undef SHA256_NEXT
#undef SHA256_ROUND

    // The block's result is added onto the state it started from.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += k;
}

void CompressPortable(DWORD (&h)[8], const BYTE* blocks, size_t count)
{
    for (; count; --count, blocks += 64)
        CompressOne(h, blocks);
}

// The same through the SHA extensions: two rounds per SHA256RNDS2, the message schedule
// four words at a time (SHA256MSG1, SHA256MSG2). The instructions keep the state as
// ABEF and CDGH; it is shuffled in and out once per call. The stack is realigned: an
// i686 caller guarantees 4 bytes, the vectors want 16.
__attribute__((target("sha,sse4.1,ssse3"), force_align_arg_pointer)) void CompressProcessor(DWORD (&h)[8],
                                                                                          const BYTE* blocks,
                                                                                          size_t count)
{
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[0]));        // A B C D (low to high)
    __m128i cdgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[4]));     // E F G H
    t = _mm_shuffle_epi32(t, 0xB1);                                               // B A D C
    cdgh = _mm_shuffle_epi32(cdgh, 0x1B);                                         // H G F E
    __m128i abef = _mm_alignr_epi8(t, cdgh, 8);                                   // F E B A
    cdgh = _mm_blend_epi16(cdgh, t, 0xF0);                                        // H G D C
    // The state is saved so that each block's result can be added onto it, as in CompressOne.
    for (; count; --count, blocks += 64) {
        const __m128i abefWas = abef, cdghWas = cdgh;
        __m128i m[4];
#pragma GCC unroll 16
        // Sixteen passes of four rounds each make the 64 rounds. m is a ring of four vectors that
        // holds the last sixteen words.
        for (int i = 0; i < 16; ++i) {
            if (i < 4) {
                m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), byteSwap);
            } else {
                // W[t..t+3] from W[t-16..t-13] and W[t-15..t-12] (sigma 0), W[t-7..t-4]
                // and W[t-2..t+1] (sigma 1).
                __m128i w = _mm_sha256msg1_epu32(m[i & 3], m[(i + 1) & 3]);
                w = _mm_add_epi32(w, _mm_alignr_epi8(m[(i + 3) & 3], m[(i + 2) & 3], 4));
                m[i & 3] = _mm_sha256msg2_epu32(w, m[(i + 3) & 3]);
            }
            __m128i k = _mm_add_epi32(m[i & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * i)));
            // Each call returns the state two rounds on, in ABEF form, and the old ABEF becomes
            // the new CDGH. Writing into the two variables in turn therefore leaves abef and cdgh
            // correct after both calls.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
            // Moves constants-plus-words 2 and 3 into the low half, which the second call reads.
            k = _mm_shuffle_epi32(k, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, k);
        }
        abef = _mm_add_epi32(abef, abefWas);
        cdgh = _mm_add_epi32(cdgh, cdghWas);
    }
    t = _mm_shuffle_epi32(abef, 0x1B);                                            // A B E F
    cdgh = _mm_shuffle_epi32(cdgh, 0xB1);                                         // G H C D
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[0]), _mm_blend_epi16(t, cdgh, 0xF0));   // A B C D
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[4]), _mm_alignr_epi8(cdgh, t, 8));      // E F G H
}

// The processor way needs SSSE3 and SSE4.1 (leaf 1, ECX) as well as SHA (leaf 7, EBX). Leaf 7 is
// only queried when the processor reports it.
bool HasShaExtensions()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool ssse3 = (c & bit_SSSE3) != 0, sse41 = (c & bit_SSE4_1) != 0;
    if (__get_cpuid_max(0, NULL) < 7)
        return false;
    __cpuid_count(7, 0, a, b, c, d);
    return ssse3 && sse41 && (b & bit_SHA) != 0;
}

typedef void (*CompressFn)(DWORD (&)[8], const BYTE*, size_t);

// Chosen on first use; two threads that choose at once choose the same.
volatile CompressFn g_compress = NULL;

// Threads that race here each find the same answer and store the same pointer.
CompressFn Chosen()
{
    CompressFn f = g_compress;
    if (!f) {
        f = HasShaExtensions() ? CompressProcessor : CompressPortable;
        g_compress = f;
    }
    return f;
}

// Example: with 60 bytes pending and 10 added, 4 complete the pending block, which is compressed.
// The other 6 become the new pending bytes. length counts every byte, including the padding that
// End adds.
void Add(Sha256* hash, const void* data, size_t bytes, CompressFn compress)
{
    const BYTE* p = static_cast<const BYTE*>(data);
    hash->length += bytes;
    if (hash->pendingBytes) {
        const size_t take = bytes < 64 - hash->pendingBytes ? bytes : 64 - hash->pendingBytes;
        memcpy(hash->pending + hash->pendingBytes, p, take);
        hash->pendingBytes += take;
        p += take;
        bytes -= take;
        if (hash->pendingBytes < 64)
            return;
        compress(hash->state, hash->pending, 1);
        hash->pendingBytes = 0;
    }
    // Whole blocks are compressed straight from the caller's buffer, without copying them.
    if (bytes >= 64) {
        compress(hash->state, p, bytes / 64);
        p += bytes & ~static_cast<size_t>(63);
        bytes &= 63;
    }
    memcpy(hash->pending, p, bytes);
    hash->pendingBytes = bytes;
}

void End(Sha256* hash, BYTE (&digest)[kSha256Bytes], CompressFn compress)
{
    // The length is taken before End's own Add increases it.
    const ULONGLONG bits = hash->length * 8;
    BYTE tail[72] = {0x80};
    // The padding ends the message at 56 bytes past a block boundary, then the length.
    const size_t pad = (hash->pendingBytes < 56 ? 56 : 120) - hash->pendingBytes;
    // The bit length goes in big-endian, right after the padding.
    for (int i = 0; i < 8; ++i)
        tail[pad + i] = static_cast<BYTE>(bits >> (56 - 8 * i));
    Add(hash, tail, pad + 8, compress);
    // Each state word is written big-endian, in order h[0] to h[7].
    for (int i = 0; i < 8; ++i) {
        digest[4 * i] = static_cast<BYTE>(hash->state[i] >> 24);
        digest[4 * i + 1] = static_cast<BYTE>(hash->state[i] >> 16);
        digest[4 * i + 2] = static_cast<BYTE>(hash->state[i] >> 8);
        digest[4 * i + 3] = static_cast<BYTE>(hash->state[i]);
    }
}

}  // namespace

void Sha256Begin(Sha256* hash)
{
    static const DWORD kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(hash->state, kInitial, sizeof kInitial);
    hash->length = 0;
    hash->pendingBytes = 0;
}

void Sha256Add(Sha256* hash, const void* data, size_t bytes) { Add(hash, data, bytes, Chosen()); }

void Sha256End(Sha256* hash, BYTE (&digest)[kSha256Bytes]) { End(hash, digest, Chosen()); }

void Sha256Of(const void* data, size_t bytes, BYTE (&digest)[kSha256Bytes])
{
    Sha256 hash;
    Sha256Begin(&hash);
    Sha256Add(&hash, data, bytes);
    Sha256End(&hash, digest);
}

// True once Chosen has picked the SHA-extension way.
bool Sha256ProcessorWay() { return Chosen() == CompressProcessor; }

void Sha256OfWay(Sha256Way way, const void* data, size_t bytes, BYTE (&digest)[kSha256Bytes])
{
    // Chosen is bypassed, and any value other than SHA256_PROCESSOR means the portable way.
    const CompressFn compress = way == SHA256_PROCESSOR ? CompressProcessor : CompressPortable;
    Sha256 hash;
    Sha256Begin(&hash);
    Add(&hash, data, bytes, compress);
    End(&hash, digest, compress);
}

// Reads 64 KiB at a time from the handle's current position. On a read failure it still writes the
// digest of what was read, and returns false.
bool Sha256OfOpenFile(HANDLE h, BYTE (&digest)[kSha256Bytes])
{
    Sha256 hash;
    Sha256Begin(&hash);
    static BYTE buffer[64 << 10];
    DWORD got = 0;
    bool ok;
    // The loop ends when ReadFile fails or returns 0 bytes, its end of file on a synchronous
    // handle.
    while ((ok = ReadFile(h, buffer, sizeof buffer, &got, NULL) != FALSE) && got)
        Sha256Add(&hash, buffer, got);
    Sha256End(&hash, digest);
    return ok;
}
