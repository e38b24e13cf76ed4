/*
 * A static control that paints all of its own text. Each setter stores its state in members and
 * calls Repaint, which redraws the label and the part of the parent under it. Font settings are
 * kept in m_lf, and m_font is recreated from it by RebuildFont after each change. A timer toggles
 * m_bBlinkOn for the two blink modes. Clicks either notify the parent or go through
 * LabelLinkRequest to ShellExecuteW. Format, gradient and link rules are pure functions that Paint
 * and OnLButtonDown call.
 */
#include "skin/SkinLabel.h"

#include <shellapi.h>

#include <algorithm>

UINT LabelTextFormat(DWORD dwStyle, const WCHAR* pszText)
{
    const WCHAR* pszSafe = pszText ? pszText : L"";
    UINT nFormat;
    // The low five bits are the static control's type. SS_LEFTNOWORDWRAP gives 0, which is
    // left-aligned with no wrapping, and any type not listed is left-aligned with wrapping.
    switch (dwStyle & 0x1F) {
    case SS_CENTER:
        nFormat = DT_CENTER | DT_WORDBREAK;
        break;
    case SS_RIGHT:
        nFormat = DT_RIGHT | DT_WORDBREAK;
        break;
    case SS_LEFTNOWORDWRAP:
        nFormat = 0;
        break;
    default:
        nFormat = DT_LEFT | DT_WORDBREAK;
        break;
    }
    if (wcschr(pszSafe, L'\t'))
        nFormat |= DT_EXPANDTABS;
    // SS_CENTERIMAGE replaces the whole format, dropping word wrap and tab expansion. Text
    // containing "\r\n" is only centred horizontally, and any other text is drawn as one line
    // centred both ways.
    if (dwStyle & SS_CENTERIMAGE)
        nFormat = wcsstr(pszSafe, L"\r\n") ? DT_CENTER : DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    return nFormat;
}

CHeapArray<GradientBand> GradientBands(const RECT& rc, COLORREF crFrom, COLORREF crTo, int nMaxBands)
{
    CHeapArray<GradientBand> bands;
    const int W = rc.right - rc.left;
    // Width 250 with nMaxBands 100 gives 100 bands 2 pixels wide. The last band runs from 198 to
    // rc.right, 52 pixels, because it always ends at the right edge.
    const int n = std::min(nMaxBands, W);
    if (n <= 0 || !bands.Reserve(n))
        return bands;
    const int d = n > 1 ? n : 1;
    const int from[3] = {GetRValue(crFrom), GetGValue(crFrom), GetBValue(crFrom)};
    const int to[3] = {GetRValue(crTo), GetGValue(crTo), GetBValue(crTo)};
    int step[3], acc[3];
    for (int c = 0; c < 3; ++c) {
        // Each channel is held as fixed point with 8 fractional bits. From 0 to 255 over 100
        // bands, step is 65280 / 100 = 652, so band 99 gets 652 * 99 / 256 = 252.
        step[c] = ((to[c] - from[c]) * 256) / d;  // truncates toward zero
        acc[c] = from[c] * 256;
    }
    const int nBandWidth = W / d;
    int x = rc.left;
    for (int i = 0; i < n; ++i) {
        int x2 = i == n - 1 ? rc.right : x + nBandWidth;
        bands.Add({x, x2, RGB((acc[0] / 256) & 0xFF, (acc[1] / 256) & 0xFF, (acc[2] / 256) & 0xFF)});
        for (int c = 0; c < 3; ++c)
            acc[c] += step[c];
        x = x2;
    }
    return bands;
}

LinkRequest LabelLinkRequest(int nLinkMode, const CString& strLinkTarget, const CString& strText)
{
    switch (nLinkMode) {
    case 1:
        // Mode 1 opens the link target with "open", or the label's own text when no target is set.
        // Mode 2 hands "mailto:" plus the text to the default verb.
        return {true, L"open", strLinkTarget.IsEmpty() ? strText : strLinkTarget};
    case 2:
        return {true, NULL, CString(L"mailto:") + strText};
    default:
        return {false, NULL, CString()};
    }
}

// Message map: one row per message, the handler beside it.
const MsgMapEntry CSkinLabel::messageEntries[] = {
    {MsgRoute::Message, WM_TIMER, 0, Handler<&CSkinLabel::OnTimer>},
    {MsgRoute::Message, WM_LBUTTONDOWN, 0, Handler<&CSkinLabel::OnLButtonDown>},
    {MsgRoute::Message, WM_SETCURSOR, 0, Handler<&CSkinLabel::OnSetCursor>},
    {MsgRoute::Message, WM_SYSCOLORCHANGE, 0, Handler<&CSkinLabel::OnSysColorChange>},
    {MsgRoute::Message, WM_PAINT, 0, Handler<&CSkinLabel::OnPaint>},
    {MsgRoute::Message, WM_ERASEBKGND, 0, Handler<&CSkinLabel::OnEraseBkgnd>},
};
// The map is chained to CStatic's map, which handles the messages not listed here.
const MsgMap CSkinLabel::messageMap = {&CStatic::messageMap, messageEntries, std::size(messageEntries)};

// While m_hbrFill is NULL, Paint fills with the face brush, made from the system button-face
// colour.
CSkinLabel::CSkinLabel()
    : m_crText(GetSysColor(COLOR_WINDOWTEXT)),
      m_crEmboss(0x00FFFFFF),
      m_hbrFace(CreateSolidBrush(GetSysColor(COLOR_BTNFACE))),
      m_hbrFill(NULL),
      m_lf(),
      m_bBlinkOn(FALSE),
      m_bTimerSet(FALSE),
      m_nLinkMode(0),
      m_bSeeThrough(FALSE),
      m_bEmbossed(FALSE),
      m_bNotifyParent(FALSE),
      m_bRotated(FALSE),
      m_nBlinkMode(0),
      m_hHoverCursor(NULL),
      m_bRaised(FALSE),
      m_bGradient(FALSE),
      m_crGradientEnd(0),
      m_crFill(0)
{
}

CSkinLabel::~CSkinLabel()
{
    m_font.DeleteObject();
    ::DeleteObject(m_hbrFace);
    if (m_hbrFill)
        ::DeleteObject(m_hbrFill);
}

void CSkinLabel::PreSubclassWindow()
{
    CStatic::PreSubclassWindow();
    HFONT hFont = GetFont();
    // When the control has no font or the font cannot be read, m_lf takes the stock system font,
    // so RebuildFont always has a description to work from.
    if (!hFont || !::GetObjectW(hFont, sizeof m_lf, &m_lf))
        ::GetObjectW(GetStockObject(SYSTEM_FONT), sizeof m_lf, &m_lf);
    RebuildFont();
}

BOOL CSkinLabel::PreCreateWindow(CREATESTRUCTW& cs) { return CWnd::PreCreateWindow(cs); }

void CSkinLabel::RebuildFont()
{
    m_font.DeleteObject();
    m_font.CreateFontIndirect(&m_lf);
}

void CSkinLabel::Repaint()
{
    if (!IsWindow())
        return;
    RECT rc;
    // The window rectangle is read in screen coordinates, and both corners are converted to the
    // parent's client coordinates. The parent then repaints what lies under the label, which shows
    // through a see-through label.
    GetWindowRect(&rc);
    RedrawWindow(NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    HWND hParent = GetParent();
    if (!hParent)
        return;
    ::ScreenToClient(hParent, reinterpret_cast<POINT*>(&rc.left));
    ::ScreenToClient(hParent, reinterpret_cast<POINT*>(&rc.right));
    ::InvalidateRect(hParent, &rc, TRUE);
    ::UpdateWindow(hParent);
}

CSkinLabel* CSkinLabel::SetFillColors(COLORREF crFill, COLORREF crGradientEnd, BOOL bGradient)
{
    m_crGradientEnd = crGradientEnd;
    m_crFill = crFill;
    m_bGradient = bGradient;
    // In gradient mode m_hbrFill stays NULL, and Paint uses m_crFill and m_crGradientEnd instead.
    if (m_hbrFill) {
        ::DeleteObject(m_hbrFill);
        m_hbrFill = NULL;
    }
    if (!bGradient)
        m_hbrFill = CreateSolidBrush(crFill);
    Repaint();
    return this;
}

CSkinLabel* CSkinLabel::SetForeColor(COLORREF crText)
{
    m_crText = crText;
    Repaint();
    return this;
}

CSkinLabel* CSkinLabel::SetCaption(const CString& strText)
{
    // Without a window the text is not stored anywhere.
    if (IsWindow()) {
        SetWindowText(strText);
        Repaint();
    }
    return this;
}

CSkinLabel* CSkinLabel::SetBold(BOOL bBold)
{
    m_lf.lfWeight = bBold ? FW_BOLD : FW_NORMAL;
    RebuildFont();
    Repaint();
    return this;
}

CSkinLabel* CSkinLabel::SetFaceName(const CString& strFace, BYTE nCharSet)
{
    m_lf.lfCharSet = nCharSet;
    lstrcpynW(m_lf.lfFaceName, strFace, LF_FACESIZE);  // cut at 31 characters
    RebuildFont();
    Repaint();
    return this;
}

CSkinLabel* CSkinLabel::SetUnderline(BOOL bUnderline)
{
    m_lf.lfUnderline = static_cast<BYTE>(bUnderline);
    RebuildFont();
    Repaint();
    return this;
}

CSkinLabel* CSkinLabel::SetItalic(BOOL bItalic)
{
    m_lf.lfItalic = static_cast<BYTE>(bItalic);
    RebuildFont();
    Repaint();
    return this;
}

CSkinLabel* CSkinLabel::SetPointSize(int nPoints)
{
    CFont pointFont;
    // CreatePointFont takes tenths of a point, so 12 points is passed as 120. Only the height and
    // width are copied, so the other font settings are kept.
    pointFont.CreatePointFont(nPoints * 10, m_lf.lfFaceName, NULL);
    LOGFONTW lf = {};
    pointFont.GetLogFont(&lf);
    m_lf.lfHeight = lf.lfHeight;
    m_lf.lfWidth = lf.lfWidth;
    RebuildFont();
    Repaint();
    return this;
}

CSkinLabel* CSkinLabel::SetStaticEdge(BOOL bEdge)
{
    if (bEdge)
        ModifyStyleEx(0, WS_EX_STATICEDGE, SWP_DRAWFRAME);
    else
        ModifyStyleEx(WS_EX_STATICEDGE, 0, SWP_DRAWFRAME);
    return this;
}

CSkinLabel* CSkinLabel::SetThinBorder(BOOL bBorder)
{
    if (bBorder)
        ModifyStyle(0, WS_BORDER, SWP_DRAWFRAME);
    else
        ModifyStyle(WS_BORDER, 0, SWP_DRAWFRAME);
    return this;
}

CSkinLabel* CSkinLabel::SetSeeThrough(BOOL bSeeThrough)
{
    m_bSeeThrough = bSeeThrough;
    ModifyStyleEx(0, WS_EX_TRANSPARENT, 0);
    Repaint();
    return this;
}

void CSkinLabel::StartBlink(int nMode)
{
    // Blinking starts in the hidden phase, and the first timer tick, after kBlinkPeriod ms, shows
    // the label.
    m_bBlinkOn = FALSE;
    m_bTimerSet = TRUE;
    SetTimer(TIMER_BLINK, kBlinkPeriod, NULL);
    m_nBlinkMode = nMode;
}

CSkinLabel* CSkinLabel::SetTextBlink(BOOL bBlink)
{
    // One timer id serves both blink modes, so starting one mode stops the other.
    if (m_bTimerSet)
        KillTimer(TIMER_BLINK);
    if (bBlink)
        StartBlink(1);
    else
        m_nBlinkMode = 0;
    return this;
}

CSkinLabel* CSkinLabel::SetBackBlink(BOOL bBlink)
{
    if (m_bTimerSet)
        KillTimer(TIMER_BLINK);
    if (bBlink)
        StartBlink(2);
    return this;
}

CSkinLabel* CSkinLabel::SetUrlLink(BOOL bLink, BOOL bNotifyParent)
{
    m_nLinkMode = bLink ? 1 : 0;
    m_bNotifyParent = bNotifyParent;
    // Without SS_NOTIFY a static control lets clicks pass through to the parent, and OnLButtonDown
    // would never run.
    if (m_nLinkMode != 0)
        ModifyStyle(0, SS_NOTIFY, 0);
    else
        ModifyStyle(SS_NOTIFY, 0, 0);
    return this;
}

CSkinLabel* CSkinLabel::SetMailtoLink(BOOL bLink, BOOL bNotifyParent)
{
    m_nLinkMode = bLink ? 2 : 0;
    m_bNotifyParent = bNotifyParent;
    if (m_nLinkMode != 0)
        ModifyStyle(0, SS_NOTIFY, 0);
    else
        ModifyStyle(SS_NOTIFY, 0, 0);
    return this;
}

CSkinLabel* CSkinLabel::SetHoverCursor(HCURSOR hCursor)
{
    m_hHoverCursor = hCursor;
    return this;
}

CSkinLabel* CSkinLabel::SetEmbossed(BOOL bEmbossed, BOOL bRaised)
{
    m_bRaised = bRaised;
    m_bEmbossed = bEmbossed;
    Repaint();
    return this;
}

CSkinLabel* CSkinLabel::SetRotation(int nDegrees, BOOL bRotated)
{
    // Escapement is in tenths of a degree, so 90 becomes 900. m_bRotated selects the centred
    // TextOut branch of Paint.
    m_lf.lfEscapement = m_lf.lfOrientation = nDegrees * 10;
    m_bRotated = bRotated;
    RebuildFont();
    Repaint();
    return this;
}

CSkinLabel* CSkinLabel::SetEmbossColor(COLORREF crEmboss)
{
    m_crEmboss = crEmboss;
    Repaint();
    return this;
}

CSkinLabel* CSkinLabel::SetLogFont(LOGFONTW lf)
{
    m_lf = lf;
    RebuildFont();
    Repaint();
    return this;
}

CSkinLabel* CSkinLabel::SetLinkTarget(const CString& strTarget)
{
    m_strLinkTarget = strTarget;
    return this;
}

void CSkinLabel::FillGradient(CDC* pDC, const RECT* pRect, COLORREF crFrom, COLORREF crTo, int nMaxBands)
{
    const CHeapArray<GradientBand> bands = GradientBands(*pRect, crFrom, crTo, nMaxBands);
    if (bands.IsEmpty())
        return;
    pDC->SelectStockObject(NULL_PEN);  // stays selected
    for (const GradientBand& band : bands) {
        // A new brush is made for each band and deselected before it is destroyed at the end of
        // the iteration.
        CBrush brush(band.cr);
        HGDIOBJ hOld = pDC->SelectObject(&brush);
        // With the null pen Rectangle fills one pixel short of its right and bottom
        // edges: the band covers x .. x2 - 1 (the next band starts at x2) and, with
        // the bottom one further down, every row of the rectangle.
        pDC->Rectangle(band.x, pRect->top, band.x2 + 1, pRect->bottom + 1);
        pDC->SelectObject(hOld);
    }
}

void CSkinLabel::FillWithParentBackground(CDC* pDC, const RECT& rc)
{
    HWND hParent = GetParent();
    LRESULT bErased = 0;
    if (hParent) {
        RECT rcWindow;
        GetWindowRect(&rcWindow);
        POINT pt = {rcWindow.left, rcWindow.top};
        ::ScreenToClient(hParent, &pt);
        // The viewport is moved by minus the label's position in the parent. With the label at
        // (40, 10), the parent's point (40, 10) lands on this DC's origin, so the parent's erase
        // paints exactly the background under the label.
        CPoint old = pDC->SetViewportOrg(-pt.x, -pt.y);
        bErased = ::SendMessageW(hParent, WM_ERASEBKGND, reinterpret_cast<WPARAM>(pDC->m_hDC), 0);
        pDC->SetViewportOrg(old.x, old.y);
    }
    // The label falls back to its face brush when it has no parent or the parent does not erase.
    if (!bErased)
        pDC->FillRect(&rc, m_hbrFace);
}

void CSkinLabel::OnPaint()
{
    CPaintDC paintDC(m_hWnd);
    Paint(&paintDC);
}

void CSkinLabel::Paint(CDC* pTarget)
{
    CDC& paintDC = *pTarget;
    RECT R;
    GetClientRect(&R);
    const int w = R.right - R.left, h = R.bottom - R.top;
    CString T;
    GetWindowText(T);

    CBitmap memBitmap;
    CDC memDC;
    CDC* pDC = &paintDC;
    HGDIOBJ hOldBitmap = NULL;
    // When not see-through, drawing goes to a memory bitmap the size of the client area, copied in
    // one BitBlt at the end. When see-through, it goes straight onto the paint DC with no fill.
    if (!m_bSeeThrough) {
        memDC.Attach(::CreateCompatibleDC(paintDC));
        memBitmap.CreateCompatibleBitmap(paintDC, w, h);
        hOldBitmap = memDC.SelectObject(&memBitmap);
        pDC = &memDC;
    }

    int nOldMode = pDC->SetBkMode(TRANSPARENT);
    COLORREF crOldText = pDC->SetTextColor(m_crText);
    // The font is selected only when m_font exists. Otherwise hOldFont stays NULL and nothing is
    // restored below.
    HGDIOBJ hOldFont = m_font.GetSafeHandle() ? pDC->SelectObject(&m_font) : NULL;

    if (!m_bSeeThrough) {
        // The fill is chosen in this order: the hidden phase of the background blink, then the
        // gradient, then the solid fill brush, then the face brush.
        if (m_nBlinkMode == 2 && !m_bBlinkOn)
            FillWithParentBackground(pDC, R);
        else if (m_bGradient)
            FillGradient(pDC, &R, m_crFill, m_crGradientEnd, 100);
        else
            pDC->FillRect(&R, m_hbrFill ? m_hbrFill : m_hbrFace);
    }

    // In the hidden phase of the text blink, the text takes the solid fill brush's colour and
    // vanishes into the fill. With a gradient or no fill brush, it is drawn in black (0).
    if (m_nBlinkMode == 1 && !m_bBlinkOn) {
        COLORREF crHidden = 0;
        LOGBRUSH lb = {};
        if (m_hbrFill && ::GetObjectW(m_hbrFill, sizeof lb, &lb))
            crHidden = lb.lbColor;
        pDC->SetTextColor(crHidden);
    }

    const UINT nFormat = LabelTextFormat(GetStyle(), T);
    // Rotated text is drawn once at the centre on its baseline, so the format and emboss settings
    // do not apply here.
    if (m_bRotated) {
        UINT nOldAlign = pDC->SetTextAlign(TA_BASELINE);
        CPoint oldOrg = pDC->GetViewportOrg();
        pDC->SetViewportOrg(w / 2, h / 2);
        pDC->TextOut(0, 0, T);
        pDC->SetViewportOrg(oldOrg.x, oldOrg.y);
        pDC->SetTextAlign(nOldAlign);
    } else {
        RECT rcText = R;
        pDC->DrawText(T, &rcText, nFormat);
        // The emboss pass draws the text again in the emboss colour over the first, one pixel
        // down-right when raised and one pixel up-left otherwise.
        if (m_bEmbossed) {
            pDC->SetTextColor(m_crEmboss);
            if (m_bRaised)
                OffsetRect(&rcText, 1, 1);
            else
                OffsetRect(&rcText, -1, -1);
            pDC->DrawText(T, &rcText, nFormat);
        }
    }

    pDC->SetBkMode(nOldMode);
    if (hOldFont)
        pDC->SelectObject(hOldFont);
    pDC->SetTextColor(crOldText);

    if (!m_bSeeThrough) {
        paintDC.BitBlt(0, 0, w, h, memDC, 0, 0, SRCCOPY);
        memDC.SelectObject(hOldBitmap);
    }
}

void CSkinLabel::OnTimer(UINT_PTR)
{
    // The phase is toggled before the repaint, so Paint sees the new phase.
    m_bBlinkOn = !m_bBlinkOn;
    Repaint();
    Default();
}

void CSkinLabel::OnLButtonDown(UINT, CPoint)
{
    // In notify mode the parent only receives NM_LABELCLICK with the control id, and no link is
    // opened.
    if (m_bNotifyParent) {
        NMHDR nm = {};
        nm.hwndFrom = m_hWnd;
        nm.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
        nm.code = NM_LABELCLICK;
        ::SendMessageW(GetParent(), WM_NOTIFY, static_cast<WPARAM>(nm.idFrom), reinterpret_cast<LPARAM>(&nm));
    } else {
        CString T;
        GetWindowText(T);
        LinkRequest request = LabelLinkRequest(m_nLinkMode, m_strLinkTarget, T);
        if (request.bOpen)
            ShellExecuteW(NULL, request.pszVerb, request.strFile, NULL, NULL, SW_SHOWNORMAL);
    }
    Default();
}

BOOL CSkinLabel::OnSetCursor(CWnd*, UINT, UINT)
{
    if (m_hHoverCursor) {
        ::SetCursor(m_hHoverCursor);
        // Returning TRUE keeps the default handling from setting its own cursor.
        return TRUE;
    }
    return static_cast<BOOL>(Default());
}

void CSkinLabel::OnSysColorChange()
{
    ::DeleteObject(m_hbrFace);
    m_hbrFace = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    Repaint();
}

// No erase is needed: Paint covers the whole client area, or, when see-through, leaves what the
// parent painted.
BOOL CSkinLabel::OnEraseBkgnd(CDC*) { return TRUE; }
