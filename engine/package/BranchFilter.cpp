#include "engine/package/BranchFilter.h"

namespace {

// The most significant byte of a target that the filter converts: near calls and jumps
// reach at most 16 MiB either way.
inline bool NearTargetTop(BYTE b) { return b == 0x00 || b == 0xFF; }

}  // namespace

void UndoX86BranchFilter(BYTE* data, size_t size)
{
    // prevMask: bit k set when the byte k+1 places before the current one was an E8 or
    // E9 that was not converted (bit 4 marks a near-target byte among them); an opcode
    // that follows such bytes closely is likely inside another instruction and is left
    // as it is. Which masks allow a conversion, and which byte of the target the filter
    // then checks again (one of the earlier opcodes may sit in it), are the writer's.
    static const bool kAllowed[8] = {true, true, true, false, true, false, false, false};
    static const unsigned kByteOfMask[8] = {0, 1, 2, 2, 3, 3, 3, 3};
    if (size < 5)
        return;
    DWORD prevMask = 0;
    DWORD prevPos = static_cast<DWORD>(-5);
    const size_t limit = size - 5;
    size_t i = 0;
    while (i <= limit) {
        BYTE b = data[i];
        if (b != 0xE8 && b != 0xE9) {
            ++i;
            continue;
        }
        const DWORD pos = static_cast<DWORD>(i);
        const DWORD offset = pos - prevPos;
        prevPos = pos;
        if (offset > 5) {
            prevMask = 0;
        } else {
            for (DWORD k = 0; k < offset; ++k) {
                prevMask &= 0x77;
                prevMask <<= 1;
            }
        }
        b = data[i + 4];
        if (NearTargetTop(b) && kAllowed[(prevMask >> 1) & 7] && (prevMask >> 1) < 0x10) {
            DWORD src = (static_cast<DWORD>(b) << 24) | (static_cast<DWORD>(data[i + 3]) << 16) |
                        (static_cast<DWORD>(data[i + 2]) << 8) | data[i + 1];
            DWORD dest;
            for (;;) {
                dest = src - (pos + 5);
                if (prevMask == 0)
                    break;
                const unsigned k = kByteOfMask[prevMask >> 1];
                b = static_cast<BYTE>(dest >> (24 - k * 8));
                if (!NearTargetTop(b))
                    break;
                src = dest ^ ((1u << (32 - k * 8)) - 1);
            }
            data[i + 4] = static_cast<BYTE>(~(((dest >> 24) & 1) - 1));
            data[i + 3] = static_cast<BYTE>(dest >> 16);
            data[i + 2] = static_cast<BYTE>(dest >> 8);
            data[i + 1] = static_cast<BYTE>(dest);
            i += 5;
            prevMask = 0;
        } else {
            ++i;
            prevMask |= 1;
            if (NearTargetTop(b))
                prevMask |= 0x10;
        }
    }
}
