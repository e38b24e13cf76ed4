#include "engine/package/PackageDecode.h"

#include "engine/package/BranchFilter.h"
#include "engine/package/Lzma2Decode.h"

#include <cstring>
#include <new>

namespace {

// A decoded block waiting for the calling thread.
struct Slot {
    BYTE* bytes = NULL;
    size_t size = 0;
    PackageDecodeResult result = DECODE_OK;
    DWORD error = 0;
    HANDLE ready = NULL;  // set when the block in it is decoded (or failed)
};

struct Pipeline {
    HANDLE file = NULL;
    ULONGLONG start = 0;
    const PackageListing* listing = NULL;
    Slot* slots = NULL;
    unsigned slotCount = 0;
    size_t slotBytes = 0;
    ULONGLONG streamEnd = 0;  // the unpacked bytes the pass hands on
    // One count per slot that a decoder may fill: a decoder waits for it before it
    // claims a block; the calling thread gives it back when it has handed a block on.
    HANDLE freeSlots = NULL;
    CRITICAL_SECTION claim;  // next, end and the file's reads
    size_t next = 0;
    size_t end = 0;
    volatile LONG stop = 0;
};

struct Decoder {
    Pipeline* pipe = NULL;
    Lzma2Decoder* lzma = NULL;
    HANDLE thread = NULL;
};

// A block is decoded in place: its packed bytes are read into the end of its slot and
// decoded towards the slot's start, so that no decoder needs an input buffer of its
// own. The output never overtakes the input still to be read: a chunk's packed bytes
// are never more than its unpacked bytes and its header (the writer stores a chunk
// that does not compress), so the output can come closer to the input than at the end
// of the block only by what is left of the chunk being decoded (at most 64 KiB and its
// header), a few bytes per later chunk, and the decoder's look-ahead. The slot is this
// much longer than a block; it also holds a block's largest packed size.
const size_t kInPlaceMargin = 128u << 10;

// What the ring may take when the caller leaves the slots to the pass: a working set
// that stays near 50 MB, whatever the block size and the processors.
const size_t kRingBytes = 40u << 20;

size_t SlotBytes(DWORD blockBytes)
{
    const size_t packed = MaxPackedBlockBytes(blockBytes);
    return (packed > blockBytes + kInPlaceMargin ? packed : blockBytes + kInPlaceMargin);
}

BYTE* PageBytes(size_t n) { return static_cast<BYTE*>(VirtualAlloc(NULL, n, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)); }
void FreePageBytes(BYTE* p)
{
    if (p)
        VirtualFree(p, 0, MEM_RELEASE);
}

// The block's packed bytes lie at the end of the slot (in, as ReadBlock put them).
// wanted: the bytes of the block the pass hands on (less than the block only in the
// last block of a pass that stops early).
void DecodeBlock(Decoder* d, const PackageBlock& block, Slot* slot, const BYTE* in, size_t wanted, bool read,
                 DWORD readError)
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
    Sha256Of(in, block.packedBytes, digest);
    if (memcmp(digest, block.digest, kSha256Bytes) != 0) {
        slot->result = DECODE_DAMAGED;
        slot->error = ERROR_FILE_CORRUPT;
        return;
    }
    // Format 3: the filter byte, then the LZMA2 stream.
    const BYTE* stream = in;
    size_t streamBytes = block.packedBytes;
    BYTE filter = kBlockFilterNone;
    if (d->pipe->listing->header.format != kPackageFormatUnfiltered) {
        filter = stream[0];
        ++stream;
        --streamBytes;
        if (filter != kBlockFilterNone && filter != kBlockFilterX86) {
            slot->result = DECODE_DAMAGED;
            slot->error = ERROR_FILE_CORRUPT;
            return;
        }
    }
    // Only as much of the last block as the pass needs (the single-file program's boot
    // files), and four bytes more: the filter's last call may reach into them.
    size_t want = block.unpackedBytes;
    if (wanted + 4 < want)
        want = wanted + 4;
    size_t got = 0;
    const Lzma2Result r = DecodeLzma2(d->lzma, stream, streamBytes, slot->bytes, block.unpackedBytes, &got, want);
    if (r == LZMA2_NO_MEMORY) {
        slot->result = DECODE_NO_MEMORY;
        slot->error = ERROR_NOT_ENOUGH_MEMORY;
    } else if (r != LZMA2_OK || got < want || (want == block.unpackedBytes && got != want)) {
        slot->result = DECODE_DAMAGED;
        slot->error = ERROR_FILE_CORRUPT;
    } else if (filter == kBlockFilterX86) {
        UndoX86BranchFilter(slot->bytes, got);
    }
    slot->size = got;
}

DWORD WINAPI DecodeThread(void* param)
{
    Decoder* d = static_cast<Decoder*>(param);
    Pipeline* p = d->pipe;
    for (;;) {
        WaitForSingleObject(p->freeSlots, INFINITE);
        EnterCriticalSection(&p->claim);
        if (p->stop || p->next >= p->end) {
            LeaveCriticalSection(&p->claim);
            // The count goes on to the next waiting decoder, which ends in turn.
            ReleaseSemaphore(p->freeSlots, 1, NULL);
            return 0;
        }
        const size_t i = p->next++;
        const PackageBlock& block = p->listing->blocks[i];
        // The slot is free: the block one ring length before this one was handed on.
        Slot* slot = &p->slots[i % p->slotCount];
        BYTE* in = slot->bytes + p->slotBytes - block.packedBytes;
        DWORD readError = 0;
        const bool read = ReadFileAt(p->file, p->start + block.packedOffset, in, block.packedBytes, &readError);
        LeaveCriticalSection(&p->claim);

        const ULONGLONG blockStart = static_cast<ULONGLONG>(i) * p->listing->header.blockBytes;
        const ULONGLONG left = p->streamEnd - blockStart;
        const size_t wanted = left < block.unpackedBytes ? static_cast<size_t>(left) : block.unpackedBytes;
        DecodeBlock(d, block, slot, in, wanted, read, readError);
        if (slot->result != DECODE_OK) {
            // Nothing after a failed block will be used.
            EnterCriticalSection(&p->claim);
            if (p->end > i + 1)
                p->end = i + 1;
            LeaveCriticalSection(&p->claim);
        }
        SetEvent(slot->ready);
    }
}

// Walks the entries along the stream and calls the sink.
class Feeder {
public:
    Feeder(PackageSink* sink, const PackageListing& listing, size_t entryEnd)
        : m_sink(sink), m_entries(listing.entries), m_entryEnd(entryEnd)
    {
    }

    // The stream's next bytes; false when the sink ended the pass.
    bool Feed(const BYTE* data, size_t count)
    {
        for (;;) {
            if (m_open) {
                const size_t take = m_left < count ? static_cast<size_t>(m_left) : count;
                if (take && m_taken && !m_sink->TakeBytes(data, take))
                    return false;
                data += take;
                count -= take;
                m_left -= take;
                if (m_left)
                    return true;
                m_open = false;
                if (m_taken && !m_sink->EndEntry())
                    return false;
            }
            if (m_next >= m_entryEnd)
                return true;
            const PackageEntry& e = m_entries[m_next];
            // An entry with bytes opens when its bytes arrive; folders and empty files
            // as soon as the entries before them are done.
            if (e.bytes && count == 0)
                return true;
            m_open = true;
            m_taken = m_sink->BeginEntry(m_next, e) == VISIT_TAKE;
            m_left = e.bytes;
            ++m_next;
        }
    }

private:
    PackageSink* m_sink;
    const PackageEntry* m_entries;
    size_t m_entryEnd;
    size_t m_next = 0;
    bool m_open = false;
    bool m_taken = false;
    ULONGLONG m_left = 0;
};

unsigned CountBits(DWORD_PTR mask)
{
    unsigned n = 0;
    for (; mask; mask &= mask - 1)
        ++n;
    return n;
}

}  // namespace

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

struct PackageStream::State {
    Pipeline pipe;
    Slot slots[kMaxDecodeThreads + 8];
    Decoder decoders[kMaxDecodeThreads];
    unsigned threads = 0;
    unsigned started = 0;
    unsigned slotCount = 0;
    size_t blockEnd = 0;
    size_t nextBlock = 0;  // the next block Next hands on
    bool holding = false;  // the caller holds a slot (handed back at the next call)
    ULONGLONG streamEnd = 0;
    DWORD blockBytes = 0;
    PackageDecodeOutcome outcome;
};

PackageStream::PackageStream(HANDLE file, ULONGLONG packageStart, const PackageListing& listing,
                             const PackageDecodeOptions& options)
{
    void* place = HeapAlloc(GetProcessHeap(), 0, sizeof(State));
    if (!place)
        return;
    m_state = new (place) State;
    State& st = *m_state;
    const size_t entryEnd = options.entryLimit < listing.entryCount ? options.entryLimit : listing.entryCount;
    st.streamEnd = entryEnd ? listing.entries[entryEnd - 1].offset + listing.entries[entryEnd - 1].bytes : 0;
    st.blockBytes = listing.header.blockBytes;
    st.blockEnd = st.streamEnd ? static_cast<size_t>((st.streamEnd - 1) / st.blockBytes + 1) : 0;
    InitializeCriticalSection(&st.pipe.claim);
    if (st.blockEnd == 0)
        return;

    unsigned threads = DecodeThreadCount(options);
    if (threads > st.blockEnd)
        threads = static_cast<unsigned>(st.blockEnd);
    unsigned slots = options.slots ? options.slots : threads + 1;
    if (!options.slots) {
        // The ring's bound: with blocks of 16 MiB, one slot per thread on two cores, and
        // no more threads than slots on more.
        size_t fit = kRingBytes / SlotBytes(st.blockBytes);
        if (fit < 1)
            fit = 1;
        if (slots > fit)
            slots = static_cast<unsigned>(fit);
        if (threads > slots)
            threads = slots;
    }
    st.threads = threads;
    st.slotCount = slots;
    Pipeline& pipe = st.pipe;
    pipe.file = file;
    pipe.start = packageStart;
    pipe.listing = &listing;
    pipe.slotCount = st.slotCount;
    pipe.end = st.blockEnd;
    pipe.streamEnd = st.streamEnd;
    const unsigned slotCap = sizeof st.slots / sizeof st.slots[0];
    pipe.slots = st.slots;
    pipe.slotBytes = SlotBytes(st.blockBytes);
    bool ready = st.slotCount <= slotCap;
    for (unsigned i = 0; ready && i < st.slotCount; ++i) {
        st.slots[i].bytes = PageBytes(pipe.slotBytes);
        st.slots[i].ready = CreateEventW(NULL, FALSE, FALSE, NULL);
        ready = st.slots[i].bytes && st.slots[i].ready;
    }
    for (unsigned i = 0; ready && i < threads; ++i) {
        st.decoders[i].pipe = &pipe;
        st.decoders[i].lzma = CreateLzma2Decoder();
        ready = st.decoders[i].lzma != NULL;
    }
    pipe.freeSlots = ready ? CreateSemaphoreW(NULL, static_cast<LONG>(st.slotCount), 0x7FFFFFFF, NULL) : NULL;
    if (!ready || !pipe.freeSlots) {
        st.outcome.result = DECODE_NO_MEMORY;
        st.outcome.error = ERROR_NOT_ENOUGH_MEMORY;
        return;
    }
    for (; st.started < threads; ++st.started) {
        // The decoder needs little stack: the LZMA state lives in its tables.
        st.decoders[st.started].thread = CreateThread(NULL, 64 * 1024, DecodeThread, &st.decoders[st.started],
                                                      STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
        if (!st.decoders[st.started].thread) {
            st.outcome.error = GetLastError();
            break;
        }
    }
    // Fewer threads only decode slower; none at all cannot decode.
    if (st.started == 0)
        st.outcome.result = DECODE_NO_THREAD;
    else
        st.outcome.error = 0;
}

PackageStream::~PackageStream()
{
    if (!m_state)
        return;
    State& st = *m_state;
    Pipeline& pipe = st.pipe;
    InterlockedExchange(&pipe.stop, 1);
    if (pipe.freeSlots)
        ReleaseSemaphore(pipe.freeSlots, static_cast<LONG>(st.threads), NULL);
    for (unsigned i = 0; i < st.started; ++i) {
        WaitForSingleObject(st.decoders[i].thread, INFINITE);
        CloseHandle(st.decoders[i].thread);
    }
    for (unsigned i = 0; i < st.threads; ++i)
        DestroyLzma2Decoder(st.decoders[i].lzma);
    const unsigned slotCap = sizeof st.slots / sizeof st.slots[0];
    for (unsigned i = 0; i < st.slotCount && i < slotCap; ++i) {
        FreePageBytes(st.slots[i].bytes);
        if (st.slots[i].ready)
            CloseHandle(st.slots[i].ready);
    }
    if (pipe.freeSlots)
        CloseHandle(pipe.freeSlots);
    DeleteCriticalSection(&pipe.claim);
    m_state->~State();
    HeapFree(GetProcessHeap(), 0, m_state);
}

bool PackageStream::Next(const BYTE** bytes, size_t* count)
{
    *bytes = NULL;
    *count = 0;
    if (!m_state)
        return false;
    State& st = *m_state;
    if (st.holding) {
        ReleaseSemaphore(st.pipe.freeSlots, 1, NULL);
        st.holding = false;
    }
    if (st.outcome.result != DECODE_OK || st.nextBlock >= st.blockEnd)
        return false;
    const size_t k = st.nextBlock;
    Slot& s = st.slots[k % st.slotCount];
    WaitForSingleObject(s.ready, INFINITE);
    if (s.result != DECODE_OK) {
        st.outcome.result = s.result;
        st.outcome.error = s.error;
        st.outcome.block = k;
        return false;
    }
    const ULONGLONG at = static_cast<ULONGLONG>(k) * st.blockBytes;
    const size_t use = st.streamEnd - at < s.size ? static_cast<size_t>(st.streamEnd - at) : s.size;
    st.outcome.bytesDone += use;
    st.holding = true;
    ++st.nextBlock;
    *bytes = s.bytes;
    *count = use;
    return true;
}

PackageDecodeOutcome PackageStream::outcome() const
{
    if (!m_state) {
        PackageDecodeOutcome o;
        o.result = DECODE_NO_MEMORY;
        o.error = ERROR_NOT_ENOUGH_MEMORY;
        return o;
    }
    return m_state->outcome;
}

PackageDecodeOutcome DecodePackage(HANDLE file, ULONGLONG packageStart, const PackageListing& listing,
                                   PackageSink* sink, const PackageDecodeOptions& options)
{
    const size_t entryEnd = options.entryLimit < listing.entryCount ? options.entryLimit : listing.entryCount;
    Feeder feeder(sink, listing, entryEnd);
    PackageStream stream(file, packageStart, listing, options);
    PackageDecodeOutcome outcome = stream.outcome();
    if (outcome.result != DECODE_OK)
        return outcome;
    const BYTE* bytes = NULL;
    size_t count = 0;
    bool sinkEnded = false;
    while (stream.Next(&bytes, &count)) {
        if (!feeder.Feed(bytes, count)) {
            sinkEnded = true;
            break;
        }
    }
    outcome = stream.outcome();
    // The folders and empty files after the last byte.
    if (!sinkEnded && outcome.result == DECODE_OK && !feeder.Feed(NULL, 0))
        sinkEnded = true;
    if (sinkEnded) {
        outcome.result = DECODE_SINK_FAILED;
        outcome.error = 0;
    }
    return outcome;
}
