// Installs from single files (make_install_fixture.py): the payload read by setup.exe
// straight out of the signed file into the install folder. While each run goes on, the
// temporary folder is watched (only the boot files may ever be there) and the peak
// working sets of the single-file program and of its setup.exe are read. A damaged
// block or a file cut short ends with 1620 and leaves nothing; the boot files cannot be
// swapped while the wizard is open, and their folder is open to nobody else.
#include "engine/host/HostEnv.h"
#include "engine/package/PackageFormat.h"
#include "engine/config/RunContract.h"
#include "engine/package/Sha256.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/RunWatch.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WizardDriver.h"

#include <aclapi.h>
#include <psapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// Kept in step with make_install_fixture.py.
const wchar_t kFolderName[] = L"\u041f\u043e\u0442\u043e\u043a Corvisk";
const wchar_t kAppName[] = L"\u041f\u043e\u0442\u043e\u043a Corvisk Viewer";
// The generated tree's package: names that the clean-up batch can be handed.
const wchar_t kBigTreeFolder[] = L"Corvisk Arbre \u00e9t\u00e9";
const wchar_t kBigTreeApp[] = L"Corvisk Arbre \u00e9t\u00e9 Viewer";
const unsigned long long kLargeBytes = 1ull << 30;
const SIZE_T kWorkingSetBound = 64u << 20;

std::wstring Fixture(const wchar_t* name) { return ts::BuildDir() + L"\\single-install\\" + name; }

std::string Sha256Hex(const std::string& bytes)
{
    BYTE digest[kSha256Bytes];
    Sha256Of(bytes.data(), bytes.size(), digest);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (BYTE b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

std::wstring FromUtf8(const std::string& text)
{
    std::wstring out(text.size(), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0],
                                      static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

SIZE_T PeakWorkingSet(HANDLE process)
{
    PROCESS_MEMORY_COUNTERS pmc = {};
    pmc.cb = sizeof pmc;
    return GetProcessMemoryInfo(process, &pmc, sizeof pmc) ? pmc.PeakWorkingSetSize : 0;
}

// What one run of a single file showed while it went on.
struct Watched {
    DWORD exitCode = 0;
    bool ended = false;
    SIZE_T stubPeak = 0, setupPeak = 0;
    bool setupSeen = false;
    std::set<std::wstring> names;  // every name seen in the temporary folder and one level below
};

class SingleFileInstall : public ts::PackageFixture {
protected:
    void SetUp() override
    {
        ts::PackageFixture::SetUp();
        p_.folderName = kFolderName;
        p_.appName = kAppName;
        Track(p_);
        root_ = NewTempDir(L"single-install");
        ASSERT_FALSE(root_.empty());
        temp_ = root_ + L"\\temp";
        ASSERT_TRUE(CreateDirectoryW(temp_.c_str(), NULL));
        SetVariable(L"TMP", temp_.c_str());
        SetVariable(L"TEMP", temp_.c_str());
    }

    // A copy of the fixture in the test's own download folder.
    std::wstring Download(const wchar_t* name)
    {
        const std::wstring to = root_ + L"\\" + name;
        EXPECT_TRUE(CopyFileW(Fixture(name).c_str(), to.c_str(), FALSE));
        return to;
    }

    // Starts the single file without arguments and waits for the wizard of the
    // setup.exe it starts.
    bool StartWizardOf(const std::wstring& program, HANDLE* stub, DWORD* setupPid, HWND* dialog)
    {
        *stub = StartProcess(ts::Quote(program));
        if (!*stub)
            return false;
        return wz::WaitUntil(
            [&] {
                *setupPid = *setupPid ? *setupPid : ts::ChildProcessOf(GetProcessId(*stub));
                *dialog = *setupPid ? wz::FindWizardOf(*setupPid) : NULL;
                return *dialog != NULL;
            },
            30000);
    }

    // Runs the single file with args to its end, sampling the temporary folder and both
    // processes' peak working sets every few milliseconds.
    Watched RunWatching(const std::wstring& program, const std::wstring& args, DWORD timeoutMs)
    {
        Watched w;
        HANDLE stub = StartProcess(ts::Quote(program) + args);
        EXPECT_TRUE(stub != NULL);
        if (!stub)
            return w;
        HANDLE setup = NULL;
        const DWORD start = GetTickCount();
        for (;;) {
            const bool done = WaitForSingleObject(stub, 20) == WAIT_OBJECT_0;
            if (!setup) {
                const DWORD pid = ts::ChildProcessOf(GetProcessId(stub));
                if (pid)
                    setup = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, pid);
                w.setupSeen = w.setupSeen || setup != NULL;
            }
            if (setup)
                w.setupPeak = std::max(w.setupPeak, PeakWorkingSet(setup));
            w.stubPeak = std::max(w.stubPeak, PeakWorkingSet(stub));
            for (const std::wstring& n : ts::ListDir(temp_)) {
                w.names.insert(n);
                for (const std::wstring& inner : ts::ListDir(temp_ + L"\\" + n))
                    w.names.insert(n + L"\\" + inner);
            }
            if (done || GetTickCount() - start > timeoutMs)
                break;
        }
        w.ended = WaitForSingleObject(stub, 0) == WAIT_OBJECT_0;
        GetExitCodeProcess(stub, &w.exitCode);
        if (setup)
            CloseHandle(setup);
        return w;
    }

    // Only the boot files, the lock and the log were ever in the temporary folder.
    void ExpectOnlyBootFilesSeen(const Watched& w)
    {
        for (const std::wstring& n : w.names) {
            const size_t cut = n.find(L'\\');
            const std::wstring leaf = cut == std::wstring::npos ? n : n.substr(cut + 1);
            const bool ok = n == L"CorviskSetup.log" ||
                            (cut != std::wstring::npos &&
                             (leaf == L"run.lock" || leaf == L"setup.exe" || leaf == L"setup.ini" ||
                              (leaf.size() == 12 && leaf.compare(0, 5, L"setup") == 0 &&
                               leaf.compare(8, 4, L".dll") == 0))) ||
                            (cut == std::wstring::npos && n.compare(0, 13, L"CorviskSetup-") == 0);
            EXPECT_TRUE(ok) << "in the temporary folder during the run: " << ts::Utf8(n);
        }
    }

    std::vector<std::wstring> LeftInTemp()
    {
        std::vector<std::wstring> left = ts::ListDir(temp_);
        left.erase(std::remove(left.begin(), left.end(), L"CorviskSetup.log"), left.end());
        return left;
    }

    std::wstring Log() { return ts::ReadSetupLog(temp_ + L"\\CorviskSetup.log"); }

    // The install folder holds every folder and every file of the fixture's listing
    // (at least atLeast lines), byte for byte.
    void ExpectTreeAsListed(const std::wstring& dir, const wchar_t* listing, size_t atLeast)
    {
        const std::vector<std::string> lines = ts::ReadLines(Fixture(listing));
        ASSERT_GT(lines.size(), atLeast);
        for (const std::string& line : lines) {
            if (line.empty())
                continue;
            const size_t tab = line.find('\t');
            const std::wstring rel = FromUtf8(line.substr(0, tab));
            if (rel == L"XSrvSetup.exe" && !g_bNt6)
                continue;
            SCOPED_TRACE(line.substr(0, tab));
            const std::wstring path = dir + L"\\" + rel;
            if (line.substr(tab + 1) == "-") {
                const DWORD a = GetFileAttributesW(path.c_str());
                EXPECT_TRUE(a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) << "no folder";
                continue;
            }
            std::string bytes;
            ASSERT_TRUE(ts::ReadBytes(path, &bytes));
            EXPECT_EQ(line.substr(line.rfind('\t') + 1), Sha256Hex(bytes));
        }
    }

    // Where an install from a single file may change the machine: the install's own
    // places, and the mark that start-up may put on the boot folder's setup.exe.
    std::vector<std::wstring> SingleFilePlaces(const ts::Package& p, const Watched& w)
    {
        std::vector<std::wstring> places = ts::InstallPlaces(p, true);
        for (const std::wstring& n : w.names) {
            const size_t cut = n.find(L'\\');
            if (cut != std::wstring::npos && n.substr(cut + 1) == L"setup.exe")
                for (const std::wstring& place : ts::StartupPlaces(temp_ + L"\\" + n.substr(0, cut + 1)))
                    places.push_back(place);
        }
        return places;
    }

    ts::Package p_;
    std::wstring root_, temp_;
};

TEST_F(SingleFileInstall, QuietInstallStraightFromTheFileThenUninstall)
{
    const std::wstring program = Download(L"single.exe");
    const Watched w = RunWatching(program, L" s /quiet", 120000);
    ASSERT_TRUE(w.ended);
    EXPECT_EQ(0u, w.exitCode) << ts::Utf8(Log());
    EXPECT_TRUE(w.setupSeen);
    ExpectOnlyBootFilesSeen(w);
    EXPECT_TRUE(LeftInTemp().empty()) << "the boot folder stayed";

    // Every file of the payload that the install places, byte for byte.
    const std::wstring dir = ts::ExpectedInstallDir(kFolderName);
    const std::vector<std::string> lines = ts::ReadLines(Fixture(L"payload.txt"));
    ASSERT_GE(lines.size(), 3u);
    for (const std::string& line : lines) {
        if (line.empty())
            continue;
        const std::wstring name(line.begin(), line.begin() + static_cast<long>(line.find(' ')));
        if (name == L"XSrvSetup.exe" && !g_bNt6)
            continue;
        SCOPED_TRACE(ts::Utf8(name));
        std::string bytes;
        ASSERT_TRUE(ts::ReadBytes(dir + L"\\" + name, &bytes));
        EXPECT_EQ(line.substr(line.rfind(' ') + 1), Sha256Hex(bytes));
        EXPECT_FALSE(ts::Exists(dir + L"\\" + name + L".new")) << "a part file stayed";
    }
    EXPECT_TRUE(ts::Exists(dir + L"\\Uninstall\\setup.exe"));
    EXPECT_TRUE(ts::ReadUninstallEntry(kFolderName).keyExists);
    const std::wstring log = Log();
    EXPECT_EQ(1u, ts::LogLinesWith(log, {L"Open the setup file's package: handle ", L": done"}).size())
        << ts::Utf8(log);
    EXPECT_EQ(1u, ts::LogLinesWith(log, {L"Unpack file: Application\\CorviskApp.exe -> "}).size()) << ts::Utf8(log);

    // The installed uninstaller needs nothing of the single file.
    ASSERT_TRUE(DeleteFileW(program.c_str()));
    const std::wstring unLog = root_ + L"\\uninstall.log";
    DeleteFileW(unLog.c_str());
    ts::ProcResult r =
        ts::Run(ts::Quote(dir + L"\\Uninstall\\setup.exe") + L" delpkg /quiet " + ts::LogOption(unLog), 120000);
    EXPECT_EQ(0u, r.exitCode) << ts::Utf8(ts::ReadSetupLog(unLog));
    EXPECT_FALSE(ts::ReadUninstallEntry(kFolderName).keyExists);
}

TEST_F(SingleFileInstall, LargePayloadInBoundedMemory)
{
    const std::wstring program = Download(L"large.exe");
    const DWORD start = GetTickCount();
    const Watched w = RunWatching(program, L" s /quiet", 600000);
    const DWORD elapsed = GetTickCount() - start;
    ASSERT_TRUE(w.ended);
    EXPECT_EQ(0u, w.exitCode) << ts::Utf8(Log());
    ExpectOnlyBootFilesSeen(w);
    EXPECT_TRUE(LeftInTemp().empty());
    const std::wstring installed = ts::ExpectedInstallDir(kFolderName) + L"\\CorviskApp.exe";
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    ASSERT_TRUE(GetFileAttributesExW(installed.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(kLargeBytes, (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    // Under Wine a peak working set is the process's resident high-water mark, Wine's
    // own libraries counted.
    EXPECT_GT(w.setupPeak, 0u);
    EXPECT_LT(w.setupPeak, kWorkingSetBound) << "setup.exe: " << (w.setupPeak >> 20) << " MiB";
    EXPECT_LT(w.stubPeak, kWorkingSetBound) << "the single-file program: " << (w.stubPeak >> 20) << " MiB";
    std::printf("large payload: %lu ms, peak working set setup.exe %lu KiB, single-file program %lu KiB\n",
                static_cast<unsigned long>(elapsed), static_cast<unsigned long>(w.setupPeak >> 10),
                static_cast<unsigned long>(w.stubPeak >> 10));
    // Space back for the next test.
    DeleteFileW(installed.c_str());
}

// A block damaged after signing is found when its turn comes, before a byte of it is
// used: the install ends with 1620 and nothing of it stays (no folder, no entry, no
// part file); a file cut short is refused before anything is unpacked.
TEST_F(SingleFileInstall, DamagedOrCutFileEndsWith1620AndLeavesNothing)
{
    const struct {
        const wchar_t* fixture;
        bool setupRuns;  // the damage is found by setup.exe (in a block), not by the single-file program
    } cases[] = {
        {L"damaged.exe", true},
        {L"cut.exe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ts::Utf8(c.fixture));
        DeleteFileW((temp_ + L"\\CorviskSetup.log").c_str());
        const Watched w = RunWatching(Download(c.fixture), L" s /quiet", 120000);
        ASSERT_TRUE(w.ended);
        EXPECT_EQ(1620u, w.exitCode);
        EXPECT_EQ(c.setupRuns, w.setupSeen);
        ExpectOnlyBootFilesSeen(w);
        EXPECT_TRUE(LeftInTemp().empty());
        EXPECT_FALSE(ts::Exists(ts::ExpectedInstallDir(kFolderName))) << "the install folder stayed";
        EXPECT_FALSE(ts::ReadUninstallEntry(kFolderName).keyExists);
        const std::wstring log = Log();
        EXPECT_EQ(1u, ts::LogLinesWith(log, {L"Exit code 1620: "}).size()) << ts::Utf8(log);
        if (c.setupRuns) {
            EXPECT_EQ(1u, ts::LogLinesWith(log, {L"Unpack file: Application\\CorviskApp.exe -> ",
                                                 L"a block of the setup file does not match its digest"})
                              .size())
                << ts::Utf8(log);
        }
    }
}

// A tree package (PayloadTree=1) decoded straight out of the file into its transaction:
// every folder (the empty one too) and every file byte for byte, then removed by its
// record. The same package with its last file's block damaged is found after most of
// the tree is written: 1620, and the transaction leaves the machine as it was.
TEST_F(SingleFileInstall, TreePackageStraightFromTheFileAndADamagedOneUndone)
{
    const std::wstring dir = ts::ExpectedInstallDir(kFolderName);
    const ts::Snapshot before = ts::TakeSnapshot();
    const Watched bad = RunWatching(Download(L"tree-damaged.exe"), L" s /quiet", 180000);
    ASSERT_TRUE(bad.ended);
    EXPECT_EQ(1620u, bad.exitCode) << ts::Utf8(Log());
    EXPECT_TRUE(bad.setupSeen);
    ExpectOnlyBootFilesSeen(bad);
    const ts::Snapshot after = ts::TakeSnapshot();
    const std::vector<std::wstring> changes = ts::SnapshotChanges(before, after);
    EXPECT_TRUE(changes.empty()) << ts::Utf8(ts::JoinLines(changes));

    // The tree's text, programs and random bytes interleave in its folders: the file
    // holds them by kind, its blocks of code filtered; the file of the first format
    // holds them without filters. Both install byte for byte.
    for (const wchar_t* file : {L"tree.exe", L"tree-format2.exe"}) {
        SCOPED_TRACE(ts::Utf8(file));
        DeleteFileW((temp_ + L"\\CorviskSetup.log").c_str());
        const Watched w = RunWatching(Download(file), L" s /quiet", 180000);
        ASSERT_TRUE(w.ended);
        EXPECT_EQ(0u, w.exitCode) << ts::Utf8(Log());
        ExpectOnlyBootFilesSeen(w);
        EXPECT_TRUE(LeftInTemp().empty());
        ExpectTreeAsListed(dir, L"tree.txt", 48);

        const std::wstring unLog = root_ + L"\\uninstall.log";
        DeleteFileW(unLog.c_str());
        ts::ProcResult r = ts::Run(
            ts::Quote(dir + L"\\Uninstall\\setup.exe") + L" delpkg /quiet " + ts::LogOption(unLog), 120000);
        EXPECT_EQ(0u, r.exitCode) << ts::Utf8(ts::ReadSetupLog(unLog));
        EXPECT_FALSE(ts::ReadUninstallEntry(kFolderName).keyExists);
        EXPECT_FALSE(ts::Exists(dir + L"\\donn\u00e9es")) << "the tree stayed";
    }
}

// The generated tree (a thousand files in nested folders, names with blanks, CJK and
// accents, an empty folder, a file of 100 MB) from the single file: installed quietly,
// with nothing changed outside the install's places; the installed uninstaller's
// wizard leaves the user's file and folder (and the folders that hold them) and nothing
// else; then installed through the single file's own wizard, whose bar ends full.
TEST_F(SingleFileInstall, GeneratedTreeQuietlyThenBothWizards)
{
    ts::Package p = p_;
    p.folderName = kBigTreeFolder;
    p.appName = kBigTreeApp;
    Track(p);
    const std::wstring dir = ts::ExpectedInstallDir(kBigTreeFolder);
    const ts::Snapshot before = ts::TakeSnapshot();
    const Watched w = RunWatching(Download(L"big-tree.exe"), L" s /quiet", 600000);
    ASSERT_TRUE(w.ended);
    ASSERT_EQ(0u, w.exitCode) << ts::Utf8(Log());
    ExpectOnlyBootFilesSeen(w);
    EXPECT_TRUE(LeftInTemp().empty());
    if (g_bNt6) {
        EXPECT_TRUE(ts::WaitForHelperService());
    }
    ExpectTreeAsListed(dir, L"big-tree.txt", 1000);
    EXPECT_TRUE(ts::Exists(dir + L"\\empty folder"));
    std::vector<std::wstring> places = SingleFilePlaces(p, w);
    ExpectOnlyChangesIn(before, places);

    const std::wstring userFile = dir + L"\\donn\u00e9es\\sub 2 \u5b50\\my notes \u00e9.txt";
    const std::wstring userDir = dir + L"\\My data \u4e2d";
    ASSERT_TRUE(ts::WriteBytes(userFile, "mine"));
    ASSERT_TRUE(CreateDirectoryW(userDir.c_str(), NULL));
    ASSERT_TRUE(ts::WriteBytes(userDir + L"\\x.txt", "mine too"));
    ASSERT_TRUE(StartWizard(dir + L"\\Uninstall\\", L"delpkg"));
    wz::Click(wizard_.dialog, wz::kStart);
    EXPECT_TRUE(wz::WaitUntil([&] { return wz::ReadControl(wizard_.dialog, wz::kFinish).visible; }, 300000, 50));
    wz::Click(wizard_.dialog, wz::kFinish);
    ASSERT_TRUE(wz::WaitExit(&wizard_));
    DWORD code = 0;
    GetExitCodeProcess(wizard_.process, &code);
    EXPECT_EQ(0u, code);
    const std::set<std::wstring> expected = {L"donn\u00e9es", L"donn\u00e9es\\sub 2 \u5b50",
                                             L"donn\u00e9es\\sub 2 \u5b50\\my notes \u00e9.txt",
                                             L"My data \u4e2d", L"My data \u4e2d\\x.txt"};
    std::set<std::wstring> left;
    // The clean-up batch ends on its own (Wine's interpreter keeps the batch it runs).
    wz::WaitUntil(
        [&] {
            left.clear();
            std::vector<std::wstring> folders = {L""};
            while (!folders.empty()) {
                const std::wstring rel = folders.back();
                folders.pop_back();
                for (const std::wstring& n : ts::ListDir(dir + (rel.empty() ? L"" : L"\\" + rel))) {
                    const std::wstring child = rel.empty() ? n : rel + L"\\" + n;
                    if (child == L"QvUninst.bat")
                        continue;
                    left.insert(child);
                    const DWORD a = GetFileAttributesW((dir + L"\\" + child).c_str());
                    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
                        folders.push_back(child);
                }
            }
            return left == expected;
        },
        60000, 200);
    std::vector<std::wstring> leftLines(left.begin(), left.end());
    EXPECT_EQ(expected, left) << ts::Utf8(ts::JoinLines(leftLines));
    EXPECT_FALSE(ts::ReadUninstallEntry(kBigTreeFolder).keyExists);
    // Outside the install folder: nothing of the package but the marks start-up makes.
    std::vector<std::wstring> after = ts::StartupPlaces(dir + L"\\Uninstall\\");
    for (const std::wstring& place : SingleFilePlaces(p, w))
        if (place.compare(0, 5, L"HKCU\\") == 0 || place.compare(0, 6, L"=HKCU\\") == 0)
            after.push_back(place);
    after.push_back(dir);
    ExpectOnlyChangesIn(before, after);

    // Through the single file's wizard. A folder that holds a user's files is no
    // install's to take: they go away first.
    ASSERT_TRUE(ts::DeleteTree(dir));
    DeleteFileW((temp_ + L"\\CorviskSetup.log").c_str());
    HANDLE stub = StartProcess(ts::Quote(Download(L"big-tree.exe")));
    ASSERT_TRUE(stub != NULL);
    DWORD setupPid = 0;
    HWND dialog = NULL;
    ASSERT_TRUE(wz::WaitUntil(
        [&] {
            setupPid = setupPid ? setupPid : ts::ChildProcessOf(GetProcessId(stub));
            dialog = setupPid ? wz::FindWizardOf(setupPid) : NULL;
            return dialog != NULL;
        },
        30000))
        << "no wizard";
    wz::Click(dialog, wz::kStart);
    ASSERT_TRUE(wz::WaitUntil([&] { return wz::ReadControl(dialog, wz::kFinish).visible; }, 600000, 50))
        << ts::Utf8(Log());
    EXPECT_EQ(100, wz::ProgressPos(dialog));
    if (wz::ReadControl(dialog, wz::kLaunch).visible)
        wz::Click(dialog, wz::kLaunch);
    wz::Click(dialog, wz::kFinish);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(stub, 60000));
    GetExitCodeProcess(stub, &code);
    EXPECT_EQ(0u, code) << ts::Utf8(Log());
    EXPECT_TRUE(LeftInTemp().empty());
    ExpectTreeAsListed(dir, L"big-tree.txt", 1000);
    EXPECT_TRUE(ts::Exists(dir + L"\\empty folder"));
}

// While the wizard is open, the boot files are held: nobody can write, replace, rename
// or delete them, and their folder grants nobody but the user, the administrators and
// the system, by a list of its own (not inherited from the temporary folder).
TEST_F(SingleFileInstall, BootFilesHeldAndPrivateWhileTheWizardIsOpen)
{
    const std::wstring program = Download(L"single.exe");
    HANDLE stub = NULL;
    DWORD setupPid = 0;
    HWND dialog = NULL;
    ASSERT_TRUE(StartWizardOf(program, &stub, &setupPid, &dialog)) << "no wizard";
    const std::vector<std::wstring> left = LeftInTemp();
    ASSERT_EQ(1u, left.size());
    const std::wstring folder = temp_ + L"\\" + left[0];

    for (const wchar_t* name : {L"setup.exe", L"setup.ini", L"setupENU.dll"}) {
        SCOPED_TRACE(ts::Utf8(name));
        const std::wstring path = folder + L"\\" + name;
        ASSERT_TRUE(ts::Exists(path));
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               NULL, OPEN_EXISTING, 0, NULL);
        EXPECT_EQ(INVALID_HANDLE_VALUE, h) << "opened for writing";
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        EXPECT_FALSE(DeleteFileW(path.c_str()));
        EXPECT_FALSE(MoveFileExW(path.c_str(), (path + L".old").c_str(), 0));
        const std::wstring other = root_ + L"\\other.bin";
        ASSERT_TRUE(ts::WriteBytes(other, "swapped"));
        EXPECT_FALSE(MoveFileExW(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) << "replaced";
        EXPECT_FALSE(CopyFileW(other.c_str(), path.c_str(), FALSE)) << "overwritten";
    }

    // The folder's own list grants nobody but the user, the administrators and the
    // system. (Wine keeps no descriptor of a file or folder: it reports one made from
    // the Unix owner, which is within that list too; on Windows the list is the one the
    // program gave, protected from the temporary folder's.)
    PSECURITY_DESCRIPTOR sd = NULL;
    PACL dacl = NULL;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              GetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, NULL, NULL, &dacl, NULL, &sd));
    ASSERT_TRUE(dacl != NULL);
    std::set<std::wstring> granted;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = NULL;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        LPWSTR text = NULL;
        ASSERT_TRUE(ConvertSidToStringSidW(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &text));
        granted.insert(text);
        LocalFree(text);
    }
    LocalFree(sd);
    HANDLE token = NULL;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    BYTE info[256];
    DWORD got = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, info, sizeof info, &got));
    CloseHandle(token);
    LPWSTR user = NULL;
    ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(info)->User.Sid, &user));
    const std::set<std::wstring> allowed = {user, L"S-1-5-32-544", L"S-1-5-18"};
    LocalFree(user);
    EXPECT_FALSE(granted.empty());
    for (const std::wstring& sid : granted)
        EXPECT_TRUE(allowed.count(sid)) << "the folder grants " << ts::Utf8(sid);

    // The wizard closed: the run ends as a cancel, and the folder goes.
    wz::Click(dialog, wz::kCancel);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(stub, 30000));
    DWORD code = 0;
    GetExitCodeProcess(stub, &code);
    EXPECT_EQ(1602u, code);
    EXPECT_TRUE(LeftInTemp().empty());
}

// A language module that someone puts beside the single file's setup.exe while its
// wizard is open (the unpack folder is the user's and the administrators') is not among
// the boot files the package lists: the installed uninstaller gets exactly the
// package's own.
TEST_F(SingleFileInstall, AModulePlantedBesideTheBootFilesNeverReachesTheUninstaller)
{
    const std::wstring program = Download(L"few-modules.exe");
    HANDLE stub = NULL;
    DWORD setupPid = 0;
    HWND dialog = NULL;
    ASSERT_TRUE(StartWizardOf(program, &stub, &setupPid, &dialog)) << "no wizard";
    const std::vector<std::wstring> left = LeftInTemp();
    ASSERT_EQ(1u, left.size());
    const std::wstring folder = temp_ + L"\\" + left[0];
    ASSERT_FALSE(ts::Exists(folder + L"\\setupDEU.dll")) << "the fixture lists only the English module";
    ASSERT_TRUE(CopyFileW((folder + L"\\setupENU.dll").c_str(), (folder + L"\\setupDEU.dll").c_str(), TRUE));

    wz::Click(dialog, wz::kStart);
    ASSERT_TRUE(wz::WaitUntil([&] { return wz::ReadControl(dialog, wz::kFinish).visible; }, 60000, 50))
        << "the wizard did not reach its last page";
    const std::wstring dir = ts::ExpectedInstallDir(kFolderName);
    EXPECT_TRUE(ts::Exists(dir + L"\\Uninstall\\setupENU.dll"));
    EXPECT_FALSE(ts::Exists(dir + L"\\Uninstall\\setupDEU.dll")) << "the planted module reached the uninstaller";
    EXPECT_FALSE(ts::Exists(dir + L"\\Uninstall\\setupDEU.dll.new"));
    // Finish would start the payload: the wizard is ended instead.
    HANDLE setup = OpenProcess(PROCESS_TERMINATE, FALSE, setupPid);
    ASSERT_TRUE(setup != NULL);
    TerminateProcess(setup, 1);
    CloseHandle(setup);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(stub, 30000));
}

// The package is bound to the medium it is handed to: another vendor's single file
// handed to this medium's setup.exe (its handle inherited, its header's digest given, as
// the single file itself hands it) would install that vendor's payload under this
// package's names. Refused with the package's exit code, a line in the log that says
// why, and nothing touched.
TEST_F(SingleFileInstall, AnotherMediumsPackageIsRefused)
{
    ts::Package p = NewPackage();
    const std::wstring medium = NewMedium(ts::MediumFor(p));
    ASSERT_FALSE(medium.empty());
    const std::wstring other = Download(L"single.exe");
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
    HANDLE file = CreateFileW(other.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherited, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    ULONGLONG start = 0;
    PackageListing listing;
    DWORD error = 0;
    ASSERT_EQ(PACKAGE_OK, ReadProgramPackage(file, &start, &listing, &error));
    WCHAR option[128];
    ASSERT_TRUE(ComposePackageOption(file, listing.header.headerDigest, option, 128));
    const std::wstring log = root_ + L"\\handed.log";
    std::wstring commandLine = ts::Quote(medium + L"setup.exe") + L" s /quiet " + ts::LogOption(log) + option;

    const ts::Snapshot before = ts::TakeSnapshot();
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessW(NULL, &commandLine[0], NULL, NULL, TRUE, 0, NULL, L"C:\\", &si, &pi));
    CloseHandle(pi.hThread);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 120000));
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(file);
    const std::wstring text = ts::ReadSetupLog(log);
    EXPECT_EQ(1620u, code) << ts::Utf8(text);
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Refused: the setup file's package is not this medium's: "}).size())
        << ts::Utf8(text);
    EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
    EXPECT_FALSE(ts::ReadUninstallEntry(kFolderName).keyExists);
    EXPECT_FALSE(ts::Exists(ts::ExpectedInstallDir(p.folderName)));
    ExpectOnlyChangesIn(before, ts::StartupPlaces(medium));
}

}  // namespace
