// The package of the single-file download, format 2: a medium (setup.exe, setup.ini,
// the language modules and Application\) as one stream of independent LZMA2 blocks,
// with a listing that is read and checked without the data.
//
// The package starts right after the program's last section (where the loader never
// looks; a certificate table, when the file is signed, follows it). Little-endian
// throughout; offsets count from the package's first byte.
//
// Header, kPackageHeaderBytes:
//    0  8 bytes   kPackageMagic
//    8  u32       kPackageHeaderBytes
//   12  u32       kPackageFormat
//   16  u64       bytes of the package: header, index and blocks
//   24  u64       offset of the index (kPackageHeaderBytes: it follows the header)
//   32  u64       bytes of the index
//   40  u64       bytes of the unpacked stream (every file's bytes, in list order)
//   48  u32       blocks
//   52  u32       entries
//   56  u32       unpacked bytes of a block (every block but the last holds exactly
//                 this many; the last holds the rest)
//   60  u32       0
//   64  32 bytes  SHA-256 of the index
//   96  32 bytes  SHA-256 of header bytes 0-95: the header's digest, which names the
//                 package as a whole (the index's digest names the blocks' digests)
//
// Index: the block table, then the entry list.
//   block, kPackageBlockRecordBytes each:
//      0  u64       offset of its packed bytes (the blocks lie back to back after
//                   the index, in stream order)
//      8  u32       packed bytes
//     12  u32       unpacked bytes
//     16  32 bytes  SHA-256 of the packed bytes
//   entry, kPackageEntryRecordBytes followed by the name:
//      0  u16       flags: kEntryFolder, kEntryBoot (a file the single-file program
//                   unpacks before setup.exe runs); no other bit
//      2  u16       characters of the name (UTF-16 LE, not terminated)
//      4  u64       bytes of the file (0 for a folder)
//     12  u64       offset of its bytes in the unpacked stream (each entry starts where
//                   the one before it ends)
//     20            the name: a relative path, "\" between folders, each part a file
//                   name the installer accepts; every folder on its way is an entry
//                   listed before it; no two names equal but for letter case
//
// Each block is a raw LZMA2 stream (Lzma2Decode.h) that resets the dictionary and the
// state at its start, so that any block decodes on its own.
//
// Format 3 is format 2 with one byte before each block's LZMA2 stream (counted in its
// packed bytes and its digest): the filter its unpacked bytes went through before they
// were compressed, kBlockFilterNone or kBlockFilterX86 (BranchFilter.h: the calls and
// jumps of x86 code, from the block's first byte); any other value is a damaged block.
// A reader takes both formats: a file written before the filter keeps installing.
#pragma once
#include <windows.h>

#include <cstddef>

#include "engine/package/Sha256.h"

const size_t kPackageHeaderBytes = 128;
const DWORD kPackageFormat = 3;           // what the writer makes now
const DWORD kPackageFormatUnfiltered = 2; // the first, still read
const BYTE kBlockFilterNone = 0;
const BYTE kBlockFilterX86 = 1;
extern const BYTE kPackageMagic[8];
const size_t kPackageBlockRecordBytes = 48;
const size_t kPackageEntryRecordBytes = 20;

const WORD kEntryFolder = 0x0001;
const WORD kEntryBoot = 0x0002;

// What a reader takes on (the writer refuses a medium beyond them): blocks of at most
// 16 MiB bound the decoding's memory; the listing of a million entries or a 64 MiB
// index is held in memory while the package is in use.
const DWORD kMinPackageBlockBytes = 4096;
const DWORD kMaxPackageBlockBytes = 16u << 20;
const size_t kMaxPackageEntries = 1u << 20;
const size_t kMaxPackageBlocks = 1u << 20;
const size_t kMaxPackageIndexBytes = 64u << 20;

// The most packed bytes a block of unpacked bytes may take: LZMA2 stores what does not
// compress with three bytes per 64 KiB chunk, plus the end byte (and format 3's filter
// byte).
size_t MaxPackedBlockBytes(size_t unpackedBytes);

// Why a package is refused; the checks below give the first one they find.
enum PackageCheck {
    PACKAGE_OK = 0,
    PACKAGE_NO_HEADER,       // no magic where the package should start
    PACKAGE_OTHER_FORMAT,    // the magic, but another header size or format number
    PACKAGE_BAD_HEADER,      // the header's digest, a reserved field, or a size out of bounds
    PACKAGE_CUT_SHORT,       // the package reaches past the end of the file
    PACKAGE_BAD_INDEX,       // the index's digest does not match
    PACKAGE_BAD_BLOCKS,      // a block's offset or sizes break the layout
    PACKAGE_BAD_ENTRY,       // an entry's flags, size or offset break the layout, or the
                             // list does not fill the index exactly
    PACKAGE_BAD_NAME,        // a name that is no safe relative path
    PACKAGE_DUPLICATE_NAME,  // two names equal but for letter case
    PACKAGE_NO_FOLDER,       // an entry whose folder is not listed before it as a folder
    PACKAGE_NO_MEMORY,
    PACKAGE_CANNOT_READ,     // the file could not be read (the error is the system's)
};

// A short description of a check's result for the log ("the index does not match its
// digest", ...).
const WCHAR* DescribePackageCheck(PackageCheck check);

struct PackageHeader {
    DWORD format = kPackageFormat;  // kPackageFormat or kPackageFormatUnfiltered
    ULONGLONG packageBytes = 0;
    ULONGLONG indexOffset = 0;
    ULONGLONG indexBytes = 0;
    ULONGLONG unpackedBytes = 0;
    DWORD blocks = 0;
    DWORD entries = 0;
    DWORD blockBytes = 0;
    BYTE indexDigest[kSha256Bytes] = {};
    BYTE headerDigest[kSha256Bytes] = {};
};

// Reads and checks the header from the package's first kPackageHeaderBytes bytes;
// spanBytes is how much of the file the package may take (from its start to the
// certificate table or the end of the file: signing pads, so it may be longer).
PackageCheck ParsePackageHeader(const BYTE* bytes, size_t count, ULONGLONG spanBytes, PackageHeader* header);

struct PackageBlock {
    ULONGLONG packedOffset;
    DWORD packedBytes;
    DWORD unpackedBytes;
    BYTE digest[kSha256Bytes];
};

struct PackageEntry {
    const WCHAR* path;  // NUL-terminated, in the listing's own store
    ULONGLONG bytes;
    ULONGLONG offset;
    WORD flags;
};

// The checked listing of a package: its header, its blocks and its entries, on the
// process heap until it is destroyed.
class PackageListing {
public:
    PackageListing() = default;
    PackageListing(const PackageListing&) = delete;
    PackageListing& operator=(const PackageListing&) = delete;
    ~PackageListing();

    PackageHeader header;
    PackageBlock* blocks = NULL;
    size_t blockCount = 0;
    PackageEntry* entries = NULL;
    size_t entryCount = 0;
    // When the check fails on an entry: its position in the list (else entryCount).
    size_t faultEntry = 0;

    void Clear();

private:
    WCHAR* m_names = NULL;
    friend PackageCheck ParsePackageIndex(const BYTE*, size_t, const PackageHeader&, PackageListing*);
};

// Checks the index (index bytes, as the header names them) against the header's digest
// and parses it into listing. Every rule of the layout above is checked; memory grows
// with the entries, never quadratic time.
PackageCheck ParsePackageIndex(const BYTE* index, size_t bytes, const PackageHeader& header,
                               PackageListing* listing);

// A path as a package may name it: not empty, shorter than MAX_PATH, each part between
// single backslashes a file name the installer accepts (IsValidFileName), so that it
// never climbs out of the folder it is placed in.
bool IsSafePackagePath(const WCHAR* path);

// Reads the header and the index of the package that starts at spanStart of file and
// may reach to spanEnd, and checks and parses them (error: the system's, for
// PACKAGE_CANNOT_READ).
PackageCheck ReadPackageListing(HANDLE file, ULONGLONG spanStart, ULONGLONG spanEnd, PackageListing* listing,
                                DWORD* error);

// Reads bytes at offset of file (a synchronous handle; the file position is not used
// by anyone else). False with the system's error when the file ends before.
bool ReadFileAt(HANDLE file, ULONGLONG offset, void* into, size_t bytes, DWORD* error);

// Where a package may lie in a program file: from the end of its last section to the
// certificate table (or the end of the file when there is none).
struct OverlaySpan {
    ULONGLONG start = 0;
    ULONGLONG end = 0;
};

// Finds the span from the file's first bytes (DOS header, PE headers and the section
// table must be among them) and its size. False when the bytes are no PE program.
// A certificate table that does not lie after the sections and within the file is
// not taken as the end: the span then reaches the end of the file.
bool FindOverlay(const BYTE* head, size_t headBytes, ULONGLONG fileBytes, OverlaySpan* span);

// The package of a single file (a program with its package behind its sections): finds
// it, reads and checks its header and index into listing, and gives where it starts.
// The one reading of a single file, for the single-file program and for setup.exe.
PackageCheck ReadProgramPackage(HANDLE file, ULONGLONG* packageStart, PackageListing* listing, DWORD* error);
