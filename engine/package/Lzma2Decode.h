// LZMA2 decoding of one independent block of a package, in memory.
//
// The compressed chunks are decoded by the LZMA decoder of Debian's lzma-dev (the
// public-domain LZMA SDK, LzmaDec_DecodeToDic); what this layer adds is LZMA2's chunk
// framing, the few bytes before each chunk that the xz tools and Python's lzma module
// (FORMAT_RAW with FILTER_LZMA2) write:
//
//   control byte  meaning
//   0x00          end of the stream (the block's last byte)
//   0x01          uncompressed chunk, dictionary reset
//   0x02          uncompressed chunk, no reset
//   0x03-0x7F     invalid
//   0x80-0xFF     LZMA chunk; bits 5-6 the reset level (0 nothing, 1 state, 2 state and
//                 new properties, 3 state, new properties and dictionary), bits 0-4 the
//                 top five bits of (unpacked size - 1)
//
// An uncompressed chunk: (size - 1) in two bytes, big-endian, then the bytes (at most
// 64 KiB). An LZMA chunk: the low 16 bits of (unpacked size - 1), (packed size - 1) in
// two bytes, both big-endian, the properties byte ((pb * 5 + lp) * 9 + lc, lc + lp at
// most 4) when the level is 2 or 3, then the packed bytes (at most 64 KiB, unpacking
// to at most 2 MiB); each LZMA chunk starts a new range coder.
//
// The rules of order are the ones the xz tools keep: the first chunk resets the
// dictionary, and after a dictionary reset the next LZMA chunk brings properties. The
// whole block is the dictionary: it decodes into the caller's buffer from its start, so
// nothing is copied and a match can never reach before the block.
#pragma once
#include <windows.h>

#include <cstddef>

enum Lzma2Result {
    LZMA2_OK = 0,
    LZMA2_DAMAGED,    // a control byte, a size, a rule of order or the LZMA data is wrong,
                      // or bytes follow the end byte, or it is missing
    LZMA2_TOO_LONG,   // the stream unpacks to more than the buffer holds
    LZMA2_NO_MEMORY,  // the decoder's probability tables could not be allocated
};

// The decoder's state: its probability tables, kept between blocks. One per thread.
struct Lzma2Decoder;

// NULL when there is no memory.
Lzma2Decoder* CreateLzma2Decoder();
void DestroyLzma2Decoder(Lzma2Decoder* decoder);

// Decodes the whole stream in (its last byte the end byte) into out, at most outCap
// bytes; outBytes receives how many it wrote. Never writes past outCap, never reads
// past inBytes, whatever the input. in may lie in the same buffer as out, after its
// start (in-place decoding, PackageDecode.cpp says how far): bytes of in that the
// output reaches before they are read decode to garbage, never outside either range.
// stopAfter: the decoding ends (LZMA2_OK) at the first chunk boundary at or after that
// many bytes, without reading the rest (the single-file program needs only the boot
// files at a block's start).
Lzma2Result DecodeLzma2(Lzma2Decoder* decoder, const BYTE* in, size_t inBytes, BYTE* out, size_t outCap,
                        size_t* outBytes, size_t stopAfter = static_cast<size_t>(-1));
