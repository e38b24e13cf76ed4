// The single-file program's rules, called directly: where the package lies in the
// program file, the package's listing and its names, setup.exe's command line and
// the words the program heeds itself; and its folder steps on a real disk.
#include "engine/package/PackageFormat.h"
#include "stub/SingleFile.h"
#include "stub/Unpack.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Fixture(const wchar_t* name)
{
    std::string bytes;
    ts::ReadBytes(ts::BuildDir() + L"\\stub-fixture\\" + name, &bytes);
    return bytes;
}

const BYTE* B(const std::string& s) { return reinterpret_cast<const BYTE*>(s.data()); }

void Put32(std::string* s, size_t at, DWORD v)
{
    for (int i = 0; i < 4; ++i)
        (*s)[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Offset of the security entry of the data directory (32-bit programs).
size_t SecurityEntry(const std::string& pe)
{
    DWORD at;
    memcpy(&at, pe.data() + 0x3C, 4);
    return at + 24 + 96 + 8 * 4;
}

TEST(StubRules, FindsThePackageBetweenSectionsAndCertificates)
{
    const std::string bare = Fixture(L"bare.exe"), echo = Fixture(L"echo.exe");
    ASSERT_GT(bare.size(), 1024u);
    ASSERT_GT(echo.size(), bare.size());
    std::string signedCopy = echo + std::string(16, 'C');  // a certificate table after the package
    Put32(&signedCopy, SecurityEntry(signedCopy), static_cast<DWORD>(echo.size()));
    Put32(&signedCopy, SecurityEntry(signedCopy) + 4, 16);
    std::string cutSigned = signedCopy.substr(0, echo.size() - 100);  // the table lies beyond the end
    struct Case {
        const char* name;
        const std::string* bytes;
        bool ok;
        ULONGLONG start, end;
    } cases[] = {
        {"stub alone", &bare, true, bare.size(), bare.size()},
        {"stub and package", &echo, true, bare.size(), echo.size()},
        {"signed", &signedCopy, true, bare.size(), echo.size()},
        {"signed, cut short", &cutSigned, true, bare.size(), cutSigned.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverlaySpan span;
        ASSERT_EQ(c.ok, FindOverlay(B(*c.bytes), 4096, c.bytes->size(), &span));
        EXPECT_EQ(c.start, span.start);
        EXPECT_EQ(c.end, span.end);
    }
    OverlaySpan span;
    std::string text(4096, 'x');
    EXPECT_FALSE(FindOverlay(B(text), text.size(), text.size(), &span));
    std::string noPe = bare;
    noPe[SecurityEntry(bare) - 8 * 4 - 96 - 24] = 'X';  // "PE\0\0" spoilt
    EXPECT_FALSE(FindOverlay(B(noPe), 4096, noPe.size(), &span));
    EXPECT_FALSE(FindOverlay(B(bare), 200, bare.size(), &span)) << "the section table lies beyond the bytes read";
}

// The package of each fixture read as the program reads it: only a whole, checked
// listing opens; a file cut short, with no package or with a name that climbs out of
// the folder is refused before a block is read.
TEST(StubRules, OpensOnlyAWholeCheckedListing)
{
    const struct {
        const wchar_t* fixture;
        StubFailure failure;
    } cases[] = {
        {L"echo.exe", STUB_OK},
        {L"flipped.exe", STUB_OK},  // the damage lies in a block: found by the unpack
        {L"cut.exe", STUB_DAMAGED},
        {L"bare.exe", STUB_DAMAGED},
        {L"climbing.exe", STUB_DAMAGED},
        {L"no-such-file.exe", STUB_CANNOT_READ},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ts::Utf8(c.fixture));
        SingleFilePackage package;
        const std::wstring path = ts::BuildDir() + L"\\stub-fixture\\" + c.fixture;
        EXPECT_EQ(c.failure, OpenSingleFile(path.c_str(), &package).failure);
        if (c.failure == STUB_OK) {
            EXPECT_EQ(2u, CountBootEntries(package.listing)) << "setup.exe and setup.ini come first";
            EXPECT_STREQ(L"setup.exe", package.listing.entries[0].path);
        }
    }
}

TEST(StubRules, OnlyRelativeNamesBelowTheFolder)
{
    const struct {
        const wchar_t* name;
        bool ok;
    } cases[] = {
        {L"setup.exe", true},
        {L"Application\\CorviskApp.exe", true},
        {L"a\\b\\c.dll", true},
        {L"..\\setup.exe", false},
        {L"Application\\..\\..\\x", false},
        {L".\\x", false},
        {L"C:\\x", false},
        {L"C:x", false},
        {L"\\x", false},
        {L"\\\\server\\share\\x", false},
        {L"a\\\\b", false},
        {L"a\\", false},
        {L"a/b", false},
        {L"NUL", false},
        {L"Application\\COM1.txt", false},
        {L"x.", false},
        {L"", false},
        {L"a*b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
        EXPECT_EQ(c.ok, IsSafePackagePath(c.name));
    }
    EXPECT_FALSE(IsSafePackagePath(std::wstring(MAX_PATH, L'a').c_str()));
}

TEST(StubRules, SetupGetsTheCommandLineAsGiven)
{
    const wchar_t* setup = L"C:\\T\\CorviskSetup-00\\setup.exe";
    const struct {
        const wchar_t* own;
        const wchar_t* want;
    } cases[] = {
        {L"\"C:\\down loads\\Acme.exe\" s", L"\"C:\\T\\CorviskSetup-00\\setup.exe\" s"},
        {L"Acme.exe", L"\"C:\\T\\CorviskSetup-00\\setup.exe\""},
        {L"Acme.exe  /quiet \"/log=C:\\a b\\x.log\"\t-S ", L"\"C:\\T\\CorviskSetup-00\\setup.exe\"  /quiet \"/log=C:\\a b\\x.log\"\t-S "},
        {L"\"Acme.exe\"delpkg", L"\"C:\\T\\CorviskSetup-00\\setup.exe\"delpkg"},
        {L"\"C:\\unclosed quote s", L"\"C:\\T\\CorviskSetup-00\\setup.exe\""},
        {L"", L"\"C:\\T\\CorviskSetup-00\\setup.exe\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.own, c.own + wcslen(c.own)));
        WCHAR out[200];
        ASSERT_TRUE(ComposeSetupCommandLine(c.own, setup, out, 200));
        EXPECT_STREQ(c.want, out);
    }
    WCHAR small[34];
    EXPECT_FALSE(ComposeSetupCommandLine(L"Acme.exe s", setup, small, 34));
    EXPECT_STREQ(L"", small);
}

TEST(StubRules, UnpackFolderNames)
{
    const struct {
        const wchar_t* name;
        bool ours;
    } cases[] = {
        {L"CorviskSetup-0123456789abcdef", true},
        {L"corvisksetup-0123456789abcdef", true},
        {L"CorviskSetup-0123456789ABCDEF", false},  // ours are written in lower case
        {L"CorviskSetup-0123456789abcde", false},
        {L"CorviskSetup-0123456789abcdef0", false},
        {L"CorviskSetup-0123456789abcdeg", false},
        {L"CorviskSetup_0123456789abcdef", false},
        {L"CorviskSetup0123456789abcdef", false},
        {L"NorthwindSetup-0123456789abcdef", false},
        {L"XCorviskSetup-0123456789abcdef", false},
        {L"CorviskSetup-", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ts::Utf8(c.name));
        EXPECT_EQ(c.ours, IsUnpackFolderName(c.name, L"CorviskSetup"));
    }
}

// The folder steps on the disk: a fresh, private folder per call; a write that fails
// names its file; and the removal takes everything, read-only files and subfolders too.
TEST(StubFolder, PrivateFolderWriteFailureAndRemoval)
{
    const ts::ScopedPath folder(ts::MakeTempDir(L"stub-folder"));
    const std::wstring& temp = folder.path();
    ASSERT_FALSE(temp.empty());

    WCHAR first[MAX_PATH], second[MAX_PATH];
    HANDLE firstLock = INVALID_HANDLE_VALUE, secondLock = INVALID_HANDLE_VALUE;
    {
        ts::ScopedVariable tmp(L"TMP", (temp + L"\\").c_str());
        ASSERT_EQ(STUB_OK, CreatePrivateFolder(L"CorviskSetup", first, &firstLock).failure);
        ASSERT_EQ(STUB_OK, CreatePrivateFolder(L"Acme\u00c4tlasSetup", second, &secondLock).failure);
    }
    EXPECT_STRNE(first, second);
    const std::wstring name = std::wstring(first).substr(temp.size() + 1);
    EXPECT_EQ(0u, name.find(L"CorviskSetup-"));
    EXPECT_EQ(13u + 16 + 1, name.size()) << "sixteen random hexadecimal digits and a backslash";
    EXPECT_EQ(0u, std::wstring(second).find(temp + L"\\Acme\u00c4tlasSetup-"));
    // The lock is held without sharing, and is the only thing in a new folder.
    EXPECT_EQ(std::vector<std::wstring>{kFolderLockName}, ts::ListDir(first));
    HANDLE again = CreateFileW((std::wstring(first) + kFolderLockName).c_str(), GENERIC_READ, FILE_SHARE_READ |
                               FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING, 0, NULL);
    EXPECT_EQ(INVALID_HANDLE_VALUE, again);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
    CloseHandle(firstLock);
    CloseHandle(secondLock);

    // A folder already in the place of one to unpack: never written into.
    ASSERT_TRUE(CreateDirectoryW((std::wstring(first) + L"Application").c_str(), NULL));
    SingleFilePackage package;
    ASSERT_EQ(STUB_OK, OpenSingleFile((ts::BuildDir() + L"\\stub-fixture\\echo.exe").c_str(), &package).failure);
    StubResult r = UnpackPackage(package, first, UNPACK_ALL, nullptr);
    EXPECT_EQ(STUB_CANNOT_WRITE, r.failure);
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), r.error);
    EXPECT_EQ(std::wstring(first) + L"Application", r.subject);
    EXPECT_FALSE(ts::Exists(std::wstring(first) + L"Application\\data.bin"));
    // The boot files alone, each held: read by anyone, changed or replaced by nobody.
    HeldFiles held;
    ASSERT_EQ(STUB_OK, UnpackPackage(package, second, UNPACK_BOOT_FILES, &held).failure);
    EXPECT_EQ(2u, held.count);
    EXPECT_EQ((std::vector<std::wstring>{kFolderLockName, L"setup.exe", L"setup.ini"}), ts::ListDir(second));
    for (const wchar_t* name : {L"setup.exe", L"setup.ini"}) {
        SCOPED_TRACE(ts::Utf8(name));
        const std::wstring path = std::wstring(second) + name;
        HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        EXPECT_NE(INVALID_HANDLE_VALUE, reader);
        CloseHandle(reader);
        HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    NULL, OPEN_EXISTING, 0, NULL);
        EXPECT_EQ(INVALID_HANDLE_VALUE, writer);
        EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
        EXPECT_FALSE(DeleteFileW(path.c_str()));
        EXPECT_FALSE(MoveFileExW(path.c_str(), (path + L".old").c_str(), 0));
    }
    held.Close();
    std::string back;
    ASSERT_TRUE(ts::ReadBytes(std::wstring(second) + L"setup.ini", &back));
    EXPECT_EQ("[Customized_Setting]\r\nAppName=Echo\r\n", back);
    SetFileAttributesW((std::wstring(second) + L"setup.ini").c_str(), FILE_ATTRIBUTE_READONLY);

    // A link planted at a boot file's name (a Unix link here, which Wine follows): the
    // unpack stops there and writes nothing through it.
    WCHAR third[MAX_PATH];
    HANDLE thirdLock = INVALID_HANDLE_VALUE;
    {
        ts::ScopedVariable tmp(L"TMP", (temp + L"\\").c_str());
        ASSERT_EQ(STUB_OK, CreatePrivateFolder(L"CorviskSetup", third, &thirdLock).failure);
    }
    const std::wstring victim = temp + L"\\victim.txt";
    ASSERT_TRUE(ts::WriteBytes(victim, "victim"));
    ASSERT_TRUE(ts::PlantUnixLink(victim, std::wstring(third) + L"setup.ini"));
    {
        HeldFiles none;
        r = UnpackPackage(package, third, UNPACK_BOOT_FILES, &none);
        EXPECT_EQ(STUB_CANNOT_WRITE, r.failure);
        EXPECT_EQ(std::wstring(third) + L"setup.ini", r.subject);
        EXPECT_EQ(0u, none.count);
    }
    ASSERT_TRUE(ts::ReadBytes(victim, &back));
    EXPECT_EQ("victim", back);
    CloseHandle(thirdLock);
    // Wine deletes what a Unix link leads to rather than the link: the victim goes first.
    DeleteFileW(victim.c_str());
    DWORD error = 0;
    RemoveFolderTree(third, &error);

    EXPECT_TRUE(RemoveFolderTree(first, &error)) << "error " << error;
    EXPECT_TRUE(RemoveFolderTree(second, &error)) << "error " << error;
    EXPECT_FALSE(ts::Exists(first));
    EXPECT_FALSE(ts::Exists(second));
}

}  // namespace
