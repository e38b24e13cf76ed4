// The Uninstall entry as Windows and deployment tools read it: its added values, its
// quiet uninstall command run the way such a tool runs it, and the system's own list
// of installed programs.
#include <gtest/gtest.h>

#include "tests/support/PackageFixture.h"

namespace {

class UninstallEntryTest : public ts::PackageFixture {
protected:
    // The lines of Wine's list of installed programs ("key|||DisplayName"), written to
    // a file by the command interpreter.
    std::vector<std::string> InstalledPrograms()
    {
        std::wstring out = NewTempDir(L"programs list") + L"\\list.txt";
        ts::ProcResult r = ts::Run(L"cmd.exe /c uninstaller.exe --list > " + ts::Quote(out), 60000, L"C:\\");
        EXPECT_EQ(0u, r.exitCode);
        return ts::ReadLines(out);
    }

    static bool Lists(const std::vector<std::string>& lines, const std::string& line)
    {
        for (const std::string& l : lines)
            if (l == line)
                return true;
        return false;
    }

    // The size of every file below the folder, in bytes.
    static unsigned long long TreeBytes(const std::wstring& dir)
    {
        unsigned long long total = 0;
        for (const std::wstring& name : ts::ListDir(dir)) {
            std::wstring path = dir + L"\\" + name;
            WIN32_FILE_ATTRIBUTE_DATA data;
            if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
                continue;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                total += TreeBytes(path);
            else
                total += (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        }
        return total;
    }
};

}  // namespace

TEST_F(UninstallEntryTest, ValuesForDeploymentToolsAndTheQuietUninstallThroughCmd)
{
    ts::Package p = NewPackage();
    std::wstring medium = NewMedium(ts::MediumFor(p));
    ASSERT_FALSE(medium.empty());
    ASSERT_TRUE(InstallQuietly(medium));
    std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    std::wstring key = ts::UninstallKey(p.folderName);

    // The added string values, REG_SZ, beside the four of the entry.
    SYSTEMTIME today;
    GetLocalTime(&today);
    wchar_t date[16];
    swprintf(date, 16, L"%04u%02u%02u", today.wYear, today.wMonth, today.wDay);
    const std::pair<const wchar_t*, std::wstring> strings[] = {
        {L"QuietUninstallString", L"\"" + dir + L"\\Uninstall\\setup.exe\" delpkg /quiet"},
        {L"InstallLocation", dir},
        {L"DisplayIcon", dir + L"\\" + p.appFileName},
        {L"InstallDate", date},
    };
    for (const auto& s : strings) {
        SCOPED_TRACE(ts::Utf8(s.first));
        ts::RegText v = ts::ReadHklm32(key, s.first);
        EXPECT_TRUE(v.present);
        EXPECT_EQ(static_cast<DWORD>(REG_SZ), v.type);
        EXPECT_EQ(s.second, v.text);
    }
    // The DWORD values: no modify, no repair, and the size of what the install put in
    // place in KiB, rounded up.
    DWORD noModify = 0, noRepair = 0, size = 0;
    EXPECT_TRUE(ts::RegDword(HKEY_LOCAL_MACHINE, key, L"NoModify", &noModify, KEY_WOW64_32KEY));
    EXPECT_TRUE(ts::RegDword(HKEY_LOCAL_MACHINE, key, L"NoRepair", &noRepair, KEY_WOW64_32KEY));
    EXPECT_TRUE(ts::RegDword(HKEY_LOCAL_MACHINE, key, L"EstimatedSize", &size, KEY_WOW64_32KEY));
    EXPECT_EQ(1u, noModify);
    EXPECT_EQ(1u, noRepair);
    EXPECT_EQ((TreeBytes(dir) + 1023) / 1024, size);

    // The system's list of installed programs shows the entry by its DisplayName.
    std::string listed = ts::Utf8(p.folderName) + "|||" + ts::Utf8(p.appName);
    EXPECT_TRUE(Lists(InstalledPrograms(), listed)) << listed;

    // A deployment tool reads QuietUninstallString and runs it through the command
    // interpreter, quoted whole; the interpreter waits and passes the exit code on.
    ts::RegText quiet = ts::ReadHklm32(key, L"QuietUninstallString");
    ts::WindowWatcher watcher;
    ts::ProcResult r = ts::Run(L"cmd.exe /c \"" + quiet.text + L"\"", 90000, L"C:\\");
    watcher.Stop();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_TRUE(watcher.Seen().empty()) << ts::Utf8(ts::JoinLines(watcher.Seen()));
    EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
    EXPECT_FALSE(ts::Exists(dir + L"\\" + p.appFileName));
    EXPECT_FALSE(ts::Exists(ts::DesktopLinkPath(p.appName)));
    EXPECT_FALSE(ts::Exists(ts::ProgramsFolderPath(p.appName)));
    EXPECT_FALSE(Lists(InstalledPrograms(), listed));
}
