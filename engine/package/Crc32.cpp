#include "engine/package/Crc32.h"

#include <windows.h>

namespace {

// Eight tables: table[k][b] is the CRC of byte b followed by k zero bytes, so that eight
// input bytes are folded with eight look-ups and no loop over bits. Built on first use
// (8 KiB the file need not carry), once, whichever threads ask at the same time: the
// product is built without the run time's guarded statics.
struct Crc32Tables {
    unsigned t[8][256];
};
Crc32Tables g_tables;
volatile LONG g_tablesState = 0;  // 0 not built, 1 being built, 2 ready

void Build(Crc32Tables* tables)
{
    unsigned(&t)[8][256] = tables->t;
    for (unsigned b = 0; b < 256; ++b) {
        unsigned c = b;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][b] = c;
    }
    for (unsigned b = 0; b < 256; ++b)
        for (int k = 1; k < 8; ++k)
            t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
}

const Crc32Tables& Tables()
{
    if (g_tablesState != 2) {
        if (InterlockedCompareExchange(&g_tablesState, 1, 0) == 0) {
            Build(&g_tables);
            InterlockedExchange(&g_tablesState, 2);
        } else {
            while (g_tablesState != 2)
                Sleep(0);
        }
    }
    return g_tables;
}

}  // namespace

unsigned Crc32Update(unsigned crc, const void* data, size_t n)
{
    const unsigned(&t)[8][256] = Tables().t;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    unsigned c = ~crc;
    while (n >= 8) {
        unsigned lo = c ^ (p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<unsigned>(p[3]) << 24));
        unsigned hi = p[4] | (p[5] << 8) | (p[6] << 16) | (static_cast<unsigned>(p[7]) << 24);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
            t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n--)
        c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}
