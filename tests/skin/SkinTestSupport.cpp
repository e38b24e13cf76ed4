/*
 * Drawing and window helpers for the skin tests. Canvas is a 32-bit top-down DIB section selected
 * into its own memory DC, so code under test can draw into it through GDI while tests read and
 * fill its pixels straight from memory. Those pixels hold 0x00RRGGBB, and At, Fill and MakeBitmap
 * convert to and from COLORREF's red-low order. RegionRects and Describe turn a region into a list
 * of rectangles and a printable string for failure messages. CreateTestDialog builds a dialog
 * template in memory, PumpMessages runs the message loop for a while so timers fire, and
 * UniqueTitle gives windows distinct titles.
 */
#include "SkinTestSupport.h"

#include <cstdio>

namespace skintest {

namespace {

// A 32-bit top-down bitmap of w x h pixels, one DWORD 0x00RRGGBB each.
BITMAPINFO TopDown32(int w, int h)
{
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    // A negative height makes the bitmap top-down, so row y starts at index y * w.
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    return bi;
}

}  // namespace

Canvas::Canvas(int w, int h, COLORREF fill) : w_(w), h_(h), dc_(NULL), bmp_(NULL), old_(NULL), bits_(NULL)
{
    BITMAPINFO bi = TopDown32(w, h);
    dc_ = CreateCompatibleDC(NULL);
    void* bits = NULL;
    bmp_ = CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, &bits, NULL, 0);
    bits_ = static_cast<DWORD*>(bits);
    // The previous object is kept so the destructor can select it back, since a bitmap still
    // selected into a DC cannot be deleted.
    old_ = SelectObject(dc_, bmp_);
    Fill(fill);
}

Canvas::~Canvas()
{
    SelectObject(dc_, old_);
    DeleteObject(bmp_);
    DeleteDC(dc_);
}

COLORREF Canvas::At(int x, int y) const
{
    // GDI may still be holding drawing calls back; flushing first makes the memory show them. x
    // and y must lie inside the canvas, since nothing checks them.
    GdiFlush();
    DWORD p = bits_[y * w_ + x];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

void Canvas::Fill(COLORREF c)
{
    GdiFlush();
    // Swaps COLORREF's byte order into the DIB's 0x00RRGGBB.
    DWORD p = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    for (int i = 0; i < w_ * h_; ++i)
        bits_[i] = p;
}

std::vector<POINT> Canvas::PixelsOf(COLORREF c) const
{
    std::vector<POINT> out;
    // Points come in row order, top row first and left to right within each row.
    for (int y = 0; y < h_; ++y)
        for (int x = 0; x < w_; ++x)
            if (At(x, y) == c)
                out.push_back(POINT{x, y});
    return out;
}

// Compares pixel by pixel over this canvas's size, so other must be at least as large.
int Canvas::DiffCount(const Canvas& other) const
{
    int n = 0;
    for (int y = 0; y < h_; ++y)
        for (int x = 0; x < w_; ++x)
            if (At(x, y) != other.At(x, y))
                ++n;
    return n;
}

// pixel is called once for each position, row by row. The returned bitmap is compatible with the
// screen and belongs to the caller.
HBITMAP MakeBitmap(int w, int h, const std::function<COLORREF(int, int)>& pixel)
{
    std::vector<DWORD> bits(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            COLORREF c = pixel(x, y);
            bits[y * w + x] = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
        }
    HDC screen = GetDC(NULL);
    HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
    BITMAPINFO bi = TopDown32(w, h);
    // The 32-bit top-down description lets SetDIBits convert the prepared pixels into the bitmap's
    // own format.
    SetDIBits(screen, bmp, 0, h, bits.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(NULL, screen);
    return bmp;
}

std::vector<RECT> RegionRects(HRGN rgn)
{
    std::vector<RECT> out;
    // The first call only reports the size needed; a zero size yields an empty list.
    DWORD size = GetRegionData(rgn, 0, NULL);
    if (!size)
        return out;
    std::vector<BYTE> buf(size);
    RGNDATA* data = reinterpret_cast<RGNDATA*>(buf.data());
    if (!GetRegionData(rgn, size, data))
        return out;
    const RECT* r = reinterpret_cast<const RECT*>(data->Buffer);
    // The region data is followed by nCount rectangles.
    out.assign(r, r + data->rdh.nCount);
    return out;
}

std::string Describe(const std::vector<RECT>& rects)
{
    std::string s;
    char buf[64];
    for (const RECT& r : rects) {
        snprintf(buf, sizeof buf, "[%ld,%ld,%ld,%ld]", r.left, r.top, r.right, r.bottom);
        s += buf;
    }
    // One rectangle gives, for example, "[0,0,10,5]"; none gives "(empty)".
    return s.empty() ? "(empty)" : s;
}

namespace {
// Answers TRUE only to WM_INITDIALOG, leaving every other message to default dialog handling.
INT_PTR CALLBACK AcceptInitDialog(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

// Each wide character goes in as one WORD, followed by the terminating zero.
void Put(std::vector<WORD>& t, const wchar_t* s)
{
    for (; *s; ++s)
        t.push_back(*s);
    t.push_back(0);
}
// Low word first, matching the template's in-memory DWORD layout.
void PutDword(std::vector<WORD>& t, DWORD v)
{
    t.push_back(LOWORD(v));
    t.push_back(HIWORD(v));
}
void AlignDword(std::vector<WORD>& t)
{
    // The template is built from WORDs, so an odd count means the next item would not start on a
    // 4-byte boundary.
    if (t.size() % 2)
        t.push_back(0);
}
}  // namespace

HWND CreateTestDialog(const wchar_t* title, const std::vector<DialogItem>& items, short cx, short cy)
{
    // DLGTEMPLATE, then menu, class, title, font (DS_SETFONT), then DWORD-aligned items.
    std::vector<WORD> t;
    // Header fields in order: style, extended style, item count, x, y, cx, cy; DS_SETFONT makes
    // the template carry the point size and face after the title.
    PutDword(t, WS_POPUP | WS_VISIBLE | DS_SETFONT | DS_MODALFRAME);
    PutDword(t, 0);
    t.push_back(static_cast<WORD>(items.size()));
    t.push_back(0);
    t.push_back(0);
    t.push_back(cx);
    t.push_back(cy);
    t.push_back(0);  // no menu
    t.push_back(0);  // standard class
    Put(t, title);
    t.push_back(8);
    Put(t, L"MS Shell Dlg");
    for (const DialogItem& it : items) {
        // Each item starts on a DWORD boundary: style, extended style, x, y, cx, cy, id, then the
        // class name and text as strings.
        AlignDword(t);
        PutDword(t, WS_CHILD | WS_VISIBLE | it.style);
        PutDword(t, 0);
        t.push_back(it.x);
        t.push_back(it.y);
        t.push_back(it.cx);
        t.push_back(it.cy);
        t.push_back(it.id);
        Put(t, it.cls);
        Put(t, it.text);
        t.push_back(0);  // no creation data
    }
    AlignDword(t);
    // Creates a modeless dialog from the template and returns its window, or NULL if creation
    // fails.
    return CreateDialogIndirectParamW(GetModuleHandleW(NULL), reinterpret_cast<const DLGTEMPLATE*>(t.data()), NULL,
                                      AcceptInitDialog, 0);
}

void PumpMessages(DWORD ms)
{
    DWORD end = GetTickCount() + ms;
    // The signed difference stays right when GetTickCount wraps around during the wait.
    while (static_cast<LONG>(end - GetTickCount()) > 0) {
        MSG msg;
        while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Waits up to 10 ms for new input between passes, so timer messages get dispatched without
        // spinning at full speed.
        MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
    }
}

std::wstring UniqueTitle(const wchar_t* tag)
{
    static int counter = 0;
    wchar_t buf[128];
    // The process id and a per-process counter make titles differ across calls and across
    // concurrently running test processes.
    swprintf(buf, 128, L"skin test %ls %lu-%d", tag, GetCurrentProcessId(), ++counter);
    return buf;
}

}  // namespace skintest
