/*
 * Reads and checks a package stored behind a PE program. FindOverlay finds the span from the end
 * of the last section to a certificate table. ReadPackageListing reads the 128-byte header and the
 * index from that span, and ParsePackageHeader then ParsePackageIndex check them in that order,
 * each returning the first fault it finds as a PackageCheck. The block table and entry list go
 * into a PackageListing, which owns three heap arrays (blocks, entries, and the name store behind
 * every entry's path) until Clear. While entries are checked, scratch upper-case names and a hash
 * table over entry positions catch duplicates and missing folders in time that grows with the
 * entries.
 */
#include "engine/package/PackageFormat.h"

#include "engine/config/NameRules.h"

#include <cstring>
#include <cwchar>

const BYTE kPackageMagic[8] = {'C', 'V', 'S', 'K', 'P', 'A', 'C', 'K'};

namespace {

// Little-endian readers. Read32 casts the top byte to DWORD so that the shift by 24 is done on an
// unsigned value rather than a signed int.
WORD Read16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
DWORD Read32(const BYTE* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24);
}
// The low 32-bit half comes first, then the high half shifted up.
ULONGLONG Read64(const BYTE* p) { return Read32(p) | (static_cast<ULONGLONG>(Read32(p + 4)) << 32); }

// Listing and scratch memory all comes from the process heap. FreeHeapBytes takes NULL so that
// Clear and the scratch destructor can free arrays that were never allocated.
void* HeapBytes(size_t n) { return HeapAlloc(GetProcessHeap(), 0, n); }
void FreeHeapBytes(void* p)
{
    if (p)
        HeapFree(GetProcessHeap(), 0, p);
}

// The letter-case-free form of a name, for the duplicate and folder checks: the
// system's upper case of each character (the length does not change).
bool UpperCase(const WCHAR* name, size_t chars, WCHAR* upper)
{
    // LCMapStringW returns the characters it wrote, and 0 on failure. Any count other than chars
    // makes the caller refuse the name as PACKAGE_BAD_NAME. The output holds exactly chars
    // characters and gets no terminator.
    return LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, name, static_cast<int>(chars), upper,
                        static_cast<int>(chars)) == static_cast<int>(chars);
}

// FNV-1a over each character's low byte and then its high byte.
DWORD HashChars(const WCHAR* s, size_t chars)
{
    DWORD h = 2166136261u;
    for (size_t i = 0; i < chars; ++i) {
        h = (h ^ (s[i] & 0xFF)) * 16777619u;
        h = (h ^ (s[i] >> 8)) * 16777619u;
    }
    return h;
}

// The names seen so far, by their upper-case form: open addressing over entry
// positions, at most half full.
struct NameTable {
    // Positions are stored plus one, so the zeroed allocation in Init reads as all empty without a
    // separate marker.
    DWORD* slots = NULL;  // entry position + 1; 0 is empty
    size_t mask = 0;
    const WCHAR* const* upper = NULL;  // each entry's upper-case name
    const size_t* upperChars = NULL;

    ~NameTable() { FreeHeapBytes(slots); }

    // The size is the smallest power of two that is at least 16 and at least twice the entries, so
    // mask wraps the probe and the table stays at most half full. For 100 entries: 16, 32, 64, 128
    // are below 200, so the size is 256 and the mask is 255.
    bool Init(size_t entries)
    {
        size_t size = 16;
        while (size < 2 * entries)
            size *= 2;
        slots = static_cast<DWORD*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size * sizeof(DWORD)));
        mask = size - 1;
        return slots != NULL;
    }

    // The slot where the name is, or the empty slot where it would go.
    DWORD* Find(const WCHAR* name, size_t chars)
    {
        // Linear probing. Each occupied slot is compared by length first and then by the
        // upper-case characters of an earlier entry. With the table at most half full, the probe
        // reaches an empty slot.
        for (size_t at = HashChars(name, chars) & mask;; at = (at + 1) & mask) {
            const DWORD e = slots[at];
            if (e == 0 || (upperChars[e - 1] == chars && wmemcmp(upper[e - 1], name, chars) == 0))
                return &slots[at];
        }
    }
};

}  // namespace

// For a 16 MiB block: 16777216 + 4096 + 65 = 16781377 packed bytes at most.
size_t MaxPackedBlockBytes(size_t unpackedBytes) { return unpackedBytes + unpackedBytes / 4096 + 65; }

const WCHAR* DescribePackageCheck(PackageCheck check)
{
    // Each enumerator has its own text; the return after the switch covers a value outside the
    // enum.
    switch (check) {
    case PACKAGE_OK:
        return L"the package is sound";
    case PACKAGE_NO_HEADER:
        return L"no package follows the program";
    case PACKAGE_OTHER_FORMAT:
        return L"the package is of another format";
    case PACKAGE_BAD_HEADER:
        return L"the package's header is damaged";
    case PACKAGE_CUT_SHORT:
        return L"the package is cut short";
    case PACKAGE_BAD_INDEX:
        return L"the package's index does not match its digest";
    case PACKAGE_BAD_BLOCKS:
        return L"the package's block table is damaged";
    case PACKAGE_BAD_ENTRY:
        return L"the package's file list is damaged";
    case PACKAGE_BAD_NAME:
        return L"the package names a file outside its folder or with a name Windows cannot hold";
    case PACKAGE_DUPLICATE_NAME:
        return L"the package names a file twice";
    case PACKAGE_NO_FOLDER:
        return L"the package names a file before its folder";
    case PACKAGE_NO_MEMORY:
        return L"not enough memory for the package's file list";
    case PACKAGE_CANNOT_READ:
        return L"the package could not be read";
    }
    return L"the package is damaged";
}

PackageCheck ParsePackageHeader(const BYTE* bytes, size_t count, ULONGLONG spanBytes, PackageHeader* header)
{
    // The order decides what the caller sees. No magic gives NO_HEADER. Once 16 bytes are present,
    // a wrong header size or format number gives OTHER_FORMAT even if the rest is missing. Only
    // after that is a short header CUT_SHORT.
    if (count < 8 || spanBytes < 8 || memcmp(bytes, kPackageMagic, 8) != 0)
        return PACKAGE_NO_HEADER;
    if (count >= 16 && spanBytes >= 16 &&
        (Read32(bytes + 8) != kPackageHeaderBytes ||
         (Read32(bytes + 12) != kPackageFormat && Read32(bytes + 12) != kPackageFormatUnfiltered)))
        return PACKAGE_OTHER_FORMAT;
    if (count < kPackageHeaderBytes || spanBytes < kPackageHeaderBytes)
        return PACKAGE_CUT_SHORT;
    BYTE digest[kSha256Bytes];
    // The digest of bytes 0-95 must equal bytes 96-127 before any field is trusted.
    Sha256Of(bytes, 96, digest);
    if (memcmp(digest, bytes + 96, kSha256Bytes) != 0)
        return PACKAGE_BAD_HEADER;
    // Fields go into a local first, and *header is written only when every check below passes, so
    // a refused header leaves the caller's copy untouched.
    PackageHeader h;
    h.format = Read32(bytes + 12);
    h.packageBytes = Read64(bytes + 16);
    h.indexOffset = Read64(bytes + 24);
    h.indexBytes = Read64(bytes + 32);
    h.unpackedBytes = Read64(bytes + 40);
    // The block count must equal the stream's size divided by blockBytes and rounded up, which is
    // checked below. For example, 40000 bytes in 4096-byte blocks gives (40000 + 4095) / 4096 = 10
    // blocks, the last holding 3136 bytes.
    h.blocks = Read32(bytes + 48);
    h.entries = Read32(bytes + 52);
    h.blockBytes = Read32(bytes + 56);
    memcpy(h.indexDigest, bytes + 64, kSha256Bytes);
    memcpy(h.headerDigest, bytes + 96, kSha256Bytes);

    // The index follows the header and holds at least its records; the blocks follow
    // the index. Every sum below is taken on bounded values, so none overflows.
    if (Read32(bytes + 60) != 0 || h.indexOffset != kPackageHeaderBytes || h.blocks > kMaxPackageBlocks ||
        h.entries > kMaxPackageEntries || h.blockBytes < kMinPackageBlockBytes ||
        h.blockBytes > kMaxPackageBlockBytes || h.indexBytes > kMaxPackageIndexBytes ||
        h.indexBytes < static_cast<ULONGLONG>(h.blocks) * kPackageBlockRecordBytes +
                           static_cast<ULONGLONG>(h.entries) * (kPackageEntryRecordBytes + 2))
        return PACKAGE_BAD_HEADER;
    // The blocks cover the stream exactly.
    if (h.unpackedBytes > static_cast<ULONGLONG>(kMaxPackageBlocks) * kMaxPackageBlockBytes ||
        (h.unpackedBytes + h.blockBytes - 1) / h.blockBytes != h.blocks)
        return PACKAGE_BAD_HEADER;
    // The package must at least hold its header and its index. The blocks' own sizes are checked
    // against packageBytes later, in ParsePackageIndex.
    if (h.packageBytes < h.indexOffset + h.indexBytes)
        return PACKAGE_BAD_HEADER;
    // A package longer than its span would run into the certificate table or past the end of the
    // file.
    if (h.packageBytes > spanBytes)
        return PACKAGE_CUT_SHORT;
    *header = h;
    return PACKAGE_OK;
}

bool IsSafePackagePath(const WCHAR* path)
{
    const size_t length = wcslen(path);
    // Paths of MAX_PATH or more are refused, so every part fits in part[] with its terminator.
    if (length == 0 || length >= MAX_PATH)
        return false;
    WCHAR part[MAX_PATH];
    // The path is split at each backslash. The last part is the one with no backslash after it,
    // and true comes only once that part has passed too.
    for (const WCHAR* p = path;;) {
        const WCHAR* cut = wcschr(p, L'\\');
        const size_t n = cut ? static_cast<size_t>(cut - p) : wcslen(p);
        wmemcpy(part, p, n);
        part[n] = 0;
        // The file-name rule refuses empty parts, "." and "..", drive colons and "/".
        if (!IsValidFileName(part))
            return false;
        if (!cut)
            return true;
        p = cut + 1;
    }
}

PackageListing::~PackageListing() { Clear(); }

// Clear resets counts and header as well as the arrays, so the same listing can be parsed again.
// Both parse paths call it first.
void PackageListing::Clear()
{
    FreeHeapBytes(blocks);
    FreeHeapBytes(entries);
    FreeHeapBytes(m_names);
    blocks = NULL;
    entries = NULL;
    m_names = NULL;
    blockCount = entryCount = faultEntry = 0;
    header = PackageHeader();
}

PackageCheck ParsePackageIndex(const BYTE* index, size_t bytes, const PackageHeader& header, PackageListing* listing)
{
    // On a failure the arrays allocated so far stay in the listing, but blockCount and entryCount
    // are set only once their part has passed, so they stay zero.
    listing->Clear();
    if (bytes != header.indexBytes)
        return PACKAGE_BAD_INDEX;
    BYTE digest[kSha256Bytes];
    Sha256Of(index, bytes, digest);
    if (memcmp(digest, header.indexDigest, kSha256Bytes) != 0)
        return PACKAGE_BAD_INDEX;

    // The block table.
    const size_t blockCount = header.blocks;
    // When there are no blocks, one byte is allocated so that NULL can only mean out of memory.
    listing->blocks = static_cast<PackageBlock*>(HeapBytes(blockCount ? blockCount * sizeof(PackageBlock) : 1));
    if (!listing->blocks)
        return PACKAGE_NO_MEMORY;
    // packedAt starts right after the index. Each record must begin where the previous block
    // ended, which keeps the blocks back to back in stream order.
    ULONGLONG packedAt = header.indexOffset + header.indexBytes, unpackedAt = 0;
    const BYTE* p = index;
    for (size_t i = 0; i < blockCount; ++i, p += kPackageBlockRecordBytes) {
        PackageBlock& b = listing->blocks[i];
        b.packedOffset = Read64(p);
        b.packedBytes = Read32(p + 8);
        b.unpackedBytes = Read32(p + 12);
        memcpy(b.digest, p + 16, kSha256Bytes);
        const ULONGLONG left = header.unpackedBytes - unpackedAt;
        // Every block but the last holds blockBytes. With 40000 unpacked bytes in 4096-byte
        // blocks, block 9 finds 40000 - 36864 = 3136 left and must hold exactly that.
        const DWORD expected = left < header.blockBytes ? static_cast<DWORD>(left) : header.blockBytes;
        // The bound is written as packageBytes - packedAt so that it cannot overflow. packedAt
        // stays within packageBytes: the header check covers its start, and each block's check
        // covers the next step.
        if (b.packedOffset != packedAt || b.unpackedBytes != expected || b.packedBytes == 0 ||
            b.packedBytes > MaxPackedBlockBytes(b.unpackedBytes) ||
            b.packedBytes > header.packageBytes - packedAt)
            return PACKAGE_BAD_BLOCKS;
        packedAt += b.packedBytes;
        unpackedAt += b.unpackedBytes;
    }
    // The last block must end exactly at the package's last byte.
    if (packedAt != header.packageBytes)
        return PACKAGE_BAD_BLOCKS;
    listing->blockCount = blockCount;

    // The entry list. Its names take at most what is left of the index, in characters,
    // plus a terminator each.
    const size_t entryCount = header.entries;
    // The header check made the index at least as large as the block table, so listBytes does not
    // wrap. Each name character takes two bytes of the list. For example, 1000 list bytes and 10
    // entries give 500 + 10 + 1 = 511 characters.
    const size_t listBytes = bytes - blockCount * kPackageBlockRecordBytes;
    const size_t nameCap = listBytes / 2 + entryCount + 1;
    listing->entries = static_cast<PackageEntry*>(HeapBytes(entryCount ? entryCount * sizeof(PackageEntry) : 1));
    listing->m_names = static_cast<WCHAR*>(HeapBytes(nameCap * sizeof(WCHAR)));
    // The upper-case names live only while the list is checked.
    struct Scratch {
        WCHAR* upper = NULL;
        const WCHAR** upperOf = NULL;
        size_t* upperChars = NULL;
        ~Scratch()
        {
            FreeHeapBytes(upper);
            FreeHeapBytes(upperOf);
            FreeHeapBytes(upperChars);
        }
    } scratch;
    scratch.upper = static_cast<WCHAR*>(HeapBytes(nameCap * sizeof(WCHAR)));
    scratch.upperOf = static_cast<const WCHAR**>(HeapBytes((entryCount + 1) * sizeof(WCHAR*)));
    scratch.upperChars = static_cast<size_t*>(HeapBytes((entryCount + 1) * sizeof(size_t)));
    NameTable table;
    table.upper = scratch.upperOf;
    table.upperChars = scratch.upperChars;
    if (!listing->entries || !listing->m_names || !scratch.upper || !scratch.upperOf || !scratch.upperChars ||
        !table.Init(entryCount))
        return PACKAGE_NO_MEMORY;

    const BYTE* end = index + bytes;
    size_t nameUsed = 0;
    ULONGLONG streamAt = 0;
    for (size_t i = 0; i < entryCount; ++i) {
        // faultEntry names the entry being checked, so a failure reports its position. After the
        // loop it becomes entryCount.
        listing->faultEntry = i;
        if (static_cast<size_t>(end - p) < kPackageEntryRecordBytes)
            return PACKAGE_BAD_ENTRY;
        PackageEntry& e = listing->entries[i];
        e.flags = Read16(p);
        const size_t chars = Read16(p + 2);
        e.bytes = Read64(p + 4);
        e.offset = Read64(p + 12);
        p += kPackageEntryRecordBytes;
        const bool folder = (e.flags & kEntryFolder) != 0;
        // Only the folder and boot bits may be set, and a folder may be neither boot nor sized.
        // Each entry starts where the stream has reached, and its size is bounded by subtraction
        // so that nothing overflows.
        if ((e.flags & ~(kEntryFolder | kEntryBoot)) != 0 || (folder && (e.flags & kEntryBoot)) ||
            (folder && e.bytes != 0) || e.offset != streamAt || e.bytes > header.unpackedBytes - streamAt)
            return PACKAGE_BAD_ENTRY;
        // A name has 1 to MAX_PATH - 1 characters, and all of them must lie within the index.
        if (chars == 0 || chars >= MAX_PATH || static_cast<size_t>(end - p) / 2 < chars)
            return PACKAGE_BAD_ENTRY;
        WCHAR* name = listing->m_names + nameUsed;
        // Characters are read byte by byte as little-endian, whatever the alignment of p.
        for (size_t c = 0; c < chars; ++c)
            name[c] = static_cast<WCHAR>(Read16(p + 2 * c));
        name[chars] = 0;
        p += 2 * chars;
        // A shorter wcslen means the name holds an embedded NUL.
        if (wcslen(name) != chars || !IsSafePackagePath(name))
            return PACKAGE_BAD_NAME;
        WCHAR* upper = scratch.upper + nameUsed;
        if (!UpperCase(name, chars, upper))
            return PACKAGE_BAD_NAME;
        // A name and its upper-case form sit at the same offset in their two stores, and both
        // stores advance together.
        nameUsed += chars + 1;
        e.path = name;
        scratch.upperOf[i] = upper;
        scratch.upperChars[i] = chars;

        // The lookup uses the upper-case form, so "a\B" collides with an earlier "A\b".
        DWORD* slot = table.Find(upper, chars);
        if (*slot != 0)
            return PACKAGE_DUPLICATE_NAME;
        // Its folder: the part before the last backslash, listed before it as a folder.
        const WCHAR* cut = wcsrchr(name, L'\\');
        if (cut) {
            // The prefix up to the last backslash must already be in the table as a folder. For
            // example, "Application\bin\x.dll" needs an earlier folder entry "Application\bin".
            const DWORD parent = *table.Find(upper, static_cast<size_t>(cut - name));
            if (parent == 0 || !(listing->entries[parent - 1].flags & kEntryFolder))
                return PACKAGE_NO_FOLDER;
        }
        *slot = static_cast<DWORD>(i + 1);
        streamAt += e.bytes;
    }
    listing->faultEntry = entryCount;
    // The list must end on the index's last byte, and the file sizes must add up to the whole
    // stream.
    if (p != end || streamAt != header.unpackedBytes)
        return PACKAGE_BAD_ENTRY;
    listing->entryCount = entryCount;
    listing->header = header;
    return PACKAGE_OK;
}

// Each read names its position in the OVERLAPPED structure instead of using the file pointer.
// Chunks of at most 16 MiB keep the count within a DWORD. A short read continues from where it
// stopped, and a read of zero bytes means the file ended.
bool ReadFileAt(HANDLE file, ULONGLONG offset, void* into, size_t bytes, DWORD* error)
{
    BYTE* to = static_cast<BYTE*>(into);
    while (bytes) {
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD chunk = bytes > (1u << 24) ? (1u << 24) : static_cast<DWORD>(bytes);
        DWORD got = 0;
        if (!ReadFile(file, to, chunk, &got, &at)) {
            *error = GetLastError();
            return false;
        }
        if (got == 0) {
            *error = ERROR_HANDLE_EOF;
            return false;
        }
        to += got;
        offset += got;
        bytes -= got;
    }
    return true;
}

PackageCheck ReadPackageListing(HANDLE file, ULONGLONG spanStart, ULONGLONG spanEnd, PackageListing* listing,
                                DWORD* error)
{
    listing->Clear();
    *error = 0;
    if (spanEnd < spanStart)
        return PACKAGE_NO_HEADER;
    const ULONGLONG span = spanEnd - spanStart;
    BYTE head[kPackageHeaderBytes];
    // At most 128 bytes are read, and fewer when the span is shorter, so ParsePackageHeader can
    // choose between NO_HEADER, OTHER_FORMAT and CUT_SHORT.
    const size_t headBytes = span < kPackageHeaderBytes ? static_cast<size_t>(span) : kPackageHeaderBytes;
    if (!ReadFileAt(file, spanStart, head, headBytes, error))
        return PACKAGE_CANNOT_READ;
    PackageHeader header;
    PackageCheck check = ParsePackageHeader(head, headBytes, span, &header);
    if (check != PACKAGE_OK)
        return check;
    // After the header check, indexBytes is at most kMaxPackageIndexBytes, so it fits in size_t.
    const size_t indexBytes = static_cast<size_t>(header.indexBytes);
    BYTE* index = static_cast<BYTE*>(HeapBytes(indexBytes ? indexBytes : 1));
    if (!index)
        return PACKAGE_NO_MEMORY;
    if (!ReadFileAt(file, spanStart + header.indexOffset, index, indexBytes, error))
        check = PACKAGE_CANNOT_READ;
    else
        check = ParsePackageIndex(index, indexBytes, header, listing);
    FreeHeapBytes(index);
    // faultEntry is kept across the Clear so the caller can still tell which entry failed.
    if (check != PACKAGE_OK) {
        const size_t fault = listing->faultEntry;
        listing->Clear();
        listing->faultEntry = fault;
    }
    return check;
}

bool FindOverlay(const BYTE* head, size_t headBytes, ULONGLONG fileBytes, OverlaySpan* span)
{
    if (headBytes < 0x40 || head[0] != 'M' || head[1] != 'Z')
        return false;
    // The offset at 0x3C of the DOS header points to the PE signature.
    const size_t pe = Read32(head + 0x3C);
    // Signature, file header (20 bytes), then the optional header.
    if (pe > headBytes || headBytes - pe < 24 || memcmp(head + pe, "PE\0\0", 4) != 0)
        return false;
    // The number of sections and the size of the optional header, read from the file header after
    // the 4-byte signature.
    const size_t sections = Read16(head + pe + 6);
    const size_t optionalBytes = Read16(head + pe + 20);
    const size_t optional = pe + 24;
    if (headBytes - optional < optionalBytes || optionalBytes < 2)
        return false;
    // The data directory's security entry (index 4) is a file offset, not an address.
    size_t directory = 0, entries = 0;
    const WORD magic = Read16(head + optional);
    // 0x10B is PE32 and 0x20B is PE32+. In each, the entry count and the data directory start at a
    // different offset.
    if (magic == 0x10B && optionalBytes >= 96) {
        directory = optional + 96;
        entries = Read32(head + optional + 92);
    } else if (magic == 0x20B && optionalBytes >= 112) {
        directory = optional + 112;
        entries = Read32(head + optional + 108);
    } else {
        return false;
    }
    const size_t table = optional + optionalBytes;
    // All 40-byte section headers must lie within head.
    if (sections == 0 || (headBytes - table) / 40 < sections)
        return false;
    ULONGLONG start = 0;
    // The start is the furthest end of raw data over all sections (PointerToRawData +
    // SizeOfRawData). Sections with no raw data are ignored.
    for (size_t i = 0; i < sections; ++i) {
        const BYTE* s = head + table + 40 * i;
        const ULONGLONG raw = Read32(s + 16), at = Read32(s + 20);
        if (raw && at + raw > start)
            start = at + raw;
    }
    if (start > fileBytes)
        return false;
    ULONGLONG end = fileBytes;
    // The security entry is the fifth, at directory + 32. The span is cut at it only when that
    // entry lies within the optional header.
    if (entries > 4 && directory + 8 * 5 <= optional + optionalBytes) {
        const ULONGLONG at = Read32(head + directory + 32), bytes = Read32(head + directory + 36);
        if (at >= start && bytes && at + bytes <= fileBytes)
            end = at;
    }
    span->start = start;
    span->end = end;
    return true;
}

PackageCheck ReadProgramPackage(HANDLE file, ULONGLONG* packageStart, PackageListing* listing, DWORD* error)
{
    listing->Clear();
    *packageStart = 0;
    *error = 0;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) {
        *error = GetLastError();
        return PACKAGE_CANNOT_READ;
    }
    const ULONGLONG fileBytes = static_cast<ULONGLONG>(size.QuadPart);
    // Only the first 4096 bytes are read, so the DOS and PE headers and the section table must all
    // lie within them.
    BYTE head[4096];
    const size_t headBytes = fileBytes < sizeof head ? static_cast<size_t>(fileBytes) : sizeof head;
    if (!ReadFileAt(file, 0, head, headBytes, error))
        return PACKAGE_CANNOT_READ;
    OverlaySpan span;
    if (!FindOverlay(head, headBytes, fileBytes, &span))
        return PACKAGE_NO_HEADER;
    *packageStart = span.start;
    return ReadPackageListing(file, span.start, span.end, listing, error);
}
