// The cleanup batch: its exact bytes in the OEM code page, the folder it removes once
// the uninstaller has exited, and the folders it must never be written for.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstdio>

#include "engine/host/HostEnv.h"
#include "engine/machine/CleanupBatch.h"
#include "engine/Uninstall.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/Snapshot.h"

namespace {

// The folder as code page 437 bytes for the few characters the tests use; "%" doubled.
std::string Oem437(const std::wstring& s)
{
    std::string out;
    for (wchar_t c : s) {
        if (c == L'%')
            out += "%%";
        else if (c == 0x00E9)  // e acute
            out += '\x82';
        else if (c < 0x80)
            out += static_cast<char>(c);
        else
            ADD_FAILURE() << "no 437 byte known for U+" << std::hex << static_cast<unsigned>(c);
    }
    return out;
}

std::string Compose(const std::wstring& dir, const wchar_t* id = L"0123ABCD")
{
    char buf[kCleanupBatchCap];
    int n = ComposeCleanupBatch(dir.c_str(), id, buf, kCleanupBatchCap);
    return std::string(buf, n > 0 ? n : 0);
}

std::vector<std::string> Lines(const std::string& bytes)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(bytes.substr(at));
            break;
        }
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line)
{
    for (const std::string& l : lines)
        if (l == line)
            return true;
    return false;
}

// The folder is named on each line in the OEM code page with "%" doubled; every line
// is ended by CR LF; folders go with "rd" alone, files by their names, and only under
// the claim of the token; the waits are pauses of "ping", bounded.
TEST(CleanupBatch, ComposesItsLinesInTheOemCodePage)
{
    ASSERT_EQ(437u, GetOEMCP()) << "the cases below are for code page 437 (LC_ALL=C.UTF-8)";
    const wchar_t* const representable[] = {
        L"C:\\Program Files\\Corvisk",
        L"D:\\OS\\Program Files (x86)\\Corvisk",
        L"C:\\Program Files\\Caf\x00E9",
        L"C:\\Program Files\\100%",
        L"C:\\Program Files\\a%PATH%b",
    };
    for (const wchar_t* dir : representable) {
        SCOPED_TRACE(ts::Utf8(dir));
        std::string bytes = Compose(dir);
        ASSERT_FALSE(bytes.empty());
        ASSERT_EQ("\r\n", bytes.substr(bytes.size() - 2));
        std::vector<std::string> lines = Lines(bytes.substr(0, bytes.size() - 2));
        EXPECT_EQ("@echo off", lines[0]);
        for (const std::string& line : lines) {
            SCOPED_TRACE(line);
            EXPECT_EQ(std::string::npos, line.find("\n"));
            EXPECT_EQ(std::string::npos, line.find("/s")) << "a folder goes only when it is empty";
        }
        const std::string d = Oem437(dir);
        // Each deletion checks the claim of the token again.
        const std::string claim = "if exist \"" + d + "\\QvUninst-0123ABCD.busy\" ";
        for (const std::string& line : {
                 "ren \"" + d + "\\QvUninst-0123ABCD.tok\" \"QvUninst-0123ABCD.busy\" 2>nul",
                 "if not exist \"" + d + "\\QvUninst-0123ABCD.busy\" goto END",
                 // The process that started it holds the lock while it runs.
                 claim + "del \"" + d + "\\QvUninst-0123ABCD.lock\" 2>nul",
                 "if exist \"" + d + "\\QvUninst-0123ABCD.lock\" goto WAIT",
                 "if exist \"" + d + "\\Uninstall\" goto RETRY",
                 claim + "del \"" + d + "\\Uninstall\\setup.exe\" 2>nul",
                 "if exist \"" + d + "\\Uninstall\\setup.exe\" goto WAIT",
                 claim + "del \"" + d + "\\Uninstall\\setupDEU.dll\" 2>nul",
                 claim + "del \"" + d + "\\Uninstall\\setup.ini\" 2>nul",
                 claim + "rd \"" + d + "\\Uninstall\" 2>nul",
                 "del \"" + d + "\\QvUninst.bat\" & rd \"" + d + "\" 2>nul",
                 std::string("ping -n 2 127.0.0.1 >nul"),
                 std::string("if %QvWait% geq 1800 goto GIVE_UP"),
                 std::string("if %QvTry% geq 10 goto GIVE_UP"),
             })
            EXPECT_TRUE(HasLine(lines, line)) << line;
    }

    // Given the Uninstall entry's key, it keeps the uninstaller while the entry stays;
    // without one it asks nothing of the registry.
    {
        char buf[kCleanupBatchCap];
        const int n = ComposeCleanupBatch(L"C:\\Program Files\\Corvisk", L"0123ABCD", buf, kCleanupBatchCap,
                                          L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvisk");
        ASSERT_GT(n, 0);
        std::vector<std::string> lines = Lines(std::string(buf, n));
        EXPECT_TRUE(HasLine(lines,
                            "reg query \"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvisk\" >nul 2>&1"));
        EXPECT_TRUE(HasLine(lines, "if not errorlevel 1 goto KEEP"));
        EXPECT_TRUE(HasLine(lines, ":KEEP"));
        EXPECT_EQ(std::string::npos, Compose(L"C:\\Program Files\\Corvisk").find("reg query"));
    }

    // The folders the install made above its own go after it, lowest first, on the line
    // that deletes the batch, which then lies outside the install folder; a folder that is
    // not above the install folder gets no batch. Names with & ( ) ^ are carried in quotes.
    {
        char buf[kCleanupBatchCap];
        const wchar_t* dir = L"D:\\Apps\\R&D (x)\\Ven^dor\\Product";
        const int n = ComposeCleanupBatch(dir, L"0123ABCD", buf, kCleanupBatchCap, NULL, L"D:\\Apps\\R&D (x)",
                                          L"C:\\Temp\\QvUninst-0123ABCD.bat");
        ASSERT_GT(n, 0);
        const std::string d = "D:\\Apps\\R&D (x)\\Ven^dor\\Product";
        std::vector<std::string> lines = Lines(std::string(buf, n));
        EXPECT_TRUE(HasLine(lines, "del \"C:\\Temp\\QvUninst-0123ABCD.bat\" & rd \"" + d +
                                       "\" 2>nul & rd \"D:\\Apps\\R&D (x)\\Ven^dor\" 2>nul & rd \"D:\\Apps\\R&D (x)\" 2>nul"));
        EXPECT_TRUE(HasLine(lines, "del \"C:\\Temp\\QvUninst-0123ABCD.bat\" 2>nul"));
        EXPECT_EQ(std::string::npos, std::string(buf, n).find("QvUninst.bat"));
        for (const wchar_t* notAbove : {L"D:\\Other", dir, L"D:\\Apps\\R&D (x)\\Ven^dor\\Product\\In"})
            EXPECT_EQ(0, ComposeCleanupBatch(dir, L"0123ABCD", buf, kCleanupBatchCap, NULL, notAbove)) << ts::Utf8(notAbove);
    }

    const std::wstring refused[] = {
        L"",
        L"C:\\Program Files\\\x20AC" L"uro",   // euro sign: not in 437
        L"C:\\Program Files\\\x4E2D\x6587",    // CJK
        L"C:\\Program Files\\\x0100rc",        // A macron: 437 only has a look-alike 'A'
        L"C:\\Program Files\\a\"b",
        L"C:\\Program Files\\a\tb",
        L"C:\\Program Files\\a\r\nrd /s /q C:\\",
        L"C:\\Program Files\\a*",
    };
    for (const std::wstring& dir : refused) {
        SCOPED_TRACE(ts::Utf8(dir));
        EXPECT_EQ("", Compose(dir));
    }
    // A token id is eight hexadecimal digits, nothing the interpreter could read otherwise.
    for (const wchar_t* id : {L"", L"0123ABC", L"0123ABCDE", L"0123ABC%", L"0123AB&x"}) {
        SCOPED_TRACE(ts::Utf8(id));
        EXPECT_EQ("", Compose(L"C:\\Program Files\\Corvisk", id));
    }
}

// Starts the installed uninstaller ({install}\Uninstall\setup.exe, the runner) and holds
// it after the procedure until Release.
class Uninstaller {
public:
    explicit Uninstaller(const ts::Installed& p)
    {
        std::wstring doneName = ts::UniqueName(L"UnDone"), exitName = ts::UniqueName(L"UnExit");
        done_ = CreateEventW(NULL, TRUE, FALSE, doneName.c_str());
        exit_ = CreateEventW(NULL, TRUE, FALSE, exitName.c_str());
        std::wstring exe = p.uninstallerDir + L"setup.exe";
        if (CopyFileW(ts::BinPath(L"uninstall_runner.exe").c_str(), exe.c_str(), FALSE))
            process_ = ts::Start(ts::Quote(exe) + L" " + doneName + L" " + exitName, L"C:\\");
    }
    ~Uninstaller()
    {
        Release();
        if (process_)
            CloseHandle(process_);
        CloseHandle(done_);
        CloseHandle(exit_);
    }
    bool Started() const { return process_ != NULL; }
    bool WaitDone() { return WaitForSingleObject(done_, 30000) == WAIT_OBJECT_0; }
    // Lets it exit; returns its exit code, or -1 when it did not end.
    int Release()
    {
        SetEvent(exit_);
        if (!process_ || WaitForSingleObject(process_, 20000) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return static_cast<int>(code);
    }

private:
    HANDLE done_ = NULL, exit_ = NULL, process_ = NULL;
};

// Wine's command interpreter keeps the batch file open until the batch ends, so line 5
// cannot remove the folder that holds it: there the folder stays behind, empty (the
// batch file goes when the interpreter closes it). Windows' interpreter reads the file
// line by line without holding it, and the folder goes as well.
bool Cleared(const std::wstring& dir)
{
    return !ts::Exists(dir) || ts::ListDir(dir).empty();
}

// Polls until the folder is cleared; returns the time it took, or -1.
long WaitCleared(const std::wstring& dir, DWORD timeoutMs)
{
    DWORD t0 = GetTickCount();
    for (;;) {
        if (Cleared(dir))
            return static_cast<long>(GetTickCount() - t0);
        if (GetTickCount() - t0 > timeoutMs)
            return -1;
        Sleep(50);
    }
}

// Installs laid down by hand and their uninstall, with the host flags start-up would set.
class CleanupBatchRun : public ts::PackageFixture {};

TEST_F(CleanupBatchRun, RemovesTheInstallFolderAfterTheUninstallerHasExited)
{
    ASSERT_EQ(437u, GetOEMCP());
    const wchar_t* const tags[] = {L"UnBatch", L"UnCaf\x00E9", L"Un100%"};
    for (const wchar_t* tag : tags) {
        SCOPED_TRACE(tag);
        ts::InstallOptions o;
        o.deleteFolder = true;
        o.helper = g_bNt6 != 0;  // before NT 6 a helper in the folder is not the install's, and stays
        const ts::Installed& p = LayDownInstall(tag, o);
        ASSERT_TRUE(p.ok);
        // The folder a batch would reach if the interpreter dropped a lone "%".
        std::wstring lone;
        for (wchar_t c : p.folderName)
            if (c != L'%')
                lone += c;
        std::wstring nearDir;
        if (lone != p.folderName) {
            nearDir = p.dir.substr(0, p.dir.size() - p.folderName.size()) + lone;
            TrackPath(nearDir);
            ASSERT_TRUE(CreateDirectoryW(nearDir.c_str(), NULL));
            ASSERT_TRUE(CreateDirectoryW((nearDir + L"\\Uninstall").c_str(), NULL));
            ASSERT_TRUE(ts::WriteBytes(nearDir + L"\\Uninstall\\setup.ini", "keep"));
        }

        Uninstaller run(p);
        ASSERT_TRUE(run.Started());
        ASSERT_TRUE(run.WaitDone());

        // While the uninstaller runs, the batch waits for it.
        std::string bytes;
        EXPECT_TRUE(ts::ReadBytes(p.Path(L"QvUninst.bat"), &bytes));
        EXPECT_EQ(0u, bytes.find("@echo off\r\n"));
        EXPECT_NE(std::string::npos, bytes.find("rd \"" + Oem437(p.dir) + "\" 2>nul\r\n"));
        EXPECT_EQ(std::string::npos, bytes.find("/s")) << "a folder goes only when it is empty";
        EXPECT_FALSE(ts::Exists(p.Path(L"title_about.bmp"))) << "the uninstaller deletes what it can itself";

        EXPECT_TRUE(ts::Exists(p.uninstallerDir + L"setup.exe"));
        EXPECT_EQ(0, run.Release());
        long ms = WaitCleared(p.dir, 30000);
        EXPECT_LE(0, ms) << "the install folder still holds " << ts::Utf8(ts::JoinLines(ts::ListDir(p.dir)));
        printf("install folder cleared %ld ms after the uninstaller exited\n", ms);
        if (!nearDir.empty()) {
            EXPECT_TRUE(ts::Exists(nearDir + L"\\Uninstall\\setup.ini"));
        }
    }
}

// Folders the interpreter cannot be handed exactly: characters the OEM code page lacks,
// and a pair of "%" that the shell and the interpreter expand on the way (here to the
// folder of another package, whose own batch would run instead). No batch is written
// or started; the uninstall's own steps still run and only the folder stays.
TEST_F(CleanupBatchRun, NoBatchForAFolderTheInterpreterCannotBeHandedExactly)
{
    SetVariable(L"CVNEAR", L"-near");
    const wchar_t* const tags[] = {L"Un\x20AC", L"Un\x4E2D\x6587", L"Un%CVNEAR%x"};
    for (const wchar_t* tag : tags) {
        SCOPED_TRACE(ts::Utf8(tag));
        ts::InstallOptions o;
        o.deleteFolder = true;
        const ts::Installed& p = LayDownInstall(tag, o);
        ASSERT_TRUE(p.ok);
        // The folder "%CVNEAR%" expands to, with a batch of its own that leaves a mark.
        std::wstring nearDir, mark;
        size_t at = p.dir.find(L"%CVNEAR%");
        if (at != std::wstring::npos) {
            nearDir = p.dir.substr(0, at) + L"-near" + p.dir.substr(at + 8);
            mark = nearDir + L"\\ran.txt";
            TrackPath(nearDir);
            ASSERT_TRUE(CreateDirectoryW(nearDir.c_str(), NULL));
            ASSERT_TRUE(ts::WriteBytes(nearDir + L"\\QvUninst.bat", "echo ran>\"" + ts::Utf8(mark) + "\"\r\n"));
        }

        EXPECT_TRUE(UninstallPackage(&p.config));
        EXPECT_FALSE(ts::Exists(p.Path(p.appFileName)));
        EXPECT_FALSE(ts::Exists(p.desktopLink));
        EXPECT_FALSE(p.EntryExists());

        Sleep(1500);  // a started batch would have removed the folder by now
        EXPECT_FALSE(ts::Exists(p.Path(L"QvUninst.bat")));
        EXPECT_TRUE(ts::Exists(p.uninstallerDir + L"setup.exe"));
        EXPECT_TRUE(ts::Exists(p.uninstallerDir + L"setup.ini"));
        if (!nearDir.empty()) {
            EXPECT_FALSE(ts::Exists(mark)) << "the batch of another folder ran";
        }
    }
}

}  // namespace
