// The window layer: binding to an existing window, the message map, reflection of
// child notifications, Default(), unbinding at WM_NCDESTROY.
#include <gtest/gtest.h>

#include <vector>

#include "SkinTestIds.h"
#include "fw/Array.h"
#include "fw/Controls.h"
#include "fw/Wnd.h"

namespace {

// A parent that records which of its rows ran.
class CRecordingParent : public CWnd {
public:
    std::vector<UINT> seen;
    UINT nClicks = 0;

    LRESULT OnUser(WPARAM wParam, LPARAM lParam)
    {
        seen.push_back(WM_USER);
        return static_cast<LRESULT>(wParam + lParam);
    }
    void OnButtonClicked() { ++nClicks; }

protected:
    const MsgMap* GetMessageMap() const override { return &messageMap; }
    static const MsgMapEntry messageEntries[];
    static const MsgMap messageMap;
};

const MsgMapEntry CRecordingParent::messageEntries[] = {
    {MsgRoute::Message, WM_USER, 0, Handler<&CRecordingParent::OnUser>},
    {MsgRoute::Command, BN_CLICKED, 100, Handler<&CRecordingParent::OnButtonClicked>},
};
const MsgMap CRecordingParent::messageMap = {&CWnd::messageMap, messageEntries, std::size(messageEntries)};

// A button whose base row answers WM_USER + 1 and whose derived row overrides it;
// it also records reflected messages and its pre-subclass call.
class CBaseButton : public CButton {
public:
    LRESULT OnUserOne(WPARAM, LPARAM) { return 1; }
    LRESULT OnUserTwo(WPARAM, LPARAM) { return 2; }

protected:
    const MsgMap* GetMessageMap() const override { return &messageMap; }
    static const MsgMapEntry messageEntries[];

public:
    static const MsgMap messageMap;
};
const MsgMapEntry CBaseButton::messageEntries[] = {
    {MsgRoute::Message, WM_USER + 1, 0, Handler<&CBaseButton::OnUserOne>},
    {MsgRoute::Message, WM_USER + 2, 0, Handler<&CBaseButton::OnUserTwo>},
};
const MsgMap CBaseButton::messageMap = {&CButton::messageMap, messageEntries, std::size(messageEntries)};

class CDerivedButton : public CBaseButton {
public:
    int nPreSubclass = 0;
    std::vector<UINT> reflected;
    int nDrawItem = 0;
    BOOL bTakeCommand = FALSE;

    LRESULT OnUserOneAgain(WPARAM, LPARAM) { return 11; }
    LRESULT OnGetTextLength(WPARAM, LPARAM) { return 1000 + Default(); }

    void PreSubclassWindow() override { ++nPreSubclass; }
    void DrawItem(LPDRAWITEMSTRUCT) override { ++nDrawItem; }
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override
    {
        reflected.push_back(message);
        if (message == WM_COMMAND && bTakeCommand) {
            *pResult = 0;
            return TRUE;
        }
        return CBaseButton::OnChildNotify(message, wParam, lParam, pResult);
    }

protected:
    const MsgMap* GetMessageMap() const override { return &messageMap; }
    static const MsgMapEntry messageEntries[];
    static const MsgMap messageMap;
};
const MsgMapEntry CDerivedButton::messageEntries[] = {
    {MsgRoute::Message, WM_USER + 1, 0, Handler<&CDerivedButton::OnUserOneAgain>},
    {MsgRoute::Message, WM_GETTEXTLENGTH, 0, Handler<&CDerivedButton::OnGetTextLength>},
};
const MsgMap CDerivedButton::messageMap = {&CBaseButton::messageMap, messageEntries, std::size(messageEntries)};

struct Windows {
    HWND hParent = NULL;
    HWND hButton = NULL;
    Windows(DWORD buttonStyle)
    {
        hParent = CreateWindowExW(0, L"STATIC", L"fw test parent", WS_POPUP, 0, 0, 200, 100, NULL, NULL, NULL, NULL);
        hButton = CreateWindowExW(0, L"BUTTON", L"abc", WS_CHILD | WS_VISIBLE | buttonStyle, 0, 0, 50, 20, hParent,
                                  reinterpret_cast<HMENU>(100), NULL, NULL);
    }
    ~Windows()
    {
        if (IsWindow(hParent))
            DestroyWindow(hParent);
    }
};

// A derived row must shadow the base row for the same message, the base chain must still answer
// messages the derived map lacks, and each object and each window may be bound only once.
TEST(Framework, RowsOfTheDerivedClassComeFirstAndTheBaseChainFollows)
{
    Windows w(BS_PUSHBUTTON);
    CDerivedButton btn;
    // The test expects a successful bind to call PreSubclassWindow exactly once and to register
    // the object, so FromHandlePermanent finds it.
    ASSERT_TRUE(btn.SubclassWindow(w.hButton));
    EXPECT_EQ(1, btn.nPreSubclass);
    EXPECT_EQ(&btn, CWnd::FromHandlePermanent(w.hButton));
    EXPECT_EQ(11, SendMessageW(w.hButton, WM_USER + 1, 0, 0));  // derived row wins
    EXPECT_EQ(2, SendMessageW(w.hButton, WM_USER + 2, 0, 0));   // base row reached
    // Default() runs the control's own procedure: the text "abc" has length 3.
    EXPECT_EQ(1003, SendMessageW(w.hButton, WM_GETTEXTLENGTH, 0, 0));
    // A second bind of the same window or object is refused.
    CDerivedButton other;
    // The button is already bound to btn, so a second object is refused.
    EXPECT_FALSE(other.SubclassWindow(w.hButton));
    // btn already holds a window, so it cannot take a second one.
    EXPECT_FALSE(btn.SubclassWindow(w.hParent));
}

TEST(Framework, ParentReflectsCommandAndDrawItemToTheChildObject)
{
    Windows w(BS_OWNERDRAW);
    CRecordingParent parent;
    CDerivedButton btn;
    // Both windows are bound, so the parent's map sees the button's WM_COMMAND and can offer it to
    // the child object first.
    ASSERT_TRUE(parent.SubclassWindow(w.hParent));
    ASSERT_TRUE(btn.SubclassWindow(w.hButton));
    // OnUser returns wParam + lParam, so 3 + 4 comes back through SendMessage as 7.
    EXPECT_EQ(7, SendMessageW(w.hParent, WM_USER, 3, 4));

    // BM_CLICK makes the button send WM_COMMAND with BN_CLICKED and id 100 to its parent. The
    // child's OnChildNotify records it before the parent's command row is tried.
    SendMessageW(w.hButton, BM_CLICK, 0, 0);
    ASSERT_EQ(1u, btn.reflected.size());
    EXPECT_EQ(static_cast<UINT>(WM_COMMAND), btn.reflected[0]);
    EXPECT_EQ(1u, parent.nClicks);  // the child did not take it: the parent's row ran

    // With bTakeCommand set, OnChildNotify returns TRUE, so the parent's BN_CLICKED row must not
    // run again.
    btn.bTakeCommand = TRUE;
    SendMessageW(w.hButton, BM_CLICK, 0, 0);
    EXPECT_EQ(1u, parent.nClicks);  // taken by the child

    // The parent is shown so that the owner-draw child actually paints. Its WM_DRAWITEM goes to
    // the parent and is reflected to DrawItem. The check is only >= 1 because repainting may
    // happen more than once.
    ShowWindow(w.hParent, SW_SHOWNA);
    RedrawWindow(w.hButton, NULL, NULL, RDW_INVALIDATE | RDW_UPDATENOW);
    EXPECT_GE(btn.nDrawItem, 1);
}

TEST(Framework, WindowDestructionUnbindsAndObjectDeathRestoresTheProcedure)
{
    Windows w(BS_PUSHBUTTON);
    // The button's own procedure is read before any binding so it can be compared after the object
    // dies.
    WNDPROC original = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(w.hButton, GWLP_WNDPROC));
    {
        CDerivedButton btn;
        ASSERT_TRUE(btn.SubclassWindow(w.hButton));
        EXPECT_NE(original, reinterpret_cast<WNDPROC>(GetWindowLongPtrW(w.hButton, GWLP_WNDPROC)));
    }
    EXPECT_EQ(original, reinterpret_cast<WNDPROC>(GetWindowLongPtrW(w.hButton, GWLP_WNDPROC)));
    EXPECT_EQ(nullptr, CWnd::FromHandlePermanent(w.hButton));

    CDerivedButton btn;
    ASSERT_TRUE(btn.SubclassWindow(w.hButton));
    // Destroying the parent also destroys the child button. The test expects the window's
    // destruction alone to clear btn.m_hWnd.
    DestroyWindow(w.hParent);
    EXPECT_EQ(nullptr, btn.m_hWnd);
}

TEST(Framework, DdxControlBindsTheDialogsControl)
{
    Windows w(BS_PUSHBUTTON);
    CWnd dlg;
    // The test calls Detach before the end of the test, after DDX_Control has found the child
    // through dlg.
    dlg.Attach(w.hParent);
    CDataExchange dx(&dlg, FALSE);
    CDerivedButton btn, missing;
    // Id 100 is the button's control id and binds it through SubclassWindow, so PreSubclassWindow
    // runs once. Id 555 matches no child, so missing stays unbound.
    DDX_Control(&dx, 100, btn);
    DDX_Control(&dx, 555, missing);
    EXPECT_EQ(w.hButton, btn.m_hWnd);
    EXPECT_EQ(1, btn.nPreSubclass);
    EXPECT_EQ(nullptr, missing.m_hWnd);
    dlg.Detach();
}

TEST(Framework, ModifyStyleReportsAChange)
{
    Windows w(BS_PUSHBUTTON);
    CWnd wnd;
    wnd.Attach(w.hButton);
    // ModifyStyle reports TRUE only when the style actually changes. Adding WS_BORDER a second
    // time changes nothing and gives FALSE.
    EXPECT_TRUE(wnd.ModifyStyle(0, WS_BORDER, SWP_DRAWFRAME));
    EXPECT_TRUE(wnd.GetStyle() & WS_BORDER);
    EXPECT_FALSE(wnd.ModifyStyle(0, WS_BORDER));
    EXPECT_TRUE(wnd.ModifyStyleEx(0, WS_EX_TRANSPARENT));
    EXPECT_TRUE(wnd.GetExStyle() & WS_EX_TRANSPARENT);
    wnd.Detach();
}

TEST(Framework, WrappersOwnTheirHandles)
{
    HBRUSH first = CreateSolidBrush(RGB(1, 2, 3));
    HBRUSH second = CreateSolidBrush(RGB(4, 5, 6));
    {
        CBrush brush;
        EXPECT_TRUE(brush.Attach(first));
        // Attaching a second handle deletes the first. GetObjectType returns 0 for a handle that
        // no longer names a GDI object.
        EXPECT_TRUE(brush.Attach(second));  // deletes the first
        EXPECT_EQ(0u, GetObjectType(first));
        // Moving transfers ownership: the source is left empty, and only the target deletes the
        // brush.
        CBrush moved(std::move(brush));
        EXPECT_EQ(nullptr, brush.GetSafeHandle());
        EXPECT_EQ(second, moved.GetSafeHandle());
    }
    EXPECT_EQ(0u, GetObjectType(second));  // the destructor deleted it

    HRGN kept = NULL;
    {
        CRgn rgn;
        rgn.CreateRectRgn(0, 0, 5, 5);
        // Detach gives up ownership, so the empty wrapper's DeleteObject fails and the region
        // outlives the wrapper.
        kept = static_cast<HRGN>(rgn.Detach());
        EXPECT_FALSE(rgn.DeleteObject());
    }
    EXPECT_EQ(static_cast<DWORD>(OBJ_REGION), GetObjectType(kept));
    DeleteObject(kept);

    HDC mem = NULL;
    {
        CDC dc;
        // CreateCompatibleDC(NULL) makes a memory DC, and the wrapper deletes it when the scope
        // closes.
        ASSERT_TRUE(dc.CreateCompatibleDC(NULL));
        mem = dc.GetSafeHdc();
        EXPECT_EQ(static_cast<DWORD>(OBJ_MEMDC), GetObjectType(mem));
    }
    EXPECT_EQ(0u, GetObjectType(mem));

    // A window that accepts a region owns it: the wrapper lets go.
    HWND h = CreateWindowExW(0, L"STATIC", L"fw region", WS_POPUP, 0, 0, 20, 20, NULL, NULL, NULL, NULL);
    CWnd wnd;
    wnd.Attach(h);
    CRgn shape;
    shape.CreateRectRgn(0, 0, 10, 10);
    // After a successful SetWindowRgn the system owns the region, so the wrapper must drop its
    // handle rather than delete it.
    EXPECT_TRUE(wnd.SetWindowRgn(shape, FALSE));
    EXPECT_EQ(nullptr, shape.GetSafeHandle());
    wnd.DestroyWindow();
    EXPECT_EQ(nullptr, wnd.m_hWnd);
}

TEST(Framework, StringBasics)
{
    CString a(L"abc");
    CString b = a + L"def";
    b += L'g';
    b += CString(L"h");
    EXPECT_STREQ(L"abcdefgh", b);
    EXPECT_EQ(8, b.GetLength());
    EXPECT_TRUE(CString().IsEmpty());
    // A null pointer builds an empty string instead of failing.
    EXPECT_TRUE(CString(static_cast<const WCHAR*>(NULL)).IsEmpty());
    EXPECT_TRUE(a == L"abc");
    EXPECT_TRUE(L"abc" == a);
    EXPECT_TRUE(a != CString(L"ABC"));
    EXPECT_EQ(0, a.CompareNoCase(L"ABC"));
    EXPECT_EQ(3, b.Find(L"def"));
    EXPECT_EQ(-1, b.Find(L'\t'));
    // This checks operator+ with a literal on the left-hand side.
    EXPECT_STREQ(L"x:abc", L"x:" + a);

    CString tip;
    EXPECT_TRUE(tip.LoadString(IDS_T_TIP));
    EXPECT_STREQ(L"Starts the installation", tip);
    // An id with no string resource returns FALSE and leaves the target empty.
    EXPECT_FALSE(tip.LoadString(12345));
    EXPECT_TRUE(tip.IsEmpty());
}

// The string keeps its own heap block: growing past it, appending or assigning text
// that lies inside the string itself, copies and moves must all keep the text whole.
TEST(Framework, StringGrowsAndAliasesSafely)
{
    // Doubling "ab" once gives 4 characters; six more doublings give 4 × 64 = 256.
    CString s(L"ab");
    s += s;  // the source is the string being grown
    EXPECT_STREQ(L"abab", s);
    for (int i = 0; i < 6; ++i)
        s += s;
    EXPECT_EQ(256, s.GetLength());
    // The text alternates a and b, so "ab" starts only at even indices. The first one at or after
    // 253 is at 254.
    EXPECT_EQ(254, s.Find(L"ab", 253));
    // The pointer 250 characters in addresses the last six characters, "ababab", which lie inside
    // the buffer being assigned to.
    s = s.GetString() + 250;  // the tail of itself
    EXPECT_STREQ(L"ababab", s);

    CString copy(s);
    CString moved(static_cast<CString&&>(copy));
    EXPECT_STREQ(L"ababab", moved);
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_STREQ(L"", copy);  // an empty string still reads as ""
    // After a copy-assign, appending to copy must leave moved unchanged, so the two must not share
    // text.
    copy = moved;
    copy += L'c';
    EXPECT_STREQ(L"ababab", moved);
    EXPECT_STREQ(L"abababc", copy);
    EXPECT_TRUE(CString(L"abc") < CString(L"abd"));
    EXPECT_STREQ(L"zzz", CString(L'z', 3));
    EXPECT_STREQ(L"ab", CString(L"abcdef", 2));
}

TEST(Framework, HeapArrayGrowsAndMoves)
{
    CHeapArray<RECT> a;
    // A thousand appends force repeated growth of the heap block.
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(a.Add(RECT{i, 0, i + 1, 1}));
    EXPECT_EQ(1000u, a.GetSize());
    EXPECT_FALSE(a.Failed());
    EXPECT_EQ(999, a[999].left);
    CHeapArray<RECT> b = static_cast<CHeapArray<RECT>&&>(a);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(1000u, b.GetSize());
    int sum = 0;
    // Every RECT is one unit wide, so the widths sum to 1000 only if all elements survived the
    // move.
    for (const RECT& r : b)
        sum += r.right - r.left;
    EXPECT_EQ(1000, sum);

    // What the heap refuses leaves the contents and marks the array.
    EXPECT_FALSE(b.Reserve(static_cast<size_t>(-1) / 2));
    EXPECT_TRUE(b.Failed());
    EXPECT_EQ(1000u, b.GetSize());
    // Shrinking with SetSize still works after the failed Reserve, and element 2 keeps its left
    // value of 2.
    EXPECT_TRUE(b.SetSize(3));
    EXPECT_EQ(2, b[2].left);
}

}  // namespace
