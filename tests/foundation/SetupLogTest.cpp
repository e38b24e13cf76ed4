// The run's log file: its encoding, its lines, appending, and a log that cannot be
// written.
#include "engine/SetupLog.h"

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

    WCHAR def[MAX_PATH];
    ASSERT_TRUE(GetDefaultSetupLogPath(def));
    std::wstring d = def;
    EXPECT_EQ(L"\\CorviskSetup.log", d.substr(d.size() - 17));
}

TEST(DecimalText, Numbers)
{
    EXPECT_STREQ(L"0", DecimalText(0).c_str());
    EXPECT_STREQ(L"1603", DecimalText(1603).c_str());
    EXPECT_STREQ(L"18446744073709551615", DecimalText(~0ull).c_str());
}

}  // namespace
