// The package's header and index checked without any data: a table of broken headers
// and indexes, each refused with its own reason, the listing of a sound one, more than
// 4 GiB and 100,000 entries.
#include "engine/package/PackageFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// One entry as the test writes it: flags, name, size in the unpacked stream and offset there;
// Recount fills the offset unless told not to.
struct EntrySpec {
    WORD flags;
    std::wstring name;
    ULONGLONG bytes;
    ULONGLONG offset;
    int chars = -1;  // the name's length as written, when not its own
};
// One block record: where its packed bytes start in the file, how many there are and how many
// bytes they unpack to.
struct BlockSpec {
    ULONGLONG offset;
    DWORD packed;
    DWORD unpacked;
};

// A package as numbers, to be broken field by field before it becomes bytes.
struct Package {
    // The defaults give a 128-byte header with the index straight after it; the sizes, counts and
    // lists stay zero or empty until Recount fills them.
    std::string magic = "CVSKPACK";
    DWORD headerBytes = 128, format = 2, reserved = 0;
    ULONGLONG packageBytes = 0, indexOffset = 128, indexBytes = 0, unpacked = 0;
    DWORD blocks = 0, entries = 0, blockBytes = 4096;
    std::vector<BlockSpec> blockList;
    std::vector<EntrySpec> entryList;
    std::string afterList;  // bytes after the entry list, inside the index

    // The fields that follow from the lists: the counts, the offsets, the sizes.
    void Recount(bool offsets = true)
    {
        // Entries lie end to end in the unpacked stream, so each offset is the running sum of the
        // sizes before it; folders add 0.
        ULONGLONG at = 0;
        for (EntrySpec& e : entryList) {
            if (offsets)
                e.offset = at;
            at += e.bytes;
        }
        unpacked = at;
        entries = static_cast<DWORD>(entryList.size());
        blockList.clear();
        // Cuts the stream into blockBytes pieces; only the last may be shorter. With the sound
        // package's 14100 bytes: 4096, 4096, 4096, 1812.
        for (ULONGLONG u = 0; u < unpacked; u += blockBytes) {
            const DWORD n = static_cast<DWORD>(unpacked - u < blockBytes ? unpacked - u : blockBytes);
            // The packed size n/2+1 is just a plausible size; no data is written, so only its
            // length matters.
            blockList.push_back({0, n / 2 + 1, n});
        }
        blocks = static_cast<DWORD>(blockList.size());
        // The index is built once only to learn its length; block offsets depend on it, and
        // rewriting them later leaves the length unchanged.
        indexBytes = IndexBytes().size();
        // Packed blocks follow the index directly, each starting where the previous one ends, and
        // the package ends where the last one does.
        ULONGLONG packed = indexOffset + indexBytes;
        for (BlockSpec& b : blockList) {
            b.offset = packed;
            packed += b.packed;
        }
        packageBytes = packed;
    }

    std::string IndexBytes() const
    {
        // Each block record is 8+4+4 bytes plus a 32-byte digest, 48 in all. Each entry is 2+2+8+8
        // = 20 bytes plus two bytes per name character, with no terminator.
        std::string s;
        for (const BlockSpec& b : blockList) {
            Put(&s, b.offset, 8);
            Put(&s, b.packed, 4);
            Put(&s, b.unpacked, 4);
            s += std::string(32, '\x5A');  // the blocks' digests are not looked at here
        }
        for (const EntrySpec& e : entryList) {
            Put(&s, e.flags, 2);
            // A chars value of -1 writes the real length; any other value lets a test claim a
            // length the name does not have.
            Put(&s, e.chars >= 0 ? static_cast<ULONGLONG>(e.chars) : e.name.size(), 2);
            Put(&s, e.bytes, 8);
            Put(&s, e.offset, 8);
            for (wchar_t c : e.name)
                Put(&s, c, 2);
        }
        // afterList lands inside the index, so a reader sees it as part of the entry list.
        return s + afterList;
    }

    // The header and the index with their digests.
    std::string Bytes() const
    {
        // Header layout: magic 8, headerBytes 4, format 4, packageBytes 8, indexOffset 8,
        // indexBytes 8, unpacked 8, blocks 4, entries 4, blockBytes 4, reserved 4, which makes 64
        // bytes.
        const std::string index = IndexBytes();
        std::string h = magic;
        Put(&h, headerBytes, 4);
        Put(&h, format, 4);
        Put(&h, packageBytes, 8);
        Put(&h, indexOffset, 8);
        Put(&h, indexBytes, 8);
        Put(&h, unpacked, 8);
        Put(&h, blocks, 4);
        Put(&h, entries, 4);
        Put(&h, blockBytes, 4);
        Put(&h, reserved, 4);
        // Bytes 64 to 95 hold the SHA-256 of the index.
        h += Digest(index);
        // Bytes 96 to 127 hold the SHA-256 of everything before them, including the index's
        // digest, so changing the index also breaks the header's check.
        h += Digest(h);
        return h + index;
    }

    // Writes the low bytes of v, least significant first, so a value too wide for the field is cut
    // without warning.
    static void Put(std::string* s, ULONGLONG v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            *s += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    static std::string Digest(const std::string& bytes)
    {
        BYTE d[kSha256Bytes];
        Sha256Of(bytes.data(), bytes.size(), d);
        return std::string(reinterpret_cast<const char*>(d), kSha256Bytes);
    }
};

// Seven entries, with each folder listed before what it holds, and names that are not ASCII. Sizes
// 5000, 100 and 9000 give a 14100-byte stream in four blocks.
Package Sound()
{
    Package p;
    p.entryList = {
        {kEntryBoot, L"setup.exe", 5000, 0},
        {kEntryBoot, L"setup.ini", 100, 0},
        {kEntryFolder, L"Application", 0, 0},
        {0, L"Application\\Atlas.exe", 9000, 0},
        {kEntryFolder, L"Application\\\u6587\u6863", 0, 0},
        {0, L"Application\\\u6587\u6863\\r\u00e9sum\u00e9.txt", 0, 0},
        {kEntryFolder, L"Application\\empty", 0, 0},
    };
    p.Recount();
    return p;
}

// The header's check, then the index's, as a reader does them; spanBytes 0: the
// package's own size.
PackageCheck Check(const std::string& bytes, ULONGLONG spanBytes, PackageListing* listing)
{
    PackageHeader header;
    // The header is parsed from the front of the buffer, with bytes.size() as the length it may
    // read.
    const BYTE* b = reinterpret_cast<const BYTE*>(bytes.data());
    PackageCheck c = ParsePackageHeader(b, bytes.size(), spanBytes, &header);
    if (c != PACKAGE_OK)
        return c;
    // The header may name an index beyond the bytes the test supplies; this guard stops the index
    // parse from reading past the string.
    if (bytes.size() < header.indexOffset + header.indexBytes)
        return PACKAGE_CUT_SHORT;
    return ParsePackageIndex(b + header.indexOffset, static_cast<size_t>(header.indexBytes), header, listing);
}

TEST(PackageFormat, ListsASoundPackage)
{
    const Package p = Sound();
    PackageListing listing;
    ASSERT_EQ(PACKAGE_OK, Check(p.Bytes(), p.packageBytes, &listing));
    ASSERT_EQ(7u, listing.entryCount);
    ASSERT_EQ(4u, listing.blockCount);
    EXPECT_STREQ(L"Application\\\u6587\u6863\\r\u00e9sum\u00e9.txt", listing.entries[5].path);
    // 5000 + 100 + 9000: the two boot files and Atlas.exe come before it; the empty entries add
    // nothing.
    EXPECT_EQ(14100u, listing.entries[5].offset);
    EXPECT_EQ(5100u, listing.entries[3].offset);
    EXPECT_EQ(kEntryBoot, listing.entries[1].flags);
    EXPECT_EQ(p.blockList[3].offset, listing.blocks[3].packedOffset);
    // The last block holds what is left after three full blocks: 14100 - 12288 = 1812 bytes.
    EXPECT_EQ(14100u - 3 * 4096, listing.blocks[3].unpackedBytes);
    // Signing pads the file after the package: a longer span is no fault.
    PackageListing padded;
    EXPECT_EQ(PACKAGE_OK, Check(p.Bytes(), p.packageBytes + 4096, &padded));
}

TEST(PackageFormat, RefusesEachBrokenHeaderAndIndex)
{
    struct Row {
        const char* what;
        std::function<void(Package&)> breakIt;
        PackageCheck expected;
    };
    // 4 GiB as a 64-bit value; a check that stores sizes in 32 bits would see this added amount as
    // 0.
    const ULONGLONG k4G = 4ull << 30;
    // The file is longer than the sound package, as a signed file is.
    const ULONGLONG kPadding = 4096;
    // Each row breaks one field of an otherwise sound package and names the refusal it expects.
    // Rows that change the index's length call Recount so that nothing else goes wrong along with
    // it.
    const Row rows[] = {
        // The header.
        {"another magic", [](Package& p) { p.magic = "CVSKPACL"; }, PACKAGE_NO_HEADER},
        {"the first format's header size", [](Package& p) { p.headerBytes = 64; }, PACKAGE_OTHER_FORMAT},
        {"format 1", [](Package& p) { p.format = 1; }, PACKAGE_OTHER_FORMAT},
        {"format 4", [](Package& p) { p.format = 4; }, PACKAGE_OTHER_FORMAT},
        {"reserved field set", [](Package& p) { p.reserved = 1; }, PACKAGE_BAD_HEADER},
        {"index not right after the header", [](Package& p) { p.indexOffset = 136; }, PACKAGE_BAD_HEADER},
        {"blocks below 4 KiB", [](Package& p) { p.blockBytes = 4095; }, PACKAGE_BAD_HEADER},
        {"blocks above 16 MiB", [](Package& p) { p.blockBytes = (16u << 20) + 1; }, PACKAGE_BAD_HEADER},
        {"one block too few", [](Package& p) { p.blocks -= 1; }, PACKAGE_BAD_HEADER},
        {"one block too many", [](Package& p) { p.blocks += 1; }, PACKAGE_BAD_HEADER},
        {"stream beyond every block", [](Package& p) { p.unpacked = ~0ull; }, PACKAGE_BAD_HEADER},
        {"index larger than 64 MiB", [](Package& p) { p.indexBytes = (64u << 20) + 1; }, PACKAGE_BAD_HEADER},
        {"index smaller than its records", [](Package& p) { p.indexBytes = 4 * 48 + 7 * 21; }, PACKAGE_BAD_HEADER},
        {"more entries than a reader takes", [](Package& p) { p.entries = (1u << 20) + 1; }, PACKAGE_BAD_HEADER},
        {"package ending inside its index", [](Package& p) { p.packageBytes = 128 + p.indexBytes - 1; },
         PACKAGE_BAD_HEADER},
        {"package longer than the file", [=](Package& p) { p.packageBytes += kPadding + 1; }, PACKAGE_CUT_SHORT},
        {"package over 4 GiB in a shorter file", [=](Package& p) { p.packageBytes += k4G; },
         PACKAGE_CUT_SHORT},
        // The block table.
        {"a gap between blocks", [](Package& p) { p.blockList[2].offset += 1; }, PACKAGE_BAD_BLOCKS},
        {"the first block after the index's end", [](Package& p) { p.blockList[0].offset += 1; },
         PACKAGE_BAD_BLOCKS},
        {"a short block before the last", [](Package& p) { p.blockList[1].unpacked -= 1; }, PACKAGE_BAD_BLOCKS},
        {"an empty packed block", [](Package& p) { p.blockList[3].packed = 0; }, PACKAGE_BAD_BLOCKS},
        {"a block packed far larger than it unpacks",
         [](Package& p) {
             // One byte over the largest packed size allowed for the block's unpacked size. The
             // package end is moved as well, so the blocks still end exactly at the package's end.
             p.blockList[3].packed = static_cast<DWORD>(MaxPackedBlockBytes(p.blockList[3].unpacked) + 1);
             p.packageBytes = p.blockList[3].offset + p.blockList[3].packed;
         },
         PACKAGE_BAD_BLOCKS},
        {"blocks ending before the package", [](Package& p) { p.packageBytes += 1; }, PACKAGE_BAD_BLOCKS},
        // The entry list.
        {"an unknown flag", [](Package& p) { p.entryList[3].flags |= 0x0004; }, PACKAGE_BAD_ENTRY},
        {"a boot folder", [](Package& p) { p.entryList[2].flags |= kEntryBoot; }, PACKAGE_BAD_ENTRY},
        {"a folder with bytes",
         [](Package& p) {
             p.entryList[6].bytes = 10;
             // Recount moves the following offsets and the stream size to match, so the only fault
             // left is a folder that claims 10 bytes.
             p.Recount();
         },
         PACKAGE_BAD_ENTRY},
        {"a file starting after the one before it ends", [](Package& p) { p.entryList[3].offset += 1; },
         PACKAGE_BAD_ENTRY},
        {"a file reaching past the stream", [](Package& p) { p.entryList[3].bytes += 1; }, PACKAGE_BAD_ENTRY},
        {"files falling short of the stream", [](Package& p) { p.entryList[3].bytes -= 1; }, PACKAGE_BAD_ENTRY},
        {"bytes after the list",
         [](Package& p) {
             p.afterList = std::string(2, '\0');
             // Two zero bytes after the last entry; Recount grows indexBytes to cover them, so the
             // digests and sizes stay consistent.
             p.Recount();
         },
         PACKAGE_BAD_ENTRY},
        {"a name reaching past the index", [](Package& p) { p.entryList.back().chars = 18; }, PACKAGE_BAD_ENTRY},
        {"an empty name",
         [](Package& p) {
             p.entryList[6].name.clear();
             // Recount shrinks indexBytes by the name's 34 bytes, so only the empty name is at
             // fault.
             p.Recount();
         },
         PACKAGE_BAD_ENTRY},
        {"a name of 260 characters",
         [](Package& p) {
             // 12 characters for "Application\" plus 248 makes exactly 260.
             p.entryList[3].name = L"Application\\" + std::wstring(248, L'n');
             p.Recount();
         },
         PACKAGE_BAD_ENTRY},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Package p = Sound();
        row.breakIt(p);
        PackageListing listing;
        // Every row is checked against the same span, the sound package's size plus padding, so
        // rows that change packageBytes are compared with the real file length.
        EXPECT_EQ(row.expected, Check(p.Bytes(), Sound().packageBytes + kPadding, &listing));
        // A refused package must leave the listing with no entries.
        EXPECT_EQ(0u, listing.entryCount);
        // Every refusal has a non-empty description.
        EXPECT_TRUE(DescribePackageCheck(row.expected)[0] != 0);
    }
}

TEST(PackageFormat, RefusesBytesThatDoNotMatchTheirDigests)
{
    const Package p = Sound();
    const std::string sound = p.Bytes();
    struct Row {
        const char* what;
        size_t at;
        PackageCheck expected;
    };
    // Offsets follow the header layout: 16 is packageBytes, 64 starts the index's digest, 100
    // falls inside the header's digest, 128 is the first block's offset and 148 falls inside its
    // digest. The last is the low byte of the final name character.
    const Row rows[] = {
        {"the package's size", 16, PACKAGE_BAD_HEADER},
        {"the index's digest", 64, PACKAGE_BAD_HEADER},
        {"the header's digest", 100, PACKAGE_BAD_HEADER},
        {"a block's offset", 128, PACKAGE_BAD_INDEX},
        {"a block's digest", 128 + 20, PACKAGE_BAD_INDEX},
        {"an entry's name", sound.size() - 2, PACKAGE_BAD_INDEX},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string bytes = sound;
        // Flipping the lowest bit changes one byte and nothing else, so only a digest can notice.
        bytes[row.at] = static_cast<char>(bytes[row.at] ^ 0x01);
        PackageListing listing;
        EXPECT_EQ(row.expected, Check(bytes, p.packageBytes, &listing));
    }
    PackageListing listing;
    // 100 bytes end inside the header's own digest.
    EXPECT_EQ(PACKAGE_CUT_SHORT, Check(sound.substr(0, 100), p.packageBytes, &listing));
    EXPECT_EQ(PACKAGE_CUT_SHORT, Check(sound.substr(0, 12), p.packageBytes, &listing));
    // An empty buffer has no magic to read, which is refused differently from a header that is cut
    // short.
    EXPECT_EQ(PACKAGE_NO_HEADER, Check(std::string(), 0, &listing));
}

TEST(PackageFormat, RefusesNamesThatLeaveTheFolderOrCollide)
{
    struct Row {
        const wchar_t* name;
        PackageCheck expected;
    };
    const Row rows[] = {
        {L"..\\climbed.txt", PACKAGE_BAD_NAME},
        {L"Application\\..\\..\\climbed.txt", PACKAGE_BAD_NAME},
        {L"Application\\.\\a.txt", PACKAGE_BAD_NAME},
        {L"\\rooted.txt", PACKAGE_BAD_NAME},
        {L"Application\\", PACKAGE_BAD_NAME},
        {L"Application\\\\double.txt", PACKAGE_BAD_NAME},
        {L"C:\\Windows\\evil.dll", PACKAGE_BAD_NAME},
        {L"C:evil.dll", PACKAGE_BAD_NAME},
        {L"Application/slash.txt", PACKAGE_BAD_NAME},
        {L"Application\\con", PACKAGE_BAD_NAME},
        {L"Application\\nul.txt", PACKAGE_BAD_NAME},
        {L"Application\\dot.", PACKAGE_BAD_NAME},
        {L"Application\\space ", PACKAGE_BAD_NAME},
        {L"Application\\stream.txt:evil", PACKAGE_BAD_NAME},
        {L"Application\\ctl\x01.txt", PACKAGE_BAD_NAME},
        {L"Application\\star*.txt", PACKAGE_BAD_NAME},
        {L"SETUP.EXE", PACKAGE_DUPLICATE_NAME},
        {L"application\\atlas.EXE", PACKAGE_DUPLICATE_NAME},
        {L"APPLICATION\\\u6587\u6863", PACKAGE_DUPLICATE_NAME},
        {L"Application\\\u6587\u6863\\R\u00c9SUM\u00c9.TXT", PACKAGE_DUPLICATE_NAME},
        {L"Application\\missing\\a.txt", PACKAGE_NO_FOLDER},
        {L"Application\\Atlas.exe\\a.txt", PACKAGE_NO_FOLDER},
        {L"Other\\a.txt", PACKAGE_NO_FOLDER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.name);
        Package p = Sound();
        // The name becomes entry 7, after Sound's seven entries, so each refusal should point to
        // index 7.
        p.entryList.push_back({0, row.name, 10, 0});
        p.Recount();
        PackageListing listing;
        EXPECT_EQ(row.expected, Check(p.Bytes(), p.packageBytes, &listing));
        EXPECT_EQ(7u, listing.faultEntry);
    }
    // A name with a NUL inside is cut by no one: refused.
    Package p = Sound();
    // The length 15 is given explicitly: building from the literal alone would stop at the NUL and
    // lose the "b".
    p.entryList.push_back({0, std::wstring(L"Application\\a\0b", 15), 10, 0});
    p.Recount();
    PackageListing listing;
    EXPECT_EQ(PACKAGE_BAD_NAME, Check(p.Bytes(), p.packageBytes, &listing));
    // A folder listed after what it holds.
    p = Sound();
    // The file in the 文档 folder now comes at index 4, before its folder, so the fault is reported
    // there.
    std::swap(p.entryList[4], p.entryList[5]);
    p.Recount();
    EXPECT_EQ(PACKAGE_NO_FOLDER, Check(p.Bytes(), p.packageBytes, &listing));
    EXPECT_EQ(4u, listing.faultEntry);
}

TEST(PackageFormat, CarriesMoreThanFourGibibytes)
{
    Package p;
    // 16 MiB blocks, the largest the header check accepts; 5 GiB needs 320 of them.
    p.blockBytes = 16u << 20;
    p.entryList = {{kEntryBoot, L"setup.exe", 70000, 0},
                   {kEntryFolder, L"Application", 0, 0},
                   {0, L"Application\\disc.iso", 5ull << 30, 0},
                   {0, L"Application\\after.txt", 3, 0}};
    p.Recount();
    // Stored as they are: the packed offsets pass 4 GiB too.
    ULONGLONG at = p.indexOffset + p.indexBytes;
    for (BlockSpec& b : p.blockList) {
        // Each block is stored 64 bytes larger than it unpacks, which still passes; Recount's
        // n/2+1 sizes are replaced, and the offsets and package end are laid out again.
        b.packed = b.unpacked + 64;
        b.offset = at;
        at += b.packed;
    }
    p.packageBytes = at;
    PackageListing listing;
    ASSERT_EQ(PACKAGE_OK, Check(p.Bytes(), p.packageBytes, &listing));
    EXPECT_EQ(5ull << 30, listing.entries[2].bytes);
    EXPECT_EQ(70000 + (5ull << 30), listing.entries[3].offset);
    // 5 GiB fills 320 blocks exactly, and the remaining 70000 + 3 bytes need one more.
    EXPECT_EQ(321u, listing.blockCount);
    // Block 320 starts after 320 blocks of 16 MiB + 64 bytes, past 5 GiB, so the offset needs 64
    // bits.
    EXPECT_GT(listing.blocks[320].packedOffset, 5ull << 30);
}

TEST(PackageFormat, ListsOneHundredThousandEntriesInLinearTime)
{
    Package p;
    p.entryList.push_back({kEntryBoot, L"setup.exe", 1000, 0});
    p.entryList.push_back({kEntryFolder, L"Application", 0, 0});
    // 2 + 100 × (1 folder + 1000 files) = 100102 entries, with non-ASCII characters in both folder
    // and file names.
    for (int folder = 0; folder < 100; ++folder) {
        wchar_t name[64];
        swprintf(name, 64, L"Application\\Ordner %03d \u00e4", folder);
        p.entryList.push_back({kEntryFolder, name, 0, 0});
        for (int i = 0; i < 1000; ++i) {
            wchar_t file[96];
            swprintf(file, 96, L"%ls\\\u6587\u4ef6 %04d.dat", name, i);
            // Sizes cycle 0 to 6, so many files are empty and share an offset with their
            // neighbours.
            p.entryList.push_back({0, file, static_cast<ULONGLONG>(i % 7), 0});
        }
    }
    p.Recount();
    const std::string bytes = p.Bytes();
    PackageListing listing;
    // Only the check is timed; building the bytes and their digests falls outside it.
    const DWORD start = GetTickCount();
    ASSERT_EQ(PACKAGE_OK, Check(bytes, p.packageBytes, &listing));
    const DWORD ms = GetTickCount() - start;
    EXPECT_EQ(100102u, listing.entryCount);
    // Quadratic checking would take minutes; linear takes well under a second.
    EXPECT_LT(ms, 5000u);
    std::printf("100,102 entries listed in %lu ms\n", ms);
}

}  // namespace
