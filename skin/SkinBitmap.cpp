#include "skin/SkinBitmap.h"

#include <algorithm>

#include "fw/App.h"

RunList ScanModeRuns(const PixelReader& read, int nWidth, int nHeight, COLORREF clrKey)
{
    RunList runs;
    for (int y = 0; y < nHeight; ++y) {
        int x = 0;
        while (x < nWidth) {
            int start = x;
            while (x < nWidth && read(x, y) != clrKey)
                ++x;
            if (x > start && !runs.Add(RECT{start, y, x, y + 1}))
                return runs;
            ++x;  // past the key pixel that ended the run
        }
    }
    return runs;
}

void ForEachBorderModeVisit(int nWidth, int nHeight, const RECT& rcKeep, CFunctionRef<void(int, int)> visit)
{
    // Ranges are clipped to -..W and -..H: coordinates further out lie outside the
    // bitmap as x = W or y = H do, read as CLR_INVALID and never match, so leaving
    // them out changes nothing but the time a huge keep rectangle would take.
    auto rows = [&](int x, int yFirst, int yLast) {
        for (int y = std::max(yFirst, 0); y <= std::min(yLast, nHeight); ++y)
            visit(x, y);
    };
    const int left = rcKeep.left, top = rcKeep.top, right = rcKeep.right, bottom = rcKeep.bottom;
    for (int x = 0; x <= std::min(left - 1, nWidth); ++x)
        rows(x, 0, nHeight);
    for (int x = std::max(left, 0); x <= std::min(right - 1, nWidth); ++x) {
        rows(x, 0, top);
        rows(x, bottom, nHeight);
    }
    if (right <= nWidth)
        for (int x = std::max(right, 0); x <= nWidth; ++x)
            rows(x, 0, nHeight);
}

RunList BorderModeRuns(const PixelReader& read, int nWidth, int nHeight, COLORREF clrKey, const RECT& rcKeep)
{
    RunList runs;
    // Toggling a pixel out of the whole rectangle and back in leaves it in, so
    // only the parity of the matching visits counts.
    CHeapArray<unsigned char> out;
    if (!out.SetSize(static_cast<size_t>(std::max(nWidth, 0)) * std::max(nHeight, 0))) {
        runs.MarkFailed();  // no grid, no list
        return runs;
    }
    auto toggle = [&](int x, int y) {
        if (x >= 0 && x < nWidth && y >= 0 && y < nHeight && read(x, y) == clrKey)
            out[static_cast<size_t>(y) * nWidth + x] ^= 1;
    };
    ForEachBorderModeVisit(nWidth, nHeight, rcKeep, toggle);
    for (int y = 0; y < nHeight; ++y) {
        const unsigned char* row = &out[static_cast<size_t>(y) * nWidth];
        int x = 0;
        while (x < nWidth) {
            while (x < nWidth && row[x])
                ++x;
            int start = x;
            while (x < nWidth && !row[x])
                ++x;
            if (x > start && !runs.Add(RECT{start, y, x, y + 1}))
                return runs;
        }
    }
    return runs;
}

SlicedPlan SlicedTransfers(SIZE bitmap, const RECT& rcDest, SIZE border)
{
    const int W = bitmap.cx, H = bitmap.cy;
    const int DW = rcDest.right - rcDest.left, DH = rcDest.bottom - rcDest.top;
    const int cx = border.cx, cy = border.cy;
    if (!(DW > 2 * cx && DH > 2 * cy && W > 2 * cx && H > 2 * cy))
        return SlicedPlan{0, {}};
    return SlicedPlan{6, {
        {false, 0, 0, cx, H, 0, 0, cx, H},
        {true, cx, 0, DW - 2 * cx, H, cx, 0, W - 2 * cx, H},
        {false, DW - cx, 0, cx, H, W - cx, 0, cx, H},
        {false, 0, 0, DW, cy, 0, 0, DW, cy},
        {true, 0, cy, DW, DH - 2 * cy, 0, cy, DW, H - 2 * cy},
        {false, 0, DH - cy, DW, cy, 0, H - cy, DW, cy},
    }};
}

HRGN CreateRegionFromRuns(const RunList& runs)
{
    if (runs.Failed())
        return NULL;
    if (runs.IsEmpty())
        return ::CreateRectRgn(0, 0, 0, 0);
    // One call over the whole list instead of one union per run.
    CHeapArray<BYTE> data;
    if (!data.SetSize(sizeof(RGNDATAHEADER) + runs.GetSize() * sizeof(RECT)))
        return NULL;
    RGNDATA* pData = reinterpret_cast<RGNDATA*>(data.GetData());
    pData->rdh.dwSize = sizeof(RGNDATAHEADER);
    pData->rdh.iType = RDH_RECTANGLES;
    pData->rdh.nCount = static_cast<DWORD>(runs.GetSize());
    pData->rdh.nRgnSize = static_cast<DWORD>(runs.GetSize() * sizeof(RECT));
    RECT bound = runs[0];
    for (const RECT& r : runs) {
        bound.left = std::min(bound.left, r.left);
        bound.top = std::min(bound.top, r.top);
        bound.right = std::max(bound.right, r.right);
        bound.bottom = std::max(bound.bottom, r.bottom);
    }
    pData->rdh.rcBound = bound;
    std::copy(runs.begin(), runs.end(), reinterpret_cast<RECT*>(pData->Buffer));
    return ExtCreateRegion(NULL, static_cast<DWORD>(data.GetSize()), pData);
}

HRGN CreateRegionWithoutKey(HBITMAP hBitmap, COLORREF clrKey)
{
    // The scan goes down the rows once: a band of rows at a time keeps the buffer at
    // a few kilobytes where the whole 584 x 411 background would take 940 KiB.
    BitmapPixels pixels(hBitmap, kShapeBandRows);
    return CreateRegionFromRuns(ScanModeRuns(pixels.Reader(), pixels.Width(), pixels.Height(), clrKey));
}

HRGN CopyRegion(HRGN hRgn)
{
    if (!hRgn)
        return NULL;
    HRGN hCopy = ::CreateRectRgn(0, 0, 0, 0);
    ::CombineRgn(hCopy, hRgn, NULL, RGN_COPY);
    return hCopy;
}

BitmapPixels::BitmapPixels(HBITMAP hBitmap, int nBandRows)
    : m_hBitmap(hBitmap), m_nWidth(0), m_nHeight(0), m_nBandRows(0), m_nFirstRow(0), m_nRows(0), m_hMemDC(NULL),
      m_hOldBitmap(NULL), m_bGetPixel(false)
{
    BITMAP bm = {};
    if (!hBitmap || !::GetObjectW(hBitmap, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0)
        return;
    m_nWidth = bm.bmWidth;
    m_nHeight = bm.bmHeight;
    m_nBandRows = nBandRows > 0 && nBandRows < m_nHeight ? nBandRows : m_nHeight;
    m_hMemDC = ::CreateCompatibleDC(NULL);
    if (bm.bmBitsPixel < 24)
        FallBackToGetPixel();
    else
        ReadBand(0);
}

BitmapPixels::~BitmapPixels()
{
    if (m_hMemDC) {
        if (m_hOldBitmap)
            ::SelectObject(m_hMemDC, m_hOldBitmap);
        ::DeleteDC(m_hMemDC);
    }
}

void BitmapPixels::FallBackToGetPixel() const
{
    m_bGetPixel = true;
    m_bits.SetSize(0);
    m_nRows = 0;
    if (m_hMemDC && !m_hOldBitmap)
        m_hOldBitmap = ::SelectObject(m_hMemDC, m_hBitmap);
}

bool BitmapPixels::ReadBand(int y) const
{
    // The band starts at a multiple of the band height; its last band may be shorter.
    const int first = y / m_nBandRows * m_nBandRows;
    const int rows = m_nHeight - first < m_nBandRows ? m_nHeight - first : m_nBandRows;
    // A bottom-up read of the whole bitmap's format: scan line s is row H - 1 - s, so
    // the band's rows first .. first + rows - 1 are the scan lines from H - first - rows.
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = m_nWidth;
    bi.bmiHeader.biHeight = m_nHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    if (!m_hMemDC || !m_bits.SetSize(static_cast<size_t>(m_nWidth) * rows) ||
        ::GetDIBits(m_hMemDC, m_hBitmap, static_cast<UINT>(m_nHeight - first - rows), static_cast<UINT>(rows),
                    m_bits.GetData(), &bi, DIB_RGB_COLORS) != rows) {
        FallBackToGetPixel();
        return false;
    }
    m_nFirstRow = first;
    m_nRows = rows;
    return true;
}

COLORREF BitmapPixels::Get(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight)
        return CLR_INVALID;
    if (!m_bGetPixel && (y < m_nFirstRow || y >= m_nFirstRow + m_nRows))
        ReadBand(y);
    if (m_bGetPixel)
        return m_hMemDC ? ::GetPixel(m_hMemDC, x, y) : CLR_INVALID;
    const DWORD p = m_bits[static_cast<size_t>(m_nFirstRow + m_nRows - 1 - y) * m_nWidth + x];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

CSkinBitmap::CSkinBitmap(const WCHAR* pszName)
{
    if (pszName)
        Attach(::LoadBitmapW(AfxGetResourceHandle(), pszName));
}

CSkinBitmap::~CSkinBitmap()
{
    m_rgn.DeleteObject();
    DeleteObject();
}

CSize CSkinBitmap::GetSize() const
{
    BITMAP bm = {};
    if (!m_hObject || !::GetObjectW(m_hObject, sizeof bm, &bm))
        return CSize(0, 0);
    return CSize(bm.bmWidth, bm.bmHeight);
}

BOOL CSkinBitmap::Draw(HDC hDC, int x, int y)
{
    if (!m_hObject)
        return FALSE;
    CSize size = GetSize();
    CDC mem;
    mem.Attach(::CreateCompatibleDC(hDC));
    ScopedSelect sel(mem, m_hObject);
    return ::BitBlt(hDC, x, y, size.cx, size.cy, mem, 0, 0, SRCCOPY);
}

BOOL CSkinBitmap::DrawStretched(HDC hDC, const RECT* pRect)
{
    if (!m_hObject)
        return TRUE;
    CSize size = GetSize();
    CDC mem;
    mem.Attach(::CreateCompatibleDC(hDC));
    ScopedSelect sel(mem, m_hObject);
    ::StretchBlt(hDC, pRect->left, pRect->top, pRect->right - pRect->left, pRect->bottom - pRect->top, mem, 0, 0,
                 size.cx, size.cy, SRCCOPY);
    return TRUE;
}

BOOL CSkinBitmap::DrawSliced(HDC hDC, const RECT* pRect, const SIZE* pBorder)
{
    const CSize size = GetSize();
    const SlicedPlan plan = SlicedTransfers(size, *pRect, *pBorder);
    if (plan.nCount == 0)
        return FALSE;
    const SlicedTransfer* steps = plan.steps;
    const int DW = pRect->right - pRect->left, DH = pRect->bottom - pRect->top;

    CBitmap A, B;  // declared first: deleted after the DCs
    CDC M, S;
    M.Attach(::CreateCompatibleDC(hDC));
    S.Attach(::CreateCompatibleDC(hDC));
    A.CreateCompatibleBitmap(hDC, DW, size.cy);
    B.CreateCompatibleBitmap(hDC, DW, DH);

    auto transfer = [](HDC hDst, HDC hSrc, const SlicedTransfer& t) {
        if (t.bScale)
            ::StretchBlt(hDst, t.xDst, t.yDst, t.cxDst, t.cyDst, hSrc, t.xSrc, t.ySrc, t.cxSrc, t.cySrc, SRCCOPY);
        else
            ::BitBlt(hDst, t.xDst, t.yDst, t.cxDst, t.cyDst, hSrc, t.xSrc, t.ySrc, SRCCOPY);
    };
    HGDIOBJ hOldM = M.SelectObject(&A);
    HGDIOBJ hOldS = S.SelectObject(m_hObject);
    for (int i = 0; i < 3; ++i)
        transfer(M, S, steps[i]);
    M.SelectObject(&B);
    S.SelectObject(&A);
    for (int i = 3; i < 6; ++i)
        transfer(M, S, steps[i]);
    ::BitBlt(hDC, pRect->left, pRect->top, DW, DH, M, 0, 0, SRCCOPY);
    M.SelectObject(hOldM);
    S.SelectObject(hOldS);
    return TRUE;
}

HRGN CSkinBitmap::CreateRegion(COLORREF clrKey, const RECT* pKeep)
{
    if (clrKey == CLR_INVALID)
        return m_rgn;
    const CSize size = GetSize();
    m_rgn.DeleteObject();
    // The pixels are read in one GetDIBits call; the result is the same as one
    // GetPixel per pixel visited on a memory DC holding the bitmap.
    BitmapPixels pixels(static_cast<HBITMAP>(m_hObject));
    static const RECT kScanMode = {0, 0, 0, 0};
    const RECT keep = pKeep ? *pKeep : kScanMode;
    RunList runs = EqualRect(&keep, &kScanMode)
                                 ? ScanModeRuns(pixels.Reader(), size.cx, size.cy, clrKey)
                                 : BorderModeRuns(pixels.Reader(), size.cx, size.cy, clrKey, keep);
    m_rgn.Attach(CreateRegionFromRuns(runs));
    return m_rgn;
}
