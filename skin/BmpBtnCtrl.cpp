/*
 * Turns a standard button into an owner-drawn one whose face comes from skin bitmaps chosen per
 * state. SetBitmaps records the button's original type and loads the images, and PlaceAt sizes the
 * window to the normal image. After that, DrawItem paints each state through the window-free rule
 * functions. The mouse handlers keep the hover flag, and BN_CLICKED keeps the check state, both of
 * which feed ChooseButtonImage on the next paint. SetBitmaps must run first: until then the saved
 * style is -1, whose look is None, so only the plain button face is painted.
 */
#include "skin/BmpBtnCtrl.h"

#include <commctrl.h>

#include "fw/App.h"

ButtonLook LookOfSavedStyle(int nSavedStyle)
{
    switch (nSavedStyle) {
    case BS_PUSHBUTTON:
    case BS_DEFPUSHBUTTON:
        return ButtonLook::Push;
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
        return ButtonLook::CheckBox;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
        return ButtonLook::Radio;
    default:
        return ButtonLook::None;
    }
}

// Each look has its own priority order. Push: disabled, then pressed, then hover. Check and radio:
// disabled-checked, disabled, checked, hover, then pressed, so hovering over a pressed unchecked
// box shows the hover image. Only nChecked == 1 counts as checked.
ButtonImage ChooseButtonImage(ButtonLook look, UINT nItemState, BOOL bHover, int nChecked, UINT nPresentMask)
{
    const bool bDisabled = (nItemState & ODS_DISABLED) != 0;
    const bool bSelected = (nItemState & ODS_SELECTED) != 0;
    ButtonImage image = kImageNormal;
    if (look == ButtonLook::Push) {
        if (bDisabled)
            image = kImageDisabled;
        else if (bSelected)
            image = kImagePressed;
        else if (bHover)
            image = kImageHover;
    } else {
        if (bDisabled && nChecked == 1)
            image = kImageDisabledChecked;
        else if (bDisabled)
            image = kImageDisabled;
        else if (nChecked == 1)
            image = kImageChecked;
        else if (bHover)
            image = kImageHover;
        else if (bSelected)
            image = kImagePressed;
    }
    // For example, a pressed push button with mask 0b000001 (only the normal image loaded) picks
    // kImagePressed = 1; bit 2 is clear, so the result is kImageNormal.
    return (nPresentMask & (1u << image)) ? image : kImageNormal;
}

bool PushFocusRectShown(UINT nItemState, BOOL bHover, bool bHoverImagePresent, DWORD dwStyle, BOOL bEnabled)
{
    // Hovering over an enabled, unpressed button that has no hover image of its own hides the
    // focus rectangle.
    if (bHover && !(nItemState & (ODS_SELECTED | ODS_DISABLED)) && !bHoverImagePresent)
        return false;
    return (dwStyle & WS_TABSTOP) && bEnabled && (nItemState & ODS_FOCUS);
}

CSize PlaceAtSize(int nSavedStyle, CSize image, int cxClient, int cxMenuCheck)
{
    ButtonLook look = LookOfSavedStyle(nSavedStyle);
    if (look == ButtonLook::CheckBox || look == ButtonLook::Radio)
        return CSize(image.cx + cxClient - cxMenuCheck + 2, image.cy + 4);
    return image;
}

RECT CheckBoxImageRect(const RECT& rcClient, SIZE image)
{
    // The integer halves round down: a client 0..20 high and a 13-high image give dy = 10 - 6 = 4,
    // so the rectangle is {0, 4, 13, 17}. Its left edge is always 0, whatever rcClient.left is.
    int dy = (rcClient.top + rcClient.bottom) / 2 - image.cy / 2;
    return RECT{0, dy, image.cx, image.cy + dy};
}

RECT CheckBoxCaptionRect(const RECT& rcImage, int nMeasuredRight, int nTextHeight, bool bRadio)
{
    int nLeft = rcImage.right - rcImage.left + 4;
    // Continuing the example, a measured right of 80 and a text height of 14 give {17, 4, 80, 19}.
    // The check-box look then moves it to {17, 3, 80, 18}.
    RECT rc = {nLeft, rcImage.top, nMeasuredRight, rcImage.top + nTextHeight + 1};
    if (!bRadio)
        OffsetRect(&rc, 0, -1);
    return rc;
}

// Message map: one row per message, the handler beside it.
const MsgMapEntry CBmpBtnCtrl::messageEntries[] = {
    {MsgRoute::Message, WM_MOUSEMOVE, 0, Handler<&CBmpBtnCtrl::OnMouseMove>},
    {MsgRoute::Message, WM_SETCURSOR, 0, Handler<&CBmpBtnCtrl::OnSetCursor>},
    {MsgRoute::Message, WM_ERASEBKGND, 0, Handler<&CBmpBtnCtrl::OnEraseBkgnd>},
    {MsgRoute::Message, WM_HELP, 0, Handler<&CBmpBtnCtrl::OnHelpInfo>},
    {MsgRoute::Message, WM_MOUSELEAVE, 0, Handler<&CBmpBtnCtrl::OnMouseLeave>},
    {MsgRoute::Message, WM_MOUSEHOVER, 0, Handler<&CBmpBtnCtrl::OnMouseHover>},
    {MsgRoute::Message, WM_LBUTTONDOWN, 0, Handler<&CBmpBtnCtrl::OnLButtonDown>},
};
// The first member names CButton's map alongside this class's own entries.
const MsgMap CBmpBtnCtrl::messageMap = {&CButton::messageMap, messageEntries, std::size(messageEntries)};

// A saved style of -1 marks the original type as not yet read. CLR_INVALID as the key means
// PlaceAt sets no window region.
CBmpBtnCtrl::CBmpBtnCtrl()
    : m_clrKey(CLR_INVALID),
      m_clrFill(kCheckBoxFill),
      m_clrCaption(kCaptionEnabled),
      m_clrCaptionDisabled(CLR_DEFAULT),
      m_rcKeep(),
      m_bHover(FALSE),
      m_bTracking(FALSE),
      m_nChecked(0),
      m_hPrevCursor(NULL),
      m_hCursor(NULL),
      m_nSavedStyle(-1),
      m_nTipTextId(0)
{
}

CBmpBtnCtrl::~CBmpBtnCtrl() {}

BOOL CBmpBtnCtrl::SetBitmaps(UINT idNormal, UINT idPressed, UINT idHover, UINT idChecked, UINT idDisabled,
                             UINT idDisabledChecked)
{
    // The type is read only on the first call. After ModifyStyle the type bits hold BS_OWNERDRAW,
    // so a later read would lose the original look. The mask keeps the style's low byte.
    if (m_nSavedStyle == -1)
        m_nSavedStyle = GetWindowLongW(m_hWnd, GWL_STYLE) & 0xFF;
    // The button type becomes owner-drawn. Or-ing 0x0B in gives the same for every
    // type but 4 to 7 (and 12 to 15), which it would turn into 0x0F, a type the
    // standard control neither paints nor asks its parent to draw: so the type
    // bits are replaced instead.
    ModifyStyle(BS_TYPEMASK, BS_OWNERDRAW, 0);

    CSkinBitmap* images[] = {&m_bmpNormal, &m_bmpPressed, &m_bmpHover,
                             &m_bmpChecked, &m_bmpDisabled, &m_bmpDisabledChecked};
    // Earlier images are dropped so that a slot whose new id is 0 stays empty instead of keeping
    // an image from a previous set. The key colour and keep rectangle are reset with them.
    for (CSkinBitmap* p : images)
        p->DeleteObject();
    m_clrKey = CLR_INVALID;
    SetRect(&m_rcKeep, 0, 0, 0, 0);

    auto load = [](CSkinBitmap& bmp, UINT id) {
        // MAKEINTRESOURCEW takes a 16-bit id, hence the mask. Attach receives NULL when the load
        // fails, which makes the result FALSE.
        return bmp.Attach(::LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(id & 0xFFFF)));
    };
    // A failed normal image returns at once, leaving every slot empty, since all were deleted
    // above.
    if (!load(m_bmpNormal, idNormal))
        return FALSE;
    BOOL bResult = TRUE;
    const UINT ids[] = {idPressed, idHover, idChecked, idDisabled, idDisabledChecked};
    // A failure does not stop the loop; the remaining ids still load and only the result becomes
    // FALSE.
    for (int i = 0; i < 5; ++i)
        if (ids[i] != 0 && !load(*images[i + 1], ids[i]))
            bResult = FALSE;
    return bResult;
}

void CBmpBtnCtrl::PlaceAt(int x, int y)
{
    CSize image = m_bmpNormal.GetSize();
    CSize size;
    if (image.cx == 0 && image.cy == 0) {
        // No normal image: keep the size the button has, so its plain face shows.
        RECT rcWindow;
        GetWindowRect(&rcWindow);
        size = CSize(rcWindow.right - rcWindow.left, rcWindow.bottom - rcWindow.top);
    } else {
        RECT rcClient;
        GetClientRect(&rcClient);
        size = PlaceAtSize(m_nSavedStyle, image, rcClient.right - rcClient.left, GetSystemMetrics(SM_CXMENUCHECK));
        // The shaped region is used only for the BS_PUSHBUTTON type (not the default push type,
        // 1), and only when a real key colour is set.
        if (m_nSavedStyle == BS_PUSHBUTTON && m_clrKey <= 0x00FFFFFF) {
            // The window owns what SetWindowRgn receives; the bitmap keeps its own.
            HRGN hRgn = CopyRegion(m_bmpNormal.CreateRegion(m_clrKey, &m_rcKeep));
            // SetWindowRgn owns the region only when it succeeds, so a failed call leaves the copy
            // to be deleted here.
            if (hRgn && !SetWindowRgn(hRgn, TRUE))
                ::DeleteObject(hRgn);
        }
    }
    // SWP_NOREDRAW leaves any repaint to the caller.
    if (x == 0 && y == 0)
        SetWindowPos(NULL, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE);
    else
        SetWindowPos(NULL, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE);
}

int CBmpBtnCtrl::GetChecked() { return m_nChecked; }

void CBmpBtnCtrl::SetChecked(int nState)
{
    // A disabled button keeps its check state, and setting the same value causes no repaint.
    if (IsWindowEnabled() && nState != m_nChecked) {
        m_nChecked = nState;
        ::InvalidateRect(m_hWnd, NULL, FALSE);
    }
}

int CBmpBtnCtrl::GetSavedStyle() { return m_nSavedStyle; }

void CBmpBtnCtrl::SetFaceColors(COLORREF crFill, COLORREF crCaption, COLORREF crCaptionDisabled)
{
    m_clrFill = crFill;
    m_clrCaption = crCaption;
    m_clrCaptionDisabled = crCaptionDisabled;
    // The window test allows the colours to be set before the control is created; the next paint
    // then uses them.
    if (m_hWnd)
        ::InvalidateRect(m_hWnd, NULL, FALSE);
}

BOOL CBmpBtnCtrl::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    // An owner-drawn button does not track a check state itself, so the click is turned into one
    // here. The check box toggles between 0 and 1; the radio look only ever sets 1, so clicking it
    // again keeps it checked.
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        ButtonLook look = LookOfSavedStyle(m_nSavedStyle);
        if (look == ButtonLook::CheckBox)
            SetChecked(GetChecked() == 0 ? 1 : 0);
        else if (look == ButtonLook::Radio)
            SetChecked(1);
    }
    return CButton::OnChildNotify(message, wParam, lParam, pResult);
}

BOOL CBmpBtnCtrl::PreTranslateMessage(MSG* pMsg)
{
    // The tooltip sees the control's mouse messages only through this relay.
    if (m_ToolTip.IsWindow())
        ::SendMessageW(m_ToolTip.m_hWnd, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(pMsg));
    return CButton::PreTranslateMessage(pMsg);
}

CSkinBitmap& CBmpBtnCtrl::ImageForState(UINT nItemState)
{
    CSkinBitmap* images[] = {&m_bmpNormal, &m_bmpPressed, &m_bmpChecked,
                             &m_bmpHover, &m_bmpDisabled, &m_bmpDisabledChecked};
    // The mask is built in the order of the ButtonImage values, so bit i means the image at index
    // i exists. This is the form ChooseButtonImage expects.
    UINT nPresent = 0;
    for (int i = 0; i < 6; ++i)
        if (images[i]->GetSafeHandle())
            nPresent |= 1u << i;
    return *images[ChooseButtonImage(LookOfSavedStyle(m_nSavedStyle), nItemState, m_bHover, m_nChecked, nPresent)];
}

void CBmpBtnCtrl::DrawItem(LPDRAWITEMSTRUCT lpDIS)
{
    RECT rc;
    GetClientRect(&rc);
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;

    // Everything is drawn into a memory bitmap and copied in one BitBlt. Together with
    // OnEraseBkgnd doing nothing, this keeps the face from flickering.
    CBitmap bmp;
    CDC mem;  // deleted before the bitmap
    mem.Attach(::CreateCompatibleDC(lpDIS->hDC));
    bmp.CreateCompatibleBitmap(lpDIS->hDC, w, h);
    if (!mem.GetSafeHdc() || !bmp.GetSafeHandle())
        return;  // the wrappers free whichever of the two was made
    int nSaved = mem.SaveDC();
    mem.SelectObject(&bmp);
    // A new bitmap's content is undefined: start from the button face, so a look
    // that paints nothing (or only part) never shows garbage.
    ::FillRect(mem, &rc, GetSysColorBrush(COLOR_BTNFACE));

    HWND hParent = GetParent();
    if (hParent) {
        // The parent's font is used so the caption matches the dialog's text; a parent with no
        // font leaves the DC's default.
        HFONT hFont = reinterpret_cast<HFONT>(::SendMessageW(hParent, WM_GETFONT, 0, 0));
        if (hFont)
            mem.SelectObject(hFont);
    }

    switch (LookOfSavedStyle(m_nSavedStyle)) {
    case ButtonLook::Push:
        DrawPushButton(&mem, rc, lpDIS->itemState);
        break;
    case ButtonLook::CheckBox:
        DrawCheckBox(&mem, rc, lpDIS->itemState);
        break;
    case ButtonLook::Radio:
        DrawRadioButton(&mem, rc, lpDIS->itemState);
        break;
    case ButtonLook::None:
        break;
    }

    ::BitBlt(lpDIS->hDC, 0, 0, w, h, mem, 0, 0, SRCCOPY);
    // Restoring the DC deselects the bitmap and font before the wrappers delete them.
    mem.RestoreDC(nSaved);
}

void CBmpBtnCtrl::DrawPushButton(CDC* pDC, const RECT& rc, UINT nItemState)
{
    RECT r = rc;
    CSkinBitmap& image = ImageForState(nItemState);
    const bool bPlain = image.GetSafeHandle() == NULL;  // the normal image failed to load
    if (bPlain) {
        UINT nFrame = DFCS_BUTTONPUSH;
        if (nItemState & ODS_SELECTED)
            nFrame |= DFCS_PUSHED;
        if (nItemState & ODS_DISABLED)
            nFrame |= DFCS_INACTIVE;
        DrawFrameControl(*pDC, &r, DFC_BUTTON, nFrame);
    } else {
        CSize size = image.GetSize();
        // An image of exactly the client size is copied 1:1. Any other size is stretched around
        // 5-pixel borders. When DrawSliced refuses (either rectangle no wider or taller than 10
        // pixels), the system button face from DrawItem stays.
        if (size.cx == r.right - r.left && size.cy == r.bottom - r.top) {
            image.Draw(*pDC, 0, 0);
        } else {
            SIZE border = {5, 5};
            image.DrawSliced(*pDC, &r, &border);
        }
    }

    const BOOL bEnabled = IsWindowEnabled();
    if (PushFocusRectShown(nItemState, m_bHover, m_bmpHover.GetSafeHandle() != NULL, GetStyle(), bEnabled)) {
        InflateRect(&r, -1, -1);
        pDC->DrawFocusRect(&r);
    }

    int nOldMode = pDC->SetBkMode(TRANSPARENT);
    CString caption;
    GetWindowText(caption);
    if (!caption.IsEmpty()) {
        // The pressed caption moves one pixel right and down, following the face.
        if (nItemState & ODS_SELECTED)
            OffsetRect(&r, 1, 1);
        // White reads on the skin's images; the plain face takes the system's colour.
        COLORREF crEnabled = bPlain ? GetSysColor(COLOR_BTNTEXT) : m_clrCaption;
        COLORREF crDisabled = m_clrCaptionDisabled == CLR_DEFAULT ? GetSysColor(COLOR_GRAYTEXT) : m_clrCaptionDisabled;
        pDC->SetTextColor(bEnabled ? crEnabled : crDisabled);
        pDC->DrawText(caption, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    }
    pDC->SetBkMode(nOldMode);
}

void CBmpBtnCtrl::DrawCheckBox(CDC* pDC, const RECT& rc, UINT nItemState)
{
    DrawCheckLook(pDC, rc, nItemState, false);
}

void CBmpBtnCtrl::DrawRadioButton(CDC* pDC, const RECT& rc, UINT nItemState)
{
    DrawCheckLook(pDC, rc, nItemState, true);
}

void CBmpBtnCtrl::DrawCheckLook(CDC* pDC, const RECT& rc, UINT nItemState, bool bRadio)
{
    {
        // The brush lives in its own block so it is deleted as soon as the fill is done.
        CBrush fill(m_clrFill);
        pDC->FillRect(&rc, fill);
    }

    CSkinBitmap& image = ImageForState(nItemState);
    const bool bPlain = image.GetSafeHandle() == NULL;
    // Without its images the box is drawn as the system's own check mark.
    SIZE size = bPlain ? SIZE{GetSystemMetrics(SM_CXMENUCHECK), GetSystemMetrics(SM_CYMENUCHECK)} : image.GetSize();
    RECT rcImage = CheckBoxImageRect(rc, size);
    if (bPlain) {
        UINT nFrame = (bRadio ? DFCS_BUTTONRADIO : DFCS_BUTTONCHECK) | (m_nChecked == 1 ? DFCS_CHECKED : 0) |
                      ((nItemState & ODS_DISABLED) ? DFCS_INACTIVE : 0);
        DrawFrameControl(*pDC, &rcImage, DFC_BUTTON, nFrame);
    } else {
        image.DrawStretched(*pDC, &rcImage);
    }

    const BOOL bEnabled = IsWindowEnabled();
    // The radio look shows focus whether or not it has WS_TABSTOP; the check box needs that style.
    const bool bFocus = bEnabled && (nItemState & ODS_FOCUS) && (bRadio || (GetStyle() & WS_TABSTOP));
    CString caption;
    GetWindowText(caption);
    if (caption.IsEmpty()) {
        // With no caption, only a focused radio button gets a focus rectangle, drawn around its
        // image.
        if (bRadio && bFocus)
            pDC->DrawFocusRect(&rcImage);
        return;
    }

    CFont radioFont;
    HGDIOBJ hOldFont = NULL;
    if (bRadio) {
        // The size is in tenths of a point: a 9-point Arial face for the radio caption only.
        radioFont.CreatePointFont(90, L"Arial", NULL);
        hOldFont = pDC->SelectObject(&radioFont);
    }
    COLORREF crDisabled = m_clrCaptionDisabled == CLR_DEFAULT ? GetSysColor(COLOR_GRAYTEXT) : m_clrCaptionDisabled;
    COLORREF crOld = pDC->SetTextColor(bEnabled ? m_clrCaption : crDisabled);
    RECT rcCaption = rcImage;
    rcCaption.left = size.cx + 4;
    // The DT_CALCRECT pass changes no pixels. It returns the text height and moves the right edge
    // to where the text ends, and both feed CheckBoxCaptionRect.
    int nTextHeight = pDC->DrawText(caption, -1, &rcCaption, DT_CALCRECT | DT_SINGLELINE | DT_VCENTER);
    rcCaption = CheckBoxCaptionRect(rcImage, rcCaption.right, nTextHeight, bRadio);
    int nOldMode = pDC->SetBkMode(TRANSPARENT);
    pDC->DrawText(caption, -1, &rcCaption, DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    pDC->SetBkMode(nOldMode);
    pDC->SetTextColor(crOld);
    if (bRadio)
        pDC->SelectObject(hOldFont);
    if (bFocus) {
        // The focus rectangle is drawn two pixels wider and one pixel taller on each side than the
        // caption.
        InflateRect(&rcCaption, 2, 1);
        pDC->DrawFocusRect(&rcCaption);
    }
}

void CBmpBtnCtrl::OnMouseMove(UINT, CPoint)
{
    // Tracking is requested once per entry; m_bTracking stops a new request on each move until
    // WM_MOUSELEAVE clears it.
    if (!m_bTracking) {
        TRACKMOUSEEVENT tme = {};
        tme.cbSize = sizeof tme;
        tme.dwFlags = TME_HOVER | TME_LEAVE;
        tme.hwndTrack = m_hWnd;
        // A 1 ms hover time makes WM_MOUSEHOVER, and so the hover image, arrive almost at once.
        tme.dwHoverTime = 1;
        m_bTracking = _TrackMouseEvent(&tme);
    }
    Default();
}

BOOL CBmpBtnCtrl::OnSetCursor(CWnd* pWnd, UINT, UINT)
{
    if (pWnd == this && m_hCursor) {
        // The cursor being replaced is kept so that OnMouseLeave can put it back.
        m_hPrevCursor = ::SetCursor(m_hCursor);
        return TRUE;
    }
    m_hPrevCursor = NULL;
    return static_cast<BOOL>(Default());
}

BOOL CBmpBtnCtrl::OnEraseBkgnd(CDC*) { return TRUE; }

BOOL CBmpBtnCtrl::OnHelpInfo(HELPINFO*) { return static_cast<BOOL>(Default()); }

LRESULT CBmpBtnCtrl::OnMouseHover(WPARAM, LPARAM)
{
    m_bHover = TRUE;
    if (m_ToolTip.IsWindow() && m_nTipTextId != 0) {
        CString text;
        // The tip text is reloaded from the string table each time the pointer hovers.
        text.LoadString(m_nTipTextId);
        m_ToolTip.UpdateTipText(text, this, 0);
    }
    // Disabled buttons skip the repaint, since a disabled state takes priority over hover in the
    // image choice.
    if (IsWindowEnabled())
        ::InvalidateRect(m_hWnd, NULL, FALSE);
    return 0;
}

LRESULT CBmpBtnCtrl::OnMouseLeave(WPARAM, LPARAM)
{
    m_bHover = FALSE;
    // Clearing the tracking flag lets the next mouse move request hover and leave notices again.
    m_bTracking = FALSE;
    if (m_hPrevCursor)
        ::SetCursor(m_hPrevCursor);
    if (IsWindowEnabled())
        ::InvalidateRect(m_hWnd, NULL, FALSE);
    return 0;
}

void CBmpBtnCtrl::OnLButtonDown(UINT, CPoint) { Default(); }
