// One pass over a package's data, front to back: its blocks read from the file in
// order, each checked against its SHA-256 and decoded on as many threads as the host
// has cores, and every entry handed to a sink in list order with its bytes.
//
// The threads: each decoder claims the next block, reads its packed bytes (one read at
// a time, in file order), checks them, and decodes them into a slot of a small ring;
// the calling thread takes the slots in block order and feeds the sink. A decoder
// claims a block only when the block one ring length before it has been handed on, and
// reads and decodes it in place in its slot, so the memory is the ring's slots (a block
// and 128 KiB each, at most 40 MiB unless the caller asks for more), whatever the
// package's size. No byte reaches the sink before its
// block's digest matched.
#pragma once
#include <windows.h>

#include <cstddef>

#include "engine/package/PackageFormat.h"

// What a sink makes of an entry as it begins.
enum PackageVisit {
    VISIT_TAKE,  // hand on the file's bytes (TakeBytes), then EndEntry
    VISIT_SKIP,  // pass the entry by
};

// Where the entries go. The calls come on the thread that called DecodePackage, in list
// order: BeginEntry for every entry; for a taken entry TakeBytes with its bytes in
// pieces (none for a folder or an empty file), then EndEntry. false from TakeBytes or
// EndEntry ends the pass (the sink keeps its own reason).
class PackageSink {
public:
    virtual PackageVisit BeginEntry(size_t index, const PackageEntry& entry) = 0;
    virtual bool TakeBytes(const BYTE* bytes, size_t count) = 0;
    virtual bool EndEntry() = 0;

protected:
    ~PackageSink() = default;
};

enum PackageDecodeResult {
    DECODE_OK = 0,
    DECODE_DAMAGED,      // a block does not match its digest, or does not decode to its size
    DECODE_CANNOT_READ,  // the file could not be read (error: the system's)
    DECODE_SINK_FAILED,  // the sink ended the pass
    DECODE_NO_MEMORY,
    DECODE_NO_THREAD,    // a decoding thread could not be started (error: the system's)
};

struct PackageDecodeOutcome {
    PackageDecodeResult result = DECODE_OK;
    DWORD error = 0;
    size_t block = 0;              // the block that failed (DECODE_DAMAGED, DECODE_CANNOT_READ)
    ULONGLONG bytesDone = 0;       // unpacked bytes handed to the sink
};

struct PackageDecodeOptions {
    // Decoding threads; 0: one per processor this process may run on (at most
    // kMaxDecodeThreads).
    unsigned threads = 0;
    // Slots of the ring of decoded blocks; 0: one more than the threads, but no more than
    // 40 MiB hold (with blocks of 16 MiB: two, and no more threads than slots).
    unsigned slots = 0;
    // Only the entries before this position are visited, and only the blocks that hold
    // their bytes are decoded (the single-file program unpacks its boot files alone).
    size_t entryLimit = static_cast<size_t>(-1);
};

const unsigned kMaxDecodeThreads = 8;

// The decoding threads that options ask for on this host.
unsigned DecodeThreadCount(const PackageDecodeOptions& options);

// The pass: file is a synchronous handle open for reading, the package starts at
// packageStart, listing is its checked listing (ReadPackageListing).
PackageDecodeOutcome DecodePackage(HANDLE file, ULONGLONG packageStart, const PackageListing& listing,
                                   PackageSink* sink, const PackageDecodeOptions& options = PackageDecodeOptions());

// The same pass as a stream the caller pulls: the unpacked stream's bytes in order, one
// decoded block (or the part of the last one that entryLimit needs) per call, each
// checked against its digest before it is handed on. The bytes stay valid until the
// next call; the decoders work ahead into the other slots meanwhile. The threads start
// with the object and end with it.
class PackageStream {
public:
    PackageStream(HANDLE file, ULONGLONG packageStart, const PackageListing& listing,
                  const PackageDecodeOptions& options = PackageDecodeOptions());
    ~PackageStream();
    PackageStream(const PackageStream&) = delete;
    PackageStream& operator=(const PackageStream&) = delete;

    // The next bytes; false at the end of the stream (outcome() DECODE_OK) or on the
    // first failure (outcome() says which block and why; nothing of it was handed on).
    bool Next(const BYTE** bytes, size_t* count);

    // DECODE_OK, or why the stream could not start or stopped; bytesDone: bytes handed on.
    PackageDecodeOutcome outcome() const;

private:
    struct State;
    State* m_state = NULL;
};
