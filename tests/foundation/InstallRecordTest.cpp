// The record's pieces that the tree install and its recovery stand on: the CRC-32, the
// line form read back (a cut or damaged line ends the reading), the table of paths, the
// order of versions.
#include <gtest/gtest.h>

#include <string>

#include "engine/package/Crc32.h"
#include "engine/record/InstallRecord.h"
#include "engine/tree/TreeInstall.h"
#include "tests/support/TestSupport.h"

TEST(InstallRecord, Crc32IsTheZipAndPngOneInAnySlicing)
{
    const char kCheck[] = "123456789";
    EXPECT_EQ(0xCBF43926u, Crc32Update(0, kCheck, 9));
    // Fed in pieces that cross the eight-byte steps, the same result.
    std::string data;
    for (int i = 0; i < 1000; ++i)
        data += static_cast<char>(i * 7 + 3);
    unsigned whole = Crc32Update(0, data.data(), data.size());
    unsigned pieces = 0;
    for (size_t at = 0, n = 1; at < data.size(); at += n, n = n % 13 + 1)
        pieces = Crc32Update(pieces, data.data() + at, at + n > data.size() ? data.size() - at : n);
    EXPECT_EQ(whole, pieces);
}

// Lines written are read back field by field, names in any script; a line cut short or
// changed ends the reading there, whatever follows.
TEST(InstallRecord, LinesReadBackAndADamagedLineEndsTheReading)
{
    ts::ScopedPath dir(ts::MakeTempDir(L"record"));
    const std::wstring path = dir.path() + L"\\Install.jnl";
    const wchar_t kName[] = L"donn\u00e9es\\\u65e5\u672c\u8a9e \u30d5\u30a1\u30a4\u30eb.txt";
    {
        RecordWriter w;
        ASSERT_TRUE(w.Open(path.c_str(), false));
        ASSERT_TRUE(w.Line({L"begin", L"1", L"Acme", L"2.0", L"C:\\Program Files\\Acme", L"-"}));
        ASSERT_TRUE(w.Line({L"file", kName, L"12345678901"}));
        ASSERT_TRUE(w.Line({L"regval", L"SOFTWARE\\Acme", L"Name", L"absent"}));
        ASSERT_TRUE(w.Flush());
    }
    {
        RecordReader r;
        ASSERT_TRUE(r.Load(path.c_str()));
        ASSERT_EQ(3, r.Lines());
        EXPECT_FALSE(r.Torn());
        EXPECT_TRUE(r.Is(1, "file"));
        WCHAR field[MAX_PATH];
        ASSERT_TRUE(r.Field(1, 1, field));
        EXPECT_EQ(std::wstring(kName), field);
        EXPECT_EQ(12345678901ull, r.Number(1, 2));
        EXPECT_EQ(6, r.FieldCount(0));
        EXPECT_FALSE(r.Field(2, 4, field));
    }
    std::string bytes;
    ASSERT_TRUE(ts::ReadBytes(path, &bytes));
    struct Case {
        const char* name;
        std::string text;
        int lines;
    };
    const size_t second = bytes.find('\n') + 1;
    std::string changed = bytes;
    changed[second + 2] ^= 1;  // a bit of the second line
    const Case cases[] = {
        {"a last line cut short", bytes + "commit\t12", 3},
        {"a last line without its end", bytes.substr(0, bytes.size() - 1), 2},
        {"a changed middle line", changed, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ts::WriteBytes(path, c.text));
        RecordReader r;
        ASSERT_TRUE(r.Load(path.c_str()));
        EXPECT_EQ(c.lines, r.Lines());
        EXPECT_TRUE(r.Torn());
    }
}

TEST(InstallRecord, PathTableFindsThousandsOfNamesAsTheFileSystemComparesThem)
{
    PathTable t;
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(i, t.Add((L"Folder " + std::to_wstring(i % 50) + L"\\\u00c9t\u00e9 " + std::to_wstring(i)).c_str()));
    bool added = true;
    EXPECT_EQ(4321, t.Add(L"FOLDER 21\\\u00c9T\u00c9 4321", &added));
    EXPECT_FALSE(added);
    EXPECT_EQ(7, t.Find(L"folder 7\\\u00e9t\u00e9 7"));
    EXPECT_EQ(-1, t.Find(L"folder 7\\\u00e9t\u00e9 8"));
    EXPECT_EQ(5000, t.Count());
}

TEST(InstallRecord, VersionsCompareNumberByNumber)
{
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        int sign;
    };
    const Case cases[] = {
        {L"1.10.0", L"1.9.9", 1}, {L"1.2.3", L"1.2.3", 0}, {L"1.2", L"1.2.0", 0},
        {L"2.0", L"10.0", -1},    {L"1.00.00", L"1.0", 0}, {L"1.2.3 beta", L"1.2.4", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ts::Utf8(c.a) + " vs " + ts::Utf8(c.b));
        int r = CompareVersions(c.a, c.b);
        EXPECT_EQ(c.sign, r > 0 ? 1 : r < 0 ? -1 : 0);
        int back = CompareVersions(c.b, c.a);
        EXPECT_EQ(-c.sign, back > 0 ? 1 : back < 0 ? -1 : 0);
    }
}
