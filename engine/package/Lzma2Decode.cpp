#include "engine/package/Lzma2Decode.h"

#include <cstring>

extern "C" {
#include "LzmaDec.h"
// Defined by the SDK's LzmaDec.c for its own LZMA2 decoder, not declared in its header:
// starts a chunk with a new range coder, resetting the dictionary position and the
// state (probabilities, repeated distances) as asked.
void LzmaDec_InitDicAndState(CLzmaDec* p, Bool initDic, Bool initState);
}

struct Lzma2Decoder {
    CLzmaDec lzma;
};

namespace {

void* AllocBytes(void*, size_t n) { return n ? HeapAlloc(GetProcessHeap(), 0, n) : NULL; }
void FreeBytes(void*, void* p)
{
    if (p)
        HeapFree(GetProcessHeap(), 0, p);
}
ISzAlloc g_heap = {AllocBytes, FreeBytes};

size_t BigEndian16(const BYTE* p) { return (static_cast<size_t>(p[0]) << 8) | p[1]; }

// What the SDK's own LZMA2 decoder does after a stored chunk: the bytes join the
// dictionary, so that later matches may refer to them.
void TakeStored(CLzmaDec* p, const BYTE* bytes, size_t size)
{
    // The input may lie in the same buffer, after the output (in-place decoding).
    memmove(p->dic + p->dicPos, bytes, size);
    p->dicPos += size;
    if (p->checkDicSize == 0 && p->prop.dicSize - p->processedPos <= size)
        p->checkDicSize = p->prop.dicSize;
    p->processedPos += static_cast<UInt32>(size);
}

}  // namespace

Lzma2Decoder* CreateLzma2Decoder()
{
    Lzma2Decoder* d = static_cast<Lzma2Decoder*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Lzma2Decoder)));
    if (d)
        LzmaDec_Construct(&d->lzma);
    return d;
}

void DestroyLzma2Decoder(Lzma2Decoder* decoder)
{
    if (!decoder)
        return;
    LzmaDec_FreeProbs(&decoder->lzma, &g_heap);
    HeapFree(GetProcessHeap(), 0, decoder);
}

Lzma2Result DecodeLzma2(Lzma2Decoder* decoder, const BYTE* in, size_t inBytes, BYTE* out, size_t outCap,
                        size_t* outBytes, size_t stopAfter)
{
    *outBytes = 0;
    CLzmaDec* p = &decoder->lzma;
    p->dic = out;
    p->dicBufSize = outCap;
    p->dicPos = 0;
    // The largest dictionary size: the SDK then never switches from "distance below the
    // bytes decoded since the reset" to "distance below the dictionary size", so no
    // match reaches before the block's start (or the last dictionary reset in it).
    p->prop.dicSize = 0xFFFFFFFF;
    bool needDictReset = true, needProps = true;
    size_t at = 0;
    for (;;) {
        if (p->dicPos >= stopAfter && p->dicPos > 0) {
            *outBytes = p->dicPos;
            return LZMA2_OK;
        }
        if (at >= inBytes)
            return LZMA2_DAMAGED;
        const BYTE control = in[at++];
        if (control == 0x00) {
            if (at != inBytes)
                return LZMA2_DAMAGED;
            *outBytes = p->dicPos;
            return LZMA2_OK;
        }
        const bool dictReset = control == 0x01 || control >= 0xE0;
        if (dictReset) {
            needDictReset = false;
            needProps = true;
        } else if (needDictReset) {
            return LZMA2_DAMAGED;
        }

        if (control < 0x80) {
            if (control > 0x02 || inBytes - at < 2)
                return LZMA2_DAMAGED;
            const size_t size = BigEndian16(in + at) + 1;
            at += 2;
            if (inBytes - at < size)
                return LZMA2_DAMAGED;
            if (outCap - p->dicPos < size)
                return LZMA2_TOO_LONG;
            if (dictReset)
                LzmaDec_InitDicAndState(p, True, False);
            TakeStored(p, in + at, size);
            at += size;
            continue;
        }

        if (inBytes - at < 4)
            return LZMA2_DAMAGED;
        const size_t unpacked = ((static_cast<size_t>(control & 0x1F) << 16) | BigEndian16(in + at)) + 1;
        const size_t packed = BigEndian16(in + at + 2) + 1;
        at += 4;
        const unsigned level = (control >> 5) & 3;
        if (level >= 2) {
            if (at >= inBytes)
                return LZMA2_DAMAGED;
            const BYTE props = in[at++];
            const unsigned lc = props % 9, lp = (props / 9) % 5;
            if (props >= 9 * 5 * 5 || lc + lp > 4)
                return LZMA2_DAMAGED;
            const BYTE lzmaProps[LZMA_PROPS_SIZE] = {props, 0xFF, 0xFF, 0xFF, 0xFF};
            const SRes res = LzmaDec_AllocateProbs(p, lzmaProps, LZMA_PROPS_SIZE, &g_heap);
            if (res == SZ_ERROR_MEM)
                return LZMA2_NO_MEMORY;
            if (res != SZ_OK)
                return LZMA2_DAMAGED;
            needProps = false;
        } else if (needProps) {
            return LZMA2_DAMAGED;
        }
        if (inBytes - at < packed)
            return LZMA2_DAMAGED;
        if (outCap - p->dicPos < unpacked)
            return LZMA2_TOO_LONG;
        LzmaDec_InitDicAndState(p, dictReset, level >= 1);
        const SizeT limit = p->dicPos + unpacked;
        SizeT used = packed;
        ELzmaStatus status;
        // A chunk ends on a whole symbol with its range coder flushed: exactly its
        // packed bytes give exactly its unpacked bytes, and no end mark.
        if (LzmaDec_DecodeToDic(p, limit, in + at, &used, LZMA_FINISH_END, &status) != SZ_OK || used != packed ||
            p->dicPos != limit || status != LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK)
            return LZMA2_DAMAGED;
        at += packed;
    }
}
