// A vendor's medium written by tools/make-medium (make_fixture.py builds it in
// <build>\vendor-medium, and as one signed file, <build>\vendor-single.exe): its own
// names in setup.ini (UTF-16), a payload nobody here wrote under its own file name, its
// background, push-button image, icon and colours. Installed silently and through the
// wizard, from the medium and from the single file, it must leave the vendor's names in
// the registry and the links and show the vendor's images and colours on the screen;
// the programs' properties name the vendor, and the single file asks for an
// administrator. A second medium (<build>\vendor-utf8-medium) comes from a UTF-8
// setup.ini with names outside Latin-1.
#include "tests/support/PackageFixture.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Kept in step with make_fixture.py.
ts::Package VendorPackage()
{
    ts::Package p;
    p.folderName = L"Northwind Atlas";
    p.appName = L"Northwind Atlas Viewer";
    p.appFileName = L"NorthwindAtlas.exe";
    p.company = L"Northwind Cartography";
    p.version = L"4.2.1";
    return p;
}
const RECT kBlock = {40, 200, 150, 320};  // in window coordinates
const COLORREF kBlockColour = RGB(18, 154, 52);
const COLORREF kButtonColour = RGB(230, 120, 20);
const COLORREF kStripColour = RGB(0xB4, 0x28, 0x8C);  // launch-strip of the skin's colours.txt
const POINT kInstallButton = {312, 380};

std::wstring VendorMedium() { return ts::BuildDir() + L"\\vendor-medium\\"; }
std::wstring VendorSingle() { return ts::BuildDir() + L"\\vendor-single.exe"; }

std::string HexColour(COLORREF c)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
    return buf;
}

// What an install of the vendor's medium must have left: the files, the Uninstall
// entry with the vendor's names and the three links. Every part is checked on its own.
void ExpectVendorInstall(const ts::Package& p)
{
    const std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    EXPECT_TRUE(ts::Exists(dir + L"\\" + p.appFileName));
    std::string medium, installed;
    EXPECT_TRUE(ts::ReadBytes(VendorMedium() + L"setup.exe", &medium));
    EXPECT_TRUE(ts::ReadBytes(dir + L"\\Uninstall\\setup.exe", &installed));
    EXPECT_TRUE(!medium.empty() && medium == installed) << "the uninstaller is not the vendor's setup.exe";

    ts::UninstallEntry e = ts::ReadUninstallEntry(p.folderName);
    EXPECT_TRUE(e.keyExists);
    EXPECT_EQ(p.appName, e.displayName.text);
    EXPECT_EQ(p.company, e.publisher.text);
    EXPECT_EQ(p.version, e.displayVersion.text);

    struct LinkCase {
        std::wstring lnk, target, arguments;
    } links[] = {
        {ts::DesktopLinkPath(p.appName), dir + L"\\" + p.appFileName, L""},
        {ts::ProgramsFolderPath(p.appName) + L"\\" + p.appName + L".lnk", dir + L"\\" + p.appFileName, L""},
        {ts::ProgramsFolderPath(p.appName) + L"\\Uninstall.lnk", dir + L"\\Uninstall\\setup.exe", L"delpkg"},
    };
    for (const LinkCase& c : links) {
        SCOPED_TRACE(std::string(c.lnk.begin(), c.lnk.end()));
        ts::LinkInfo info;
        bool read = ts::ReadLink(c.lnk, &info);
        EXPECT_TRUE(read) << "cannot be read";
        if (!read)
            continue;
        EXPECT_EQ(c.target, info.target);
        EXPECT_EQ(c.arguments, info.arguments);
    }
}

// The package fixture with the vendor's package, removed before and after the test.
class VendorTest : public ts::PackageFixture {
protected:
    void SetUp() override
    {
        ts::PackageFixture::SetUp();
        Track(pkg_);
    }
    ts::Package pkg_ = VendorPackage();
};

TEST_F(VendorTest, SilentInstallCarriesVendorNames)
{
    ts::WindowWatcher boxes(L"Fail");
    ts::ProcResult r = ts::Run(ts::Quote(VendorMedium() + L"setup.exe") + L" s", 120000);
    boxes.Stop();
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    EXPECT_TRUE(boxes.Texts().empty()) << "the install showed a failure";
    ExpectVendorInstall(pkg_);
}

TEST_F(VendorTest, WizardShowsVendorSkinAndInstalls)
{
    ASSERT_TRUE(StartWizard(VendorMedium(), L""));
    HWND d = wizard_.dialog;
    EXPECT_EQ(pkg_.appName + L" - Installation Wizard", wz::WindowText(d));

    SetWindowPos(d, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    RECT win;
    GetWindowRect(d, &win);
    struct Spot {
        const char* what;
        POINT at;  // in window coordinates
        COLORREF want;
    } spots[] = {
        {"block, top left", {kBlock.left, kBlock.top}, kBlockColour},
        {"block, centre", {(kBlock.left + kBlock.right) / 2, (kBlock.top + kBlock.bottom) / 2}, kBlockColour},
        {"block, bottom right", {kBlock.right - 1, kBlock.bottom - 1}, kBlockColour},
        {"Install button, top left", kInstallButton, kButtonColour},
    };
    for (const Spot& s : spots) {
        SCOPED_TRACE(s.what);
        RECT px = {win.left + s.at.x, win.top + s.at.y, win.left + s.at.x + 1, win.top + s.at.y + 1};
        COLORREF got = 0;
        bool shown = wz::WaitUntil(
            [&] {
                got = wz::CaptureScreen(px).at(0, 0) & 0xFFFFFF;
                return got == s.want;
            },
            3000, 100);
        EXPECT_TRUE(shown) << "screen shows " << HexColour(got) << ", the vendor's image " << HexColour(s.want);
    }
    // Just outside the block the project's own artwork shows through.
    RECT outside = {win.left + kBlock.right, win.top + kBlock.top, win.left + kBlock.right + 1, win.top + kBlock.top + 1};
    EXPECT_NE(kBlockColour, wz::CaptureScreen(outside).at(0, 0) & 0xFFFFFF);

    wz::Click(d, wz::kStart);
    ASSERT_TRUE(wz::WaitUntil([&] { return wz::ReadControl(d, wz::kFinish).visible; }, 90000, 50))
        << "the end page never came";
    // The strip behind the launch box is the skin's colour, at both ends of the box.
    RECT box;
    GetWindowRect(GetDlgItem(d, wz::kLaunch), &box);
    for (POINT at : {POINT{box.left + 23, box.top + 1}, POINT{box.right - 2, box.bottom - 2}}) {
        SCOPED_TRACE(testing::Message() << "launch box at " << at.x - box.left << "," << at.y - box.top);
        COLORREF got = 0;
        bool shown = wz::WaitUntil(
            [&] {
                got = wz::CaptureScreen(RECT{at.x, at.y, at.x + 1, at.y + 1}).at(0, 0) & 0xFFFFFF;
                return got == kStripColour;
            },
            3000, 100);
        EXPECT_TRUE(shown) << "screen shows " << HexColour(got) << ", the skin's strip " << HexColour(kStripColour);
    }
    wz::Click(d, wz::kLaunch);  // untick: the payload need not start
    wz::Click(d, wz::kFinish);
    EXPECT_TRUE(wz::WaitExit(&wizard_));
    ExpectVendorInstall(pkg_);
}

// The single file in a download folder of its own, with a temporary folder of its own
// (TMP and TEMP of the programs this test starts), so that what the run leaves there
// can be seen.
class SingleFileTest : public VendorTest {
protected:
    void SetUp() override
    {
        VendorTest::SetUp();
        root_ = NewTempDir(L"vendor-single");
        ASSERT_FALSE(root_.empty());
        temp_ = root_ + L"\\temp";
        program_ = root_ + L"\\Northwind Atlas Setup.exe";
        ASSERT_TRUE(CreateDirectoryW(temp_.c_str(), NULL));
        ASSERT_TRUE(CopyFileW(VendorSingle().c_str(), program_.c_str(), FALSE));
        SetVariable(L"TMP", temp_.c_str());
        SetVariable(L"TEMP", temp_.c_str());
    }
    // The unpack folder and anything else the run left in the temporary folder.
    std::vector<std::wstring> LeftInTemp()
    {
        std::vector<std::wstring> left = ts::ListDir(temp_);
        left.erase(std::remove(left.begin(), left.end(), L"CorviskSetup.log"), left.end());
        return left;
    }
    std::wstring root_, temp_, program_;
};

// The installed uninstaller removes the package, through its wizard, with the single
// file gone: it needs nothing of it. Its verdict: false when the wizard did not come
// or did not end (the failure says which).
bool UninstallThroughWizard(const ts::Package& p, wz::Wizard* w)
{
    const std::wstring dir = ts::ExpectedInstallDir(p.folderName);
    if (!wz::StartWizard(dir + L"\\Uninstall\\", L"delpkg", w)) {
        ADD_FAILURE() << "no uninstall wizard";
        return false;
    }
    wz::Click(w->dialog, wz::kStart);
    if (!wz::WaitUntil([&] { return wz::ReadControl(w->dialog, wz::kFinish).visible; }, 90000, 50)) {
        ADD_FAILURE() << "the uninstall never ended";
        return false;
    }
    wz::Click(w->dialog, wz::kFinish);
    EXPECT_TRUE(wz::WaitExit(w));
    wz::Stop(w);
    EXPECT_FALSE(ts::ReadUninstallEntry(p.folderName).keyExists);
    EXPECT_FALSE(ts::Exists(dir + L"\\" + p.appFileName));
    EXPECT_FALSE(ts::Exists(ts::DesktopLinkPath(p.appName)));
    return true;
}

TEST_F(SingleFileTest, SilentInstallThenUninstallWithoutIt)
{
    ts::WindowWatcher boxes(L"Fail");
    ts::ProcResult r = ts::Run(ts::Quote(program_) + L" s", 120000);
    boxes.Stop();
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(0u, r.exitCode) << "setup.exe's exit code for a complete install";
    EXPECT_TRUE(boxes.Texts().empty()) << "the install showed a failure";
    EXPECT_TRUE(LeftInTemp().empty()) << "the unpack folder stayed";
    ExpectVendorInstall(pkg_);

    ASSERT_TRUE(DeleteFileW(program_.c_str()));
    EXPECT_TRUE(UninstallThroughWizard(pkg_, &wizard_));
}

TEST_F(SingleFileTest, WizardInstallsAndTheFolderGoes)
{
    HANDLE stub = ts::Start(ts::Quote(program_));
    ASSERT_TRUE(stub != NULL);
    wizard_.process = stub;
    wizard_.pid = GetProcessId(stub);
    DWORD setup = 0;
    ASSERT_TRUE(wz::WaitUntil(
        [&] {
            setup = setup ? setup : ts::ChildProcessOf(wizard_.pid);
            wizard_.dialog = setup ? wz::FindWizardOf(setup) : NULL;
            return wizard_.dialog && !IsWindowVisible(GetDlgItem(wizard_.dialog, wz::kFinish));
        },
        30000))
        << "no wizard from the single file's setup.exe";
    HWND d = wizard_.dialog;
    EXPECT_EQ(pkg_.appName + L" - Installation Wizard", wz::WindowText(d));
    EXPECT_EQ(1u, LeftInTemp().size()) << "setup.exe runs from an unpack folder in the temporary folder";

    wz::Click(d, wz::kStart);
    ASSERT_TRUE(wz::WaitUntil([&] { return wz::ReadControl(d, wz::kFinish).visible; }, 90000, 50))
        << "the end page never came";
    wz::Click(d, wz::kLaunch);
    wz::Click(d, wz::kFinish);
    ASSERT_TRUE(wz::WaitExit(&wizard_));
    DWORD code = 1;
    GetExitCodeProcess(stub, &code);
    EXPECT_EQ(0u, code);
    EXPECT_TRUE(LeftInTemp().empty()) << "the unpack folder stayed";
    ExpectVendorInstall(pkg_);
}

struct VersionStrings {
    bool found = false;
    std::wstring company, description, product, productVersion, fileVersion;
    DWORD fileVersionMS = 0, fileVersionLS = 0;
};

// The version resource as Windows reads it for a file's properties.
VersionStrings ReadVersion(const std::wstring& path)
{
    VersionStrings v;
    DWORD ignored = 0, size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<BYTE> block(size);
    if (!size || !GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
        return v;
    auto text = [&](const wchar_t* name) {
        wchar_t* p = nullptr;
        UINT n = 0;
        std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        return VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&p), &n) && p ? std::wstring(p)
                                                                                                : L"(none)";
    };
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT n = 0;
    if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &n) && fixed) {
        v.fileVersionMS = fixed->dwFileVersionMS;
        v.fileVersionLS = fixed->dwFileVersionLS;
    }
    v.found = true;
    v.company = text(L"CompanyName");
    v.description = text(L"FileDescription");
    v.product = text(L"ProductName");
    v.productVersion = text(L"ProductVersion");
    v.fileVersion = text(L"FileVersion");
    return v;
}

TEST(VendorMedium, PropertiesNameTheVendorAndOurBuildKeepsOurs)
{
    const struct {
        const char* what;
        std::wstring path;
        const wchar_t *company, *description, *product, *version;
        DWORD ms, ls;
    } cases[] = {
        {"vendor's setup.exe", VendorMedium() + L"setup.exe", L"Northwind Cartography", L"Northwind Atlas Viewer Setup",
         L"Northwind Atlas Viewer", L"4.2.1", 0x40002, 0x10000},
        {"vendor's single file", VendorSingle(), L"Northwind Cartography", L"Northwind Atlas Viewer Setup",
         L"Northwind Atlas Viewer", L"4.2.1", 0x40002, 0x10000},
        {"our setup.exe", ts::BinPath(L"setup.exe"), L"Corvisk", L"Corvisk Setup", L"Corvisk Setup", L"1.0.0",
         0x10000, 0},
        {"our medium's setup.exe", ts::BuildDir() + L"\\medium\\setup.exe", L"Corvisk", L"Corvisk Setup",
         L"Corvisk Setup", L"1.0.0", 0x10000, 0},
        {"our single-file program", ts::BinPath(L"setup_stub.exe"), L"Corvisk", L"Corvisk Setup", L"Corvisk Setup",
         L"1.0.0", 0x10000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VersionStrings v = ReadVersion(c.path);
        ASSERT_TRUE(v.found);
        EXPECT_EQ(c.company, v.company);
        EXPECT_EQ(c.description, v.description);
        EXPECT_EQ(c.product, v.product);
        EXPECT_EQ(c.version, v.productVersion);
        EXPECT_EQ(c.version, v.fileVersion);
        EXPECT_EQ(c.ms, v.fileVersionMS);
        EXPECT_EQ(c.ls, v.fileVersionLS);
    }
}

// The window icon is the vendor's, and so is the single file's in the download folder:
// the program's icon group holds the skin's image.
TEST(VendorMedium, IconIsVendors)
{
    std::string ico;
    ASSERT_TRUE(ts::ReadBytes(ts::BuildDir() + L"\\vendor-fixture\\skin\\setup.ico", &ico));
    ASSERT_GT(ico.size(), 22u);
    const std::string image = ico.substr(22);  // one image right after its directory entry

    for (const std::wstring& program : {VendorMedium() + L"setup.exe", VendorSingle()}) {
        SCOPED_TRACE(std::string(program.begin(), program.end()));
        HMODULE m = LoadLibraryExW(program.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_TRUE(m != NULL);
        HRSRC group = FindResourceW(m, MAKEINTRESOURCEW(IDI_SETUP), RT_GROUP_ICON);
        ASSERT_TRUE(group != NULL);
        PBYTE dir = static_cast<PBYTE>(LockResource(LoadResource(m, group)));
        int id = LookupIconIdFromDirectoryEx(dir, TRUE, 32, 32, LR_DEFAULTCOLOR);
        HRSRC icon = FindResourceW(m, MAKEINTRESOURCEW(id), RT_ICON);
        ASSERT_TRUE(icon != NULL);
        std::string got(static_cast<const char*>(LockResource(LoadResource(m, icon))), SizeofResource(m, icon));
        FreeLibrary(m);
        EXPECT_TRUE(got == image) << "the icon group does not hold the vendor's icon";
    }
}

// The single file asks for an administrator, whatever its name; setup.exe carries no
// manifest (its elevation and compatibility stay as specified).
TEST(VendorMedium, OnlyTheSingleFileCarriesAManifest)
{
    const struct {
        const char* what;
        std::wstring path;
        bool manifest;
    } cases[] = {
        {"vendor's single file", VendorSingle(), true},
        {"vendor's setup.exe", VendorMedium() + L"setup.exe", false},
        {"our setup.exe", ts::BinPath(L"setup.exe"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HMODULE m = LoadLibraryExW(c.path.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_TRUE(m != NULL);
        HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
        EXPECT_EQ(c.manifest, r != NULL);
        if (r) {
            std::string text(static_cast<const char*>(LockResource(LoadResource(m, r))), SizeofResource(m, r));
            EXPECT_NE(std::string::npos, text.find("level=\"requireAdministrator\""));
            EXPECT_EQ(std::string::npos, text.find("Common-Controls"));
        }
        FreeLibrary(m);
    }
}

// Kept in step with make_fixture.py: a setup.ini saved as UTF-8 without a byte-order
// mark, every name outside Latin-1.
ts::Package Utf8Package()
{
    ts::Package p;
    p.folderName = L"Nordwind \u0391\u03c4\u03bb\u03b1\u03c2";
    p.appName = L"Nordwind \u0391\u03c4\u03bb\u03b1\u03c2 \u5730\u56f3";
    p.appFileName = L"\u0391\u03c4\u03bb\u03b1\u03c2.exe";
    p.company = L"Nordwind \u041a\u0430\u0440\u0442\u043e\u0433\u0440\u0430\u0444\u0438\u044f";
    p.version = L"4.2.1";
    return p;
}

class Utf8MediumTest : public ::testing::Test {
protected:
    void SetUp() override { ts::CleanInstall(pkg_); }
    void TearDown() override { ts::CleanInstall(pkg_); }
    ts::Package pkg_ = Utf8Package();
};

// The names come out exactly as the vendor wrote them: in the medium's version
// resource, in the install folder and the Uninstall entry after a quiet install, and
// the installed uninstaller removes them again.
TEST_F(Utf8MediumTest, NamesOutsideLatin1ReadBackExactly)
{
    const std::wstring medium = ts::BuildDir() + L"\\vendor-utf8-medium\\";
    VersionStrings v = ReadVersion(medium + L"setup.exe");
    ASSERT_TRUE(v.found);
    EXPECT_EQ(pkg_.appName, v.product);
    EXPECT_EQ(pkg_.company, v.company);
    EXPECT_EQ(pkg_.appName + L" Setup", v.description);

    ts::ProcResult r = ts::Run(ts::Quote(medium + L"setup.exe") + L" s /quiet", 120000);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(0u, r.exitCode);
    const std::wstring dir = ts::ExpectedInstallDir(pkg_.folderName);
    EXPECT_TRUE(ts::Exists(dir + L"\\" + pkg_.appFileName));
    ts::UninstallEntry e = ts::ReadUninstallEntry(pkg_.folderName);
    ASSERT_TRUE(e.keyExists);
    EXPECT_EQ(pkg_.appName, e.displayName.text);
    EXPECT_EQ(pkg_.company, e.publisher.text);
    EXPECT_EQ(pkg_.version, e.displayVersion.text);
    // The desktop link is there; its target is not compared: Wine 8 reads a link's
    // target back in the ANSI code page ("?" for each Greek letter), so the uninstall
    // takes the link for another install's and leaves it (reported, not mended here).
    EXPECT_TRUE(ts::Exists(ts::DesktopLinkPath(pkg_.appName)));

    r = ts::Run(ts::Quote(dir + L"\\Uninstall\\setup.exe") + L" delpkg /quiet", 120000);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_FALSE(ts::ReadUninstallEntry(pkg_.folderName).keyExists);
    EXPECT_FALSE(ts::Exists(dir + L"\\" + pkg_.appFileName));
}

}  // namespace
