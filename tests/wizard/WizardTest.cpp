// The wizard end to end: the real setup.exe from a medium, on the display, driven
// through its real controls.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/WizardDriver.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/StandInPayload.h"
#include "tests/support/TestSupport.h"

namespace {

// The title is AppName followed by this 22-character suffix, or by the 24-character uninstall
// suffix below; TitleFromAppName counts on both lengths.
const wchar_t kInstallSuffix[] = L" - Installation Wizard";
const wchar_t kUninstallSuffix[] = L" - Uninstallation Wizard";
// Background pixels of this colour are cut out of the window's region.
const COLORREF kKey = RGB(255, 0, 255);
// The background bitmap's size in pixels; the shaped window must be exactly this size.
const int kFaceWidth = 584, kFaceHeight = 411;

// The language the wizard is expected to speak (WIZARD_TEST_LANG, default ENU) and its
// texts, read from that module of the medium.
std::wstring TestLanguage()
{
    // If the variable is unset or holds an empty string, the language is ENU.
    wchar_t buf[16] = {0};
    if (!GetEnvironmentVariableW(L"WIZARD_TEST_LANG", buf, 16) || !buf[0])
        return L"ENU";
    return buf;
}

class Texts {
public:
    // The module is read once and let go at once, so that no file of a folder that
    // an uninstall is to remove stays open here.
    explicit Texts(const std::wstring& medium)
    {
        // The module is the medium's "setup" + language + ".dll", for example setupENU.dll. It is
        // loaded as data only, so none of its code runs.
        HMODULE module = LoadLibraryExW((medium + L"setup" + TestLanguage() + L".dll").c_str(), NULL,
                                        LOAD_LIBRARY_AS_DATAFILE);
        if (!module)
            return;
        // Strings are stored by id, for every id from IDS_INSTALL to IDS_LAUNCH_NOW. Entries below
        // IDS_INSTALL stay empty.
        for (UINT id = IDS_INSTALL; id <= IDS_LAUNCH_NOW; ++id) {
            wchar_t buf[1024] = {0};
            LoadStringW(module, id, buf, 1024);
            strings_[id] = buf;
        }
        FreeLibrary(module);
        // ok_ turns true only after a successful load. Without the module every text is empty, and
        // comparisons against empty controls could pass, so tests assert ok() first.
        ok_ = true;
    }
    bool ok() const { return ok_; }
    // An id past the table gives an empty string instead of reading beyond strings_.
    std::wstring operator()(UINT id) const { return id <= IDS_LAUNCH_NOW ? strings_[id] : L""; }

private:
    bool ok_ = false;
    std::wstring strings_[IDS_LAUNCH_NOW + 1];
};

std::string Utf8(const std::wstring& s)
{
    // With -1 as the length, the first call returns the byte count including the terminating NUL.
    // The string is sized one less, so the NUL is not part of it; a failed call (n = 0) gives an
    // empty string.
    int n = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, NULL, 0, NULL, NULL);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, &out[0], n, NULL, NULL);
    return out;
}

HWND PayloadWindow(const ts::Package& p)
{
    // The payload's top-level window is found by its class and its AppName title; NULL means the
    // payload is not showing.
    return FindWindowW(L"CorviskAppWindow", p.appName.c_str());
}

// Visibility and enabled state of the page's controls.
struct Expect {
    int id;
    const char* name;
    bool visible;
    bool enabled;
};

// Every control is checked; a missing one is a failure of its own and leaves the
// others to be checked.
void CheckControls(HWND dialog, const std::vector<Expect>& table)
{
    // Enabled state is compared only for controls expected visible, so the table's value for a
    // hidden control is never checked.
    for (const Expect& e : table) {
        SCOPED_TRACE(e.name);
        wz::Control c = wz::ReadControl(dialog, e.id);
        EXPECT_TRUE(c.exists);
        if (!c.exists)
            continue;
        EXPECT_EQ(e.visible, c.visible);
        if (e.visible) {
            EXPECT_EQ(e.enabled, c.enabled);
        }
    }
}

// A control left out of a table goes unchecked on that page. For example, the running page leaves
// the texts alone, and kFailedPage leaves the progress bar alone.
const std::vector<Expect> kReadyPage = {
    {wz::kTitle, "title", true, true},          {wz::kHeadline, "headline", true, true},
    {wz::kDescription, "description", true, true}, {wz::kStart, "start", true, true},
    {wz::kCancel, "cancel", true, true},        {wz::kClose, "close", true, true},
    {wz::kFinish, "finish", false, false},      {wz::kLaunch, "launch", false, false},
    {wz::kProgress, "progress", false, false},
};
const std::vector<Expect> kRunningPage = {
    {wz::kStart, "start", true, false},   {wz::kCancel, "cancel", true, false},
    {wz::kClose, "close", true, false},   {wz::kFinish, "finish", false, false},
    {wz::kLaunch, "launch", false, false}, {wz::kProgress, "progress", true, true},
};
const std::vector<Expect> kInstalledPage = {
    {wz::kStart, "start", false, false},  {wz::kCancel, "cancel", true, false},
    {wz::kClose, "close", true, true},    {wz::kFinish, "finish", true, true},
    {wz::kLaunch, "launch", true, true},  {wz::kProgress, "progress", false, false},
};
const std::vector<Expect> kUninstalledPage = {
    {wz::kStart, "start", false, false},  {wz::kCancel, "cancel", true, false},
    {wz::kClose, "close", true, true},    {wz::kFinish, "finish", true, true},
    {wz::kLaunch, "launch", false, false}, {wz::kProgress, "progress", true, true},
};
const std::vector<Expect> kFailedPage = {
    {wz::kStart, "start", false, false},  {wz::kCancel, "cancel", true, false},
    {wz::kClose, "close", true, true},    {wz::kFinish, "finish", true, true},
    {wz::kLaunch, "launch", false, false},
};

// Finish becomes visible on every end page, after success and after failure alike.
bool InEndState(HWND dialog)
{
    return wz::ReadControl(dialog, wz::kFinish).visible;
}

// Follows the running page until the end page; checks every sample on the way.
int FollowRunningPage(HWND dialog, const Texts& text, UINT headline, UINT description)
{
    // sawRunning latches at the first sample showing both the running description and a visible
    // bar; maxPos keeps the highest bar position read before the end page.
    bool sawRunning = false;
    int maxPos = 0;
    // The predicate is true only once the dialog is gone or showing its end page; it is polled
    // every 50 ms for up to 90 s.
    bool ended = wz::WaitUntil(
        [&] {
            // If the dialog has vanished, the wait stops at once, and the IsWindow expectation
            // below reports it instead of the wait running out the timeout.
            if (!IsWindow(dialog) || InEndState(dialog))
                return true;
            wz::Control bar = wz::ReadControl(dialog, wz::kProgress);
            // The description is the running page's last text change.
            if (bar.visible && (sawRunning || wz::ReadControl(dialog, wz::kDescription).text == text(description))) {
                if (!sawRunning) {
                    sawRunning = true;
                    CheckControls(dialog, kRunningPage);
                    const std::wstring shown = wz::ReadControl(dialog, wz::kHeadline).text;
                    // A failing install can reach its end page between the reads: the
                    // headline read counts when the end page is still not there after it.
                    if (!InEndState(dialog)) {
                        EXPECT_EQ(text(headline), shown);
                    }
                }
                // The end page sets the bar to 100, so a position read after the end page arrived
                // is dropped; otherwise the ceiling check of 95 would fail on it.
                int pos = wz::ProgressPos(dialog);
                // The end page may have come between the two reads.
                if (!InEndState(dialog) && pos > maxPos)
                    maxPos = pos;
            }
            return false;
        },
        90000, 50);
    EXPECT_TRUE(ended) << "the end page never came";
    EXPECT_TRUE(IsWindow(dialog)) << "the wizard ended under the worker";
    EXPECT_TRUE(sawRunning) << "no running page seen";
    // While running, the bar creeps no higher than 95; only the end page brings it to 100.
    EXPECT_LE(maxPos, 95) << "the bar passed its ceiling before the end";
    // Callers use the returned peak to check that the bar moved at all (0 means it never did).
    return maxPos;
}

// The launch box's image as the screen shows it, against its bitmap (IDB_CHECK_OFF, IDB_CHECK_ON).
bool LaunchBoxShows(HWND dialog, const std::wstring& exe, int bitmapId)
{
    wz::Pixels want;
    // The expected image is the check bitmap from the same setup.exe.
    if (!wz::LoadExeBitmap(exe, bitmapId, &want))
        return false;
    // Topmost keeps other windows from covering the captured area; the window is neither moved nor
    // activated.
    SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    RECT rc;
    GetWindowRect(GetDlgItem(dialog, wz::kLaunch), &rc);
    // The image sits at the control's left edge, centred vertically: a 24-pixel bitmap in a
    // 28-pixel control gives dy = 14 - 12 = 2.
    int dy = (rc.bottom - rc.top) / 2 - want.height / 2;
    RECT img = {rc.left, rc.top + dy, rc.left + want.width, rc.top + dy + want.height};
    // The screen is captured every 100 ms for up to 3 s until it matches pixel for pixel, because
    // the repaint after a click can lag.
    return wz::WaitUntil(
        [&] {
            wz::Pixels got = wz::CaptureScreen(img);
            return got.px == want.px;
        },
        3000, 100);
}

// The picture of one character in the labels' font ("Arial", bold, ANSI_CHARSET).
std::vector<DWORD> GlyphPicture(wchar_t ch)
{
    // One character is drawn in black, bold, 20-pixel Arial on a white 32 by 32 picture, and its
    // pixels are returned. Two different characters with identical pictures mean the font drew
    // neither one.
    HDC dc = CreateCompatibleDC(NULL);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = 32;
    // A negative height makes the DIB top-down, so bits start with the top row.
    bi.bmiHeader.biHeight = -32;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = NULL;
    HBITMAP dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, NULL, 0);
    HGDIOBJ oldBmp = SelectObject(dc, dib);
    LOGFONTW lf = {};
    // A negative lfHeight asks for a character height of 20 pixels rather than a cell height.
    lf.lfHeight = -20;
    lf.lfWeight = FW_BOLD;
    lf.lfCharSet = ANSI_CHARSET;
    lstrcpyW(lf.lfFaceName, L"Arial");
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ oldFont = SelectObject(dc, font);
    RECT all = {0, 0, 32, 32};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, 2, 2, &ch, 1);
    // GdiFlush makes sure the drawing has reached the DIB's bits before they are copied.
    GdiFlush();
    std::vector<DWORD> px(static_cast<const DWORD*>(bits), static_cast<const DWORD*>(bits) + 32 * 32);
    // The original objects go back into the DC before the font and bitmap are deleted.
    SelectObject(dc, oldFont);
    DeleteObject(font);
    SelectObject(dc, oldBmp);
    DeleteObject(dib);
    DeleteDC(dc);
    return px;
}

// The package fixture with one package of the test's own; the fixture ends the wizard
// (wizard_), closes the payload the test started and removes the install afterwards.
class WizardTest : public ts::PackageFixture {
protected:
    void SetUp() override
    {
        ts::PackageFixture::SetUp();
        // Each test gets a package of its own, created after the fixture's set-up.
        pkg_ = NewPackage();
    }

    // The medium is built from pkg_ with the given setup.ini bytes. languageModules = false leaves
    // out the setupXXX.dll files, and payload = false leaves out the payload file.
    std::wstring Medium(const std::string& ini, bool languageModules = true, bool payload = true)
    {
        ts::MediumOptions o = ts::MediumFor(pkg_);
        o.ini = ini;
        o.languageModules = languageModules;
        o.payload = payload;
        return NewMedium(o, L"wizard");
    }

    ts::Package pkg_;
};

// ---------------------------------------------------------------------------------
// The ready page: texts, controls, places, shape, centring, dragging, closing.

TEST_F(WizardTest, ReadyPageInBothModes)
{
    // For each mode: command-line arguments, title suffix, string ids for the start button,
    // headline and description, and whether the launch box carries text.
    struct Mode {
        const char* name;
        const wchar_t* args;
        const wchar_t* suffix;
        UINT start, headline, description;
        bool launchText;
    };
    const Mode modes[] = {
        {"install", L"", kInstallSuffix, IDS_INSTALL, IDS_INSTALL_READY_HEADLINE, IDS_INSTALL_READY_DESCRIPTION, true},
        {"uninstall", L"delpkg", kUninstallSuffix, IDS_REMOVE, IDS_UNINSTALL_READY_HEADLINE,
         IDS_UNINSTALL_READY_DESCRIPTION, false},
    };
    std::wstring medium = Medium(ts::SetupIniText(pkg_));
    ASSERT_FALSE(medium.empty());
    Texts text(medium);
    ASSERT_TRUE(text.ok());
    ASSERT_NE(L"", text(IDS_INSTALL));

    if (TestLanguage() == L"CHT") {
        // The labels' "Arial" reaches a CJK font through the prefix's font links:
        // without one, every character is the same empty box.
        EXPECT_NE(GlyphPicture(0x5B89), GlyphPicture(0x88DD)) << "Chinese text would draw as boxes";
    }

    // The background bitmap is loaded here so the window's region can be compared with it pixel by
    // pixel below.
    wz::Pixels face;
    ASSERT_TRUE(wz::LoadExeBitmap(medium + L"setup.exe", IDB_BACKGROUND, &face));
    ASSERT_EQ(kFaceWidth, face.width);
    ASSERT_EQ(kFaceHeight, face.height);

    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        wz::Wizard& w = wizard_;
        ASSERT_TRUE(wz::StartWizard(medium, m.args, &w));
        HWND d = w.dialog;

        std::wstring title = pkg_.appName + m.suffix;
        EXPECT_EQ(title, wz::WindowText(d));
        EXPECT_EQ(title, wz::ReadControl(d, wz::kTitle).text);
        EXPECT_EQ(text(m.start), wz::ReadControl(d, wz::kStart).text);
        EXPECT_EQ(text(IDS_CANCEL), wz::ReadControl(d, wz::kCancel).text);
        EXPECT_EQ(text(IDS_FINISH), wz::ReadControl(d, wz::kFinish).text);
        EXPECT_EQ(text(m.headline), wz::ReadControl(d, wz::kHeadline).text);
        EXPECT_EQ(text(m.description), wz::ReadControl(d, wz::kDescription).text);
        EXPECT_EQ(m.launchText ? text(IDS_LAUNCH_NOW) : L"", wz::ReadControl(d, wz::kLaunch).text);
        CheckControls(d, kReadyPage);

        struct Place {
            int id;
            const char* name;
            RECT rc;
        };
        // Rectangles are written as left, top, left + width, top + height. Start and Finish share
        // one place because a page shows only one of them.
        const Place places[] = {
            {wz::kTitle, "title", {14, 7, 14 + 524, 7 + 15}},
            {wz::kHeadline, "headline", {35, 55, 35 + 514, 55 + 35}},
            {wz::kDescription, "description", {200, 170, 200 + 354, 170 + 60}},
            {wz::kClose, "close", {552, 11, 552 + 20, 11 + 17}},
            {wz::kStart, "start", {312, 380, 312 + 111, 380 + 22}},
            {wz::kFinish, "finish", {312, 380, 312 + 111, 380 + 22}},
            {wz::kCancel, "cancel", {451, 380, 451 + 111, 380 + 22}},
            {wz::kProgress, "progress", {205, 235, 205 + 339, 235 + 30}},
        };
        for (const Place& p : places) {
            SCOPED_TRACE(p.name);
            RECT got = wz::ReadControl(d, p.id).rect;
            EXPECT_EQ(p.rc.left, got.left);
            EXPECT_EQ(p.rc.top, got.top);
            EXPECT_EQ(p.rc.right, got.right);
            EXPECT_EQ(p.rc.bottom, got.bottom);
        }
        // Only the launch box's left, top and height of 24 + 4 are checked, not its width.
        RECT chk = wz::ReadControl(d, wz::kLaunch).rect;
        EXPECT_EQ(200, chk.left);
        EXPECT_EQ(235, chk.top);
        EXPECT_EQ(24 + 4, chk.bottom - chk.top);

        // Centred on the screen, the bitmap's size.
        RECT wr;
        GetWindowRect(d, &wr);
        // The centre uses integer halves. On a 1024 by 768 screen: 512 - 584/2 = 220 and 384 -
        // 411/2 = 384 - 205 = 179.
        int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
        EXPECT_EQ(cx / 2 - kFaceWidth / 2, wr.left);
        EXPECT_EQ(cy / 2 - kFaceHeight / 2, wr.top);
        EXPECT_EQ(kFaceWidth, wr.right - wr.left);
        EXPECT_EQ(kFaceHeight, wr.bottom - wr.top);
        if (cx == 1024 && cy == 768) {
            EXPECT_EQ(220, wr.left);
            EXPECT_EQ(179, wr.top);
        }

        // The window's region is the bitmap less its key pixels.
        int type = ERROR;
        // Besides its rectangles, WindowRegionRects reports the region's type; a shaped window
        // must be COMPLEXREGION.
        std::vector<RECT> rects = wz::WindowRegionRects(d, &type);
        EXPECT_EQ(COMPLEXREGION, type);
        HRGN got = CreateRectRgn(0, 0, 0, 0);
        HRGN want = CreateRectRgn(0, 0, 0, 0);
        GetWindowRgn(d, got);
        // The expected region is built one pixel at a time from every non-key pixel. This is slow,
        // but it shares nothing with the program's run scanning.
        for (int y = 0; y < face.height; ++y)
            for (int x = 0; x < face.width; ++x)
                if (face.at(x, y) != kKey) {
                    HRGN px = CreateRectRgn(x, y, x + 1, y + 1);
                    CombineRgn(want, want, px, RGN_OR);
                    DeleteObject(px);
                }
        EXPECT_TRUE(EqualRgn(got, want)) << rects.size() << " rectangles";
        // On row 0, columns 0 to 5 and 577 to 583 hold key pixels (see
        // BackgroundCornersAreCutByKeyPixelsOnly), so 5 and 577 are outside the region while 6 and
        // 576 are inside.
        EXPECT_FALSE(PtInRegion(got, 5, 0));
        EXPECT_TRUE(PtInRegion(got, 6, 0));
        EXPECT_TRUE(PtInRegion(got, 576, 0));
        EXPECT_FALSE(PtInRegion(got, 577, 0));
        DeleteObject(got);
        DeleteObject(want);

        // Only the install mode has launch text, so the drag and the close button are tried there;
        // the uninstall mode ends with Cancel instead.
        if (m.launchText) {
            // A press on the bare picture panel drags the window along.
            wz::Drag(d, POINT{100, 330}, 40, 25);
            EXPECT_TRUE(wz::WaitUntil(
                [&] {
                    RECT now;
                    GetWindowRect(d, &now);
                    return now.left == wr.left + 40 && now.top == wr.top + 25;
                },
                2000))
                << "the window did not follow the drag";
            // The close button on the ready page ends the wizard, launching nothing.
            wz::Click(d, wz::kClose);
        } else {
            wz::Click(d, wz::kCancel);
        }
        EXPECT_TRUE(wz::WaitExit(&w)) << "the wizard did not end";
        wz::Stop(&w);
        // Whichever way the ready page ends, no payload window may appear.
        EXPECT_EQ(NULL, PayloadWindow(pkg_));
    }
}

TEST(WizardArtwork, BackgroundCornersAreCutByKeyPixelsOnly)
{
    wz::Pixels face;
    ASSERT_TRUE(wz::LoadExeBitmap(ts::BinPath(L"setup.exe"), IDB_BACKGROUND, &face));
    ASSERT_EQ(kFaceWidth, face.width);
    ASSERT_EQ(kFaceHeight, face.height);
    // keys counts key-colour pixels; away counts those outside the four 8 by 8 corner squares, and
    // it must stay at zero.
    int keys = 0, away = 0;
    for (int y = 0; y < face.height; ++y)
        for (int x = 0; x < face.width; ++x)
            if (face.at(x, y) == kKey) {
                ++keys;
                // A pixel is in a corner when it lies in the first or last 8 columns and also in
                // the first or last 8 rows. For example, (3, 409) is in a corner, while (3, 100)
                // is not.
                bool corner = (x < 8 || x >= face.width - 8) && (y < 8 || y >= face.height - 8);
                away += corner ? 0 : 1;
            }
    EXPECT_EQ(71, keys);
    EXPECT_EQ(0, away);
    // keyRun is true when every pixel from 'from' to 'to', inclusive, on row y is key colour.
    // Paired with the EXPECT_NE after it, it pins where each corner's cut ends.
    auto keyRun = [&](int y, int from, int to) {
        for (int x = from; x <= to; ++x)
            if (face.at(x, y) != kKey)
                return false;
        return true;
    };
    EXPECT_TRUE(keyRun(0, 0, 5));
    EXPECT_NE(kKey, face.at(6, 0));
    EXPECT_TRUE(keyRun(0, 577, 583));
    EXPECT_NE(kKey, face.at(576, 0));
    EXPECT_TRUE(keyRun(410, 0, 4));
    EXPECT_NE(kKey, face.at(5, 410));
    EXPECT_TRUE(keyRun(410, 578, 583));
    EXPECT_NE(kKey, face.at(577, 410));
}

// The wizard's dialog template as the built program carries it: an extended template whose
// fields are read one by one.
class TemplateReader {
public:
    // The reader covers [p, p + size). Once any read would run past the end, ok_ stays false for
    // good, and every later read returns a zero value.
    TemplateReader(const BYTE* p, DWORD size) : p_(p), end_(p + size) {}
    bool ok() const { return ok_; }
    WORD Word() { return Take<WORD>(); }
    DWORD Dword() { return Take<DWORD>(); }
    short Short() { return Take<short>(); }
    BYTE Byte() { return Take<BYTE>(); }
    // A string, or an ordinal written as "#n".
    std::wstring StringOrOrdinal()
    {
        // 0xFFFF marks an ordinal, whose number follows in the next word: the words FFFF 0080 read
        // as "#128". Anything else starts a UTF-16 string ending at a zero word.
        WORD first = Word();
        if (first == 0xFFFF)
            return L"#" + std::to_wstring(Word());
        std::wstring s;
        for (WORD c = first; ok_ && c; c = Word())
            s += static_cast<wchar_t>(c);
        return s;
    }
    void AlignToDword()
    {
        // Alignment is by absolute address, so it matches the template's four-byte item alignment
        // only if the resource data itself starts on a four-byte boundary.
        while (ok_ && (reinterpret_cast<uintptr_t>(p_) & 3))
            ++p_;
    }
    void Skip(size_t n)
    {
        // If fewer than n bytes remain, the reader fails instead of moving.
        ok_ = ok_ && p_ + n <= end_;
        if (ok_)
            p_ += n;
    }

private:
    template <typename T>
    T Take()
    {
        T v = T();
        ok_ = ok_ && p_ + sizeof v <= end_;
        if (ok_) {
            // memcpy copies the bytes, so the value may sit at any alignment in the template.
            memcpy(&v, p_, sizeof v);
            p_ += sizeof v;
        }
        return v;
    }
    const BYTE* p_;
    const BYTE* end_;
    bool ok_ = true;
};

TEST(WizardArtwork, DialogTemplateHasTheNineControlsWithTheirStylesAndPlaces)
{
    // The built setup.exe is loaded as data, and the dialog is looked up in Traditional Chinese
    // (1028), the language its resources are written in.
    HMODULE exe = LoadLibraryExW(ts::BinPath(L"setup.exe").c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(exe != NULL);
    HRSRC res = FindResourceExW(exe, reinterpret_cast<LPCWSTR>(RT_DIALOG), MAKEINTRESOURCEW(IDD_SETUP_DIALOG),
                                MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL));
    ASSERT_TRUE(res != NULL) << "no wizard dialog in language 1028";
    TemplateReader t(static_cast<const BYTE*>(LockResource(LoadResource(exe, res))), SizeofResource(exe, res));

    EXPECT_EQ(1, t.Word());       // version of the extended template
    EXPECT_EQ(0xFFFF, t.Word());  // its signature
    t.Dword();                    // help id
    EXPECT_EQ(0x40000u, t.Dword());     // WS_EX_APPWINDOW
    EXPECT_EQ(0x90000040u, t.Dword());  // WS_POPUP | WS_VISIBLE | DS_SETFONT
    // The control count is read once and bounds the item loop below.
    WORD count = t.Word();
    EXPECT_EQ(9, count);
    EXPECT_EQ(0, t.Short());
    EXPECT_EQ(0, t.Short());
    // The dialog's size is 287 by 179 dialog units, matching the starting rectangle
    // MissingBackgroundGivesPlainReadableWindow uses for its probe.
    EXPECT_EQ(287, t.Short());
    EXPECT_EQ(179, t.Short());
    EXPECT_EQ(L"", t.StringOrOrdinal());  // menu
    EXPECT_EQ(L"", t.StringOrOrdinal());  // class: the dialog class
    EXPECT_EQ(L"", t.StringOrOrdinal());  // caption
    EXPECT_EQ(9, t.Word());               // points
    t.Word();                             // weight
    t.Byte();                             // italic
    EXPECT_EQ(1, t.Byte());               // character set
    EXPECT_EQ(L"System", t.StringOrOrdinal());

    struct Item {
        DWORD id;
        const wchar_t* cls;
        const wchar_t* text;
        DWORD style;
        short x, y, cx, cy;
    };
    // Items follow template order, each with id, class, text, style, and position and size in
    // dialog units.
    const Item items[] = {
        {IDOK, L"button", L"", 0x50000000, 135, 158, 50, 14},
        {IDCANCEL, L"button", L"", 0x50000000, 230, 158, 50, 14},
        {IDC_HEADLINE, L"static", L"", 0x50000000, 24, 39, 204, 23},
        {IDC_START_BUTTON, L"button", L"", 0x50000001, 68, 158, 50, 14},
        {IDC_DESCRIPTION, L"static", L"", 0x50000000, 23, 71, 207, 29},
        {IDC_PROGRESS, L"msctls_progress32", L"Progress1", 0x50800000, 23, 106, 209, 14},
        {IDC_CLOSE_BUTTON, L"button", L"", 0x50000000, 249, 7, 31, 13},
        {IDC_TITLE, L"static", L"", 0x50000000, 20, 7, 208, 16},
        {IDC_LAUNCH_CHECK, L"button", L"", 0x50010003, 23, 128, 180, 12},
    };
    // The loop stops at the smaller of the template's count and the table's size, so a wrong count
    // never indexes past items; the count itself is checked above.
    for (size_t i = 0; i < count && i < std::size(items); ++i) {
        const Item& want = items[i];
        SCOPED_TRACE(testing::Message() << "control " << i + 1 << ", id " << want.id);
        t.AlignToDword();
        t.Dword();  // help id
        EXPECT_EQ(0u, t.Dword());  // extended style
        EXPECT_EQ(want.style, t.Dword());
        EXPECT_EQ(want.x, t.Short());
        EXPECT_EQ(want.y, t.Short());
        EXPECT_EQ(want.cx, t.Short());
        EXPECT_EQ(want.cy, t.Short());
        EXPECT_EQ(want.id, t.Dword());
        // The class by name or by its predefined number, in any letter case.
        std::wstring cls = t.StringOrOrdinal();
        // Predefined class ordinals 0x80 and 0x82 (#128, #130) are mapped to the names "button"
        // and "static".
        cls = cls == L"#128" ? L"button" : cls == L"#130" ? L"static" : cls;
        EXPECT_EQ(0, _wcsicmp(want.cls, cls.c_str())) << Utf8(cls);
        EXPECT_EQ(want.text, t.StringOrOrdinal());
        // Creation data is a word giving its length, followed by that many bytes, which are
        // skipped.
        t.Skip(t.Word());  // creation data
    }
    // Any read that ran past the template's end shows up once, here.
    EXPECT_TRUE(t.ok()) << "the template ends too early";
    FreeLibrary(exe);
}

// ---------------------------------------------------------------------------------
// Titles from AppName.

TEST_F(WizardTest, TitleFromAppName)
{
    // 300 characters is more than the title can hold. The expected titles are 259 characters in
    // all: 237 N's plus the 22-character install suffix, or 235 plus the 24-character uninstall
    // suffix.
    std::wstring longName(300, L'N');
    struct Case {
        const char* name;
        bool key;
        std::wstring value;
        const wchar_t* args;
        std::wstring title;
    };
    // A missing AppName key falls back to "Corvisk" with the suffix; an empty value gives an empty
    // title with no suffix.
    const Case cases[] = {
        {"missing", false, L"", L"", std::wstring(L"Corvisk") + kInstallSuffix},
        {"missing, uninstall", false, L"", L"delpkg", std::wstring(L"Corvisk") + kUninstallSuffix},
        {"empty", true, L"", L"", L""},
        {"too long", true, longName, L"", std::wstring(259 - 22, L'N') + kInstallSuffix},
        {"too long, uninstall", true, longName, L"delpkg", std::wstring(259 - 24, L'N') + kUninstallSuffix},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's setup.ini holds the folder name and, only when c.key is set, an AppName.
        ts::SetupIni ini;
        ini.Key(L"APPFolderName", pkg_.folderName);
        if (c.key)
            ini.Key(L"AppName", c.value);
        std::wstring medium = Medium(ini.Bytes());
        ASSERT_TRUE(wz::StartWizard(medium, c.args, &wizard_));
        EXPECT_EQ(c.title, wz::WindowText(wizard_.dialog));
        EXPECT_EQ(c.title, wz::ReadControl(wizard_.dialog, wz::kTitle).text);
        wz::Click(wizard_.dialog, wz::kCancel);
        EXPECT_TRUE(wz::WaitExit(&wizard_));
        wz::Stop(&wizard_);
    }
}

// ---------------------------------------------------------------------------------
// Install, uninstall and failure through the wizard.

TEST_F(WizardTest, InstallThenFinishLaunchesPayload)
{
    std::wstring medium = Medium(ts::SetupIniText(pkg_));
    Texts text(medium);
    ASSERT_TRUE(wz::StartWizard(medium, L"", &wizard_));
    HWND d = wizard_.dialog;
    // "Running" payload: the install closes it and pauses, so the bar has time to creep.
    ts::StandInPayload running(pkg_.appName);

    // Two clicks before the worker's first message: one worker only. Nothing ends the
    // wizard under the worker: Escape, Enter and the close button come at once.
    wz::Click(d, wz::kStart);
    // Start must be disabled as soon as the first click is handled, before the worker reports
    // anything.
    EXPECT_FALSE(wz::ReadControl(d, wz::kStart).enabled) << "Install not disabled at the click";
    wz::Click(d, wz::kStart);
    PostMessageW(d, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(d, WM_KEYDOWN, VK_RETURN, 0);
    wz::Click(d, wz::kClose);

    // A positive peak means the bar moved before the end page arrived.
    int maxPos = FollowRunningPage(d, text, IDS_INSTALL_RUNNING_HEADLINE, IDS_INSTALL_RUNNING_DESCRIPTION);
    EXPECT_GT(maxPos, 0) << "the bar did not creep";
    EXPECT_TRUE(running.Closed());
    CheckControls(d, kInstalledPage);
    EXPECT_EQ(text(IDS_INSTALL_DONE_HEADLINE), wz::ReadControl(d, wz::kHeadline).text);
    EXPECT_EQ(text(IDS_END_DESCRIPTION), wz::ReadControl(d, wz::kDescription).text);
    // The end page brings the bar to 100.
    EXPECT_EQ(100, wz::ProgressPos(d));
    EXPECT_TRUE(LaunchBoxShows(d, medium + L"setup.exe", IDB_CHECK_ON)) << "the launch box is not shown ticked";
    EXPECT_TRUE(ts::Exists(ts::ExpectedInstallDir(pkg_.folderName) + L"\\" + pkg_.appFileName));

    // The close button and Escape on the end page leave the wizard where it is.
    wz::Click(d, wz::kClose);
    PostMessageW(d, WM_KEYDOWN, VK_ESCAPE, 0);
    // The 1.5 s pause gives a close from the button or Escape time to take effect before the
    // window is checked.
    Sleep(1500);
    ASSERT_TRUE(IsWindow(d)) << "the end page was closed without Finish";
    // A second worker would have come back with its own running page by now.
    EXPECT_TRUE(InEndState(d));
    EXPECT_EQ(text(IDS_INSTALL_DONE_HEADLINE), wz::ReadControl(d, wz::kHeadline).text);

    wz::Click(d, wz::kFinish);
    EXPECT_TRUE(wz::WaitExit(&wizard_));
    // With the box ticked, Finish must start the payload; its window is polled for up to 15 s.
    EXPECT_TRUE(wz::WaitUntil([&] { return PayloadWindow(pkg_) != NULL; }, 15000)) << "the payload did not start";
}

TEST_F(WizardTest, UntickedLaunchBoxStartsNothing)
{
    std::wstring medium = Medium(ts::SetupIniText(pkg_));
    Texts text(medium);
    ASSERT_TRUE(wz::StartWizard(medium, L"", &wizard_));
    HWND d = wizard_.dialog;
    ts::StandInPayload running(pkg_.appName);
    wz::Click(d, wz::kStart);
    FollowRunningPage(d, text, IDS_INSTALL_RUNNING_HEADLINE, IDS_INSTALL_RUNNING_DESCRIPTION);
    CheckControls(d, kInstalledPage);

    // One click on the launch box unticks it, and the screen must then show the unticked bitmap.
    wz::Click(d, wz::kLaunch);
    EXPECT_TRUE(LaunchBoxShows(d, medium + L"setup.exe", IDB_CHECK_OFF)) << "the launch box did not untick";
    wz::Click(d, wz::kFinish);
    EXPECT_TRUE(wz::WaitExit(&wizard_));
    // The 2 s pause gives a payload started by mistake time to open its window.
    Sleep(2000);
    EXPECT_EQ(NULL, PayloadWindow(pkg_)) << "the payload started with the box unticked";
}

TEST_F(WizardTest, UninstallThroughWizardRemovesInstallFolder)
{
    pkg_.deleteFolder = L"1";
    std::wstring medium = Medium(ts::SetupIniText(pkg_));
    // This is a silent install ("s"), run from the medium folder with a 120 s limit. Only its
    // start and timely end are checked; the uninstaller's presence confirms the result.
    ts::ProcResult silent = ts::Run(ts::Quote(medium + L"setup.exe") + L" s", 120000, medium.c_str());
    ASSERT_TRUE(silent.started);
    ASSERT_FALSE(silent.timedOut);
    std::wstring installDir = ts::ExpectedInstallDir(pkg_.folderName);
    std::wstring uninstaller = installDir + L"\\Uninstall\\";
    ASSERT_TRUE(ts::Exists(uninstaller + L"setup.exe"));

    // The uninstall wizard reads texts from its own folder's language module, so the expected
    // texts come from there too.
    Texts text(uninstaller);
    ASSERT_TRUE(text.ok());
    ASSERT_TRUE(wz::StartWizard(uninstaller, L"delpkg", &wizard_));
    HWND d = wizard_.dialog;
    EXPECT_EQ(pkg_.appName + kUninstallSuffix, wz::WindowText(d));
    EXPECT_EQ(text(IDS_REMOVE), wz::ReadControl(d, wz::kStart).text);
    CheckControls(d, kReadyPage);

    ts::StandInPayload running(pkg_.appName);
    wz::Click(d, wz::kStart);
    FollowRunningPage(d, text, IDS_UNINSTALL_RUNNING_HEADLINE, IDS_UNINSTALL_RUNNING_DESCRIPTION);
    CheckControls(d, kUninstalledPage);
    EXPECT_EQ(text(IDS_UNINSTALL_DONE_HEADLINE), wz::ReadControl(d, wz::kHeadline).text);
    EXPECT_EQ(text(IDS_END_DESCRIPTION), wz::ReadControl(d, wz::kDescription).text);
    EXPECT_EQ(100, wz::ProgressPos(d));

    wz::Click(d, wz::kFinish);
    EXPECT_TRUE(wz::WaitExit(&wizard_));
    // The clean-up batch runs from inside the folder it removes. Wine's interpreter
    // keeps the batch file open while it runs, so its "rd /s /q" empties the folder
    // but cannot take the folder itself; on Windows the folder goes too. Either way
    // nothing of the package may remain.
    std::wstring left;
    // left collects the remaining names for the failure message. The wait ends when the folder is
    // gone or empty.
    bool cleared = wz::WaitUntil(
        [&] {
            left.clear();
            for (const std::wstring& n : ts::ListDir(installDir))
                left += n + L" ";
            return !ts::Exists(installDir) || left.empty();
        },
        30000, 100);
    EXPECT_TRUE(cleared) << "left in the install folder: " << Utf8(left);
    EXPECT_EQ(NULL, PayloadWindow(pkg_));
}

TEST_F(WizardTest, FailedInstallShowsFailureHeadline)
{
    ts::WindowWatcher fails(L"Fail");  // in case the install reports on the way
    // Without the payload file the install fails, which leads to the failure headline.
    std::wstring medium = Medium(ts::SetupIniText(pkg_), true, false);  // no payload file
    Texts text(medium);
    ASSERT_TRUE(wz::StartWizard(medium, L"", &wizard_));
    HWND d = wizard_.dialog;
    ts::StandInPayload running(pkg_.appName);
    wz::Click(d, wz::kStart);
    FollowRunningPage(d, text, IDS_INSTALL_RUNNING_HEADLINE, IDS_INSTALL_RUNNING_DESCRIPTION);
    CheckControls(d, kFailedPage);
    EXPECT_EQ(text(IDS_INSTALL_FAILED_HEADLINE), wz::ReadControl(d, wz::kHeadline).text);
    EXPECT_EQ(text(IDS_END_DESCRIPTION), wz::ReadControl(d, wz::kDescription).text);

    wz::Click(d, wz::kFinish);
    EXPECT_TRUE(wz::WaitExit(&wizard_));
    // The pause gives a payload started by mistake time to show its window.
    Sleep(1500);
    EXPECT_EQ(NULL, PayloadWindow(pkg_));
}

// ---------------------------------------------------------------------------------
// The progress messages themselves, sent to the real wizard with no worker running.

const UINT kProgressMessage = WM_USER + 100;

// What the progress bar does after the last message of a row.
enum class Bar {
    Untouched,  // hidden at 0, as on the ready page
    Creeps,     // moves on by itself towards 95
    Full,       // set to 100 and left there
    Frozen,     // stopped where it was
    Ceiling,    // reaches 95 and stays there
};

TEST_F(WizardTest, ProgressMessagesInBothModes)
{
    // This is kFailedPage plus a visible, enabled bar, for failures reported after the bar has
    // appeared.
    const std::vector<Expect> kFailedWithBar = {
        {wz::kStart, "start", false, false},  {wz::kCancel, "cancel", true, false},
        {wz::kClose, "close", true, true},    {wz::kFinish, "finish", true, true},
        {wz::kLaunch, "launch", false, false}, {wz::kProgress, "progress", true, true},
    };
    struct Row {
        const char* name;
        UINT start;     // a running code sent first (0: none); the bar creeps a little after it
        // code goes in wParam and result in lParam of kProgressMessage.
        WPARAM code;
        LPARAM result;
        UINT headline;  // 0: the ready page's texts of the wizard's mode
        UINT description;
        const std::vector<Expect>* page;
        Bar bar;
        // Rows with bothModes false run only in the install wizard.
        bool bothModes;
    };
    // Example: "code 2" first sends 1, so the bar creeps to at least 10, then sends 2 with result
    // 1, giving the done texts, the installed page and a full bar. "code 2, result 0" sends the
    // same codes but gets the failure texts and a frozen bar.
    const Row rows[] = {
        {"code 1", 0, 1, 0, IDS_INSTALL_RUNNING_HEADLINE, IDS_INSTALL_RUNNING_DESCRIPTION, &kRunningPage, Bar::Creeps, true},
        {"code 2", 1, 2, 1, IDS_INSTALL_DONE_HEADLINE, IDS_END_DESCRIPTION, &kInstalledPage, Bar::Full, true},
        {"code 3", 1, 3, 0, IDS_INSTALL_FAILED_HEADLINE, IDS_END_DESCRIPTION, &kFailedWithBar, Bar::Creeps, true},
        {"code 4", 0, 4, 0, IDS_UNINSTALL_RUNNING_HEADLINE, IDS_UNINSTALL_RUNNING_DESCRIPTION, &kRunningPage, Bar::Creeps, true},
        {"code 5", 4, 5, 1, IDS_UNINSTALL_DONE_HEADLINE, IDS_END_DESCRIPTION, &kUninstalledPage, Bar::Full, true},
        {"code 6", 4, 6, 0, IDS_UNINSTALL_FAILED_HEADLINE, IDS_END_DESCRIPTION, &kFailedWithBar, Bar::Creeps, true},
        {"0x102 acts as code 2", 1, 0x102, 1, IDS_INSTALL_DONE_HEADLINE, IDS_END_DESCRIPTION, &kInstalledPage, Bar::Full, false},
        {"code 2, result 0: the bar freezes", 1, 2, 0, IDS_INSTALL_FAILED_HEADLINE, IDS_END_DESCRIPTION, &kFailedWithBar, Bar::Frozen, false},
        {"code 5, result 2: the bar freezes", 4, 5, 2, IDS_UNINSTALL_FAILED_HEADLINE, IDS_END_DESCRIPTION, &kFailedWithBar, Bar::Frozen, false},
        {"code 0 is ignored", 0, 0, 1, 0, 0, &kReadyPage, Bar::Untouched, false},
        {"code 7 is ignored", 0, 7, 1, 0, 0, &kReadyPage, Bar::Untouched, false},
        {"code 1 alone: the bar stops at 95", 0, 1, 0, IDS_INSTALL_RUNNING_HEADLINE, IDS_INSTALL_RUNNING_DESCRIPTION, &kRunningPage, Bar::Ceiling, false},
    };
    struct Mode {
        const char* name;
        const wchar_t* args;
        UINT headline, description;  // of the ready page
    };
    const Mode modes[] = {{"install wizard", L"", IDS_INSTALL_READY_HEADLINE, IDS_INSTALL_READY_DESCRIPTION},
                          {"uninstall wizard", L"delpkg", IDS_UNINSTALL_READY_HEADLINE, IDS_UNINSTALL_READY_DESCRIPTION}};

    std::wstring medium = Medium(ts::SetupIniText(pkg_));
    ASSERT_FALSE(medium.empty());
    Texts text(medium);
    ASSERT_TRUE(text.ok());
    // SendMessageTimeoutW waits up to 5 s for the wizard to handle the message, so the page has
    // changed before it is read; the result is unused.
    auto send = [](HWND d, WPARAM code, LPARAM result) {
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(d, kProgressMessage, code, result, SMTO_NORMAL, 5000, &ignored);
    };
    for (const Mode& m : modes) {
        for (const Row& r : rows) {
            // m.args[0] is non-zero only in uninstall mode.
            if (!r.bothModes && m.args[0])
                continue;
            SCOPED_TRACE(std::string(m.name) + ", " + r.name);
            // Each row gets a fresh wizard, so no page or bar state carries over; wz::Stop at the
            // end of the row ends it.
            ASSERT_TRUE(wz::StartWizard(medium, m.args, &wizard_));
            HWND d = wizard_.dialog;
            if (r.start) {
                send(d, r.start, 0);
                // Waiting for 10 means the bar is already creeping; the Frozen case relies on this
                // lower bound.
                EXPECT_TRUE(wz::WaitUntil([&] { return wz::ProgressPos(d) >= 10; }, 10000)) << "the bar did not creep";
            }
            send(d, r.code, r.result);
            // This position, read right after the last message, is the baseline for the Creeps and
            // Frozen checks.
            int pos = wz::ProgressPos(d);

            // A row headline or description of 0 means the mode's ready-page text.
            EXPECT_EQ(text(r.headline ? r.headline : m.headline), wz::ReadControl(d, wz::kHeadline).text);
            EXPECT_EQ(text(r.description ? r.description : m.description), wz::ReadControl(d, wz::kDescription).text);
            CheckControls(d, *r.page);
            switch (r.bar) {
            case Bar::Untouched:
                // The 600 ms wait gives a creep or change that should not happen time to show.
                Sleep(600);
                EXPECT_EQ(0, wz::ProgressPos(d));
                break;
            case Bar::Creeps:
                EXPECT_TRUE(wz::WaitUntil([&] { return wz::ProgressPos(d) > pos; }, 5000)) << "stuck at " << pos;
                break;
            case Bar::Full:
                Sleep(600);
                EXPECT_EQ(100, wz::ProgressPos(d));
                break;
            case Bar::Frozen:
                // A frozen bar stays where it stopped: at least 10, below 95, and unchanged a
                // second later.
                EXPECT_GE(pos, 10);
                EXPECT_LT(pos, 95);
                Sleep(1000);
                EXPECT_EQ(pos, wz::ProgressPos(d));
                break;
            case Bar::Ceiling: {
                // highest is kept only for the failure message.
                int highest = 0;
                EXPECT_TRUE(wz::WaitUntil(
                    [&] {
                        int now = wz::ProgressPos(d);
                        highest = now > highest ? now : highest;
                        return now >= 95;
                    },
                    15000))
                    << "the bar stopped at " << highest;
                Sleep(1000);
                EXPECT_EQ(95, wz::ProgressPos(d));
                break;
            }
            }
            wz::Stop(&wizard_);
        }
    }
}

// Finish can show while the worker still runs (a failure message it did not send
// itself); the program then waits for the worker instead of ending it halfway.
TEST_F(WizardTest, FinishUnderARunningWorkerWaitsForIt)
{
    std::wstring medium = Medium(ts::SetupIniText(pkg_));
    ASSERT_TRUE(wz::StartWizard(medium, L"", &wizard_));
    HWND d = wizard_.dialog;
    // The install closes this window first and pauses a second after it.
    ts::StandInPayload running(pkg_.appName);
    wz::Click(d, wz::kStart);
    ASSERT_TRUE(wz::WaitUntil([&] { return wz::ReadControl(d, wz::kProgress).visible; }, 10000));
    // Failure code 3 is posted while the worker still runs, so the end page appears under a live
    // worker.
    PostMessageW(d, kProgressMessage, 3, 0);
    ASSERT_TRUE(wz::WaitUntil([&] { return InEndState(d); }, 5000));
    EXPECT_FALSE(ts::ReadUninstallEntry(pkg_.folderName).keyExists) << "the install ended before the check";
    wz::Click(d, wz::kFinish);
    // A 60 s wait, because the program waits for the worker to finish before it ends.
    EXPECT_TRUE(wz::WaitExit(&wizard_, 60000));
    std::wstring dir = ts::ExpectedInstallDir(pkg_.folderName);
    // Files and the uninstall entry all present show the worker ran to the end.
    EXPECT_TRUE(ts::Exists(dir + L"\\" + pkg_.appFileName));
    EXPECT_TRUE(ts::Exists(dir + L"\\Uninstall\\setup.exe"));
    EXPECT_TRUE(ts::ReadUninstallEntry(pkg_.folderName).keyExists) << "the worker was ended halfway";
}

// ---------------------------------------------------------------------------------
// Start-up cases around the wizard.

// Any visible top-level window of the process.
BOOL CALLBACK AnyVisibleWindowOf(HWND h, LPARAM lp)
{
    // lp carries the process id and a flag that turns true for any visible top-level window of
    // that process. Returning TRUE lets enumeration go on through all windows.
    auto* probe = reinterpret_cast<std::pair<DWORD, bool>*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid == probe->first && IsWindowVisible(h))
        probe->second = true;
    return TRUE;
}

TEST_F(WizardTest, NoLanguageModuleShowsNothing)
{
    std::wstring medium = Medium(ts::SetupIniText(pkg_), false);
    for (const wchar_t* args : {L"", L"delpkg"}) {
        SCOPED_TRACE(Utf8(args));
        std::wstring cmd = ts::Quote(medium + L"setup.exe") + L" " + args;
        HANDLE proc = ts::Start(cmd, medium.c_str());
        ASSERT_TRUE(proc != NULL);
        std::pair<DWORD, bool> probe(GetProcessId(proc), false);
        // Windows are enumerated on every poll until the process ends, so a window is caught only
        // if it is visible at some poll.
        bool ended = wz::WaitUntil(
            [&] {
                EnumWindows(AnyVisibleWindowOf, reinterpret_cast<LPARAM>(&probe));
                return WaitForSingleObject(proc, 0) == WAIT_OBJECT_0;
            },
            15000);
        EXPECT_TRUE(ended) << "setup.exe did not end by itself";
        EXPECT_FALSE(probe.second) << "a window was shown";
        // A process that did not end is terminated, so it does not outlive the loop.
        if (!ended)
            TerminateProcess(proc, 1);
        CloseHandle(proc);
    }
}

// This dialog procedure returns FALSE for every message, leaving the probe dialog to default
// handling only.
INT_PTR CALLBACK IgnoreAll(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

TEST_F(WizardTest, MissingBackgroundGivesPlainReadableWindow)
{
    std::wstring medium = Medium(ts::SetupIniText(pkg_));
    Texts text(medium);
    std::wstring exe = medium + L"setup.exe";
    // A background that cannot be loaded: four bytes in place of the bitmap (Wine's
    // resource update does not delete, it only replaces).
    HANDLE upd = BeginUpdateResourceW(exe.c_str(), FALSE);
    ASSERT_TRUE(upd != NULL);
    char junk[4] = {'n', 'o', 'n', 'e'};
    // The Traditional Chinese background bitmap is replaced with four bytes that are not a bitmap.
    ASSERT_TRUE(UpdateResourceW(upd, RT_BITMAP, MAKEINTRESOURCEW(IDB_BACKGROUND),
                                MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL), junk, sizeof junk));
    ASSERT_TRUE(EndUpdateResourceW(upd, FALSE));
    wz::Pixels none;
    // This confirms the replacement took hold in the copied setup.exe.
    ASSERT_FALSE(wz::LoadExeBitmap(exe, IDB_BACKGROUND, &none)) << "the background still loads from the copy";

    // The template's own size in pixels, from a dialog of the same template here.
    RECT tmplRect = {0, 0, 287, 179};
    {
        HMODULE mod = LoadLibraryExW(exe.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_TRUE(mod != NULL);
        HRSRC res = FindResourceW(mod, MAKEINTRESOURCEW(IDD_SETUP_DIALOG), reinterpret_cast<LPCWSTR>(RT_DIALOG));
        ASSERT_TRUE(res != NULL);
        const DLGTEMPLATE* t = static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(mod, res)));
        // The progress control class is registered first, because the template holds a
        // msctls_progress32 control that the dialog must create.
        INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&icc);
        // The dialog is built here from the same template, so its pixel size follows the same
        // dialog-unit conversion as the wizard's plain window.
        HWND probe = CreateDialogIndirectParamW(GetModuleHandleW(NULL), t, NULL,
                                                IgnoreAll, 0);
        ASSERT_TRUE(probe != NULL);
        GetWindowRect(probe, &tmplRect);
        DestroyWindow(probe);
        FreeLibrary(mod);
    }

    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::wstring cmd = ts::Quote(exe);
    // The process is started directly rather than through StartWizard, because a message box comes
    // before the wizard dialog. Its handles go into wizard_ so the fixture can end it.
    ASSERT_TRUE(CreateProcessW(NULL, &cmd[0], NULL, NULL, FALSE, 0, NULL, medium.c_str(), &si, &pi));
    CloseHandle(pi.hThread);
    wizard_.process = pi.hProcess;
    wizard_.pid = pi.dwProcessId;

    HWND box = NULL;
    ASSERT_TRUE(wz::WaitUntil([&] { return (box = wz::FindBoxOf(wizard_.pid, L"setup")) != NULL; }, 20000))
        << "no message box";
    // The message box's text is read from its control with id 0xFFFF.
    EXPECT_EQ(L"Error loading bitmap", wz::WindowText(GetDlgItem(box, 0xFFFF)));
    SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);

    ASSERT_TRUE(wz::WaitUntil(
        [&] {
            wizard_.dialog = wz::FindWizardOf(wizard_.pid);
            // The wait succeeds once the wizard's dialog exists and is not showing an end page.
            return wizard_.dialog && !wz::ReadControl(wizard_.dialog, wz::kFinish).visible;
        },
        20000));
    HWND d = wizard_.dialog;
    int type = 0;
    wz::WindowRegionRects(d, &type);
    // A window with no region reports the type ERROR.
    EXPECT_EQ(ERROR, type) << "a plain window has no region";
    RECT wr;
    GetWindowRect(d, &wr);
    // The plain window takes the probe's size and is centred with integer halves, as the shaped
    // window is.
    int w = tmplRect.right - tmplRect.left, h = tmplRect.bottom - tmplRect.top;
    EXPECT_EQ(w, wr.right - wr.left);
    EXPECT_EQ(h, wr.bottom - wr.top);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN) / 2 - w / 2, wr.left);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN) / 2 - h / 2, wr.top);

    EXPECT_EQ(text(IDS_INSTALL_READY_HEADLINE), wz::ReadControl(d, wz::kHeadline).text);
    EXPECT_EQ(text(IDS_INSTALL_READY_DESCRIPTION), wz::ReadControl(d, wz::kDescription).text);
    // Every button lies inside the smaller window.
    RECT client;
    GetClientRect(d, &client);
    // Every button must lie within the client area, none starting left of 0.
    for (int id : {wz::kStart, wz::kCancel, wz::kClose}) {
        SCOPED_TRACE(id);
        wz::Control c = wz::ReadControl(d, id);
        EXPECT_TRUE(c.visible);
        EXPECT_LE(c.rect.right, client.right);
        EXPECT_LE(c.rect.bottom, client.bottom);
        EXPECT_GE(c.rect.left, 0);
    }
    wz::Click(d, wz::kCancel);
    EXPECT_TRUE(wz::WaitExit(&wizard_));
}

}  // namespace
