/*
 * Decodes the blocks of a package on several worker threads and hands the result to a PackageSink
 * in stream order. DecodePackage sets up a Pipeline of slots, one block buffer each. Each
 * DecodeThread claims the next block index under a lock, reads and checks its packed bytes,
 * decompresses them into slot index % slotCount and signals that slot. The calling thread waits on
 * the slots in block order, passes the bytes to a Feeder, which splits them into entries for the
 * sink, and then gives the slot back through the semaphore. The first failed block, or a sink that
 * returns false, ends the pass.
 */
#include "engine/PackageDecode.h"

#include "engine/Lzma2Decode.h"

#include <cstring>

namespace {

// A decoded block waiting for the calling thread.
struct Slot {
    // A page-allocated buffer of blockBytes that receives one unpacked block.
    BYTE* bytes = nullptr;
    size_t size = 0;
    PackageDecodeResult result = DECODE_OK;
    DWORD error = 0;
    HANDLE ready = nullptr;  // set when the block in it is decoded (or failed)
};

// Shared by the calling thread and every decoder; next and end are read and written only inside
// claim.
struct Pipeline {
    HANDLE file = nullptr;
    ULONGLONG start = 0;
    const PackageListing* listing = nullptr;
    Slot* slots = nullptr;
    unsigned slotCount = 0;
    // One count per slot that a decoder may fill: a decoder waits for it before it
    // claims a block; the calling thread gives it back when it has handed a block on.
    HANDLE freeSlots = nullptr;
    CRITICAL_SECTION claim;  // next, end and the file's reads
    // next is the index of the next block to claim; end is one past the last block worth claiming,
    // and a failed block lowers it.
    size_t next = 0;
    size_t end = 0;
    volatile LONG stop = 0;
};

struct Decoder {
    Pipeline* pipe = nullptr;
    // Holds one packed block, sized by MaxPackedBlockBytes(blockBytes); each decoder owns its own.
    BYTE* in = nullptr;
    Lzma2Decoder* lzma = nullptr;
    HANDLE thread = nullptr;
};

BYTE* PageBytes(size_t n) { return static_cast<BYTE*>(VirtualAlloc(nullptr, n, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)); }
void FreePageBytes(BYTE* p)
{
    if (p)
        VirtualFree(p, 0, MEM_RELEASE);
}

// The SHA-256 of the packed bytes is checked against the listing before any LZMA2 work, so a
// corrupt block is reported as DECODE_DAMAGED and never decompressed. Output shorter than
// unpackedBytes also counts as damaged.
void DecodeBlock(Decoder* d, const PackageBlock& block, Slot* slot, bool read, DWORD readError)
{
    slot->size = 0;
    slot->error = 0;
    slot->result = DECODE_OK;
    if (!read) {
        slot->result = DECODE_CANNOT_READ;
        slot->error = readError;
        return;
    }
    BYTE digest[kSha256Bytes];
    Sha256Of(d->in, block.packedBytes, digest);
    if (memcmp(digest, block.digest, kSha256Bytes) != 0) {
        slot->result = DECODE_DAMAGED;
        slot->error = ERROR_FILE_CORRUPT;
        return;
    }
    size_t got = 0;
    const Lzma2Result r = DecodeLzma2(d->lzma, d->in, block.packedBytes, slot->bytes, block.unpackedBytes, &got);
    if (r == LZMA2_NO_MEMORY) {
        slot->result = DECODE_NO_MEMORY;
        slot->error = ERROR_NOT_ENOUGH_MEMORY;
    } else if (r != LZMA2_OK || got != block.unpackedBytes) {
        slot->result = DECODE_DAMAGED;
        slot->error = ERROR_FILE_CORRUPT;
    }
    slot->size = got;
}

DWORD WINAPI DecodeThread(void* param)
{
    Decoder* d = static_cast<Decoder*>(param);
    Pipeline* p = d->pipe;
    for (;;) {
        // Blocks are claimed in index order and the semaphore starts at slotCount. Block i is
        // therefore claimed only once block i - slotCount, which shares its slot, has been handed
        // on, so a slot is never overwritten before it is used.
        WaitForSingleObject(p->freeSlots, INFINITE);
        EnterCriticalSection(&p->claim);
        if (p->stop || p->next >= p->end) {
            LeaveCriticalSection(&p->claim);
            // The count goes on to the next waiting decoder, which ends in turn.
            ReleaseSemaphore(p->freeSlots, 1, nullptr);
            return 0;
        }
        const size_t i = p->next++;
        const PackageBlock& block = p->listing->blocks[i];
        DWORD readError = 0;
        // The read stays inside the lock because every decoder shares one file handle.
        const bool read = ReadFileAt(p->file, p->start + block.packedOffset, d->in, block.packedBytes, &readError);
        LeaveCriticalSection(&p->claim);

        Slot* slot = &p->slots[i % p->slotCount];
        DecodeBlock(d, block, slot, read, readError);
        if (slot->result != DECODE_OK) {
            // Nothing after a failed block will be used.
            EnterCriticalSection(&p->claim);
            if (p->end > i + 1)
                p->end = i + 1;
            LeaveCriticalSection(&p->claim);
        }
        // The event resets itself, so each wait on the calling thread pairs with exactly one
        // block.
        SetEvent(slot->ready);
    }
}

// Walks the entries along the stream and calls the sink.
class Feeder {
public:
    // Entries are taken to follow one another in the stream, each using the next e.bytes bytes.
    Feeder(PackageSink* sink, const PackageListing& listing, size_t entryEnd)
        : sink_(sink), entries_(listing.entries), entryEnd_(entryEnd)
    {
    }

    // The stream's next bytes; false when the sink ended the pass.
    bool Feed(const BYTE* data, size_t count)
    {
        for (;;) {
            if (open_) {
                // A block may end inside an entry; left_ keeps the rest for the next call.
                const size_t take = left_ < count ? static_cast<size_t>(left_) : count;
                // An entry the sink did not take still consumes its bytes; they are skipped
                // without a call.
                if (take && taken_ && !sink_->TakeBytes(data, take))
                    return false;
                data += take;
                count -= take;
                left_ -= take;
                if (left_)
                    return true;
                open_ = false;
                if (taken_ && !sink_->EndEntry())
                    return false;
            }
            if (next_ >= entryEnd_)
                return true;
            const PackageEntry& e = entries_[next_];
            // An entry with bytes opens when its bytes arrive; folders and empty files
            // as soon as the entries before them are done.
            if (e.bytes && count == 0)
                return true;
            open_ = true;
            // EndEntry is called only for entries the sink took.
            taken_ = sink_->BeginEntry(next_, e) == VISIT_TAKE;
            left_ = e.bytes;
            ++next_;
        }
    }

private:
    PackageSink* sink_;
    const PackageEntry* entries_;
    size_t entryEnd_;
    size_t next_ = 0;
    bool open_ = false;
    bool taken_ = false;
    ULONGLONG left_ = 0;
};

// Each pass clears the lowest set bit; for example, 0b1011 becomes 0b1010, then 0b1000, then 0,
// which gives 3.
unsigned CountBits(DWORD_PTR mask)
{
    unsigned n = 0;
    for (; mask; mask &= mask - 1)
        ++n;
    return n;
}

}  // namespace

// Uses options.threads when it is nonzero; otherwise the number of processors in the process
// affinity mask, and otherwise the system's processor count. The result is clamped to
// 1..kMaxDecodeThreads.
unsigned DecodeThreadCount(const PackageDecodeOptions& options)
{
    unsigned n = options.threads;
    if (n == 0) {
        DWORD_PTR process = 0, system = 0;
        if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
            n = CountBits(process);
        if (n == 0) {
            SYSTEM_INFO info;
            GetSystemInfo(&info);
            n = info.dwNumberOfProcessors;
        }
    }
    if (n < 1)
        n = 1;
    return n > kMaxDecodeThreads ? kMaxDecodeThreads : n;
}

PackageDecodeOutcome DecodePackage(HANDLE file, ULONGLONG packageStart, const PackageListing& listing,
                                   PackageSink* sink, const PackageDecodeOptions& options)
{
    PackageDecodeOutcome outcome;
    // Only the first entryLimit entries are decoded; the stream ends with the last of them. For
    // example, with blockBytes 1048576 and streamEnd 2500000, blockEnd is 2499999 / 1048576 + 1 =
    // 3.
    const size_t entryEnd = options.entryLimit < listing.entryCount ? options.entryLimit : listing.entryCount;
    const ULONGLONG streamEnd = entryEnd ? listing.entries[entryEnd - 1].offset + listing.entries[entryEnd - 1].bytes : 0;
    const DWORD blockBytes = listing.header.blockBytes;
    const size_t blockEnd = streamEnd ? static_cast<size_t>((streamEnd - 1) / blockBytes + 1) : 0;
    Feeder feeder(sink, listing, entryEnd);
    // With no bytes at all, only the folders and empty files are fed.
    if (blockEnd == 0) {
        if (!feeder.Feed(nullptr, 0))
            outcome.result = DECODE_SINK_FAILED;
        return outcome;
    }

    unsigned threads = DecodeThreadCount(options);
    // A thread beyond the block count would have nothing to claim.
    if (threads > blockEnd)
        threads = static_cast<unsigned>(blockEnd);
    // The default of one slot more than the thread count lets the calling thread read one block
    // while every decoder fills another.
    const unsigned slotCount = options.slots ? options.slots : threads + 1;

    Pipeline pipe;
    pipe.file = file;
    pipe.start = packageStart;
    pipe.listing = &listing;
    pipe.slotCount = slotCount;
    pipe.end = blockEnd;
    InitializeCriticalSection(&pipe.claim);
    Slot slots[kMaxDecodeThreads + 8];
    Decoder decoders[kMaxDecodeThreads];
    const unsigned slotCap = sizeof slots / sizeof slots[0];
    pipe.slots = slots;
    // A slot count above the fixed array's capacity fails setup and is reported as
    // DECODE_NO_MEMORY.
    bool ready = slotCount <= slotCap;
    for (unsigned i = 0; ready && i < slotCount; ++i) {
        slots[i].bytes = PageBytes(blockBytes);
        slots[i].ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ready = slots[i].bytes && slots[i].ready;
    }
    for (unsigned i = 0; ready && i < threads; ++i) {
        decoders[i].pipe = &pipe;
        decoders[i].in = PageBytes(MaxPackedBlockBytes(blockBytes));
        decoders[i].lzma = CreateLzma2Decoder();
        ready = decoders[i].in && decoders[i].lzma;
    }
    pipe.freeSlots = ready ? CreateSemaphoreW(nullptr, static_cast<LONG>(slotCount), 0x7FFFFFFF, nullptr) : nullptr;
    unsigned started = 0;
    if (!ready || !pipe.freeSlots) {
        outcome.result = DECODE_NO_MEMORY;
        outcome.error = ERROR_NOT_ENOUGH_MEMORY;
    } else {
        for (; started < threads; ++started) {
            // The decoder needs little stack: the LZMA state lives in its tables.
            decoders[started].thread =
                CreateThread(nullptr, 64 * 1024, DecodeThread, &decoders[started], STACK_SIZE_PARAM_IS_A_RESERVATION,
                             nullptr);
            if (!decoders[started].thread) {
                outcome.error = GetLastError();
                break;
            }
        }
        // Fewer threads only decode slower; none at all cannot decode.
        if (started == 0)
            outcome.result = DECODE_NO_THREAD;
    }

    if (outcome.result == DECODE_OK) {
        outcome.error = 0;
        // The blocks are consumed strictly by index, whatever order the decoders finish in, so the
        // sink sees the stream in order.
        for (size_t k = 0; k < blockEnd; ++k) {
            Slot& s = slots[k % slotCount];
            WaitForSingleObject(s.ready, INFINITE);
            if (s.result != DECODE_OK) {
                outcome.result = s.result;
                outcome.error = s.error;
                outcome.block = k;
                break;
            }
            const ULONGLONG at = static_cast<ULONGLONG>(k) * blockBytes;
            // The last block can run past the last used entry; use stops at streamEnd, as in the
            // example, 2500000 - 2 * 1048576 = 402848 bytes.
            const size_t use = streamEnd - at < s.size ? static_cast<size_t>(streamEnd - at) : s.size;
            if (!feeder.Feed(s.bytes, use)) {
                outcome.result = DECODE_SINK_FAILED;
                break;
            }
            outcome.bytesDone += use;
            // Only now may a decoder claim block k + slotCount into this slot.
            ReleaseSemaphore(pipe.freeSlots, 1, nullptr);
        }
        // The folders and empty files after the last byte.
        if (outcome.result == DECODE_OK && !feeder.Feed(nullptr, 0))
            outcome.result = DECODE_SINK_FAILED;
    }

    // Decoders blocked on the semaphore are woken, one count per thread. Each sees stop, passes
    // its count on and exits, even if the pass ended early with blocks still claimed.
    InterlockedExchange(&pipe.stop, 1);
    if (pipe.freeSlots)
        ReleaseSemaphore(pipe.freeSlots, static_cast<LONG>(threads), nullptr);
    for (unsigned i = 0; i < started; ++i) {
        WaitForSingleObject(decoders[i].thread, INFINITE);
        CloseHandle(decoders[i].thread);
    }
    // Runs over every decoder index, including ones whose setup failed; FreePageBytes ignores a
    // null buffer.
    for (unsigned i = 0; i < threads; ++i) {
        FreePageBytes(decoders[i].in);
        DestroyLzma2Decoder(decoders[i].lzma);
    }
    for (unsigned i = 0; i < slotCount && i < slotCap; ++i) {
        FreePageBytes(slots[i].bytes);
        if (slots[i].ready)
            CloseHandle(slots[i].ready);
    }
    if (pipe.freeSlots)
        CloseHandle(pipe.freeSlots);
    DeleteCriticalSection(&pipe.claim);
    return outcome;
}
