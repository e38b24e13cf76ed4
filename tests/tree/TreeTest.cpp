// Tree packages (PayloadTree=1): a generated tree of a thousand files in nested folders
// with names in several scripts, installed from a medium, upgraded, refused as a
// downgrade, uninstalled by its record; failures undone to the listing before. The
// transaction's own tables on a small tree: forged and damaged journals and records
// refused whole, the recovery of each state of a run replayed from journals written by
// hand, links never followed, failed upgrades that leave the earlier version.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/package/Crc32.h"
#include "engine/host/HostEnv.h"
#include "engine/tree/TreeInstall.h"
#include "tests/support/ActKiller.h"
#include "tests/support/Faults.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/RunWatch.h"
#include "tests/support/WizardDriver.h"

namespace {

const unsigned long long kBigSize = 100ull * 1024 * 1024 + 17;
const wchar_t kBigName[] = L"media\\big film \u00e9t\u00e9.bin";

// The generated tree of one version: relative path -> content ("" for the big file,
// which is written sparse). Ten top folders in several scripts, ten subfolders each,
// ten files each; version 2 changes every 25th file (half of them keeping their size),
// drops every 97th and adds a folder of its own.
std::map<std::wstring, std::string> TreeFiles(int version, bool big, int tops = 10)
{
    static const wchar_t* const kTop[] = {L"bin",        L"data files", L"donn\u00e9es",   L"\u65e5\u672c\u8a9e",
                                          L"\u0440\u0435\u0441\u0443\u0440\u0441\u044b", L"plug ins",
                                          L"caf\u00e9 cr\u00e8me", L"\u4e2d\u6587 \u6587\u4ef6", L"lib",
                                          L"\u00c5ngstr\u00f6m"};
    static const wchar_t* const kFile[] = {L"file ", L"\u6587\u4ef6 ", L"na\u00efve "};
    std::map<std::wstring, std::string> files;
    int n = 0;
    for (int a = 0; a < tops; ++a) {
        for (int b = 0; b < 10; ++b) {
            for (int c = 0; c < 10; ++c, ++n) {
                std::wstring rel = std::wstring(kTop[a]) + L"\\sub " + std::to_wstring(b) + L" \u5b50\\" +
                                   kFile[c % 3] + std::to_wstring(c) + L".txt";
                if (version == 2 && n % 97 == 0)
                    continue;
                std::string text = "file " + std::to_string(n) + " of the tree\r\n";
                if (version == 2 && n % 50 == 0)
                    text += "changed in version 2\r\n";
                if (version == 2 && n % 50 == 25)
                    text[0] = 'F';  // changed, the same size
                files[rel] = text;
            }
        }
    }
    if (version == 2)
        for (int i = 0; i < 5; ++i)
            files[L"new in v2\\added " + std::to_wstring(i) + L".txt"] = "added " + std::to_string(i);
    if (big)
        files[kBigName] = "";
    // Larger than the install's read buffer: version 2 differs only in its third MiB,
    // after two equal ones; another one is equal in both.
    if (tops == 10) {
        std::string blob(3 * 1024 * 1024 + 5, '\0');
        for (size_t i = 0; i < blob.size(); ++i)
            blob[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
        files[L"data files\\same blob.bin"] = blob;
        if (version == 2)
            blob[2 * 1024 * 1024 + 100000] ^= 0x5A;
        files[L"data files\\changed blob.bin"] = blob;
    }
    return files;
}

bool WriteSparse(const std::wstring& path, unsigned long long size)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    bool ok = SetFilePointerEx(h, at, NULL, FILE_BEGIN) && SetEndOfFile(h);
    CloseHandle(h);
    return ok;
}

// Writes the tree below {medium}Application (beside the files the medium has) and an
// empty folder.
bool AddTree(const std::wstring& medium, const std::map<std::wstring, std::string>& files)
{
    std::wstring app = medium + L"Application\\";
    if (!CreateDirectoryW((app + L"empty folder").c_str(), NULL))
        return false;
    for (const auto& f : files) {
        ts::MakeParents(app + f.first);
        bool ok = f.first == kBigName ? WriteSparse(app + f.first, kBigSize) : ts::WriteBytes(app + f.first, f.second);
        if (!ok)
            return false;
    }
    return true;
}

// Which file a path names (volume and file index: the inode under Wine) and when it was
// last written: equal before and after a run that never wrote or replaced it.
struct FileIdentity {
    DWORD volume = 0, high = 0, low = 0, links = 0;
    unsigned long long written = 0;
    bool operator==(const FileIdentity& o) const
    {
        return volume == o.volume && high == o.high && low == o.low && written == o.written;
    }
};
FileIdentity IdentityOf(const std::wstring& path)
{
    FileIdentity id;
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, 0, NULL);
    BY_HANDLE_FILE_INFORMATION info;
    if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info)) {
        id.volume = info.dwVolumeSerialNumber;
        id.high = info.nFileIndexHigh;
        id.low = info.nFileIndexLow;
        id.links = info.nNumberOfLinks;
        id.written = (static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                     info.ftLastWriteTime.dwLowDateTime;
    }
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    return id;
}

unsigned long long SizeOf(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &d))
        return ~0ull;
    return (static_cast<unsigned long long>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

// Every file and folder below root, relative ("\"-separated; folders end with "\").
void ListTree(const std::wstring& root, const std::wstring& rel, std::set<std::wstring>* out)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((root + (rel.empty() ? L"" : L"\\" + rel) + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..")
            continue;
        std::wstring child = rel.empty() ? name : rel + L"\\" + name;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out->insert(child + L"\\");
            ListTree(root, child, out);
        } else {
            out->insert(child);
        }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

// What is left of an install folder once an uninstall's clean-up batch has ended: its
// listing (ListTree) without the batch itself, which Wine's interpreter keeps while it
// runs it; waited for until it is expected (or a minute has passed).
std::set<std::wstring> LeftAfterCleanup(const std::wstring& dir, const std::set<std::wstring>& expected)
{
    std::set<std::wstring> left;
    wz::WaitUntil(
        [&] {
            left.clear();
            ListTree(dir, L"", &left);
            left.erase(L"QvUninst.bat");
            return left == expected;
        },
        60000, 100);
    return left;
}

struct LinkFacts {
    std::wstring target, workingDir;
};
bool ReadLinkFacts(const std::wstring& path, LinkFacts* f)
{
    CoInitialize(NULL);
    IShellLinkW* link = NULL;
    bool ok = false;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
        IPersistFile* file = NULL;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            WCHAR buf[MAX_PATH] = {0};
            if (SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
                link->GetPath(buf, MAX_PATH, NULL, SLGP_RAWPATH);
                f->target = buf;
                buf[0] = 0;
                link->GetWorkingDirectory(buf, MAX_PATH);
                f->workingDir = buf;
                ok = true;
            }
            file->Release();
        }
        link->Release();
    }
    CoUninitialize();
    return ok;
}

// The medium's service helper replaced by bytes that are no program, so that its "-i"
// cannot start; put back afterwards. NULL before NT 6, where the helper's steps do not run.
struct BrokenHelperFault : ts::Fault {
    explicit BrokenHelperFault(const std::wstring& medium) : path(medium + L"Application\\XSrvSetup.exe")
    {
        armed = ts::ReadBytes(path, &saved) && ts::WriteBytes(path, "not a program");
    }
    ~BrokenHelperFault() override { ts::WriteBytes(path, saved); }
    std::wstring path;
    std::string saved;
};
std::unique_ptr<ts::Fault> BrokenHelper(const std::wstring& medium)
{
    if (!ProbeHost().bNt6)
        return nullptr;
    return std::unique_ptr<ts::Fault>(new BrokenHelperFault(medium));
}

class TreeTest : public ts::PackageFixture {
protected:
    // A medium of the package with PayloadTree=1, DeleteAPFolder=1 and the tree of the version.
    std::wstring TreeMedium(const ts::Package& p, int version, bool big, const wchar_t* tag,
                            const std::wstring& extraKey = L"", int tops = 10, bool helper = true)
    {
        ts::Package q = p;
        q.version = version == 1 ? L"1.2.3" : L"1.10.0";
        ts::MediumOptions o = ts::MediumFor(q);
        o.helper = helper;
        ts::SetupIni ini(q);
        ini.Key(L"PayloadTree", L"1").Key(L"DeleteAPFolder", L"1");
        if (!extraKey.empty())
            ini.Key(extraKey, L"1");
        o.ini = ini.Bytes();
        std::wstring medium = NewMedium(o, tag);
        if (medium.empty() || !AddTree(medium, TreeFiles(version, big, tops)))
            return L"";
        return medium;
    }

    // The install folder holds exactly the medium's tree (and the uninstaller), byte
    // for byte, plus the given extra entries.
    void ExpectInstalledTree(const std::wstring& medium, const std::wstring& dir,
                             const std::set<std::wstring>& extra = {})
    {
        std::set<std::wstring> want, got;
        ListTree(medium + L"Application", L"", &want);
        for (const std::wstring& e : extra)
            want.insert(e);
        ListTree(dir, L"", &got);
        std::vector<std::wstring> missing, unexpected;
        for (const std::wstring& w : want)
            if (!got.count(w))
                missing.push_back(w);
        for (const std::wstring& g : got)
            if (!want.count(g) && g.compare(0, 10, L"Uninstall\\") != 0 && g != L"Uninstall\\")
                unexpected.push_back(g);
        EXPECT_TRUE(missing.empty()) << "missing:\n" << ts::Utf8(ts::JoinLines(missing));
        EXPECT_TRUE(unexpected.empty()) << "unexpected:\n" << ts::Utf8(ts::JoinLines(unexpected));
        int differ = 0;
        for (const std::wstring& w : want) {
            if (w.back() == L'\\' || extra.count(w) || !got.count(w))
                continue;
            std::wstring from = medium + L"Application\\" + w, to = dir + L"\\" + w;
            bool same = w == kBigName ? SizeOf(from) == SizeOf(to) : ts::SameFile(from, to);
            if (!same && ++differ < 5)
                ADD_FAILURE() << "differs: " << ts::Utf8(w);
        }
        for (const wchar_t* name : {L"setup.exe", L"setup.ini"})
            EXPECT_TRUE(ts::SameFile(medium + name, dir + L"\\Uninstall\\" + name)) << ts::Utf8(name);
    }

    // The run of a tree install, upgrade or uninstall ended at each of its acts in turn.
    void KillAtEveryAct(int which);

    // A medium of the small tree of the version (a few files, a nested folder, names
    // outside Latin-1); no service helper, AllowDowngrade=1.
    std::wstring SmallMedium(const ts::Package& p, int version, const wchar_t* tag)
    {
        ts::Package q = p;
        q.version = version == 1 ? L"1.2.3" : L"1.10.0";
        ts::MediumOptions o = ts::MediumFor(q);
        o.helper = false;
        ts::SetupIni ini(q);
        ini.Key(L"PayloadTree", L"1").Key(L"DeleteAPFolder", L"1").Key(L"AllowDowngrade", L"1");
        o.ini = ini.Bytes();
        std::map<std::wstring, std::string> files = {
            {L"readme.txt", "read me"},
            {L"bin\\core.dat", version == 1 ? "core one" : "core two, longer"},
            {L"bin\\\u6df1\u3044\\\u30c7\u30fc\u30bf.txt", "deep"},
            {L"bin\\z last.txt", version == 1 ? "last one" : "last two"},
        };
        if (version == 1)
            files[L"donn\u00e9es\\\u00e9t\u00e9.txt"] = "summer";
        else
            files[L"bin\\new in two.txt"] = "new";
        std::wstring medium = NewMedium(o, tag);
        if (medium.empty() || !AddTree(medium, files))
            return L"";
        return medium;
    }

    // A medium of a small tree with a program: bin\viewer.exe is a real program that opens
    // a window of the title it is given (its version 2 the same program with bytes
    // appended), and data files, one in a script outside Latin-1. AllowDowngrade=1, so
    // that version 1 installs over version 2 again; extra keys for setup.ini.
    std::wstring InUseMedium(const ts::Package& p, int version, const wchar_t* tag,
                             const std::vector<std::pair<std::wstring, std::wstring>>& keys = {})
    {
        ts::Package q = p;
        q.version = version == 1 ? L"1.2.3" : L"1.10.0";
        ts::MediumOptions o = ts::MediumFor(q);
        o.helper = false;
        ts::SetupIni ini(q);
        ini.Key(L"PayloadTree", L"1").Key(L"DeleteAPFolder", L"1").Key(L"AllowDowngrade", L"1");
        for (const auto& k : keys)
            ini.Key(k.first, k.second);
        o.ini = ini.Bytes();
        std::string viewer;
        if (!ts::ReadBytes(ts::BinPath(L"install_window_holder.exe"), &viewer))
            return L"";
        if (version == 2)
            viewer += "version 2";
        std::map<std::wstring, std::string> files = {
            {L"bin\\viewer.exe", viewer},
            {L"data\\atlas.dat", version == 1 ? "atlas one" : "atlas two, longer"},
            {L"data\\\u5730\u56f3.dat", version == 1 ? "map one" : "map two"},
            {L"data\\same.txt", "the same in both"},
        };
        std::wstring medium = NewMedium(o, tag);
        if (medium.empty() || !AddTree(medium, files))
            return L"";
        return medium;
    }

    // The installed uninstaller as an administrator starts it: "cmd /c" with the entry's
    // QuietUninstallString, and the log option.
    ts::ProcResult EntryUninstall(const ts::Package& p, const std::wstring& log)
    {
        std::wstring quiet = ts::ReadHklm32(ts::UninstallKey(p.folderName), L"QuietUninstallString").text;
        if (quiet.empty())
            return ts::ProcResult();
        return ts::Run(L"cmd.exe /c \"" + quiet + L" " + ts::LogOption(log) + L"\"", 120000, L"C:\\");
    }

    ts::ProcResult Quiet(const std::wstring& medium, const std::wstring& log, std::vector<std::wstring>* boxes = NULL)
    {
        return RunSetup(medium, L"s /quiet " + ts::LogOption(log), boxes, 300000);
    }
};

}  // namespace

// The whole life of a tree package: installed quietly (every file, the record, links that
// start in the install folder), upgraded over a user's file and folder, refused as a
// downgrade, and uninstalled by its record, which leaves the user's files alone.
TEST_F(TreeTest, InstallUpgradeDowngradeUninstall)
{
    ts::Package p = NewPackage();
    std::wstring v1 = TreeMedium(p, 1, true, L"tree v1");
    std::wstring v2 = TreeMedium(p, 2, false, L"tree v2");
    ASSERT_FALSE(v1.empty());
    ASSERT_FALSE(v2.empty());
    const std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    const std::wstring logDir = NewTempDir(L"tree log");
    ts::Snapshot before = ts::TakeSnapshot();

    // Installed.
    std::wstring log1 = logDir + L"\\v1.log";
    ts::ProcResult r = Quiet(v1, log1);
    ASSERT_TRUE(r.started);
    ASSERT_EQ(0u, r.exitCode) << ts::Utf8(ts::ReadSetupLog(log1));
    if (ProbeHost().bNt6) {
        EXPECT_TRUE(ts::WaitForHelperService()) << "the helper's service did not start";
    }
    ExpectInstalledTree(v1, dir);
    EXPECT_TRUE(ts::Exists(dir + L"\\empty folder"));
    EXPECT_FALSE(ts::Exists(dir + L"\\Uninstall\\Install.jnl"));
    EXPECT_FALSE(ts::Exists(dir + L"\\Uninstall\\Install.bak"));
    std::vector<std::string> record = ts::ReadLines(dir + L"\\Uninstall\\Install.rec");
    size_t fileLines = std::count_if(record.begin(), record.end(), [](const std::string& l) {
        return l.compare(0, 5, "file\t") == 0;
    });
    std::set<std::wstring> mediumTree;
    ListTree(v1 + L"Application", L"", &mediumTree);
    size_t mediumFiles = std::count_if(mediumTree.begin(), mediumTree.end(),
                                       [](const std::wstring& e) { return e.back() != L'\\'; });
    EXPECT_LE(mediumFiles + 2, fileLines) << "the record lists every file and the uninstaller's";
    EXPECT_EQ(L"1.2.3", ts::ReadUninstallEntry(p.folderName).displayVersion.text);
    LinkFacts link;
    // A quiet install's link is on the desktop of all users.
    ASSERT_TRUE(ReadLinkFacts(ts::DesktopLinkPath(p.appName, true), &link));
    EXPECT_TRUE(ts::SameText(dir, link.workingDir)) << ts::Utf8(link.workingDir);
    std::wstring text = ts::ReadSetupLog(log1);
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Install file: " + dir + L"\\" + kBigName}).size());
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Copied ", L" KB/s)"}).size()) << "the throughput";
    // The cost of the record, for the report: the journal's flushes beside the copy.
    for (const std::wstring& line : ts::LogLinesWith(text, {L"Copied "}))
        printf("%s\n", ts::Utf8(line).c_str());
    for (const std::wstring& line : ts::LogLinesWith(text, {L"Commit: "}))
        printf("%s\n", ts::Utf8(line).c_str());
    ts::Snapshot installed = ExpectOnlyChangesIn(before, ts::InstallPlaces(p, true, v1));

    // The user's own file in a folder of the tree and a folder of their own.
    const std::wstring userFile = dir + L"\\bin\\sub 1 \u5b50\\my notes \u00e9.txt";
    const std::wstring userDir = dir + L"\\My data \u4e2d";
    ASSERT_TRUE(ts::WriteBytes(userFile, "mine"));
    ASSERT_TRUE(CreateDirectoryW(userDir.c_str(), NULL));
    ASSERT_TRUE(ts::WriteBytes(userDir + L"\\x.txt", "mine too"));
    const std::set<std::wstring> users = {L"bin\\sub 1 \u5b50\\my notes \u00e9.txt", L"My data \u4e2d\\",
                                          L"My data \u4e2d\\x.txt", L"My data \u4e2d\\second name.txt"};

    // Files of the package that are not what the earlier install put there, though their
    // bytes may be the new version's: one a user changed (its size kept), one with a
    // second name in the user's folder (the second name keeps the earlier bytes).
    const std::map<std::wstring, std::string> files1 = TreeFiles(1, true), files2 = TreeFiles(2, false);
    const std::wstring edited = L"bin\\sub 0 \u5b50\\\u6587\u4ef6 1.txt", linked = L"bin\\sub 0 \u5b50\\na\u00efve 2.txt";
    ASSERT_EQ(files1.at(edited), files2.at(edited));
    ASSERT_EQ(files1.at(linked), files2.at(linked));
    std::string tampered = files1.at(edited);
    tampered[0] = 'X';
    ASSERT_TRUE(ts::WriteBytes(dir + L"\\" + edited, tampered));
    ASSERT_TRUE(CreateHardLinkW((userDir + L"\\second name.txt").c_str(), (dir + L"\\" + linked).c_str(), NULL));
    std::map<std::wstring, FileIdentity> identities;
    for (const auto& f : files1)
        identities[f.first] = IdentityOf(dir + L"\\" + f.first);
    ASSERT_EQ(2u, identities[linked].links) << "the second name is seen";

    // Upgraded: changed, added and removed files; the user's kept. Only what changed is
    // written: an unchanged file is the same file, never written, afterwards.
    std::wstring log2 = logDir + L"\\v2.log";
    r = Quiet(v2, log2);
    ASSERT_EQ(0u, r.exitCode) << ts::Utf8(ts::ReadSetupLog(log2));
    ExpectInstalledTree(v2, dir, users);
    std::string second;
    EXPECT_TRUE(ts::ReadBytes(userDir + L"\\second name.txt", &second) && second == files1.at(linked));
    size_t kept = 0, written = 0, removed = 0;
    for (const auto& f : files2) {
        auto was = files1.find(f.first);
        bool same = was != files1.end() && was->second == f.second && f.first != edited && f.first != linked;
        SCOPED_TRACE(ts::Utf8(f.first));
        FileIdentity now = IdentityOf(dir + L"\\" + f.first);
        if (same) {
            ++kept;
            EXPECT_TRUE(now == identities[f.first]) << "an unchanged file was written or replaced";
        } else {
            ++written;
            if (was != files1.end()) {
                EXPECT_FALSE(now == identities[f.first]) << "a changed file was not replaced";
            }
        }
    }
    for (const auto& f : files1)
        removed += files2.count(f.first) ? 0 : 1;
    // The medium's own files beside the generated tree (the program, its library) are
    // the same in both versions: kept too.
    std::set<std::wstring> listed2;
    ListTree(v2 + L"Application", L"", &listed2);
    for (const std::wstring& e : listed2)
        kept += e.back() != L'\\' && !files2.count(e) ? 1 : 0;
    text = ts::ReadSetupLog(log2);
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Files of the payload: " + std::to_wstring(written) + L" written, " +
                                          std::to_wstring(kept) + L" kept (unchanged), " +
                                          std::to_wstring(removed) + L" removed"})
                      .size())
        << ts::Utf8(text);
    EXPECT_FALSE(ts::Exists(dir + L"\\" + kBigName)) << "a file the new version lacks goes";
    EXPECT_EQ(L"1.10.0", ts::ReadUninstallEntry(p.folderName).displayVersion.text);

    // A downgrade is refused and changes nothing.
    ts::Snapshot upgraded = ts::TakeSnapshot();
    std::wstring log3 = logDir + L"\\v1 again.log";
    r = Quiet(v1, log3);
    EXPECT_EQ(1638u, r.exitCode) << "a newer version is installed";
    text = ts::ReadSetupLog(log3);
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Refused: the installed version 1.10.0 is newer"}).size())
        << ts::Utf8(text);
    ExpectOnlyChangesIn(upgraded, {});

    // Uninstalled by the record: the user's file and folder stay with the folders that
    // hold them, everything else goes.
    std::wstring log4 = logDir + L"\\un.log";
    Seen seen;
    r = RunSetupWatched(dir + L"\\Uninstall\\", L"delpkg /quiet " + ts::LogOption(log4), &seen, 120000);
    EXPECT_EQ(0u, r.exitCode) << ts::Utf8(ts::ReadSetupLog(log4));
    text = ts::ReadSetupLog(log4);
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Kept: " + userFile}).size()) << ts::Utf8(text);
    EXPECT_TRUE(ts::Exists(userFile));
    EXPECT_TRUE(ts::Exists(userDir + L"\\x.txt"));
    // The clean-up batch ends on its own; what remains of the install folder is the
    // user's.
    const std::set<std::wstring> expected = {L"bin\\", L"bin\\sub 1 \u5b50\\",
                                             L"bin\\sub 1 \u5b50\\my notes \u00e9.txt", L"My data \u4e2d\\",
                                             L"My data \u4e2d\\x.txt", L"My data \u4e2d\\second name.txt"};
    std::set<std::wstring> left = LeftAfterCleanup(dir, expected);
    EXPECT_EQ(expected, left);
    EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
}

// Through the wizard: the bar follows the bytes and reaches its end; the tree is whole.
TEST_F(TreeTest, WizardInstallsTheTree)
{
    ts::Package p = NewPackage();
    std::wstring medium = TreeMedium(p, 2, false, L"tree wizard");
    ASSERT_FALSE(medium.empty());
    ASSERT_TRUE(StartWizard(medium, L""));
    wz::Click(wizard_.dialog, wz::kStart);
    ASSERT_TRUE(wz::WaitUntil([&] { return wz::ReadControl(wizard_.dialog, wz::kFinish).visible; }, 120000, 50));
    EXPECT_EQ(100, wz::ProgressPos(wizard_.dialog));
    if (wz::ReadControl(wizard_.dialog, wz::kLaunch).visible)
        wz::Click(wizard_.dialog, wz::kLaunch);
    wz::Click(wizard_.dialog, wz::kFinish);
    ASSERT_TRUE(wz::WaitExit(&wizard_));
    DWORD code = 0;
    GetExitCodeProcess(wizard_.process, &code);
    EXPECT_EQ(0u, code);
    ExpectInstalledTree(medium, ts::ExpectedInstallDir(p.folderName));
}

// A downgrade through the wizard: no "Fail" box, the failed page says why in the
// language module's own words, and the wizard ends with 1638; nothing is touched.
TEST_F(TreeTest, WizardRefusesADowngradeInItsOwnWords)
{
    ts::Package p = NewPackage();
    std::wstring v2 = TreeMedium(p, 2, false, L"newer", L"", 3, false);
    std::wstring v1 = TreeMedium(p, 1, false, L"older", L"", 3, false);
    ASSERT_FALSE(v1.empty() || v2.empty());
    ASSERT_EQ(0u, Quiet(v2, v2 + L"v2.log").exitCode) << ts::Utf8(ts::ReadSetupLog(v2 + L"v2.log"));
    ts::Snapshot before = ts::TakeSnapshot();
    ASSERT_TRUE(StartWizard(v1, L""));
    wz::Click(wizard_.dialog, wz::kStart);
    bool boxed = false;
    ASSERT_TRUE(wz::WaitUntil(
        [&] {
            if (HWND box = wz::FindBoxOf(wizard_.pid, L"Fail")) {
                boxed = true;
                SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
            }
            return wz::ReadControl(wizard_.dialog, wz::kFinish).visible;
        },
        60000, 50));
    EXPECT_FALSE(boxed) << "the page tells it; no box";
    wchar_t words[512] = {0}, failed[512] = {0};
    HMODULE module = LoadLibraryExW((v1 + L"setupENU.dll").c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(module);
    LoadStringW(module, 30, words, 512);
    LoadStringW(module, 9, failed, 512);
    FreeLibrary(module);
    EXPECT_EQ(std::wstring(words), wz::ReadControl(wizard_.dialog, wz::kDescription).text);
    EXPECT_EQ(std::wstring(failed), wz::ReadControl(wizard_.dialog, wz::kHeadline).text);
    wz::Click(wizard_.dialog, wz::kFinish);
    ASSERT_TRUE(wz::WaitExit(&wizard_));
    DWORD code = 0;
    GetExitCodeProcess(wizard_.process, &code);
    EXPECT_EQ(1638u, code);
    ExpectOnlyChangesIn(before, ts::StartupPlaces(v1));
    EXPECT_EQ(L"1.10.0", ts::ReadUninstallEntry(p.folderName).displayVersion.text);
}

// A text of the English language module.
std::wstring EnglishText(UINT id)
{
    HMODULE m = LoadLibraryExW(ts::BinPath(L"setupENU.dll").c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    WCHAR text[1024] = {0};
    if (m) {
        LoadStringW(m, id, text, 1024);
        FreeLibrary(m);
    }
    return text;
}

// The wizard's Cancel while a tree install writes its files, fresh and over an earlier
// version: the page says that the run is taken back, the wizard ends with 1602, and the
// machine's listing (files, the entry, links, the autostart value) is as before. The
// page told beforehand what the install would do.
TEST_F(TreeTest, WizardCancelTakesTheRunBack)
{
    const std::wstring undoing = EnglishText(IDS_INSTALL_UNDOING_HEADLINE);
    ASSERT_FALSE(undoing.empty());
    for (bool over : {false, true}) {
        SCOPED_TRACE(over ? "over version 1" : "a first install");
        ts::Package p = NewPackage(over ? L" over" : L" fresh");
        std::wstring v1 = TreeMedium(p, 1, false, L"cancel v1");
        std::wstring v2 = TreeMedium(p, 2, true, L"cancel v2");
        ASSERT_FALSE(v1.empty());
        ASSERT_FALSE(v2.empty());
        const std::wstring dir = ts::ExpectedInstallDir(p.folderName);
        if (over) {
            ASSERT_EQ(0u, Quiet(v1, NewTempDir(L"cancel log") + L"\\v1.log").exitCode);
        }
        ts::Snapshot before = ts::TakeSnapshot();
        ASSERT_TRUE(StartWizard(v2, L""));
        std::wstring page = wz::ReadControl(wizard_.dialog, wz::kDescription).text;
        EXPECT_NE(std::wstring::npos, page.find(L"\nVersion 1.10.0\n")) << ts::Utf8(page);
        EXPECT_NE(std::wstring::npos, page.find(L"\nFolder: " + dir + L"\n")) << ts::Utf8(page);
        EXPECT_NE(std::wstring::npos, page.find(L"\nSize: 10")) << ts::Utf8(page);  // the 100 MB file and the rest
        EXPECT_EQ(over, page.find(L"\nUpgrade from version 1.2.3\n") != std::wstring::npos) << ts::Utf8(page);
        wz::Click(wizard_.dialog, wz::kStart);
        // Half-way: the bar has moved, the files are not all written.
        ASSERT_TRUE(wz::WaitUntil([&] { return wz::ProgressPos(wizard_.dialog) >= 5; }, 60000, 10));
        EXPECT_TRUE(wz::ReadControl(wizard_.dialog, wz::kCancel).enabled);
        wz::Click(wizard_.dialog, wz::kCancel);
        EXPECT_EQ(undoing, wz::ReadControl(wizard_.dialog, wz::kHeadline).text);
        EXPECT_FALSE(wz::ReadControl(wizard_.dialog, wz::kCancel).enabled);
        ASSERT_TRUE(wz::WaitExit(&wizard_, 120000));
        DWORD code = 0;
        GetExitCodeProcess(wizard_.process, &code);
        EXPECT_EQ(1602u, code);
        ExpectOnlyChangesIn(before, ts::StartupPlaces(v2));
        if (over) {
            ExpectInstalledTree(v1, dir);
        } else {
            EXPECT_FALSE(ts::Exists(dir));
        }
    }
}

// Each kind of step failing in turn, fresh and over an earlier version: 1603, and the
// machine's listing as it was before the run.
TEST_F(TreeTest, AFailingStepUndoesTheWholeRun)
{
    ts::Package p = NewPackage();
    std::wstring v1 = TreeMedium(p, 1, false, L"fault v1");
    std::wstring v2 = TreeMedium(p, 2, false, L"fault v2");
    ASSERT_FALSE(v1.empty());
    ASSERT_FALSE(v2.empty());
    const std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    const std::wstring logDir = NewTempDir(L"fault log");
    const std::wstring entryKey = ts::UninstallKey(p.folderName);
    const std::wstring changed = L"bin\\sub 0 \u5b50\\file 0.txt";  // changed by version 2
    struct Row {
        const char* name;
        bool overEarlier;
        std::function<std::unique_ptr<ts::Fault>()> arm;
        const wchar_t* logged;  // what the log says of the failure
        const wchar_t* args = L"";
    };
    const Row rows[] = {
        // A fresh install folder that holds another's folder is refused before anything.
        {"a folder in a file's place", false, [&] { return ts::FolderAt(dir + L"\\new in v2\\added 3.txt"); },
         L"Refused: install folder"},
        {"a refused registry key", false, [&] { return ts::LockKey(entryKey); }, L"(error 5:"},
        {"a full disk (the install folder a small file system of its own)", false,
         [&] { return ts::SmallDiskAt(dir, 1024); }, L"(error 112:"},
        {"a helper that cannot start", false, [&] { return BrokenHelper(v2); }, L"Start the service helper"},
        {"a folder in a file's place, over v1", true,
         [&] { return ts::FolderAt(dir + L"\\new in v2\\added 3.txt"); }, L"Refused: a folder is where the file"},
        // (Without InUse=fail such a file is replaced at the restart: InUseProgramsAtUpgrade.)
        {"a target held open without sharing, /InUse=fail, over v1", true,
         [&] { return ts::HoldFile(dir + L"\\" + changed); }, L"In use: ", L" /InUse=fail"},
        {"a refused registry key, over v1", true, [&] { return ts::LockKey(entryKey); }, L"(error 5:"},
        {"a helper that cannot start, over v1", true, [&] { return BrokenHelper(v2); }, L"Start the service helper"},
    };
    bool earlier = false;
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.overEarlier && !earlier) {
            ASSERT_EQ(0u, Quiet(v1, logDir + L"\\v1.log").exitCode) << ts::Utf8(ts::ReadSetupLog(logDir + L"\\v1.log"));
            if (ProbeHost().bNt6)
                ts::WaitForHelperService();
            earlier = true;
        }
        std::unique_ptr<ts::Fault> fault = row.arm();
        if (!fault) {
            continue;  // a step this host does not take (the service helper before NT 6)
        }
        ASSERT_TRUE(fault->armed);
        ts::Snapshot armed = ts::TakeSnapshot();
        std::wstring log = logDir + L"\\row " + std::to_wstring(++n) + L".log";
        ts::ProcResult r = RunSetup(v2, L"s /quiet " + ts::LogOption(log) + row.args, NULL, 300000);
        std::wstring text = ts::ReadSetupLog(log);
        EXPECT_EQ(1603u, r.exitCode) << ts::Utf8(text);
        EXPECT_FALSE(ts::LogLinesWith(text, {row.logged}).empty()) << ts::Utf8(text);
        if (earlier && ProbeHost().bNt6)
            ts::WaitForHelperService();
        ExpectOnlyChangesIn(armed, ts::StartupPlaces(v2));
        fault.reset();
        // A fault's own folders in a fresh install folder are the test's to take away.
        if (!earlier)
            ts::DeleteTree(dir);
        else
            ts::DeleteTree(dir + L"\\new in v2");  // version 1 has no such folder
        if (earlier) {
            EXPECT_EQ(L"1.2.3", ts::ReadUninstallEntry(p.folderName).displayVersion.text);
        }
    }

    // A full disk over an earlier version: a package of its own whose install folder is
    // a small file system that holds version 1 with room to spare, and a version 2 that
    // brings a file of 100 MB.
    SCOPED_TRACE("a full disk, over v1");
    ts::Package q = NewPackage(L" disk");
    std::wstring q1 = TreeMedium(q, 1, false, L"disk v1");
    std::wstring q2 = TreeMedium(q, 2, true, L"disk v2");
    ASSERT_FALSE(q1.empty());
    ASSERT_FALSE(q2.empty());
    const std::wstring qdir = ts::ExpectedInstallDir(q.folderName);
    std::unique_ptr<ts::Fault> disk = ts::SmallDiskAt(qdir, 32 << 10);
    ASSERT_TRUE(disk->armed);
    ASSERT_EQ(0u, Quiet(q1, logDir + L"\\disk v1.log").exitCode) << ts::Utf8(ts::ReadSetupLog(logDir + L"\\disk v1.log"));
    if (ProbeHost().bNt6)
        ts::WaitForHelperService();
    ts::Snapshot armed = ts::TakeSnapshot();
    std::wstring log = logDir + L"\\disk v2.log";
    ts::ProcResult r = Quiet(q2, log);
    std::wstring text = ts::ReadSetupLog(log);
    EXPECT_EQ(1603u, r.exitCode) << ts::Utf8(text);
    EXPECT_FALSE(ts::LogLinesWith(text, {L"(error 112:"}).empty()) << ts::Utf8(text);
    if (ProbeHost().bNt6)
        ts::WaitForHelperService();
    ExpectOnlyChangesIn(armed, ts::StartupPlaces(q2));
    EXPECT_EQ(L"1.2.3", ts::ReadUninstallEntry(q.folderName).displayVersion.text);
    ExpectInstalledTree(q1, qdir);
}

// A recorded file that cannot be removed keeps the entry, the uninstaller and the
// record of what is left: 1603, and the uninstall run again completes.
TEST_F(TreeTest, AnUninstallThatCannotRemoveAFileCanBeRunAgain)
{
    ts::Package p = NewPackage();
    std::wstring medium = TreeMedium(p, 1, false, L"held", L"", 1, false);
    ASSERT_FALSE(medium.empty());
    const std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    const std::wstring logDir = NewTempDir(L"held log");
    ASSERT_EQ(0u, Quiet(medium, logDir + L"\\in.log").exitCode);
    const std::wstring held = L"bin\\sub 3 \u5b50\\file 3.txt";
    std::string recordBefore;
    ASSERT_TRUE(ts::ReadBytes(dir + L"\\Uninstall\\Install.rec", &recordBefore));
    {
        std::unique_ptr<ts::Fault> hold = ts::HoldFile(dir + L"\\" + held);
        ASSERT_TRUE(hold->armed);
        std::wstring log = logDir + L"\\un 1.log";
        ts::ProcResult r = RunSetup(dir + L"\\Uninstall\\", L"delpkg /quiet " + ts::LogOption(log), NULL, 120000);
        std::wstring text = ts::ReadSetupLog(log);
        EXPECT_EQ(1603u, r.exitCode) << ts::Utf8(text);
        EXPECT_FALSE(ts::LogLinesWith(text, {L"In use: " + dir + L"\\" + held}).empty()) << ts::Utf8(text);
        EXPECT_TRUE(ts::ReadUninstallEntry(p.folderName).keyExists);
        EXPECT_TRUE(ts::Exists(dir + L"\\Uninstall\\setup.exe"));
        std::vector<std::string> record = ts::ReadLines(dir + L"\\Uninstall\\Install.rec");
        size_t files = std::count_if(record.begin(), record.end(), [](const std::string& l) {
            return l.compare(0, 5, "file\t") == 0 && l.compare(5, 10, "Uninstall\\") != 0;
        });
        EXPECT_EQ(1u, files) << "the record keeps the file that stays, and only it";
        EXPECT_TRUE(ts::Exists(dir + L"\\" + held));
    }
    std::wstring log = logDir + L"\\un 2.log";
    ts::ProcResult r = RunSetup(dir + L"\\Uninstall\\", L"delpkg /quiet " + ts::LogOption(log), NULL, 120000);
    EXPECT_EQ(0u, r.exitCode) << ts::Utf8(ts::ReadSetupLog(log));
    EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
    EXPECT_FALSE(ts::Exists(dir + L"\\" + held));
    wz::WaitUntil([&] { return !ts::Exists(dir + L"\\Uninstall"); }, 60000, 100);
    EXPECT_FALSE(ts::Exists(dir + L"\\Uninstall"));
}

namespace {

// One line of a journal or record as the engine writes it: the fields joined by TAB, a
// TAB, the CRC-32 of the fields' bytes in eight hex digits, LF. Anyone can write one.
std::string JournalLine(const std::vector<std::wstring>& fields)
{
    std::string text;
    for (size_t i = 0; i < fields.size(); ++i)
        text += (i ? "\t" : "") + ts::Utf8(fields[i]);
    char check[16];
    snprintf(check, sizeof check, "\t%08x\n", Crc32Update(0, text.data(), text.size()));
    return text + check;
}

// Text as a registry string's bytes (UTF-16 with its end) in hex.
std::wstring TextHex(const std::wstring& text)
{
    std::wstring hex;
    for (size_t i = 0; i <= text.size(); ++i) {
        wchar_t c = i < text.size() ? text[i] : 0;
        wchar_t part[8];
        swprintf(part, 8, L"%02x%02x", c & 0xff, (c >> 8) & 0xff);
        hex += part;
    }
    return hex;
}

}  // namespace

// Journals and records written by hand, one forged or damaged line each: nothing acts on
// any line of the file, the log names the line and why, the run ends with 1603, and
// nothing on the machine changes (the victim outside the install folder above all). Each
// journal is met by the medium's install and by the installed uninstaller started from
// its entry's QuietUninstallString (which reads the journal before its setup.ini).
TEST_F(TreeTest, ForgedJournalsAndRecordsAreRefusedWhole)
{
    ts::Package p = NewPackage();
    std::wstring v1 = SmallMedium(p, 1, L"forge v1");
    ASSERT_FALSE(v1.empty());
    const std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    const std::wstring logDir = NewTempDir(L"forge log");
    ASSERT_EQ(0u, Quiet(v1, logDir + L"\\v1.log").exitCode) << ts::Utf8(ts::ReadSetupLog(logDir + L"\\v1.log"));
    const std::wstring journal = dir + L"\\Uninstall\\Install.jnl", record = dir + L"\\Uninstall\\Install.rec";
    std::string goodRecord;
    ASSERT_TRUE(ts::ReadBytes(record, &goodRecord));
    // What a forged line aims at, outside the install folder.
    const std::wstring victimDir = NewTempDir(L"victim");
    const std::wstring victim = victimDir + L"\\precious \u5b9d.txt";
    ASSERT_TRUE(ts::WriteBytes(victim, "precious"));
    const std::wstring entryKey = std::wstring(ts::IsWow64Host() ? L"SOFTWARE\\Wow6432Node\\" : L"SOFTWARE\\") +
                                  L"Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + p.folderName;
    const std::wstring runKey = std::wstring(ts::IsWow64Host() ? L"SOFTWARE\\Wow6432Node\\" : L"SOFTWARE\\") +
                                L"Microsoft\\Windows\\CurrentVersion\\Run";
    const std::string begin = JournalLine({L"begin", L"2", p.folderName, p.appFileName, p.appName, L"1.10.0", dir, L"1.2.3"});
    // The victim's path relative to the install folder, through "..".
    std::wstring up;
    for (size_t i = 0; i < dir.size(); ++i)
        if (dir[i] == L'\\')
            up += L"..\\";
    const std::wstring victimRel = up + victim.substr(3);
    const std::wstring calc = L"\"C:\\windows\\system32\\calc.exe\"";

    struct Row {
        const char* name;
        bool isRecord;
        std::string text;
        int line;  // the line the log names
    };
    std::string tooMany;
    tooMany.reserve(16u * 400002);
    tooMany = begin;
    const std::string staged = JournalLine({L"staged"});
    for (int i = 0; i < 400001; ++i)
        tooMany += staged;
    std::string damaged = begin + JournalLine({L"new", L"readme.txt", L"0", L"7"});
    damaged[damaged.size() - 3] ^= 1;
    std::string tornMiddle = damaged + JournalLine({L"staged"});
    const std::vector<Row> rows = {
        {"a path through ..", false, begin + JournalLine({L"backup", victimRel, L"0"}), 2},
        {"a path with a drive", false, begin + JournalLine({L"new", victim, L"0", L"8"}), 2},
        {"a UNC path", false, begin + JournalLine({L"backup", L"\\\\server\\share\\x.txt", L"0"}), 2},
        {"a \\\\?\\ path", false, begin + JournalLine({L"backup", L"\\\\?\\" + victim, L"0"}), 2},
        {"a stream", false, begin + JournalLine({L"backup", L"readme.txt:evil", L"0"}), 2},
        {"a device name", false, begin + JournalLine({L"new", L"bin\\con.txt", L"0", L"1"}), 2},
        {"an empty part", false, begin + JournalLine({L"new", L"bin\\\\x.txt", L"0", L"1"}), 2},
        {"a backup name outside the pattern", false, begin + JournalLine({L"backup", L"readme.txt", L"..\\x"}), 2},
        {"another key", false,
         begin + JournalLine({L"staged"}) + JournalLine({L"regkey", L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"}),
         3},
        {"another value of the Run key", false,
         begin + JournalLine({L"staged"}) + JournalLine({L"regval", runKey, L"Other", L"absent", L"-"}), 3},
        {"an earlier autostart value that starts another program", false,
         begin + JournalLine({L"staged"}) + JournalLine({L"regval", runKey, p.appName, L"1", TextHex(calc)}), 3},
        {"an earlier UninstallString that starts another program", false,
         begin + JournalLine({L"staged"}) + JournalLine({L"regval", entryKey, L"UninstallString", L"1", TextHex(calc)}),
         3},
        {"a link outside the link places", false,
         begin + JournalLine({L"staged"}) + JournalLine({L"link", victimDir + L"\\x.lnk", L"-"}), 3},
        {"a duplicate line", false,
         begin + JournalLine({L"new", L"readme.txt", L"0", L"7"}) + JournalLine({L"new", L"readme.txt", L"0", L"7"}), 3},
        {"a line after commit", false,
         begin + JournalLine({L"staged"}) + JournalLine({L"commit"}) + JournalLine({L"backup", L"readme.txt", L"1"}), 4},
        {"a kind the journal does not have", false, begin + JournalLine({L"delete", L"readme.txt"}), 2},
        {"a damaged line with whole lines after it", false, tornMiddle, 2},
        {"another package's journal", false,
         JournalLine({L"begin", L"2", L"Other Package", p.appFileName, p.appName, L"1.10.0", dir, L"-"}), 1},
        {"another install folder", false,
         JournalLine({L"begin", L"2", p.folderName, p.appFileName, p.appName, L"1.10.0", victimDir, L"-"}), 1},
        {"a line longer than the bound", false,
         begin + JournalLine({L"new", std::wstring(20000, L'a'), L"0", L"1"}), 2},
        {"more lines than the bound", false, tooMany, 0},
        {"a record line through ..", true, goodRecord + JournalLine({L"file", victimRel, L"8", L"00000000"}), 0},
        {"a record naming another package", true, JournalLine({L"record", L"1", L"Other Package", L"1.2.3"}) +
                                                      goodRecord.substr(goodRecord.find('\n') + 1), 1},
        {"a record line with a drive", true, goodRecord + JournalLine({L"folder", victimDir}), 0},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ts::Snapshot before = ts::TakeSnapshot();
        if (row.isRecord)
            ASSERT_TRUE(ts::WriteBytes(record, row.text));
        else
            ASSERT_TRUE(ts::WriteBytes(journal, row.text));
        const std::wstring& file = row.isRecord ? record : journal;
        int line = row.line;
        if (row.isRecord && !line)
            line = static_cast<int>(std::count(row.text.begin(), row.text.end(), '\n'));
        std::vector<std::wstring> names = {L"Refused: " + file + L": "};
        if (line)
            names.push_back(L": line " + std::to_wstring(line) + L": ");
        // The medium's install, then the installed uninstaller from its entry.
        std::wstring log = logDir + L"\\in " + std::to_wstring(++n) + L".log";
        DWORD started = GetTickCount();
        ts::ProcResult r = Quiet(v1, log);
        std::wstring text = ts::ReadSetupLog(log);
        EXPECT_EQ(1603u, r.exitCode) << ts::Utf8(text);
        EXPECT_FALSE(ts::LogLinesWith(text, names).empty()) << ts::Utf8(text);
        log = logDir + L"\\un " + std::to_wstring(n) + L".log";
        r = EntryUninstall(p, log);
        text = ts::ReadSetupLog(log);
        EXPECT_EQ(1603u, r.exitCode) << ts::Utf8(text);
        EXPECT_FALSE(ts::LogLinesWith(text, names).empty()) << ts::Utf8(text);
        EXPECT_LT(GetTickCount() - started, 30000u) << "a refused file is not read line by line for long";
        std::string left;
        EXPECT_TRUE(ts::ReadBytes(file, &left) && left == row.text) << "the file is left as it is";
        std::wstring uninstaller = dir + L"\\Uninstall\\setup.exe";
        std::vector<std::wstring> allowed = ts::StartupPlaces(v1);
        allowed.push_back(std::wstring(L"HKCU\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\"
                                       L"Compatibility Assistant\\Persisted|") +
                          ts::Lower(uninstaller));
        allowed.push_back(file);
        ExpectOnlyChangesIn(before, allowed);
        std::string precious;
        EXPECT_TRUE(ts::ReadBytes(victim, &precious) && precious == "precious");
        if (row.isRecord)
            ASSERT_TRUE(ts::WriteBytes(record, goodRecord));
        else
            ASSERT_TRUE(DeleteFileW(journal.c_str()));
    }
    // A gigabyte of journal is refused unread, at once.
    {
        SCOPED_TRACE("a journal of a gigabyte");
        HANDLE h = CreateFileW(journal.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        DWORD put = 0;
        WriteFile(h, begin.data(), static_cast<DWORD>(begin.size()), &put, NULL);
        LARGE_INTEGER at;
        at.QuadPart = 1ll << 30;
        SetFilePointerEx(h, at, NULL, FILE_BEGIN);
        SetEndOfFile(h);
        CloseHandle(h);
        std::wstring log = logDir + L"\\giga.log";
        DWORD started = GetTickCount();
        ts::ProcResult r = EntryUninstall(p, log);
        EXPECT_EQ(1603u, r.exitCode);
        EXPECT_LT(GetTickCount() - started, 15000u);
        EXPECT_FALSE(ts::LogLinesWith(ts::ReadSetupLog(log), {L"Refused: " + journal, L"larger than"}).empty());
        ASSERT_TRUE(DeleteFileW(journal.c_str()));
    }
    // A torn last line is a write cut short: ignored, and the run goes on.
    {
        SCOPED_TRACE("a torn last line");
        std::string torn = begin + JournalLine({L"new", L"readme.txt", L"0", L"7"});
        torn.resize(torn.size() - 4);
        ASSERT_TRUE(ts::WriteBytes(journal, torn));
        std::wstring log = logDir + L"\\torn.log";
        ts::ProcResult r = Quiet(v1, log);
        std::wstring text = ts::ReadSetupLog(log);
        EXPECT_EQ(0u, r.exitCode) << ts::Utf8(text);
        EXPECT_FALSE(ts::LogLinesWith(text, {journal, L"line 2 was cut short"}).empty()) << ts::Utf8(text);
        ExpectInstalledTree(v1, dir);
    }
    std::string precious;
    EXPECT_TRUE(ts::ReadBytes(victim, &precious) && precious == "precious");
    // The package still uninstalls cleanly.
    std::wstring log = logDir + L"\\un last.log";
    EXPECT_EQ(0u, EntryUninstall(p, log).exitCode) << ts::Utf8(ts::ReadSetupLog(log));
}

// The recovery on its own: journals written by hand for each state of a run, over an
// installed version 1, with the disk as the run would have left it; the recovery (as
// every run calls it first) puts version 1 back byte for byte and touches no file of it
// that the run had not moved. The killed upgrade of an earlier version's file that was
// never moved aside is the case that once deleted the whole install.
TEST_F(TreeTest, RecoveryUndoesOnlyWhatTheDiskShowsHappened)
{
    ts::Package p = NewPackage();
    std::wstring v1 = SmallMedium(p, 1, L"replay v1");
    ASSERT_FALSE(v1.empty());
    const std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    const std::wstring logDir = NewTempDir(L"replay log");
    ASSERT_EQ(0u, Quiet(v1, logDir + L"\\v1.log").exitCode);
    const std::wstring un = dir + L"\\Uninstall\\";
    const std::string begin = JournalLine({L"begin", L"2", p.folderName, p.appFileName, p.appName, L"1.10.0", dir, L"1.2.3"});
    const std::string plan = begin + JournalLine({L"backup", L"readme.txt", L"0"}) +
                             JournalLine({L"new", L"readme.txt", L"0", L"9"}) +
                             JournalLine({L"backup", L"bin\\core.dat", L"1"}) +
                             JournalLine({L"new", L"bin\\core.dat", L"1", L"9"}) +
                             JournalLine({L"new", L"bin\\new in two.txt", L"2", L"3"}) +
                             JournalLine({L"over", L"Uninstall\\setup.ini", L"3", L"5", L"3"});
    struct Row {
        const char* name;
        std::string journal;
        std::function<void()> disk;  // the state the run left
        bool committed;
    };
    auto put = [&](const std::wstring& path, const std::string& bytes) { ASSERT_TRUE(ts::WriteBytes(path, bytes)); };
    auto move = [&](const std::wstring& from, const std::wstring& to) {
        ASSERT_TRUE(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) << ts::Utf8(from);
    };
    auto mk = [&](const std::wstring& path) { CreateDirectoryW(path.c_str(), NULL); };
    const std::vector<Row> rows = {
        {"planned, two files staged", plan,
         [&] {
             mk(un + L"Install.new");
             put(un + L"Install.new\\0", "new one");
             put(un + L"Install.new\\1", "new core");
         },
         false},
        {"staged, the first file placed, the second not yet moved aside", plan + JournalLine({L"staged"}),
         [&] {
             mk(un + L"Install.new");
             mk(un + L"Install.bak");
             put(un + L"Install.new\\1", "new core");
             put(un + L"Install.new\\2", "new");
             put(un + L"Install.new\\3", "[x]");
             move(dir + L"\\readme.txt", un + L"Install.bak\\0");
             put(dir + L"\\readme.txt", "new readme");
         },
         false},
        {"staged, the second moved aside, not yet placed; the uninstaller's setup.ini replaced",
         plan + JournalLine({L"staged"}),
         [&] {
             mk(un + L"Install.new");
             mk(un + L"Install.bak");
             put(un + L"Install.new\\1", "new core");
             move(dir + L"\\readme.txt", un + L"Install.bak\\0");
             put(dir + L"\\readme.txt", "new readme");
             move(dir + L"\\bin\\core.dat", un + L"Install.bak\\1");
             put(dir + L"\\bin\\new in two.txt", "new");
             ASSERT_TRUE(CopyFileW((un + L"setup.ini").c_str(), (un + L"Install.bak\\3").c_str(), FALSE));
             put(un + L"setup.ini", "[x]");
         },
         false},
        {"undone half-way already (a recovery that was killed)", plan + JournalLine({L"staged"}),
         [&] {
             mk(un + L"Install.new");
             mk(un + L"Install.bak");
             put(un + L"Install.new\\0", "new readme");
             put(un + L"Install.new\\1", "new core");
             put(un + L"Install.new\\2", "new");
         },
         false},
    };
    const std::wstring installedFiles[] = {L"readme.txt", L"bin\\core.dat", L"Uninstall\\setup.ini"};
    std::map<std::wstring, std::string> v1Bytes;
    for (const std::wstring& f : installedFiles)
        ASSERT_TRUE(ts::ReadBytes(dir + L"\\" + f, &v1Bytes[f]));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.disk();
        put(un + L"Install.jnl", row.journal);
        EXPECT_TRUE(RecoverUnfinishedRun(dir.c_str(), p.folderName.c_str()));
        EXPECT_FALSE(ts::Exists(un + L"Install.jnl"));
        EXPECT_FALSE(ts::Exists(un + L"Install.new"));
        EXPECT_FALSE(ts::Exists(un + L"Install.bak"));
        EXPECT_FALSE(ts::Exists(dir + L"\\bin\\new in two.txt"));
        for (const std::wstring& f : installedFiles) {
            std::string now;
            EXPECT_TRUE(ts::ReadBytes(dir + L"\\" + f, &now) && now == v1Bytes[f]) << ts::Utf8(f);
        }
        ExpectInstalledTree(v1, dir);
    }
    // A committed run is finished: its record into place, the backups gone.
    SCOPED_TRACE("committed");
    std::string rec;
    ASSERT_TRUE(ts::ReadBytes(un + L"Install.rec", &rec));
    mk(un + L"Install.bak");
    put(un + L"Install.bak\\0", "old");
    put(un + L"Install.rec.new", rec);
    put(un + L"Install.jnl", begin + JournalLine({L"staged"}) + JournalLine({L"commit"}));
    EXPECT_TRUE(RecoverUnfinishedRun(dir.c_str(), p.folderName.c_str()));
    EXPECT_FALSE(ts::Exists(un + L"Install.jnl"));
    EXPECT_FALSE(ts::Exists(un + L"Install.bak"));
    EXPECT_FALSE(ts::Exists(un + L"Install.rec.new"));
    EXPECT_TRUE(ts::Exists(un + L"Install.rec"));
}

namespace {

// Every file below root with its bytes ("\"-separated relative names; folders end with "\").
std::map<std::wstring, std::string> ContentsOf(const std::wstring& root)
{
    std::set<std::wstring> names;
    ListTree(root, L"", &names);
    std::map<std::wstring, std::string> out;
    for (const std::wstring& n : names) {
        std::string bytes;
        if (n.back() != L'\\')
            ts::ReadBytes(root + L"\\" + n, &bytes);
        out[n] = bytes;
    }
    return out;
}

bool RemoveUnixLink(const std::wstring& link)
{
    std::wstring unix = ts::UnixPathOfPrefixPath(link);
    return !unix.empty() && ts::Run(L"Z:\\bin\\rm -f " + unix, 30000).exitCode == 0;
}

}  // namespace

// A recorded folder, a recorded file, the backup folder and the Uninstall folder each
// replaced by a link of the Unix file system (a junction's stand-in under Wine) before
// an upgrade, a failing upgrade and an uninstall: what the link leads to stays as it was.
TEST_F(TreeTest, LinksAreNeverFollowed)
{
    const std::wstring logDir = NewTempDir(L"link log");
    struct Place {
        const char* name;
        std::wstring rel;  // the entry replaced by a link
        bool folder;
    };
    const Place places[] = {
        {"a recorded folder", L"bin\\\u6df1\u3044", true},
        {"a recorded file", L"bin\\core.dat", false},
        {"the backup folder", L"Uninstall\\Install.bak", true},
        {"the Uninstall folder", L"Uninstall", true},
    };
    int n = 0;
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        // A package of its own for each place, installed at a folder of its own.
        ts::Package p = NewPackage(L" " + std::to_wstring(++n));
        std::wstring v1 = SmallMedium(p, 1, L"link v1");
        std::wstring v2 = SmallMedium(p, 2, L"link v2");
        ASSERT_FALSE(v1.empty());
        ASSERT_FALSE(v2.empty());
        const std::wstring dir = NewTempDir(L"linkapp") + L"\\app";
        TrackInstallAt(p, dir);
        std::wstring log = logDir + L"\\" + std::to_wstring(n) + L" v1.log";
        ASSERT_EQ(0u, RunSetup(v1, L"s /quiet /DIR=" + dir + L" " + ts::LogOption(log), NULL, 120000).exitCode)
            << ts::Utf8(ts::ReadSetupLog(log));
        // The target holds what the link's place held (the names the run acts on).
        const std::wstring target = NewTempDir(L"linktarget");
        const std::wstring entry = dir + L"\\" + place.rel;
        std::wstring leadsTo = target;
        if (place.folder) {
            if (ts::Exists(entry)) {
                for (const auto& h : ContentsOf(entry)) {
                    if (h.first.back() != L'\\') {
                        ts::MakeParents(target + L"\\" + h.first);
                        ts::WriteBytes(target + L"\\" + h.first, h.second);
                    }
                }
                ASSERT_TRUE(ts::DeleteTree(entry));
            }
            ts::WriteBytes(target + L"\\0", "not a backup of the run");
            ts::WriteBytes(target + L"\\core.dat", "another's");
        } else {
            leadsTo = target + L"\\core.dat";
            ASSERT_TRUE(ts::WriteBytes(leadsTo, "another's core"));
            ASSERT_TRUE(DeleteFileW(entry.c_str()));
        }
        ASSERT_TRUE(ts::PlantUnixLink(leadsTo, entry));
        const std::map<std::wstring, std::string> before = ContentsOf(target);
        for (int op = 0; op < 3; ++op) {
            SCOPED_TRACE(op == 0 ? "upgrade" : op == 1 ? "failing upgrade" : "uninstall");
            log = logDir + L"\\" + std::to_wstring(n) + L" op " + std::to_wstring(op) + L".log";
            if (op == 2) {
                RunSetup(dir + L"\\Uninstall\\", L"delpkg /quiet " + ts::LogOption(log), NULL, 120000);
                wz::WaitUntil([&] { return !ts::Exists(dir + L"\\QvUninst-busy"); }, 3000, 100);
            } else {
                std::unique_ptr<ts::Fault> hold;
                if (op == 1)
                    hold = ts::HoldFile(dir + L"\\readme.txt");
                ts::ProcResult r = RunSetup(v2, L"s /quiet /DIR=" + dir + L" " + ts::LogOption(log), NULL, 120000);
                if (op == 1) {
                    EXPECT_EQ(1603u, r.exitCode) << ts::Utf8(ts::ReadSetupLog(log));
                }
            }
            EXPECT_EQ(before, ContentsOf(target)) << ts::Utf8(ts::ReadSetupLog(log));
        }
        EXPECT_TRUE(RemoveUnixLink(entry));
    }
}

// An upgrade that fails (a file held open early, in the middle or late in the tree's
// order, with InUse=fail; a folder where a new file goes; the registry refused once
// every file is in place; a full disk) leaves the earlier version byte for byte, and its
// uninstaller then uninstalls it cleanly from its entry.
TEST_F(TreeTest, FailedUpgradeLeavesTheEarlierVersion)
{
    ts::Package p = NewPackage();
    std::wstring v1 = SmallMedium(p, 1, L"fail v1");
    std::wstring v2 = SmallMedium(p, 2, L"fail v2");
    ASSERT_FALSE(v1.empty());
    ASSERT_FALSE(v2.empty());
    const std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    const std::wstring logDir = NewTempDir(L"fail log");
    ASSERT_EQ(0u, Quiet(v1, logDir + L"\\v1.log").exitCode);
    struct Row {
        const char* name;
        std::function<std::unique_ptr<ts::Fault>()> arm;
    };
    const Row rows[] = {
        {"a file held open, first", [&] { return ts::HoldFile(dir + L"\\bin\\core.dat"); }},
        {"a file held open, in the middle", [&] { return ts::HoldFile(dir + L"\\bin\\z last.txt"); }},
        {"a file to remove held open, last", [&] { return ts::HoldFile(dir + L"\\donn\u00e9es\\\u00e9t\u00e9.txt"); }},
        {"a folder in a new file's place", [&] { return ts::FolderAt(dir + L"\\bin\\new in two.txt"); }},
        {"the registry refused once every file is placed",
         [&] { return ts::LockKey(ts::UninstallKey(p.folderName)); }},
    };
    const std::map<std::wstring, std::string> installed = ContentsOf(dir);
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<ts::Fault> fault = row.arm();
        ASSERT_TRUE(fault && fault->armed);
        std::wstring log = logDir + L"\\row " + std::to_wstring(++n) + L".log";
        ts::ProcResult r = RunSetup(v2, L"s /quiet /InUse=fail " + ts::LogOption(log), NULL, 300000);
        EXPECT_EQ(1603u, r.exitCode) << ts::Utf8(ts::ReadSetupLog(log));
        fault.reset();
        ts::DeleteTree(dir + L"\\bin\\new in two.txt");  // the fault's own folder
        EXPECT_EQ(installed, ContentsOf(dir)) << ts::Utf8(ts::ReadSetupLog(log));
        EXPECT_EQ(L"1.2.3", ts::ReadUninstallEntry(p.folderName).displayVersion.text);
    }
    std::wstring log = logDir + L"\\un.log";
    EXPECT_EQ(0u, EntryUninstall(p, log).exitCode) << ts::Utf8(ts::ReadSetupLog(log));
    EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
    std::set<std::wstring> left = LeftAfterCleanup(dir, {});
    EXPECT_TRUE(left.empty()) << ts::Utf8(ts::JoinLines(std::vector<std::wstring>(left.begin(), left.end())));
}

// An install folder chosen with "/DIR=" and made by the install (tree and default mode)
// gets the access list of the Program Files folder, read back.
TEST_F(TreeTest, InstallFolderGetsTheAccessListOfProgramFiles)
{
    auto daclText = [](const std::wstring& path) {
        PSECURITY_DESCRIPTOR sd = NULL;
        PACL dacl = NULL;
        std::wstring out = L"(none)";
        if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL, &dacl, NULL,
                                  &sd) == ERROR_SUCCESS) {
            LPWSTR text = NULL;
            if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                     &text, NULL)) {
                out = text;
                LocalFree(text);
            }
            LocalFree(sd);
        }
        // The flags of the list itself (protected, inherited) aside: the entries.
        size_t at = out.find(L'(');
        return at == std::wstring::npos ? out : out.substr(at);
    };
    // Program Files gets a list of its own for the test (administrators and the system
    // write, users read), unlike the one a new folder gets, and its own back afterwards.
    const std::wstring programFiles = ts::SpecialFolder(CSIDL_PROGRAM_FILES);
    PSECURITY_DESCRIPTOR saved = NULL, mine = NULL;
    PACL savedDacl = NULL, myDacl = NULL;
    BOOL present = FALSE, defaulted = FALSE;
    ASSERT_EQ(ERROR_SUCCESS, GetNamedSecurityInfoW(programFiles.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                                   NULL, NULL, &savedDacl, NULL, &saved));
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", SDDL_REVISION_1, &mine, NULL));
    ASSERT_TRUE(GetSecurityDescriptorDacl(mine, &present, &myDacl, &defaulted));
    ASSERT_EQ(ERROR_SUCCESS, SetNamedSecurityInfoW(const_cast<LPWSTR>(programFiles.c_str()), SE_FILE_OBJECT,
                                                   DACL_SECURITY_INFORMATION, NULL, NULL, myDacl, NULL));
    struct Restore {
        std::wstring path;
        PACL dacl;
        PSECURITY_DESCRIPTOR sd, mine;
        ~Restore()
        {
            SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, NULL,
                                  NULL, dacl, NULL);
            LocalFree(sd);
            LocalFree(mine);
        }
    } restore{programFiles, savedDacl, saved, mine};
    const std::wstring wanted = daclText(programFiles);
    // Wine 8 here keeps no list it is given on a folder (SetNamedSecurityInfoW succeeds
    // and the list read back is the one it derives from the Unix mode): then every
    // folder reads the same and the comparisons below show only that nothing failed.
    if (wanted == daclText(NewTempDir(L"acl plain")))
        printf("this host keeps no access list of a folder: the lists compare equal whatever the install does\n");

    // A tree install and a default-mode install, each into a folder it creates.
    ts::Package p = NewPackage();
    std::wstring v1 = SmallMedium(p, 1, L"acl v1");
    ASSERT_FALSE(v1.empty());
    const std::wstring dir = NewTempDir(L"aclapp") + L"\\app";
    TrackInstallAt(p, dir);
    std::wstring log = NewTempDir(L"acl log") + L"\\in.log";
    ASSERT_EQ(0u, RunSetup(v1, L"s /quiet /DIR=" + dir + L" " + ts::LogOption(log), NULL, 120000).exitCode)
        << ts::Utf8(ts::ReadSetupLog(log));
    EXPECT_EQ(wanted, daclText(dir));
    ts::Package q = NewPackage(L" default");
    std::wstring medium = NewMedium(ts::MediumFor(q), L"acl default");
    ASSERT_FALSE(medium.empty());
    const std::wstring other = NewTempDir(L"acldefault") + L"\\app";
    TrackInstallAt(q, other);
    ASSERT_EQ(0u, RunSetup(medium, L"s /quiet /DIR=" + other + L" " + ts::LogOption(log), NULL, 120000).exitCode)
        << ts::Utf8(ts::ReadSetupLog(log));
    EXPECT_EQ(wanted, daclText(other));
}

// A first install killed once its uninstaller, entry and links were in place, before it
// committed (its journal as the run leaves it, from its own record): the installed
// uninstaller started from the entry undoes it first of all, keeps its own running image
// (the one file it may not move), and its clean-up batch removes that; exit code 0 and
// nothing of the package is left.
TEST_F(TreeTest, RecoveryOfAFirstInstallByItsOwnUninstaller)
{
    ts::Package p = NewPackage();
    std::wstring v1 = SmallMedium(p, 1, L"first v1");
    ASSERT_FALSE(v1.empty());
    const std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    const std::wstring logDir = NewTempDir(L"first log");
    ts::Snapshot before = ts::TakeSnapshot();
    ASSERT_EQ(0u, Quiet(v1, logDir + L"\\v1.log").exitCode);
    const std::wstring un = dir + L"\\Uninstall\\";
    // The journal the run had written by then: its plan from the record, "staged", the
    // entry, the links.
    std::string journal = JournalLine({L"begin", L"2", p.folderName, p.appFileName, p.appName, L"1.2.3", dir, L"-"}) +
                          JournalLine({L"folder", L"."}) + JournalLine({L"folder", L"Uninstall"});
    std::vector<std::wstring> links;
    int number = 0;
    for (const std::string& line : ts::ReadLines(un + L"Install.rec")) {
        std::vector<std::wstring> f;
        size_t at = 0;
        std::wstring w(line.size(), 0);
        w.resize(MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), &w[0],
                                     static_cast<int>(w.size())));
        while (at <= w.size()) {
            size_t tab = w.find(L'\t', at);
            if (tab == std::wstring::npos)
                tab = w.size();
            f.push_back(w.substr(at, tab - at));
            at = tab + 1;
        }
        if (f[0] == L"folder")
            journal += JournalLine({L"folder", f[1]});
        else if (f[0] == L"file")
            journal += JournalLine({L"new", f[1], std::to_wstring(number++), f[2]});
        else if (f[0] == L"link")
            links.push_back(f[1]);
    }
    ASSERT_FALSE(links.empty());
    CreateDirectoryW((un + L"Install.new").c_str(), NULL);
    journal += JournalLine({L"staged"}) +
               JournalLine({L"regkey", std::wstring(ts::IsWow64Host() ? L"SOFTWARE\\Wow6432Node\\" : L"SOFTWARE\\") +
                                           L"Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + p.folderName});
    if (!ProbeHost().bNt6)
        journal += JournalLine({L"regval", L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", p.appName, L"absent",
                                L"-"});
    journal += JournalLine({L"linkdir", links.back().substr(0, links.back().rfind(L'\\'))});
    for (const std::wstring& link : links)
        journal += JournalLine({L"link", link, L"-"});
    ASSERT_TRUE(ts::WriteBytes(un + L"Install.jnl", journal));
    ASSERT_TRUE(DeleteFileW((un + L"Install.rec").c_str()));  // written only at the commit

    std::wstring log = logDir + L"\\un.log";
    ts::ProcResult r = EntryUninstall(p, log);
    std::wstring text = ts::ReadSetupLog(log);
    EXPECT_EQ(0u, r.exitCode) << ts::Utf8(text);
    EXPECT_FALSE(ts::LogLinesWith(text, {L"Undo: kept", L"Uninstall\\setup.exe"}).empty()) << ts::Utf8(text);
    EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
    std::set<std::wstring> left = LeftAfterCleanup(dir, {});
    EXPECT_TRUE(left.empty()) << ts::Utf8(ts::JoinLines(std::vector<std::wstring>(left.begin(), left.end())));
    std::vector<std::wstring> allowed = ts::StartupPlaces(v1);
    allowed.push_back(dir);
    allowed.push_back(std::wstring(L"HKCU\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\"
                                   L"Compatibility Assistant\\Persisted"));
    ExpectOnlyChangesIn(before, allowed);
}

// ---- The run ended at each of its acts in turn (tests/support/ActKiller.h)

namespace {

enum KillCase { kKillInstall, kKillUpgrade, kKillUninstall };

}  // namespace

// Ends the run of the case just before each of its acts in turn (the journal's flushes
// and the renames of the placing for an install or upgrade; the uninstall's deletions),
// and after each such end lets
// (a) the medium's setup.exe and (b) the installed uninstaller from its entry (as an
// administrator starts it: "cmd /c" with the QuietUninstallString; the medium's when the
// run ended before there was an entry) finish the work: the whole new version or the
// whole earlier one, the user's file kept, and after the uninstall nothing of the
// package left on the machine's listing.
void TreeTest::KillAtEveryAct(int which)
{
    ts::Package p = NewPackage();
    std::wstring v1 = SmallMedium(p, 1, L"act v1");
    std::wstring v2 = SmallMedium(p, 2, L"act v2");
    ASSERT_FALSE(v1.empty());
    ASSERT_FALSE(v2.empty());
    const std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    const std::wstring logDir = NewTempDir(L"act log");
    const std::wstring userRel = L"bin\\mine \u00e9\u5b50.txt";
    const std::set<std::wstring> users = which == kKillInstall ? std::set<std::wstring>() : std::set<std::wstring>{userRel};
    ts::Snapshot before = ts::TakeSnapshot();
    std::vector<std::wstring> allowed = ts::StartupPlaces(v1);
    allowed.push_back(ts::StartupPlaces(v2).back());
    allowed.push_back(std::wstring(L"HKCU\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\"
                                   L"Compatibility Assistant\\Persisted"));
    allowed.push_back(dir);  // what stays there is compared below
    int runs = 0;
    auto logOf = [&](const wchar_t* what) { return logDir + L"\\" + std::to_wstring(++runs) + L" " + what + L".log"; };
    // The state each row starts from: nothing, or version 1 with the user's file.
    auto reset = [&] {
        wz::WaitUntil([&] { return !ts::Exists(dir + L"\\QvUninst.bat") || !ts::Exists(dir + L"\\Uninstall"); }, 30000, 100);
        if (which == kKillInstall) {
            if (ts::ReadUninstallEntry(p.folderName).keyExists) {
                std::wstring log = logOf(L"reset");
                ASSERT_EQ(0u, RunSetup(v1, L"delpkg /quiet " + ts::LogOption(log), NULL, 120000).exitCode)
                    << ts::Utf8(ts::ReadSetupLog(log));
                wz::WaitUntil([&] { return !ts::Exists(dir + L"\\Uninstall"); }, 30000, 100);
            }
            ts::DeleteTree(dir);
            return;
        }
        ts::DeleteTree(dir + L"\\bin");
        std::wstring log = logOf(L"v1");
        ASSERT_EQ(0u, Quiet(v1, log).exitCode) << ts::Utf8(ts::ReadSetupLog(log));
        ASSERT_TRUE(ts::WriteBytes(dir + L"\\" + userRel, "mine"));
    };
    const std::wstring uninstaller = dir + L"\\Uninstall\\setup.exe";
    auto killed = [&](int stopAt) {
        ts::ActStop stop;
        stop.currentDir = L"C:\\";
        if (which == kKillUninstall) {
            stop.functions = {"kernel32!DeleteFileW", "advapi32!RegDeleteKeyW", "advapi32!RegDeleteValueW"};
            stop.followChildren = false;  // the clean-up batch is not the uninstall's own act
        } else {
            // The journal's flushes, and every rename of the placing between them.
            stop.functions = {"kernel32!FlushFileBuffers", "kernel32!MoveFileExW"};
        }
        stop.stopAt = stopAt;
        std::wstring command = which == kKillUninstall
                                   ? ts::Quote(uninstaller) + L" delpkg /quiet " + ts::LogOption(logOf(L"killed"))
                                   : ts::Quote((which == kKillInstall ? v1 : v2) + L"setup.exe") + L" s /quiet " +
                                         ts::LogOption(logOf(L"killed"));
        return ts::RunUntilAct(command, stop, 120000);
    };
    reset();
    ts::ActRun whole = killed(0);
    ASSERT_TRUE(whole.started);
    ASSERT_TRUE(whole.error.empty()) << whole.error;
    const int total = whole.calls;
    ASSERT_GT(total, 0);
    ASSERT_EQ(static_cast<size_t>(total), whole.trail.size());
    // Every flush, and of each run of renames between two flushes its first, middle and
    // last: the placing ended early, half-way and late.
    std::vector<int> points;
    for (int i = 0; i < total; ++i) {
        if (whole.trail[i] != "kernel32!MoveFileExW") {
            points.push_back(i + 1);
            continue;
        }
        int first = i;
        while (i + 1 < total && whole.trail[i + 1] == "kernel32!MoveFileExW")
            ++i;
        for (int k : {first, (first + i) / 2, i})
            if (points.empty() || points.back() != k + 1)
                points.push_back(k + 1);
    }
    printf("%d acts, ended before %d of them\n", total, static_cast<int>(points.size()));
    for (int n : points) {
        for (int finisher = 0; finisher < 2; ++finisher) {
            SCOPED_TRACE("ended before act " + std::to_string(n) + " of " + std::to_string(total) +
                         (finisher ? ", finished by the installed uninstaller" : ", finished by the medium"));
            reset();
            ts::ActRun r = killed(n);
            ASSERT_TRUE(r.stopped) << r.error;
            std::wstring log = logOf(finisher ? L"uninstall" : L"finish");
            if (finisher == 0 && which != kKillUninstall) {
                const std::wstring& medium = which == kKillInstall ? v1 : v2;
                ts::ProcResult done = Quiet(medium, log);
                ASSERT_EQ(0u, done.exitCode) << ts::Utf8(ts::ReadSetupLog(log));
                ExpectInstalledTree(medium, dir, users);
                EXPECT_FALSE(ts::Exists(dir + L"\\Uninstall\\Install.jnl"));
                continue;
            }
            ts::ProcResult done = finisher && ts::ReadUninstallEntry(p.folderName).keyExists
                                      ? EntryUninstall(p, log)
                                      : RunSetup(which == kKillUpgrade ? v2 : v1, L"delpkg /quiet " + ts::LogOption(log),
                                                 NULL, 120000);
            ASSERT_EQ(0u, done.exitCode) << ts::Utf8(ts::ReadSetupLog(log));
            std::set<std::wstring> expected;
            if (!users.empty())
                expected = {L"bin\\", userRel};
            std::set<std::wstring> left = LeftAfterCleanup(dir, expected);
            EXPECT_EQ(expected, left) << ts::Utf8(ts::ReadSetupLog(log));
            EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
            ExpectOnlyChangesIn(before, allowed);
        }
    }
}

// Three entries per host, so that they run side by side in the host's prefixes.
TEST_F(TreeTest, KilledAtEveryActInstall) { KillAtEveryAct(kKillInstall); }
TEST_F(TreeTest, KilledAtEveryActUpgrade) { KillAtEveryAct(kKillUpgrade); }
TEST_F(TreeTest, KilledAtEveryActUninstall) { KillAtEveryAct(kKillUninstall); }


// A program of the package that runs while it is upgraded: found by its file and asked
// to close through its window, whatever that window's title; one that holds a file
// without a window: the new file replaces it at the restart (3010), nothing else runs
// until then, and the run after the restart finishes cleanly; with InUse=fail (setup.ini
// or the command line) the run fails instead and leaves the machine as it was.
TEST_F(TreeTest, InUseProgramsAtUpgrade)
{
    ts::Package p = NewPackage(L" \u00e9");
    std::wstring v1 = InUseMedium(p, 1, L"in use v1");
    std::wstring v2 = InUseMedium(p, 2, L"in use v2");
    std::wstring v1fail = InUseMedium(p, 1, L"in use v1 fail", {{L"InUse", L"fail"}});
    ASSERT_FALSE(v1.empty());
    ASSERT_FALSE(v2.empty());
    ASSERT_FALSE(v1fail.empty());
    const std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    const std::wstring logDir = NewTempDir(L"in use log");
    ASSERT_EQ(0u, Quiet(v1, logDir + L"\\v1.log").exitCode) << ts::Utf8(ts::ReadSetupLog(logDir + L"\\v1.log"));

    // (a) The program runs with a window titled otherwise than AppName.
    const std::wstring title = L"Atlas \u5730\u56f3 main window";
    HANDLE viewer = StartProcess(ts::Quote(dir + L"\\bin\\viewer.exe") + L" pump " + ts::Quote(title));
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(wz::WaitUntil([&] { return FindWindowW(NULL, title.c_str()) != NULL; }, 20000, 50));
    // A file that does not change is kept: that a program reads it (and lets others read
    // it, as programs do) stops nothing.
    HANDLE reader = CreateFileW((dir + L"\\data\\same.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                                OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    std::wstring log = logDir + L"\\v2 over the program.log";
    ts::ProcResult r = Quiet(v2, log);
    CloseHandle(reader);
    std::wstring text = ts::ReadSetupLog(log);
    EXPECT_EQ(0u, r.exitCode) << ts::Utf8(text);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(viewer, 0)) << "the program was asked to close and did";
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Ask to close: viewer.exe", L"asked through its windows"}).size())
        << ts::Utf8(text);
    ExpectInstalledTree(v2, dir);

    // (c) A file held open without a window, and InUse=fail: nothing changes.
    const std::wstring held = dir + L"\\data\\atlas.dat";
    struct FailRow {
        const char* name;
        std::wstring medium, args;
    };
    const FailRow failRows[] = {
        {"InUse=fail in setup.ini", v1fail, L""},
        {"/InUse=fail on the command line", v1, L" /InUse=fail"},
    };
    int n = 0;
    for (const FailRow& row : failRows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<ts::Fault> hold = ts::HoldFile(held);
        ASSERT_TRUE(hold->armed);
        ts::Snapshot armed = ts::TakeSnapshot();
        log = logDir + L"\\fail " + std::to_wstring(++n) + L".log";
        r = RunSetup(row.medium, L"s /quiet " + ts::LogOption(log) + row.args, NULL, 300000);
        text = ts::ReadSetupLog(log);
        EXPECT_EQ(1603u, r.exitCode) << ts::Utf8(text);
        EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Refused: " + held, L"InUse=fail"}).size()) << ts::Utf8(text);
        ExpectOnlyChangesIn(armed, ts::StartupPlaces(row.medium));
        EXPECT_EQ(L"1.10.0", ts::ReadUninstallEntry(p.folderName).displayVersion.text);
    }

    // (b) The same without the option: the new file replaces the held one at the restart.
    std::unique_ptr<ts::Fault> hold = ts::HoldFile(held);
    ASSERT_TRUE(hold->armed);
    log = logDir + L"\\v1 over a held file.log";
    r = Quiet(v1, log);
    text = ts::ReadSetupLog(log);
    EXPECT_EQ(3010u, r.exitCode) << ts::Utf8(text);
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Replace at the next restart: " + held}).size()) << ts::Utf8(text);
    EXPECT_EQ(L"1.2.3", ts::ReadUninstallEntry(p.folderName).displayVersion.text);
    std::string bytes;
    EXPECT_TRUE(ts::ReadBytes(dir + L"\\data\\\u5730\u56f3.dat", &bytes) && bytes == "map one") << "the others are placed";
    hold.reset();
    EXPECT_TRUE(ts::ReadBytes(held, &bytes) && bytes == "atlas two, longer") << "the held file waits for the restart";
    // The record tells what the restart makes true: the new file's size.
    std::vector<std::string> record = ts::ReadLines(dir + L"\\Uninstall\\Install.rec");
    EXPECT_EQ(1, std::count_if(record.begin(), record.end(), [](const std::string& l) {
                  return l.compare(0, 20, "file\tdata\\atlas.dat\t") == 0 && l.compare(20, 2, "9\t") == 0;
              }));
    // Until the restart every run of the package is refused, the files as they are.
    ts::Snapshot waiting = ts::TakeSnapshot();
    log = logDir + L"\\before the restart.log";
    r = Quiet(v2, log);
    text = ts::ReadSetupLog(log);
    EXPECT_EQ(1603u, r.exitCode) << ts::Utf8(text);
    EXPECT_EQ(1u, ts::LogLinesWith(text, {L"Refused: files of the last install", L"restart the computer"}).size())
        << ts::Utf8(text);
    ExpectOnlyChangesIn(waiting, ts::StartupPlaces(v2));

    // The restart (Wine's), then the next run finishes cleanly.
    ts::ProcResult boot = ts::Run(L"wineboot.exe -r", 120000);
    ASSERT_TRUE(boot.started);
    EXPECT_TRUE(ts::ReadBytes(held, &bytes) && bytes == "atlas one") << "replaced at the restart";
    ExpectInstalledTree(v1, dir);
    log = logDir + L"\\after the restart.log";
    r = Quiet(v2, log);
    text = ts::ReadSetupLog(log);
    EXPECT_EQ(0u, r.exitCode) << ts::Utf8(text);
    ExpectInstalledTree(v2, dir);
    EXPECT_FALSE(ts::Exists(dir + L"\\Uninstall\\Install.pend"));
    log = logDir + L"\\uninstall.log";
    r = EntryUninstall(p, log);
    EXPECT_EQ(0u, r.exitCode) << ts::Utf8(ts::ReadSetupLog(log));
    EXPECT_TRUE(LeftAfterCleanup(dir, {}).empty());
}
