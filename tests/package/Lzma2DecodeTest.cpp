// The LZMA2 layer on the SDK's decoder: byte-identical output for the streams Python's
// lzma module writes (stored, compressed and mixed chunks, chunk boundaries, every
// property setting), and damaged streams refused without a read or a write outside
// their buffers. SHA-256 against the standard's own examples.
#include "engine/package/Lzma2Decode.h"
#include "engine/package/Sha256.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Fixture(const std::wstring& name)
{
    std::string bytes;
    EXPECT_TRUE(ts::ReadBytes(ts::BuildDir() + L"\\package-fixture\\lzma2\\" + name, &bytes)) << "no fixture";
    return bytes;
}

// Input that ends right before a page the process may not touch, and output followed by
// a guard pattern: a read past the input faults, a write past the output shows.
class Fenced {
public:
    explicit Fenced(const std::string& in, size_t outCap)
    {
        const size_t page = 4096, pages = (in.size() + page - 1) / page + 1;
        region_ = static_cast<BYTE*>(VirtualAlloc(nullptr, pages * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD old;
        VirtualProtect(region_ + (pages - 1) * page, page, PAGE_NOACCESS, &old);
        in_ = region_ + (pages - 1) * page - in.size();
        memcpy(in_, in.data(), in.size());
        inBytes_ = in.size();
        out_.assign(outCap + kGuard, 0xA5);
        outCap_ = outCap;
    }
    ~Fenced() { VirtualFree(region_, 0, MEM_RELEASE); }

    Lzma2Result Decode(Lzma2Decoder* d, size_t* got)
    {
        return DecodeLzma2(d, in_, inBytes_, out_.data(), outCap_, got);
    }
    bool GuardIntact() const
    {
        for (size_t i = outCap_; i < out_.size(); ++i)
            if (out_[i] != 0xA5)
                return false;
        return true;
    }
    std::string Out(size_t n) const { return std::string(reinterpret_cast<const char*>(out_.data()), n); }

private:
    static const size_t kGuard = 64;
    BYTE* region_ = nullptr;
    BYTE* in_ = nullptr;
    size_t inBytes_ = 0;
    std::vector<BYTE> out_;
    size_t outCap_ = 0;
};

struct DecoderHolder {
    Lzma2Decoder* d = CreateLzma2Decoder();
    ~DecoderHolder() { DestroyLzma2Decoder(d); }
};

const wchar_t* const kCases[] = {L"empty",           L"one_byte",          L"stored_exact",
                                 L"stored_plus_one", L"incompressible",    L"compressible",
                                 L"zeros",           L"mixed",             L"props_lc0_lp2_pb0",
                                 L"props_lc4_lp0_pb4", L"props_lc1_lp3_pb1", L"extreme",
                                 L"assembled"};

TEST(Lzma2Decode, DecodesWhatPythonWritesByteForByte)
{
    DecoderHolder dec;
    ASSERT_TRUE(dec.d);
    // One decoder for every stream in turn: nothing of one stream leaks into the next.
    for (const wchar_t* name : kCases) {
        SCOPED_TRACE(testing::Message() << std::wstring(name).c_str());
        const std::string in = Fixture(std::wstring(name) + L".lzma2");
        const std::string expected = Fixture(std::wstring(name) + L".bin");
        Fenced f(in, expected.size());
        size_t got = 0;
        ASSERT_EQ(LZMA2_OK, f.Decode(dec.d, &got));
        EXPECT_EQ(expected.size(), got);
        EXPECT_TRUE(f.Out(got) == expected);
        EXPECT_TRUE(f.GuardIntact());
    }
}

TEST(Lzma2Decode, RefusesOutputLargerThanTheBuffer)
{
    DecoderHolder dec;
    for (const wchar_t* name : {L"incompressible", L"compressible", L"mixed"}) {
        SCOPED_TRACE(testing::Message() << std::wstring(name).c_str());
        const std::string in = Fixture(std::wstring(name) + L".lzma2");
        const size_t size = Fixture(std::wstring(name) + L".bin").size();
        Fenced f(in, size - 1);
        size_t got = 0;
        EXPECT_EQ(LZMA2_TOO_LONG, f.Decode(dec.d, &got));
        EXPECT_TRUE(f.GuardIntact());
    }
}

// Streams broken by hand at the chunk framing: each is refused as damaged.
TEST(Lzma2Decode, RefusesBrokenFraming)
{
    const std::string stored = Fixture(L"stored_plus_one.lzma2");  // 0x01 chunk, 0x02 chunk, end
    const std::string packed = Fixture(L"compressible.lzma2");     // LZMA chunks
    const std::string mixed = Fixture(L"mixed.lzma2");
    struct Row {
        const char* what;
        std::string in;
    };
    std::string noReset = stored;
    noReset[0] = 0x02;  // the first chunk does not reset the dictionary
    std::string lzmaNoReset = packed;
    lzmaNoReset[0] = static_cast<char>((packed[0] & 0x1F) | 0xC0);  // properties, no dictionary reset
    // A stored chunk resets the dictionary; the LZMA chunk after it resets the state
    // but brings no properties.
    std::string noProps = std::string("\x01\x00\x00x", 4) + static_cast<char>((packed[0] & 0x1F) | 0xA0) +
                          packed.substr(1, 4) + packed.substr(6);
    std::string badControl = stored;
    badControl[0] = 0x03;
    std::string tooManyLiteralBits = packed;
    tooManyLiteralBits[5] = static_cast<char>((0 * 5 + 2) * 9 + 3);  // lc 3 + lp 2 > 4
    std::string propsOutOfRange = packed;
    propsOutOfRange[5] = static_cast<char>(225);
    std::string shortPacked = packed;  // the first chunk claims one packed byte more
    {
        const size_t p = ((static_cast<BYTE>(packed[3]) << 8) | static_cast<BYTE>(packed[4])) + 1;
        shortPacked[3] = static_cast<char>((p >> 8) & 0xFF);
        shortPacked[4] = static_cast<char>(p & 0xFF);
    }
    std::string longUnpacked = packed;  // the first chunk claims one unpacked byte more
    {
        const size_t u = ((static_cast<BYTE>(packed[1]) << 8) | static_cast<BYTE>(packed[2])) + 1;
        longUnpacked[1] = static_cast<char>((u >> 8) & 0xFF);
        longUnpacked[2] = static_cast<char>(u & 0xFF);
    }
    std::string zeroRangeStart = packed;
    zeroRangeStart[6] = 1;  // a range coder's first byte is always 0

    const Row rows[] = {
        {"nothing at all", std::string()},
        {"no end byte", stored.substr(0, stored.size() - 1)},
        {"a byte after the end", stored + std::string(1, '\0')},
        {"a stored chunk cut short", stored.substr(0, 100)},
        {"a chunk header cut short", packed.substr(0, 3)},
        {"a compressed chunk cut short", packed.substr(0, 1000)},
        {"mixed stream cut in its middle", mixed.substr(0, mixed.size() / 2)},
        {"first chunk without dictionary reset", noReset},
        {"LZMA chunk first without dictionary reset", lzmaNoReset},
        {"LZMA chunk without properties after a dictionary reset", noProps},
        {"control byte 0x03", badControl},
        {"lc + lp above 4", tooManyLiteralBits},
        {"properties byte out of range", propsOutOfRange},
        {"packed size beyond the chunk's data", shortPacked},
        {"unpacked size beyond the chunk's data", longUnpacked},
        {"range coder not starting with 0", zeroRangeStart},
    };
    DecoderHolder dec;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Fenced f(row.in, 8 << 20);
        size_t got = 0;
        EXPECT_EQ(LZMA2_DAMAGED, f.Decode(dec.d, &got));
        EXPECT_TRUE(f.GuardIntact());
    }
}

// Every byte of a stream with every kind of chunk changed in turn, each bit: never a
// crash, never a byte outside the buffers, whatever the result.
TEST(Lzma2Decode, SurvivesEveryChangedByte)
{
    DecoderHolder dec;
    const std::string in = Fixture(L"assembled.lzma2");
    const size_t size = Fixture(L"assembled.bin").size();
    size_t refused = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        for (int bit = 1; bit < 0x100; bit <<= 1) {
            std::string changed = in;
            changed[i] = static_cast<char>(changed[i] ^ bit);
            Fenced f(changed, size);
            size_t got = 0;
            const Lzma2Result r = f.Decode(dec.d, &got);
            ASSERT_TRUE(f.GuardIntact()) << "byte " << i;
            ASSERT_LE(got, size);
            refused += r != LZMA2_OK;
        }
    }
    // A stored chunk's data bytes decode to other bytes (the block's digest catches
    // those); a changed control byte, size or compressed byte is mostly refused.
    EXPECT_GT(refused, in.size());
}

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

TEST(Sha256, MatchesTheStandardsExamples)
{
    struct Row {
        std::string message;
        const char* digest;
    };
    const Row rows[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // Around the padding's boundaries (the length field fits in the last block or
        // needs one more); digests from Python's hashlib.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message.substr(0, 20));
        BYTE d[kSha256Bytes];
        Sha256Of(row.message.data(), row.message.size(), d);
        EXPECT_EQ(row.digest, Hex(d));
        // Both ways, whichever the dispatch takes here.
        Sha256OfWay(SHA256_PORTABLE, row.message.data(), row.message.size(), d);
        EXPECT_EQ(row.digest, Hex(d)) << "portable";
        if (Sha256ProcessorWay()) {
            Sha256OfWay(SHA256_PROCESSOR, row.message.data(), row.message.size(), d);
            EXPECT_EQ(row.digest, Hex(d)) << "SHA extensions";
        }
    }
}

// The processor's way against the portable one on many lengths and every alignment
// of the input (the vectors are read unaligned); on a processor without the
// extensions there is nothing to compare. The build machine and its Wine hosts have
// them: the test says so when it runs without.
TEST(Sha256, ProcessorWayMatchesThePortableOne)
{
    if (!Sha256ProcessorWay()) {
        printf("this processor has no SHA extensions: the portable way alone was tested\n");
        return;
    }
    std::string data(70000, '\0');
    DWORD x = 12345;
    for (char& c : data) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 16);
    }
    for (size_t offset : {0u, 1u, 3u, 8u, 15u}) {
        for (size_t length : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 1000u, 4096u, 65536u + 7}) {
            SCOPED_TRACE(testing::Message() << length << " bytes at +" << offset);
            BYTE a[kSha256Bytes], b[kSha256Bytes];
            Sha256OfWay(SHA256_PORTABLE, data.data() + offset, length, a);
            Sha256OfWay(SHA256_PROCESSOR, data.data() + offset, length, b);
            EXPECT_EQ(Hex(a), Hex(b));
        }
    }
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole)
{
    std::string message;
    for (int i = 0; i < 1000; ++i)
        message += static_cast<char>(i * 7 + 3);
    for (size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        BYTE whole[kSha256Bytes];
        Sha256Of(message.data(), length, whole);
        for (size_t piece : {1u, 3u, 63u, 64u, 100u}) {
            SCOPED_TRACE(testing::Message() << length << " in pieces of " << piece);
            Sha256 h;
            Sha256Begin(&h);
            for (size_t at = 0; at < length; at += piece)
                Sha256Add(&h, message.data() + at, length - at < piece ? length - at : piece);
            BYTE d[kSha256Bytes];
            Sha256End(&h, d);
            EXPECT_EQ(Hex(whole), Hex(d));
        }
    }
}

}  // namespace
