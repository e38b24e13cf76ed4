// One pass over packages that packager/makemedium/single_file.py wrote (make_package_fixture.py):
// every entry with its bytes in list order on any number of threads, straight into a
// folder; a damaged block, a file cut short, a file that shrinks under the reader and a
// sink that fails each end the pass with their own result, never with bytes of a block
// that did not match its digest.
#include "engine/package/PackageDecode.h"
#include "engine/package/PackageSource.h"
#include "engine/package/PackageFormat.h"
#include "stub/SingleFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

namespace {

const ULONGLONG kBlock = 64 << 10;  // the fixture's block size

std::wstring FixturePath(const wchar_t* name) { return ts::BuildDir() + L"\\package-fixture\\" + name; }

std::string Hex(const BYTE (&d)[kSha256Bytes])
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (BYTE b : d) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::wstring Wide(const std::string& utf8)
{
    std::wstring w(utf8.size(), L'\0');
    w.resize(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0],
                                 static_cast<int>(w.size())));
    return w;
}

struct Seen {
    WORD flags = 0;
    ULONGLONG bytes = 0;
    std::string digest;  // of the bytes handed on, when taken
    std::wstring name;
    bool taken = false;
    ULONGLONG got = 0;

    bool operator==(const Seen& o) const
    {
        return flags == o.flags && bytes == o.bytes && digest == o.digest && name == o.name;
    }
};

// tree.txt: flags, size, SHA-256 and name, one entry per line.
std::vector<Seen> ExpectedTree(const wchar_t* listing = L"tree.txt")
{
    std::vector<Seen> expected;
    for (const std::string& line : ts::ReadLines(FixturePath(listing))) {
        if (line.empty())
            continue;
        const size_t a = line.find('\t'), b = line.find('\t', a + 1), c = line.find('\t', b + 1);
        Seen s;
        s.flags = static_cast<WORD>(std::stoul(line.substr(0, a)));
        s.bytes = std::stoull(line.substr(a + 1, b - a - 1));
        s.digest = line.substr(b + 1, c - b - 1);
        s.name = Wide(line.substr(c + 1));
        expected.push_back(s);
    }
    return expected;
}

// Records every entry; takes those take() accepts; writes them below folder when given.
class RecordingSink : public PackageSink {
public:
    std::vector<Seen> seen;
    bool (*take)(const PackageEntry&) = [](const PackageEntry&) { return true; };
    size_t failAt = static_cast<size_t>(-1);  // TakeBytes fails in this entry
    std::wstring folder;
    ULONGLONG takenBytes = 0;

    PackageVisit BeginEntry(size_t index, const PackageEntry& entry) override
    {
        EXPECT_EQ(seen.size(), index);
        Seen s;
        s.flags = entry.flags;
        s.bytes = entry.bytes;
        s.name = entry.path;
        s.taken = take(entry);
        seen.push_back(s);
        if (!s.taken)
            return VISIT_SKIP;
        Sha256Begin(&hash_);
        if (!folder.empty()) {
            const std::wstring path = folder + L"\\" + entry.path;
            if (entry.flags & kEntryFolder) {
                EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << GetLastError();
            } else {
                file_ = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
                EXPECT_NE(INVALID_HANDLE_VALUE, file_) << GetLastError();
            }
        }
        return VISIT_TAKE;
    }
    bool TakeBytes(const BYTE* bytes, size_t count) override
    {
        EXPECT_GT(count, 0u);
        Seen& s = seen.back();
        EXPECT_TRUE(s.taken);
        if (seen.size() - 1 == failAt)
            return false;
        Sha256Add(&hash_, bytes, count);
        s.got += count;
        takenBytes += count;
        DWORD put = 0;
        if (file_ != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(WriteFile(file_, bytes, static_cast<DWORD>(count), &put, nullptr) && put == count);
        }
        return true;
    }
    bool EndEntry() override
    {
        Seen& s = seen.back();
        EXPECT_EQ(s.bytes, s.got) << s.name;
        if (!(s.flags & kEntryFolder)) {
            BYTE d[kSha256Bytes];
            Sha256End(&hash_, d);
            s.digest = Hex(d);
        }
        if (file_ != INVALID_HANDLE_VALUE) {
            CloseHandle(file_);
            file_ = INVALID_HANDLE_VALUE;
        }
        return true;
    }

private:
    Sha256 hash_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
};

class OpenPackage {
public:
    explicit OpenPackage(const std::wstring& path, DWORD share = FILE_SHARE_READ)
    {
        file = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
        LARGE_INTEGER size = {};
        GetFileSizeEx(file, &size);
        bytes = static_cast<ULONGLONG>(size.QuadPart);
    }
    ~OpenPackage()
    {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
    PackageCheck List(PackageListing* listing, ULONGLONG start = 0)
    {
        DWORD error = 0;
        return ReadPackageListing(file, start, bytes, listing, &error);
    }
    HANDLE file;
    ULONGLONG bytes = 0;
};

TEST(PackageDecode, HandsOnEveryEntryOnAnyNumberOfThreads)
{
    const std::vector<Seen> expected = ExpectedTree();
    ASSERT_GT(expected.size(), 50u);
    OpenPackage pkg(FixturePath(L"tree.pkg"));
    PackageListing listing;
    ASSERT_EQ(PACKAGE_OK, pkg.List(&listing));
    ASSERT_GE(listing.blockCount, 8u);
    struct Row {
        unsigned threads, slots;
    };
    // One thread and one slot decode in turn; more threads than blocks are cut down.
    for (const Row& row : {Row{1, 1}, Row{1, 0}, Row{2, 0}, Row{2, 2}, Row{3, 7}, Row{8, 0}, Row{0, 0}}) {
        SCOPED_TRACE(testing::Message() << row.threads << " threads, " << row.slots << " slots");
        RecordingSink sink;
        PackageDecodeOptions options;
        options.threads = row.threads;
        options.slots = row.slots;
        const PackageDecodeOutcome out = DecodePackage(pkg.file, 0, listing, &sink, options);
        ASSERT_EQ(DECODE_OK, out.result);
        EXPECT_EQ(listing.header.unpackedBytes, out.bytesDone);
        ASSERT_EQ(expected.size(), sink.seen.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_TRUE(expected[i] == sink.seen[i]) << i << " " << Hex(listing.blocks[0].digest).c_str();
    }
}

// The tree's blocks of x86 code went through the branch filter (format 3), and the
// same medium in the first format (no filter byte) decodes to the same entries; a
// block whose filter byte names no filter is damaged, though its digest matches.
TEST(PackageDecode, BothFormatsAndTheFilterByte)
{
    const std::vector<Seen> expected = ExpectedTree();
    for (const wchar_t* name : {L"tree.pkg", L"tree-format2.pkg"}) {
        SCOPED_TRACE(ts::Utf8(name));
        OpenPackage pkg(FixturePath(name));
        PackageListing listing;
        ASSERT_EQ(PACKAGE_OK, pkg.List(&listing));
        EXPECT_EQ(std::wstring(name) == L"tree.pkg" ? kPackageFormat : kPackageFormatUnfiltered,
                  listing.header.format);
        RecordingSink sink;
        const PackageDecodeOutcome out = DecodePackage(pkg.file, 0, listing, &sink);
        ASSERT_EQ(DECODE_OK, out.result);
        ASSERT_EQ(expected.size(), sink.seen.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_TRUE(expected[i] == sink.seen[i]) << i;
    }
    std::string filters;
    ASSERT_TRUE(ts::ReadBytes(FixturePath(L"tree-filters.txt"), &filters));
    EXPECT_NE(std::string::npos, filters.find('1')) << "no block of the tree was filtered: " << filters;

    OpenPackage bad(FixturePath(L"unknown-filter.pkg"));
    PackageListing listing;
    ASSERT_EQ(PACKAGE_OK, bad.List(&listing));
    RecordingSink sink;
    const PackageDecodeOutcome out = DecodePackage(bad.file, 0, listing, &sink);
    EXPECT_EQ(DECODE_DAMAGED, out.result);
    EXPECT_EQ(2u, out.block);
}

// Blocks decoded in place, in their own slot: blocks of 1 MiB (the slot's margin is an
// eighth of that) whose output races ahead of the input (zeros, long repeats) and then
// falls back (random bytes, stored chunks), in both orders and mixed with text.
TEST(PackageDecode, InPlaceDecodingOfBlocksThatRaceAndFallBack)
{
    const std::vector<Seen> expected = ExpectedTree(L"inplace.txt");
    OpenPackage pkg(FixturePath(L"inplace.pkg"));
    PackageListing listing;
    ASSERT_EQ(PACKAGE_OK, pkg.List(&listing));
    ASSERT_EQ(1u << 20, listing.header.blockBytes);
    ASSERT_GE(listing.blockCount, 6u);
    for (unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        RecordingSink sink;
        PackageDecodeOptions options;
        options.threads = threads;
        const PackageDecodeOutcome out = DecodePackage(pkg.file, 0, listing, &sink, options);
        ASSERT_EQ(DECODE_OK, out.result) << out.block;
        ASSERT_EQ(expected.size(), sink.seen.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_TRUE(expected[i] == sink.seen[i]) << i;
    }
    // A pass that stops early decodes its last block only as far as it needs (to the
    // chunk that holds its last byte), and hands on the same bytes.
    for (size_t limit = 3; limit < expected.size(); ++limit) {
        SCOPED_TRACE(testing::Message() << "entries before " << limit);
        RecordingSink sink;
        PackageDecodeOptions options;
        options.entryLimit = limit;
        const PackageDecodeOutcome out = DecodePackage(pkg.file, 0, listing, &sink, options);
        ASSERT_EQ(DECODE_OK, out.result) << out.block;
        ASSERT_EQ(limit, sink.seen.size());
        for (size_t i = 0; i < limit; ++i)
            EXPECT_TRUE(expected[i] == sink.seen[i]) << i;
    }
}

TEST(PackageDecode, WritesTheTreeIntoAFolder)
{
    const std::wstring folder = ts::MakeTempDir(L"package-tree");
    OpenPackage pkg(FixturePath(L"tree.exe"));
    std::string head;
    ASSERT_TRUE(ts::ReadBytes(FixturePath(L"tree.exe"), &head));
    // Behind the single-file program, where the program finds it.
    OverlaySpan span;
    ASSERT_TRUE(FindOverlay(reinterpret_cast<const BYTE*>(head.data()), 4096, pkg.bytes, &span));
    PackageListing listing;
    DWORD error = 0;
    ASSERT_EQ(PACKAGE_OK, ReadPackageListing(pkg.file, span.start, span.end, &listing, &error));
    RecordingSink sink;
    sink.folder = folder;
    ASSERT_EQ(DECODE_OK, DecodePackage(pkg.file, span.start, listing, &sink).result);
    // Read back from the disk: every file with its bytes, every folder, the empty ones too.
    for (const Seen& e : ExpectedTree()) {
        SCOPED_TRACE(testing::Message() << e.name);
        const std::wstring path = folder + L"\\" + e.name;
        const DWORD attributes = GetFileAttributesW(path.c_str());
        ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
        if (e.flags & kEntryFolder) {
            EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
            continue;
        }
        std::string bytes;
        ASSERT_TRUE(ts::ReadBytes(path, &bytes));
        BYTE d[kSha256Bytes];
        Sha256Of(bytes.data(), bytes.size(), d);
        EXPECT_EQ(e.digest, Hex(d));
    }
    ts::DeleteTree(folder);
}

TEST(PackageDecode, SkippedEntriesAndEntriesBeyondTheLimitGetNoBytes)
{
    OpenPackage pkg(FixturePath(L"damaged.pkg"));
    PackageListing listing;
    ASSERT_EQ(PACKAGE_OK, pkg.List(&listing));
    size_t boot = 0;
    ULONGLONG bootBytes = 0;
    while (listing.entries[boot].flags & kEntryBoot)
        bootBytes += listing.entries[boot++].bytes;
    ASSERT_EQ(3u, boot);
    ASSERT_LT(bootBytes, 2 * kBlock);  // the damaged third block holds none of them

    // The boot files alone, as the single-file program unpacks them: the blocks after
    // theirs are never decoded, so the damage is never met.
    RecordingSink sink;
    PackageDecodeOptions options;
    options.entryLimit = boot;
    const PackageDecodeOutcome out = DecodePackage(pkg.file, 0, listing, &sink, options);
    EXPECT_EQ(DECODE_OK, out.result);
    EXPECT_EQ(bootBytes, out.bytesDone);
    EXPECT_EQ(boot, sink.seen.size());

    // Skipped entries: begun, never fed.
    OpenPackage tree(FixturePath(L"tree.pkg"));
    PackageListing treeListing;
    ASSERT_EQ(PACKAGE_OK, tree.List(&treeListing));
    RecordingSink some;
    some.take = [](const PackageEntry& e) { return wcsstr(e.path, L".dll") != nullptr; };
    ASSERT_EQ(DECODE_OK, DecodePackage(tree.file, 0, treeListing, &some).result);
    ULONGLONG dllBytes = 0;
    for (const Seen& s : some.seen) {
        EXPECT_EQ(s.taken, wcsstr(s.name.c_str(), L".dll") != nullptr);
        EXPECT_EQ(s.taken ? s.bytes : 0, s.got);
        dllBytes += s.taken ? s.bytes : 0;
    }
    EXPECT_EQ(treeListing.entryCount, some.seen.size());
    EXPECT_EQ(dllBytes, some.takenBytes);
}

TEST(PackageDecode, StopsAtADamagedBlockBeforeAnyOfItsBytes)
{
    OpenPackage pkg(FixturePath(L"damaged.pkg"));
    PackageListing listing;
    // The index is sound: the damage shows only when its block comes.
    ASSERT_EQ(PACKAGE_OK, pkg.List(&listing));
    for (unsigned threads : {1u, 2u, 4u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        RecordingSink sink;
        PackageDecodeOptions options;
        options.threads = threads;
        const PackageDecodeOutcome out = DecodePackage(pkg.file, 0, listing, &sink, options);
        EXPECT_EQ(DECODE_DAMAGED, out.result);
        EXPECT_EQ(2u, out.block);
        EXPECT_EQ(ERROR_FILE_CORRUPT, out.error);
        EXPECT_EQ(2 * kBlock, out.bytesDone);
        EXPECT_EQ(2 * kBlock, sink.takenBytes);
    }
}

TEST(PackageDecode, RefusesAPackageCutShort)
{
    OpenPackage pkg(FixturePath(L"cut.pkg"));
    PackageListing listing;
    EXPECT_EQ(PACKAGE_CUT_SHORT, pkg.List(&listing));
    EXPECT_EQ(0u, listing.entryCount);
}

TEST(PackageDecode, StopsWhenTheFileShrinksUnderIt)
{
    const std::wstring folder = ts::MakeTempDir(L"package-shrink");
    const std::wstring copy = folder + L"\\tree.pkg";
    ASSERT_TRUE(CopyFileW(FixturePath(L"tree.pkg").c_str(), copy.c_str(), FALSE));
    {
        OpenPackage pkg(copy, FILE_SHARE_READ | FILE_SHARE_WRITE);
        PackageListing listing;
        ASSERT_EQ(PACKAGE_OK, pkg.List(&listing));
        HANDLE writer = CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, writer);
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(listing.blocks[5].packedOffset + 10);
        ASSERT_TRUE(SetFilePointerEx(writer, at, nullptr, FILE_BEGIN) && SetEndOfFile(writer));
        CloseHandle(writer);
        RecordingSink sink;
        const PackageDecodeOutcome out = DecodePackage(pkg.file, 0, listing, &sink);
        EXPECT_EQ(DECODE_CANNOT_READ, out.result);
        EXPECT_EQ(5u, out.block);
        EXPECT_EQ(5 * kBlock, sink.takenBytes);
    }
    ts::DeleteTree(folder);
}

TEST(PackageDecode, EndsWhenTheSinkFails)
{
    OpenPackage pkg(FixturePath(L"tree.pkg"));
    PackageListing listing;
    ASSERT_EQ(PACKAGE_OK, pkg.List(&listing));
    size_t big = 0;
    while (listing.entries[big].bytes < 2 * kBlock)
        ++big;
    RecordingSink sink;
    sink.failAt = big;
    const PackageDecodeOutcome out = DecodePackage(pkg.file, 0, listing, &sink);
    EXPECT_EQ(DECODE_SINK_FAILED, out.result);
    EXPECT_EQ(big + 1, sink.seen.size());
}

TEST(PackageDecode, ListsAndPassesOneHundredThousandEntries)
{
    OpenPackage pkg(FixturePath(L"many.pkg"));
    PackageListing listing;
    const DWORD start = GetTickCount();
    ASSERT_EQ(PACKAGE_OK, pkg.List(&listing));
    const DWORD listed = GetTickCount();
    ASSERT_EQ(100000u, listing.entryCount);
    RecordingSink sink;
    ASSERT_EQ(DECODE_OK, DecodePackage(pkg.file, 0, listing, &sink).result);
    ASSERT_EQ(100000u, sink.seen.size());
    EXPECT_STREQ(L"Application\\folder 199\\file 498.txt", sink.seen.back().name.c_str());
    EXPECT_EQ(listing.header.unpackedBytes, sink.takenBytes);
    std::printf("100,000 entries: listed in %lu ms, passed in %lu ms\n", listed - start, GetTickCount() - listed);
}

// Made only with PACKAGE_LARGE_TEST=1 (make_package_fixture.py): a file of 4 GiB and
// more, then a small one whose stream offset is past 4 GiB.
TEST(PackageDecode, PassesAFileOfMoreThanFourGibibytes)
{
    if (GetFileAttributesW(FixturePath(L"large.pkg").c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "no large.pkg: set PACKAGE_LARGE_TEST=1 for the fixture";
    OpenPackage pkg(FixturePath(L"large.pkg"));
    PackageListing listing;
    ASSERT_EQ(PACKAGE_OK, pkg.List(&listing));
    ASSERT_EQ(4u, listing.entryCount);
    EXPECT_EQ((4ull << 30) + 12345, listing.entries[2].bytes);
    EXPECT_EQ((4ull << 30) + 12345 + 2, listing.entries[3].offset);

    // Counts the bytes and checks the large file's are zeros and the last file's text.
    class CountingSink : public PackageSink {
    public:
        ULONGLONG zeros = 0, others = 0;
        std::string last;
        size_t entry = 0;
        PackageVisit BeginEntry(size_t index, const PackageEntry&) override
        {
            entry = index;
            return VISIT_TAKE;
        }
        bool TakeBytes(const BYTE* bytes, size_t count) override
        {
            if (entry == 3)
                last.append(reinterpret_cast<const char*>(bytes), count);
            else if (entry == 2)
                for (size_t i = 0; i < count; ++i)
                    (bytes[i] ? others : zeros) += 1;
            return true;
        }
        bool EndEntry() override { return true; }
    } sink;
    const PackageDecodeOutcome out = DecodePackage(pkg.file, 0, listing, &sink);
    ASSERT_EQ(DECODE_OK, out.result);
    EXPECT_EQ(listing.header.unpackedBytes, out.bytesDone);
    EXPECT_EQ((4ull << 30) + 12345, sink.zeros);
    EXPECT_EQ(0u, sink.others);
    EXPECT_EQ("after the large file", sink.last);
}

// The package kind of the payload source, as an install sees it: the entries below
// Application\ alone, without the prefix, listed before any data; a pass whose sink
// takes what it wants, reads it in any pieces or only in part; a damaged block stops
// the pass with the fault of its own kind before its bytes reach the sink.
class PayloadRecorder : public PayloadListSink, public PayloadSink {
public:
    std::vector<Seen> listed, placed;
    bool everyOther = false;  // want every other file, and read the first of those only in part
    size_t files = 0;
    PayloadFault fault;

    bool OnListed(const PayloadEntry& e) override
    {
        Seen s;
        s.flags = e.bFolder ? kEntryFolder : 0;
        s.bytes = e.size;
        s.name = e.path;
        listed.push_back(s);
        return true;
    }
    bool Wants(const PayloadEntry& e) override { return e.bFolder || !everyOther || files++ % 2 == 0; }
    bool Place(const PayloadEntry& e, PayloadReader* data) override
    {
        Seen s;
        s.flags = e.bFolder ? kEntryFolder : 0;
        s.bytes = e.size;
        s.name = e.path;
        if (data) {
            Sha256 hash;
            Sha256Begin(&hash);
            static BYTE buffer[7777];  // pieces that fit no block or chunk size
            DWORD got = 0;
            const bool partly = everyOther && placed.size() > 0 && e.size > 2 * sizeof buffer && !partDone_;
            while (data->Read(buffer, sizeof buffer, &got, &fault) && got) {
                Sha256Add(&hash, buffer, got);
                s.got += got;
                if (partly && s.got >= sizeof buffer) {
                    partDone_ = true;
                    break;
                }
            }
            if (fault.kind != kPayloadFine)
                return false;
            BYTE d[kSha256Bytes];
            Sha256End(&hash, d);
            s.digest = s.got == e.size ? Hex(d) : "partly";
        }
        placed.push_back(s);
        return true;
    }

private:
    bool partDone_ = false;
};

TEST(PackageSource, ListsAndPlacesThePayloadAsAnInstallAsks)
{
    std::vector<Seen> payload;
    for (Seen s : ExpectedTree()) {
        if (s.name.compare(0, 12, L"Application\\") != 0)
            continue;
        s.name = s.name.substr(12);
        s.flags &= kEntryFolder;
        payload.push_back(s);
    }
    ASSERT_GE(payload.size(), 10u);
    OpenPackage pkg(FixturePath(L"tree.exe"));
    PackageListing listing;
    ULONGLONG start = 0;
    DWORD error = 0;
    ASSERT_EQ(PACKAGE_OK, ReadProgramPackage(pkg.file, &start, &listing, &error));
    PackageSource source(pkg.file, start, listing);

    PayloadRecorder all;
    PayloadFault fault;
    ASSERT_TRUE(source.List(&all, &fault));
    std::vector<Seen> listedWant = payload;
    for (Seen& s : listedWant)
        s.digest.clear();
    EXPECT_EQ(listedWant, all.listed);
    ASSERT_TRUE(source.Visit(&all, &fault)) << fault.kind;
    EXPECT_EQ(payload, all.placed);
    unsigned long long total = 0;
    for (const Seen& s : payload)
        total += s.bytes;
    EXPECT_EQ(total, source.PayloadBytes());

    // Every other file, the first of them read only in part: the rest comes whole.
    PayloadRecorder some;
    some.everyOther = true;
    ASSERT_TRUE(source.Visit(&some, &fault)) << fault.kind;
    size_t partly = 0, whole = 0;
    for (const Seen& s : some.placed) {
        if (s.digest == "partly")
            ++partly;
        else if (!(s.flags & kEntryFolder))
            ++whole;
    }
    EXPECT_EQ(1u, partly);
    EXPECT_GE(whole, 2u);
    for (const Seen& s : some.placed) {
        if (s.digest == "partly" || (s.flags & kEntryFolder))
            continue;
        SCOPED_TRACE(ts::Utf8(s.name));
        EXPECT_TRUE(std::find(payload.begin(), payload.end(), s) != payload.end());
    }

    // Has: files of the payload only (not its folders, not the boot files).
    const Seen* file = nullptr;
    const Seen* folder = nullptr;
    for (const Seen& s : payload)
        ((s.flags & kEntryFolder) ? folder : file) = &s;
    ASSERT_TRUE(file && folder);
    EXPECT_TRUE(source.Has(file->name.c_str()));
    EXPECT_FALSE(source.Has(folder->name.c_str()));
    EXPECT_FALSE(source.Has(L"setup.exe"));
    WCHAR path[MAX_PATH];
    EXPECT_FALSE(source.PathOnDisk(file->name.c_str(), path)) << "a package keeps no file on disk";
}

TEST(PackageSource, DamagedBlockStopsThePassWithItsOwnFault)
{
    OpenPackage pkg(FixturePath(L"damaged.pkg"));
    PackageListing listing;
    ASSERT_EQ(PACKAGE_OK, pkg.List(&listing));
    PackageSource source(pkg.file, 0, listing);
    PayloadRecorder sink;
    PayloadFault fault;
    EXPECT_FALSE(source.Visit(&sink, &fault));
    EXPECT_EQ(kPayloadDamaged, fault.kind);
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_CORRUPT), fault.error);
    EXPECT_NE(0, fault.szPath[0]) << "the entry it stopped in";
    EXPECT_TRUE(HandedPackageDamaged()) << "the run's exit code would say so";
    EXPECT_EQ(SETUP_EXIT_PACKAGE_DAMAGED, FailedRunExitCode());
}

}  // namespace
