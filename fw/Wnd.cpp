/*
 * Binds CWnd objects to windows: it swaps the window procedure for SubclassProc and stores the
 * object's address in a window property, so any handle can be mapped back to its object.
 * SubclassProc records the current message and routes it through WindowProc and OnWndMsg. OnWndMsg
 * first offers child notifications to the child's own object, then scans the message map chain
 * from derived to base, and falls back to the previous procedure. On WM_NCDESTROY the binding is
 * undone and PostNcDestroy runs last. CreateEx creates and binds in one step and marks the window
 * as owned, which decides whether the destructor destroys the window or only unbinds it.
 */
#include "fw/Wnd.h"

#include "fw/Array.h"

namespace {
// The window properties that hold the bound object's address, and the procedure
// the window had before; the second outlives the binding when the procedure could
// not be given back (someone subclassed the window on top of us), so that the
// window's messages still reach its own procedure.
const WCHAR kObjectProp[] = L"fw.CWnd";
const WCHAR kPrevProcProp[] = L"fw.CWnd.prev";
}

// The base map has no entries and no base, so it ends the chain that OnWndMsg walks.
const MsgMap CWnd::messageMap = {NULL, NULL, 0};

CWnd::CWnd() : m_hWnd(NULL), m_pfnSuper(NULL), m_msgCur(), m_bSubclassed(FALSE), m_bCreated(FALSE) {}

CWnd::~CWnd()
{
    // An object that dies before its window lets the window go: the window gets
    // its own procedure back, and only a window the object created is destroyed.
    if (m_hWnd && ::IsWindow(m_hWnd)) {
        if (m_bCreated) {
            // Destroying the window runs WM_NCDESTROY through SubclassProc, which unbinds while
            // this object is still alive.
            DestroyWindow();
        } else if (m_bSubclassed) {
            UnsubclassWindow();
        }
    }
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd)
{
    if (!hWnd)
        return NULL;
    // The property holds an address in the binding process only.
    DWORD dwProcess = 0;
    GetWindowThreadProcessId(hWnd, &dwProcess);
    if (dwProcess != GetCurrentProcessId())
        return NULL;
    // NULL when the window was never bound or has been unbound.
    return static_cast<CWnd*>(GetPropW(hWnd, kObjectProp));
}

BOOL CWnd::Attach(HWND hWnd)
{
    // Attach only records the handle and sets no property or procedure, so FromHandlePermanent
    // cannot find this object and the window's messages bypass it.
    if (m_hWnd || !hWnd)
        return FALSE;
    m_hWnd = hWnd;
    return TRUE;
}

HWND CWnd::Detach()
{
    HWND h = m_hWnd;
    // A subclassed window also gets its procedure and property back.
    if (m_bSubclassed)
        return UnsubclassWindow();
    m_hWnd = NULL;
    return h;
}

BOOL CWnd::SubclassWindow(HWND hWnd)
{
    // A window still holding a previous procedure from an earlier binding that
    // could not be undone is refused: binding it again would make a loop.
    if (m_hWnd || !::IsWindow(hWnd) || FromHandlePermanent(hWnd) || GetPropW(hWnd, kPrevProcProp))
        return FALSE;
    m_hWnd = hWnd;
    // The property is set before the procedure is swapped, so SubclassProc finds the object from
    // the very first message it receives.
    SetPropW(hWnd, kObjectProp, this);
    m_bSubclassed = TRUE;
    // PreSubclassWindow runs once the object is bound but before any of the window's messages
    // reach it.
    PreSubclassWindow();
    m_pfnSuper = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::SubclassProc)));
    // Stored on the window as well, so messages still have somewhere to go if this object lets go
    // without restoring the procedure.
    SetPropW(hWnd, kPrevProcProp, reinterpret_cast<HANDLE>(m_pfnSuper));
    return TRUE;
}

HWND CWnd::UnsubclassWindow()
{
    HWND h = m_hWnd;
    if (!h || !m_bSubclassed)
        return NULL;
    // Only restore when nobody subclassed the window on top of us since; otherwise
    // SubclassProc goes on passing the messages to the previous procedure.
    if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(h, GWLP_WNDPROC)) == &CWnd::SubclassProc && m_pfnSuper) {
        SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
        RemovePropW(h, kPrevProcProp);
    }
    // The object property is removed in every case; if the procedure stayed, SubclassProc then
    // forwards through kPrevProcProp.
    RemovePropW(h, kObjectProp);
    m_hWnd = NULL;
    m_pfnSuper = NULL;
    m_bSubclassed = FALSE;
    // With m_bCreated cleared, a destructor that runs after an unbind never destroys the window.
    m_bCreated = FALSE;
    return h;
}

BOOL CWnd::CreateEx(DWORD dwExStyle, const WCHAR* pszClass, const WCHAR* pszName, DWORD dwStyle, int x, int y,
                    int cx, int cy, HWND hWndParent, UINT_PTR nIdOrMenu, void* pParam)
{
    if (m_hWnd)
        return FALSE;
    CREATESTRUCTW cs = {};
    cs.dwExStyle = dwExStyle;
    cs.lpszClass = pszClass;
    cs.lpszName = pszName;
    cs.style = static_cast<LONG>(dwStyle);
    cs.x = x;
    cs.y = y;
    cs.cx = cx;
    cs.cy = cy;
    cs.hwndParent = hWndParent;
    // A child window passes its control ID through the menu slot; a top-level window passes a menu
    // handle.
    cs.hMenu = reinterpret_cast<HMENU>(nIdOrMenu);
    cs.hInstance = GetModuleHandleW(NULL);
    cs.lpCreateParams = pParam;
    // PreCreateWindow may change any field of cs, or cancel creation by returning FALSE.
    if (!PreCreateWindow(cs))
        return FALSE;
    // Messages sent during creation, such as WM_CREATE, reach only the class procedure, because
    // binding happens after this call returns.
    HWND h = CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x, cs.y,
                             cs.cx, cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
    if (!h)
        return FALSE;
    // If binding fails the new window is destroyed, so no unowned window is left behind.
    if (!SubclassWindow(h)) {
        ::DestroyWindow(h);
        return FALSE;
    }
    m_bCreated = TRUE;
    return TRUE;
}

BOOL CWnd::DestroyWindow()
{
    if (!m_hWnd)
        return FALSE;
    HWND h = m_hWnd;
    // For a subclassed window, WM_NCDESTROY arrives during this call, and SubclassProc clears
    // m_hWnd through UnsubclassWindow.
    BOOL bOk = ::DestroyWindow(h);
    // A window that was only attached does not pass WM_NCDESTROY through us.
    if (m_hWnd == h && !m_bSubclassed)
        m_hWnd = NULL;
    return bOk;
}

BOOL CWnd::WalkPreTranslateTree(HWND hWndStop, MSG* pMsg)
{
    // Climbs from the message's window through its parents and lets each bound object filter the
    // message; for example, a key pressed in an edit inside a dialog is offered to the edit's
    // object and then to the dialog's.
    for (HWND h = pMsg->hwnd; h; h = ::GetParent(h)) {
        CWnd* pWnd = FromHandlePermanent(h);
        if (pWnd && pWnd->PreTranslateMessage(pMsg))
            return TRUE;
        // The test comes after the filter call, so hWndStop itself still gets its chance.
        if (h == hWndStop)
            break;
    }
    return FALSE;
}

// Overridable hooks: by default creation is accepted, nothing is translated, and nothing happens.
BOOL CWnd::PreCreateWindow(CREATESTRUCTW&) { return TRUE; }
BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }
void CWnd::PreSubclassWindow() {}
void CWnd::PostNcDestroy() {}

LRESULT CALLBACK CWnd::SubclassProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* pWnd = FromHandlePermanent(hWnd);
    // A window whose binding is gone but whose procedure could not be restored still lands here.
    // Its messages go to the stored previous procedure, and that property is dropped at
    // WM_NCDESTROY, the window's last message.
    if (!pWnd) {
        WNDPROC pfnPrev = reinterpret_cast<WNDPROC>(GetPropW(hWnd, kPrevProcProp));
        if (message == WM_NCDESTROY)
            RemovePropW(hWnd, kPrevProcProp);
        if (pfnPrev)
            return CallWindowProcW(pfnPrev, hWnd, message, wParam, lParam);
        return ::DefWindowProcW(hWnd, message, wParam, lParam);
    }

    // Saving and restoring m_msgCur keeps Default right when WindowProc sends a message that
    // re-enters this procedure for the same object.
    MSG saved = pWnd->m_msgCur;
    pWnd->m_msgCur.hwnd = hWnd;
    pWnd->m_msgCur.message = message;
    pWnd->m_msgCur.wParam = wParam;
    pWnd->m_msgCur.lParam = lParam;
    LRESULT result = pWnd->WindowProc(message, wParam, lParam);
    pWnd->m_msgCur = saved;

    // Checked after WindowProc, so handlers still see a bound window during WM_NCDESTROY; the
    // m_hWnd test skips an object that was already unbound during the message.
    if (message == WM_NCDESTROY && pWnd->m_hWnd == hWnd) {
        pWnd->UnsubclassWindow();
        // Nothing touches pWnd after PostNcDestroy, so an override may delete the object.
        pWnd->PostNcDestroy();
    }
    return result;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    // Messages that no entry handles go to the previous procedure or to DefWindowProcW.
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    // Reflection: the child's object has the first word on its own notifications.
    HWND hWndChild = NULL;
    // WM_COMMAND from a control carries the control's handle in lParam; menu and accelerator
    // commands have lParam 0 and are not reflected.
    if (message == WM_COMMAND && lParam != 0)
        hWndChild = reinterpret_cast<HWND>(lParam);
    else if (message == WM_DRAWITEM && lParam != 0 &&
             reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)->CtlType != ODT_MENU)
        hWndChild = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)->hwndItem;
    else if (message == WM_NOTIFY && lParam != 0)
        hWndChild = reinterpret_cast<const NMHDR*>(lParam)->hwndFrom;
    // A window is not offered its own notifications a second time.
    if (hWndChild && hWndChild != m_hWnd) {
        CWnd* pChild = FromHandlePermanent(hWndChild);
        LRESULT childResult = 0;
        // The message is consumed only when the child returns TRUE; otherwise the parent's map
        // still sees it.
        if (pChild && pChild->OnChildNotify(message, wParam, lParam, &childResult)) {
            *pResult = childResult;
            return TRUE;
        }
    }

    // The derived class's map is scanned before its base maps, and the first match wins, so a
    // derived entry overrides a base entry for the same message.
    for (const MsgMap* pMap = GetMessageMap(); pMap; pMap = pMap->pBase) {
        for (size_t i = 0; i < pMap->nCount; ++i) {
            const MsgMapEntry& e = pMap->pEntries[i];
            bool bMatch = false;
            switch (e.route) {
            case MsgRoute::Message:
                bMatch = e.nCode == message;
                break;
            case MsgRoute::Command:
                // A command entry must match both the notification code in the high word and the
                // control ID in the low word; a click from control 7 reaches only the entry with
                // that code and ID 7.
                bMatch = message == WM_COMMAND && HIWORD(wParam) == e.nCode && LOWORD(wParam) == e.nId;
                break;
            case MsgRoute::Notify:
                bMatch = message == WM_NOTIFY && lParam != 0 &&
                         reinterpret_cast<const NMHDR*>(lParam)->code == e.nCode &&
                         reinterpret_cast<const NMHDR*>(lParam)->idFrom == e.nId;
                break;
            }
            if (bMatch) {
                *pResult = e.pfn(this, wParam, lParam);
                return TRUE;
            }
        }
    }
    return FALSE;
}

// By default an object declines reflected notifications.
BOOL CWnd::OnChildNotify(UINT, WPARAM, LPARAM, LRESULT*) { return FALSE; }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // m_pfnSuper is the procedure replaced at binding; without one, as for an attached window,
    // DefWindowProcW is used.
    if (m_pfnSuper)
        return CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default()
{
    // Passes on the message now being handled, as SubclassProc recorded it.
    return DefWindowProc(m_msgCur.message, m_msgCur.wParam, m_msgCur.lParam);
}

void CWnd::GetWindowText(CString& rString) const
{
    // The reported length may be larger than the text, so the count actually copied is used below.
    int n = ::GetWindowTextLengthW(m_hWnd);
    if (n <= 0) {
        rString.Empty();
        return;
    }
    CHeapArray<WCHAR> buf;
    if (!buf.SetSize(static_cast<size_t>(n) + 1)) {
        rString.Empty();
        return;
    }
    int got = ::GetWindowTextW(m_hWnd, buf.GetData(), n + 1);
    rString = CString(buf.GetData(), got);
}

void CWnd::ScreenToClient(RECT* pRect) const
{
    // A RECT is laid out as two POINTs, top-left then bottom-right, and each is converted in turn.
    POINT* pts = reinterpret_cast<POINT*>(pRect);
    ::ScreenToClient(m_hWnd, &pts[0]);
    ::ScreenToClient(m_hWnd, &pts[1]);
}

void CWnd::ClientToScreen(RECT* pRect) const
{
    POINT* pts = reinterpret_cast<POINT*>(pRect);
    ::ClientToScreen(m_hWnd, &pts[0]);
    ::ClientToScreen(m_hWnd, &pts[1]);
}

namespace {
BOOL ModifyLong(HWND hWnd, int nIndex, DWORD dwRemove, DWORD dwAdd, UINT nFlags)
{
    if (!hWnd)
        return FALSE;
    DWORD dwOld = static_cast<DWORD>(GetWindowLongW(hWnd, nIndex));
    // For example, old bits 3 with remove 1 and add 1 give 3 again, so the function returns FALSE
    // and writes nothing.
    DWORD dwNew = (dwOld & ~dwRemove) | dwAdd;
    if (dwOld == dwNew)
        return FALSE;
    SetWindowLongW(hWnd, nIndex, static_cast<LONG>(dwNew));
    // Only the frame is refreshed here; position, size, Z order and activation stay as they were.
    if (nFlags != 0)
        ::SetWindowPos(hWnd, NULL, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
    return TRUE;
}
}  // namespace

BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags)
{
    return ModifyLong(m_hWnd, GWL_STYLE, dwRemove, dwAdd, nFlags);
}

BOOL CWnd::ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags)
{
    return ModifyLong(m_hWnd, GWL_EXSTYLE, dwRemove, dwAdd, nFlags);
}

int CWnd::SetWindowRgn(CRgn& rRgn, BOOL bRedraw)
{
    int r = ::SetWindowRgn(m_hWnd, rRgn, bRedraw);
    if (r)
        rRgn.Detach();  // the window owns it now
    return r;
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl)
{
    // Binds only once: a control object that already has a window is left alone, so repeated data
    // exchange does not bind it again.
    if (rControl.m_hWnd || !pDX || !pDX->m_pDlgWnd)
        return;
    HWND hCtl = ::GetDlgItem(pDX->m_pDlgWnd->m_hWnd, nIDC);
    // A control that cannot be found is skipped silently.
    if (hCtl)
        rControl.SubclassWindow(hCtl);
}
