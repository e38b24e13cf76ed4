// The run's log file: its encoding, its lines, appending, a log that cannot be
// written, and the places it refuses to write to.
#include "engine/host/SetupLog.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestSupport.h"

namespace {

class SetupLogTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = ts::MakeTempDir(L"log"); }
    void TearDown() override
    {
        CloseSetupLog();
        ts::DeleteTree(dir_);
    }

    // The file as UTF-16 text, byte-order mark included.
    std::wstring Text(const std::wstring& path)
    {
        std::string bytes;
        EXPECT_TRUE(ts::ReadBytes(path, &bytes));
        EXPECT_EQ(0u, bytes.size() % 2) << "not whole UTF-16 units";
        return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    }

    std::wstring dir_;
};

TEST_F(SetupLogTest, LinesAreUtf16WithOneByteOrderMarkAndAppend)
{
    const std::wstring path = dir_ + L"\\run.log";
    ASSERT_TRUE(OpenSetupLog(path.c_str()));
    LogText({L"header ", L"Gr\u00fc\u00dfe \u4e2d\u6587"});
    LogStep(L"Copy file", L"C:\\a b\\x.exe", true);
    CloseSetupLog();
    // A second run appends without a second mark.
    ASSERT_TRUE(OpenSetupLog(path.c_str()));
    LogStep(L"Write value", NULL, false);
    CloseSetupLog();

    std::wstring text = Text(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(L'\xFEFF', text[0]);
    EXPECT_EQ(std::wstring::npos, text.find(L'\xFEFF', 1));
    EXPECT_EQ(0u, text.find(L"\xFEFFheader Gr\u00fc\u00dfe \u4e2d\u6587\r\n"));
    // "hh:mm:ss.mmm  " in front of every step.
    size_t copy = text.find(L"  Copy file: C:\\a b\\x.exe: done\r\n");
    ASSERT_NE(std::wstring::npos, copy) << text;
    EXPECT_EQ(L':', text[copy - 10]);
    EXPECT_EQ(L'.', text[copy - 4]);
    EXPECT_NE(std::wstring::npos, text.find(L"  Write value: failed\r\n"));
    EXPECT_EQ(L"\r\n", text.substr(text.size() - 2));
}

TEST_F(SetupLogTest, FailureNamesTheWindowsErrorAndItsText)
{
    const std::wstring path = dir_ + L"\\err.log";
    ASSERT_TRUE(OpenSetupLog(path.c_str()));
    LogStep(L"Copy file", L"C:\\x", false, ERROR_SHARING_VIOLATION);
    CloseSetupLog();
    std::wstring text = Text(path);
    size_t at = text.find(L"Copy file: C:\\x: failed (error 32: ");
    ASSERT_NE(std::wstring::npos, at);
    // The system's text, without its line break, closes the line.
    size_t end = text.find(L"\r\n", at);
    ASSERT_NE(std::wstring::npos, end);
    EXPECT_GT(end, at + 40);
    EXPECT_EQ(L')', text[end - 1]);
}

TEST_F(SetupLogTest, ComResultsAreWrittenInHexadecimalAndWin32OnesAsTheirCode)
{
    const std::wstring path = dir_ + L"\\com.log";
    ASSERT_TRUE(OpenSetupLog(path.c_str()));
    LogStep(L"Create link", L"C:\\x.lnk", false, ErrorOfResult(E_FAIL));
    LogStep(L"Create link", L"C:\\y.lnk", false, ErrorOfResult(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)));
    LogNote(L"Delete file", L"C:\\z", L"not there");
    CloseSetupLog();
    std::wstring text = Text(path);
    EXPECT_NE(std::wstring::npos, text.find(L"Create link: C:\\x.lnk: failed (error 0x80004005")) << text;
    EXPECT_NE(std::wstring::npos, text.find(L"Create link: C:\\y.lnk: failed (error 3: ")) << text;
    EXPECT_NE(std::wstring::npos, text.find(L"  Delete file: C:\\z: not there\r\n")) << text;
}

TEST_F(SetupLogTest, ALogThatCannotBeOpenedIsANoOp)
{
    // A folder in the log's place.
    const std::wstring path = dir_ + L"\\taken";
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), NULL));
    EXPECT_FALSE(OpenSetupLog(path.c_str()));
    EXPECT_FALSE(SetupLogIsOpen());
    LogStep(L"Copy file", L"C:\\x", false, 5);  // must not crash or write anywhere
    EXPECT_FALSE(OpenSetupLog(L""));

}

// Every part of a line stays on that line: a CR LF (or any other control character, a
// line separator, a byte-order mark, a direction override) that came from outside is
// written out as its code, never as itself.
TEST_F(SetupLogTest, ControlCharactersCannotForgeALine)
{
    const std::wstring path = dir_ + L"\\forge.log";
    ASSERT_TRUE(OpenSetupLog(path.c_str()));
    LogText({L"Command line: setup.exe s \"/log=x\r\n12:00:00.000  Exit code 0: done\"",
             L" \u2028\x85\x7f\t\u202e\ufeff\u2066\x01 end"});
    LogStep(L"Copy file", L"C:\\a\nb", false, 0);
    CloseSetupLog();
    const std::wstring text = Text(path);
    EXPECT_EQ(L"\xFEFF"
              L"Command line: setup.exe s \"/log=x<U+000D><U+000A>12:00:00.000  Exit code 0: done\" "
              L"<U+2028><U+0085><U+007F><U+0009><U+202E><U+FEFF><U+2066><U+0001> end\r\n",
              text.substr(0, text.find(L"\r\n") + 2));
    EXPECT_NE(std::wstring::npos, text.find(L"  Copy file: C:\\a<U+000A>b: failed\r\n")) << ts::Utf8(text);
    size_t lines = 0;
    for (wchar_t c : text)
        lines += c == L'\n';
    EXPECT_EQ(2u, lines);
}

// The places a log is never written to, and the files it never appends to. What Wine 8
// makes of links: CreateSymbolicLinkW returns TRUE and makes nothing (so none is tried
// here); CreateHardLinkW makes a second name (two links); a Unix link to a file reads
// as a plain file with one link, and the flag that opens a link itself does not stop
// Wine from following it; a Unix link to a folder reads as a folder and a reparse point.
TEST_F(SetupLogTest, RefusesWhatIsNotAPlainFileOfItsOwnEncoding)
{
    const std::string victimBytes = "someone else's file\r\n";
    const std::wstring victim = dir_ + L"\\victim.txt";
    ASSERT_TRUE(ts::WriteBytes(victim, victimBytes));
    const std::wstring elsewhere = dir_ + L"\\elsewhere";
    ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), NULL));
    const std::wstring sameName = elsewhere + L"\\same.log";
    ASSERT_TRUE(ts::WriteBytes(sameName, victimBytes));
    const std::wstring folder = dir_ + L"\\a folder";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), NULL));

    const std::wstring hard = dir_ + L"\\hard.log";
    ASSERT_TRUE(CreateHardLinkW(hard.c_str(), victim.c_str(), NULL));
    const std::wstring unixLink = dir_ + L"\\unix.log", unixSame = dir_ + L"\\same.log";
    const std::wstring unixFolder = dir_ + L"\\unixfolder.log", dangling = dir_ + L"\\dangling.log";
    const std::wstring missing = dir_ + L"\\missing.txt";
    ASSERT_TRUE(ts::PlantUnixLink(victim, unixLink));
    ASSERT_TRUE(ts::PlantUnixLink(sameName, unixSame));
    ASSERT_TRUE(ts::PlantUnixLink(elsewhere, unixFolder));
    ASSERT_TRUE(ts::PlantUnixLink(missing, dangling));

    const std::wstring utf8 = dir_ + L"\\utf8.log", bigEndian = dir_ + L"\\be.log", odd = dir_ + L"\\odd.log";
    ASSERT_TRUE(ts::WriteBytes(utf8, "\xef\xbb\xbfGr\xc3\xbc\xc3\x9f\xe6\x96\x87\r\n"));
    ASSERT_TRUE(ts::WriteBytes(bigEndian, std::string("\xfe\xff\0a", 4)));
    ASSERT_TRUE(ts::WriteBytes(odd, std::string("\xff\xfe" "a\0b", 5)));

    const struct {
        const char* what;
        std::wstring path;
        SetupLogFault fault;
    } cases[] = {
        {"a folder", folder, LOG_CANNOT_OPEN},
        {"the null device", L"NUL", LOG_NOT_A_PLAIN_FILE},
        {"a device path", L"\\\\.\\NUL", LOG_NOT_A_PLAIN_FILE},
        {"a pipe", L"\\\\.\\pipe\\log", LOG_NOT_A_PLAIN_FILE},
        {"a hard link", hard, LOG_NOT_A_PLAIN_FILE},
        {"the hard link's other name", victim, LOG_NOT_A_PLAIN_FILE},
        {"a Unix link to a file", unixLink, LOG_NOT_A_PLAIN_FILE},
        {"a Unix link to a file of the same name", unixSame, LOG_NOT_A_PLAIN_FILE},
        {"a Unix link to a folder", unixFolder, LOG_CANNOT_OPEN},
        {"a Unix link that leads nowhere", dangling, LOG_NOT_A_PLAIN_FILE},
        {"UTF-8 text", utf8, LOG_OTHER_ENCODING},
        {"UTF-16 big-endian text", bigEndian, LOG_OTHER_ENCODING},
        {"our mark, then half a character", odd, LOG_OTHER_ENCODING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string before;
        ts::ReadBytes(c.path, &before);
        SetupLogOpening opening;
        EXPECT_FALSE(OpenSetupLog(c.path.c_str(), &opening));
        EXPECT_EQ(c.fault, opening.fault) << "error " << opening.error;
        EXPECT_FALSE(SetupLogIsOpen());
        std::string after;
        ts::ReadBytes(c.path, &after);
        EXPECT_EQ(before, after);
    }
    for (const std::wstring& untouched : {victim, sameName}) {
        std::string bytes;
        ASSERT_TRUE(ts::ReadBytes(untouched, &bytes));
        EXPECT_EQ(victimBytes, bytes);
    }
    EXPECT_FALSE(ts::Exists(missing)) << "the link's target was made";
    EXPECT_TRUE(ts::ListDir(elsewhere) == std::vector<std::wstring>{L"same.log"});

    // What it does take: a new file, an empty one, and a log of ours.
    const std::wstring empty = dir_ + L"\\empty.log", ours = dir_ + L"\\ours.log";
    ASSERT_TRUE(ts::WriteBytes(empty, ""));
    ASSERT_TRUE(ts::WriteBytes(ours, std::string("\xff\xfe", 2)));
    for (const std::wstring& path : {dir_ + L"\\new.log", empty, ours}) {
        SCOPED_TRACE(ts::Utf8(path));
        ASSERT_TRUE(OpenSetupLog(path.c_str()));
        LogText({L"x"});
        CloseSetupLog();
        std::string bytes;
        ASSERT_TRUE(ts::ReadBytes(path, &bytes));
        EXPECT_EQ(std::string("\xff\xfex\0\r\0\n\0", 8), bytes);
    }
}

TEST(DecimalText, Numbers)
{
    EXPECT_STREQ(L"0", DecimalText(0).c_str());
    EXPECT_STREQ(L"1603", DecimalText(1603).c_str());
    EXPECT_STREQ(L"18446744073709551615", DecimalText(~0ull).c_str());
}

}  // namespace
