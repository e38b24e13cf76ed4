// The bitmap button on a real dialog: images per state and look, caption colour and
// offset, PlaceAt sizes and shape, clicks through the reflected notification,
// hover tracking, the fallback without a normal image.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "SkinTestIds.h"
#include "SkinTestSupport.h"
#include "skin/BmpBtnCtrl.h"

using skintest::Canvas;

namespace {

// State colours of testart.py.
const COLORREF kNormal = RGB(128, 0, 0), kPressed = RGB(0, 128, 0), kHover = RGB(0, 0, 128),
               kChecked = RGB(128, 128, 0), kDisabled = RGB(0, 128, 128), kDisabledChecked = RGB(128, 0, 128);
const COLORREF kWhite = RGB(255, 255, 255);

// Opens the control's state for the tests.
class TestButton : public CBmpBtnCtrl {
public:
    using CBmpBtnCtrl::m_bHover;
    using CBmpBtnCtrl::m_bTracking;
    using CBmpBtnCtrl::m_bmpNormal;
    using CBmpBtnCtrl::m_clrKey;
    using CBmpBtnCtrl::m_nChecked;
    using CBmpBtnCtrl::m_nTipTextId;
    using CBmpBtnCtrl::m_rcKeep;
    using CBmpBtnCtrl::m_ToolTip;
};

// The dialog object: reflects its children's notifications and counts clicks.
class TestDialog : public CWnd {
public:
    // Counts BN_CLICKED notifications from control 203, so a test can tell that a click still
    // reaches the dialog after the button object has handled it.
    int nClicks = 0;
    void OnCheckClicked() { ++nClicks; }

protected:
    // The map below chains to CWnd's own map, so a message with no entry here falls through to the
    // base handling.
    const MsgMap* GetMessageMap() const override { return &messageMap; }
    static const MsgMapEntry messageEntries[];
    static const MsgMap messageMap;
};
// The single entry routes the command notification BN_CLICKED from control 203, the auto check
// box, to OnCheckClicked.
const MsgMapEntry TestDialog::messageEntries[] = {
    {MsgRoute::Command, BN_CLICKED, 203, Handler<&TestDialog::OnCheckClicked>},
};
const MsgMap TestDialog::messageMap = {&CWnd::messageMap, messageEntries, std::size(messageEntries)};

// Each test gets a fresh dialog with six buttons, ids 201 to 206, each bound to a TestButton. The
// styles cover a plain push, a default push, an auto check box, an auto radio, a push with
// WS_TABSTOP and a plain radio.
class ButtonTest : public testing::Test {
protected:
    void SetUp() override
    {
        hDlg = skintest::CreateTestDialog(skintest::UniqueTitle(L"buttons").c_str(),
                                          {
                                              {201, L"BUTTON", L"", BS_PUSHBUTTON, 10, 10, 50, 14},
                                              {202, L"BUTTON", L"", BS_DEFPUSHBUTTON, 70, 10, 50, 14},
                                              {203, L"BUTTON", L"", BS_AUTOCHECKBOX | WS_TABSTOP, 10, 40, 120, 12},
                                              {204, L"BUTTON", L"", BS_AUTORADIOBUTTON, 10, 60, 120, 12},
                                              {205, L"BUTTON", L"", BS_PUSHBUTTON | WS_TABSTOP, 10, 80, 50, 14},
                                              {206, L"BUTTON", L"", BS_RADIOBUTTON, 70, 80, 80, 12},
                                          });
        ASSERT_NE(nullptr, hDlg);
        // The dialog object takes the dialog window before the controls are bound, so the
        // notifications the buttons send reach its message map.
        ASSERT_TRUE(dlg.SubclassWindow(hDlg));
        // FALSE picks the loading direction, in which DDX_Control binds each control id to its
        // TestButton member.
        CDataExchange dx(&dlg, FALSE);
        DDX_Control(&dx, 201, push);
        DDX_Control(&dx, 202, defPush);
        DDX_Control(&dx, 203, check);
        DDX_Control(&dx, 204, radio);
        DDX_Control(&dx, 205, tabPush);
        DDX_Control(&dx, 206, plainRadio);
    }
    void TearDown() override
    {
        // SetUp may stop at a failed assertion before the dialog exists. Destroying the dialog
        // also destroys its child buttons.
        if (hDlg)
            DestroyWindow(hDlg);
    }

    // Whether the six images were set: ASSERT_TRUE(SetPushImages(b)) stops the test.
    [[nodiscard]] bool SetPushImages(CBmpBtnCtrl& b)
    {
        return b.SetBitmaps(IDB_T_PUSH_NORMAL, IDB_T_PUSH_PRESSED, IDB_T_PUSH_HOVER, IDB_T_PUSH_CHECKED,
                            IDB_T_PUSH_DISABLED, IDB_T_PUSH_DISABLEDCHECKED) != FALSE;
    }
    [[nodiscard]] bool SetCheckImages(CBmpBtnCtrl& b)
    {
        return b.SetBitmaps(IDB_T_CHECK_NORMAL, IDB_T_CHECK_PRESSED, IDB_T_CHECK_HOVER, IDB_T_CHECK_CHECKED,
                            IDB_T_CHECK_DISABLED, IDB_T_CHECK_DISABLEDCHECKED) != FALSE;
    }

    // Paints the button with DrawItem for an item state onto a fresh canvas.
    std::unique_ptr<Canvas> Paint(CBmpBtnCtrl& b, UINT state)
    {
        // The canvas has the client size and is prefilled with RGB(1, 2, 3), so any pixel still of
        // that colour was never painted.
        RECT rc;
        GetClientRect(b, &rc);
        auto canvas = std::make_unique<Canvas>(rc.right, rc.bottom, RGB(1, 2, 3));
        // Builds the item as Windows would for a full redraw and calls DrawItem directly. This
        // lets a test pick any item state, even one the real window is not in.
        DRAWITEMSTRUCT dis = {};
        dis.CtlType = ODT_BUTTON;
        dis.CtlID = static_cast<UINT>(GetDlgCtrlID(b));
        dis.itemAction = ODA_DRAWENTIRE;
        dis.itemState = state;
        dis.hwndItem = b;
        dis.hDC = canvas->dc();
        dis.rcItem = rc;
        b.DrawItem(&dis);
        return canvas;
    }
    // Lets the button paint itself the way Windows asks: WM_PRINTCLIENT makes it
    // send WM_DRAWITEM to the dialog, which reflects it to the object.
    std::unique_ptr<Canvas> PaintThroughWindows(CBmpBtnCtrl& b)
    {
        RECT rc;
        GetClientRect(b, &rc);
        auto canvas = std::make_unique<Canvas>(rc.right, rc.bottom, RGB(1, 2, 3));
        // The button paints into the canvas DC. The item state comes from the real window, such as
        // ODS_DISABLED after EnableWindow, and not from the test.
        SendMessageW(b, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas->dc()), PRF_CLIENT);
        return canvas;
    }
    // The pixel inside the image of a check-box look, away from the caption.
    static COLORREF CheckImagePixel(const Canvas& c) { return c.At(3, c.h() / 2); }

    // Stays NULL when the dialog cannot be created, and TearDown checks for that.
    HWND hDlg = NULL;
    TestDialog dlg;
    TestButton push, defPush, check, radio, tabPush, plainRadio;
};

TEST(ButtonRules, ImageChoiceTables)
{
    // present is a bit mask of the images a button holds, one bit per ButtonImage value. 0x3F sets
    // the low six bits, one for each of the six images.
    const UINT all = 0x3F;
    // Holds only the normal, pressed and hover images: a push set with no disabled image.
    const UINT pushSet = (1 << kImageNormal) | (1 << kImagePressed) | (1 << kImageHover);
    // Holds every image except disabled+checked, for the check-box fallback case.
    const UINT noDisabledChecked = all & ~(1u << kImageDisabledChecked);
    struct Case {
        const char* name;
        ButtonLook look;
        UINT state;
        BOOL hover;
        int checked;
        UINT present;
        ButtonImage expected;
    } cases[] = {
        {"push plain", ButtonLook::Push, 0, FALSE, 0, all, kImageNormal},
        {"push pressed", ButtonLook::Push, ODS_SELECTED, FALSE, 0, all, kImagePressed},
        {"push hover", ButtonLook::Push, 0, TRUE, 0, all, kImageHover},
        {"push pressed beats hover", ButtonLook::Push, ODS_SELECTED, TRUE, 0, all, kImagePressed},
        {"push disabled beats all", ButtonLook::Push, ODS_DISABLED | ODS_SELECTED, TRUE, 1, all, kImageDisabled},
        {"push checked means nothing", ButtonLook::Push, 0, FALSE, 1, all, kImageNormal},
        {"push disabled without image", ButtonLook::Push, ODS_DISABLED, FALSE, 0, pushSet, kImageNormal},
        {"push hover without image", ButtonLook::Push, 0, TRUE, 0, 1, kImageNormal},
        {"check disabled+checked", ButtonLook::CheckBox, ODS_DISABLED, FALSE, 1, all, kImageDisabledChecked},
        {"check disabled+checked, image missing", ButtonLook::CheckBox, ODS_DISABLED, FALSE, 1, noDisabledChecked,
         kImageNormal},
        {"check disabled", ButtonLook::CheckBox, ODS_DISABLED, TRUE, 0, all, kImageDisabled},
        {"check checked", ButtonLook::CheckBox, 0, FALSE, 1, all, kImageChecked},
        {"check checked while hovered", ButtonLook::CheckBox, 0, TRUE, 1, all, kImageChecked},
        {"check checked while pressed", ButtonLook::CheckBox, ODS_SELECTED, FALSE, 1, all, kImageChecked},
        {"check hover beats pressed", ButtonLook::CheckBox, ODS_SELECTED, TRUE, 0, all, kImageHover},
        {"check pressed", ButtonLook::CheckBox, ODS_SELECTED, FALSE, 0, all, kImagePressed},
        {"check state 2 is not checked", ButtonLook::CheckBox, 0, FALSE, 2, all, kImageNormal},
        {"radio checked", ButtonLook::Radio, 0, TRUE, 1, all, kImageChecked},
    };
    // The cases trace the priority in ChooseButtonImage. For the push look, disabled wins, then
    // pressed, then hover, and checked is ignored. For the check look, disabled wins
    // (disabled+checked when checked), then checked, then hover over pressed. A missing image
    // falls back to normal, and only a checked value of exactly 1 counts as checked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, ChooseButtonImage(c.look, c.state, c.hover, c.checked, c.present));
    }
}

TEST(ButtonRules, LooksAndSizes)
{
    const struct {
        int style;
        ButtonLook look;
    } looks[] = {{0, ButtonLook::Push},     {1, ButtonLook::Push},  {2, ButtonLook::CheckBox},
                 {3, ButtonLook::CheckBox}, {4, ButtonLook::Radio}, {9, ButtonLook::Radio},
                 {-1, ButtonLook::None},    {0x23, ButtonLook::None}, {11, ButtonLook::None}};
    // Saved styles 0 and 1 give the push look, 2 and 3 the check box, 4 and 9 the radio. -1, 11
    // and 0x23 give none, so 0x23 is not taken for style 3 by its low bits.
    for (const auto& l : looks) {
        SCOPED_TRACE(l.style);
        EXPECT_EQ(l.look, LookOfSavedStyle(l.style));
    }
    // The arguments are the saved style, the image size, the client width and the check-mark
    // width. The push style keeps the image size, 111 by 22, whatever the widths. The check and
    // radio styles make the width image + client - check + 2, here 21 + 300 - 13 + 2 = 310, and
    // add 4 to the height, 24 to 28.
    EXPECT_EQ(CSize(111, 22), PlaceAtSize(0, CSize(111, 22), 80, 13));
    EXPECT_EQ(CSize(21 + 300 - 13 + 2, 28), PlaceAtSize(3, CSize(21, 24), 300, 13));
    EXPECT_EQ(CSize(21 + 300 - 13 + 2, 28), PlaceAtSize(9, CSize(21, 24), 300, 13));

    // Check-box geometry: image centred, caption at W + 4, t + 1 high, up by one
    // for the check box only.
    RECT img = CheckBoxImageRect(RECT{0, 0, 200, 28}, SIZE{21, 24});
    // The 24-high image is centred in the 28-high rect: top (28 - 24) / 2 = 2, bottom 2 + 24 = 26.
    EXPECT_EQ(2, img.top);
    EXPECT_EQ(26, img.bottom);
    RECT cap = CheckBoxCaptionRect(img, 90, 13, false);
    // The caption starts 4 past the 21-wide image, at 25. It spans 13 + 1 = 14 rows, from 1 to 15,
    // and ends at the width passed, 90. The last flag moves its top from 1 to 2.
    EXPECT_EQ(25, cap.left);
    EXPECT_EQ(1, cap.top);
    EXPECT_EQ(15, cap.bottom);
    EXPECT_EQ(90, cap.right);
    EXPECT_EQ(2, CheckBoxCaptionRect(img, 90, 13, true).top);

    // Focus rectangle of the push look.
    EXPECT_FALSE(PushFocusRectShown(ODS_FOCUS, FALSE, true, 0, TRUE));  // no WS_TABSTOP
    // The arguments are the item state, the hover flag, whether a hover image exists, the window
    // style and a final flag.
    EXPECT_TRUE(PushFocusRectShown(ODS_FOCUS, FALSE, true, WS_TABSTOP, TRUE));
    EXPECT_FALSE(PushFocusRectShown(ODS_FOCUS, TRUE, false, WS_TABSTOP, TRUE));  // hovering, no hover image
    // Pressing brings the rectangle back, even while hovering with no hover image.
    EXPECT_TRUE(PushFocusRectShown(ODS_FOCUS | ODS_SELECTED, TRUE, false, WS_TABSTOP, TRUE));
    // With the final flag FALSE no rectangle shows, even with focus and WS_TABSTOP.
    EXPECT_FALSE(PushFocusRectShown(ODS_FOCUS, FALSE, true, WS_TABSTOP, FALSE));
}

TEST_F(ButtonTest, PushImagesPerStateOnTheRealButton)
{
    ASSERT_TRUE(SetPushImages(push));
    // PlaceAt sizes the push button to its 40 by 20 image. So (1, 1) lies near the top-left corner
    // and (39, 19) is the bottom-right pixel.
    push.PlaceAt(0, 0);
    const struct {
        UINT state;
        BOOL hover;
        COLORREF expected;
    } cases[] = {
        {0, FALSE, kNormal},          {ODS_SELECTED, FALSE, kPressed},  {0, TRUE, kHover},
        {ODS_SELECTED, TRUE, kPressed}, {ODS_DISABLED, TRUE, kDisabled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " hover " << c.hover);
        // Hover is a member flag, not part of the item state, so it is set directly before each
        // paint.
        push.m_bHover = c.hover;
        auto canvas = Paint(push, c.state);
        EXPECT_EQ(c.expected, canvas->At(1, 1));
        EXPECT_EQ(c.expected, canvas->At(39, 19));
    }
}

TEST_F(ButtonTest, HoverComesFromTheTrackingMessages)
{
    ASSERT_TRUE(SetPushImages(push));
    push.PlaceAt(0, 0);
    EXPECT_EQ(kNormal, PaintThroughWindows(push)->At(2, 2));
    // The first WM_MOUSEMOVE starts tracking. WM_MOUSEHOVER then sets the hover flag, and
    // WM_MOUSELEAVE clears both flags.
    SendMessageW(push, WM_MOUSEMOVE, 0, MAKELPARAM(3, 3));
    EXPECT_TRUE(push.m_bTracking);
    SendMessageW(push, WM_MOUSEHOVER, 0, MAKELPARAM(3, 3));
    EXPECT_TRUE(push.m_bHover);
    EXPECT_EQ(kHover, PaintThroughWindows(push)->At(2, 2));
    SendMessageW(push, WM_MOUSELEAVE, 0, 0);
    EXPECT_FALSE(push.m_bHover);
    EXPECT_FALSE(push.m_bTracking);
    EXPECT_EQ(kNormal, PaintThroughWindows(push)->At(2, 2));
    // Disabled: Windows reports ODS_DISABLED itself.
    EnableWindow(push, FALSE);
    EXPECT_EQ(kDisabled, PaintThroughWindows(push)->At(2, 2));
}

TEST_F(ButtonTest, CheckBoxImagesPerState)
{
    ASSERT_TRUE(SetCheckImages(check));
    check.PlaceAt(0, 0);
    const struct {
        const char* name;
        UINT state;
        BOOL hover;
        int checked;
        COLORREF expected;
    } cases[] = {
        {"normal", 0, FALSE, 0, kNormal},
        {"pressed", ODS_SELECTED, FALSE, 0, kPressed},
        {"hover", 0, TRUE, 0, kHover},
        {"checked", 0, FALSE, 1, kChecked},
        {"checked, hovered and pressed", ODS_SELECTED, TRUE, 1, kChecked},
        {"disabled", ODS_DISABLED, FALSE, 0, kDisabled},
        {"disabled and checked", ODS_DISABLED, FALSE, 1, kDisabledChecked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        check.m_bHover = c.hover;
        check.m_nChecked = c.checked;
        auto canvas = Paint(check, c.state);
        // CheckImagePixel reads x = 3 at half the height, which is inside the image and left of
        // the caption.
        EXPECT_EQ(c.expected, CheckImagePixel(*canvas));
        // The rest of the button is the look's fill.
        EXPECT_EQ(kCheckBoxFill, canvas->At(canvas->w() - 1, 0));
    }
    // Without its own disabled+checked image the box shows the normal one.
    ASSERT_FALSE(check.SetBitmaps(IDB_T_CHECK_NORMAL, 0, 0, IDB_T_CHECK_CHECKED, IDB_T_CHECK_DISABLED, IDB_T_MISSING));
    check.m_nChecked = 1;
    // A disabled, checked box with no disabled+checked image falls back to the normal image, not
    // to the disabled image it does have.
    EXPECT_EQ(kNormal, CheckImagePixel(*Paint(check, ODS_DISABLED)));
}

TEST_F(ButtonTest, PushCaptionIsWhiteGreyWhenDisabledAndMovedWhenPressed)
{
    SetWindowTextW(push, L"II");
    ASSERT_TRUE(SetPushImages(push));
    push.PlaceAt(0, 0);
    // Returns the inclusive bounding box of the pixels that differ from background. With no such
    // pixel it stays {1000, 1000, -1, -1}, whose left exceeds its right, and the ASSERT_LT below
    // catches that.
    auto bbox = [](const Canvas& c, COLORREF background) {
        RECT r = {1000, 1000, -1, -1};
        for (int y = 0; y < c.h(); ++y)
            for (int x = 0; x < c.w(); ++x)
                if (c.At(x, y) != background) {
                    r.left = std::min<LONG>(r.left, x);
                    r.top = std::min<LONG>(r.top, y);
                    r.right = std::max<LONG>(r.right, x);
                    r.bottom = std::max<LONG>(r.bottom, y);
                }
        return r;
    };
    auto normal = Paint(push, 0);
    auto pressed = Paint(push, ODS_SELECTED);
    EXPECT_FALSE(normal->PixelsOf(kWhite).empty());
    // Each box is measured against its own image colour, so only caption pixels count.
    RECT a = bbox(*normal, kNormal), b = bbox(*pressed, kPressed);
    ASSERT_LT(a.left, a.right);
    // Pressing shifts the whole caption one pixel right and one pixel down.
    EXPECT_EQ(a.left + 1, b.left);
    EXPECT_EQ(a.top + 1, b.top);
    EXPECT_EQ(a.right + 1, b.right);
    EXPECT_EQ(a.bottom + 1, b.bottom);

    EnableWindow(push, FALSE);
    auto disabled = Paint(push, ODS_DISABLED);
    // A disabled caption is drawn in the system grey-text colour instead of white, at the
    // unpressed position.
    EXPECT_TRUE(disabled->PixelsOf(kWhite).empty());
    EXPECT_FALSE(disabled->PixelsOf(GetSysColor(COLOR_GRAYTEXT)).empty());
    RECT c = bbox(*disabled, kDisabled);
    EXPECT_EQ(a.left, c.left);
    EXPECT_EQ(a.top, c.top);

    // The check-box look writes its caption in white beside the image.
    SetWindowTextW(check, L"Launch");
    ASSERT_TRUE(SetCheckImages(check));
    check.PlaceAt(0, 0);
    auto box = Paint(check, 0);
    std::vector<POINT> white = box->PixelsOf(kWhite);
    ASSERT_FALSE(white.empty());
    // 21 is the check image's width, so the white caption starts at least 4 pixels to its right.
    for (const POINT& p : white)
        EXPECT_GE(p.x, 21 + 4);
}

// The skin's colours replace the look's: the fill behind the check box, the captions
// on the images, enabled and disabled.
TEST_F(ButtonTest, FaceColorsPaintTheFillAndTheCaptions)
{
    const COLORREF fill = RGB(10, 20, 30), caption = RGB(200, 10, 10), disabledCaption = RGB(5, 150, 5);
    SetWindowTextW(check, L"Launch");
    ASSERT_TRUE(SetCheckImages(check));
    check.PlaceAt(0, 0);
    check.SetFaceColors(fill, caption, disabledCaption);
    auto box = Paint(check, 0);
    // The top-right pixel lies outside both image and caption, so it shows the fill. After
    // SetFaceColors neither white nor kCheckBoxFill remains anywhere.
    EXPECT_EQ(fill, box->At(box->w() - 1, 0));
    EXPECT_FALSE(box->PixelsOf(caption).empty());
    EXPECT_TRUE(box->PixelsOf(kWhite).empty());
    EXPECT_TRUE(box->PixelsOf(kCheckBoxFill).empty());

    SetWindowTextW(push, L"II");
    ASSERT_TRUE(SetPushImages(push));
    push.PlaceAt(0, 0);
    push.SetFaceColors(fill, caption, disabledCaption);
    EXPECT_FALSE(Paint(push, 0)->PixelsOf(caption).empty());
    EnableWindow(push, FALSE);
    // A disabled caption takes the third face colour in place of the system grey.
    auto disabled = Paint(push, ODS_DISABLED);
    EXPECT_FALSE(disabled->PixelsOf(disabledCaption).empty());
    EXPECT_TRUE(disabled->PixelsOf(GetSysColor(COLOR_GRAYTEXT)).empty());
}

TEST_F(ButtonTest, PlaceAtSizesMovesAndResizesOnly)
{
    ASSERT_TRUE(SetPushImages(push));
    ASSERT_TRUE(SetCheckImages(check));
    RECT rcClient;
    GetClientRect(check, &rcClient);
    // The check box's client width before PlaceAt; it feeds the new width.
    const int cw = rcClient.right;

    push.PlaceAt(30, 40);
    RECT r;
    GetWindowRect(push, &r);
    // GetWindowRect gives screen coordinates. Mapping the rect's two corners into the dialog lets
    // the result be compared with the 30, 40 passed.
    MapWindowPoints(NULL, hDlg, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(30, r.left);
    EXPECT_EQ(40, r.top);
    // 40 by 20 is the size of the push images.
    EXPECT_EQ(40, r.right - r.left);
    EXPECT_EQ(20, r.bottom - r.top);

    RECT before;
    GetWindowRect(check, &before);
    check.PlaceAt(0, 0);
    GetWindowRect(check, &r);
    // The check look keeps its position; PlaceAt(0, 0) only resizes it.
    EXPECT_EQ(before.left, r.left);  // not moved to the origin
    EXPECT_EQ(before.top, r.top);
    // The same rule as PlaceAtSize for a saved check style: width 21 + client width - system
    // check-mark width + 2, and height 24 + 4.
    EXPECT_EQ(21 + cw - GetSystemMetrics(SM_CXMENUCHECK) + 2, r.right - r.left);
    EXPECT_EQ(24 + 4, r.bottom - r.top);
}

TEST_F(ButtonTest, OnlyAPlainPushButtonWithAKeyGetsAWindowRegionOfItsOwn)
{
    for (TestButton* b : {&push, &defPush}) {
        ASSERT_TRUE(b->SetBitmaps(IDB_T_PUSH_KEYED, 0, 0, 0, 0, 0));
        b->m_clrKey = RGB(255, 0, 255);
        b->PlaceAt(0, 0);
    }
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    // GetWindowRgn copies the window's region into rgn. COMPLEXREGION means PlaceAt shaped the
    // plain push button, leaving out (0, 0) and (39, 19) while keeping (3, 0).
    ASSERT_EQ(COMPLEXREGION, GetWindowRgn(push, rgn));
    EXPECT_FALSE(PtInRegion(rgn, 0, 0));
    EXPECT_TRUE(PtInRegion(rgn, 3, 0));
    EXPECT_FALSE(PtInRegion(rgn, 39, 19));
    // ERROR means the window has no region at all, even with the same keyed image and key colour.
    EXPECT_EQ(ERROR, GetWindowRgn(defPush, rgn));  // style 1: never shaped
    // The window got a copy: the bitmap's own region outlives the window.
    HRGN held = push.m_bmpNormal.CreateRegion(CLR_INVALID, NULL);
    ASSERT_NE(nullptr, held);
    DestroyWindow(push);
    RECT box;
    EXPECT_EQ(COMPLEXREGION, GetRgnBox(held, &box));
    DeleteObject(rgn);
}

TEST_F(ButtonTest, ClicksToggleThroughTheReflectedNotification)
{
    ASSERT_TRUE(SetCheckImages(check));
    ASSERT_TRUE(SetCheckImages(radio));
    EXPECT_EQ(0, check.GetChecked());
    // BM_CLICK makes the auto check box send BN_CLICKED to the dialog, which reflects it back to
    // the object. Each click flips the state between 0 and 1.
    SendMessageW(check, BM_CLICK, 0, 0);
    EXPECT_EQ(1, check.GetChecked());
    SendMessageW(check, BM_CLICK, 0, 0);
    EXPECT_EQ(0, check.GetChecked());
    EXPECT_EQ(2, dlg.nClicks);  // the dialog still handles the click
    // 5 is neither 0 nor 1. A click still clears it.
    check.SetChecked(5);
    SendMessageW(check, BM_CLICK, 0, 0);
    EXPECT_EQ(0, check.GetChecked());  // any non-zero state becomes 0

    // After two clicks the radio is still at 1.
    SendMessageW(radio, BM_CLICK, 0, 0);
    SendMessageW(radio, BM_CLICK, 0, 0);
    EXPECT_EQ(1, radio.GetChecked());  // a radio click never clears
}

TEST_F(ButtonTest, SetCheckedChangesOnlyAnEnabledButtonAndRepaintsOnlyAChange)
{
    ASSERT_TRUE(SetCheckImages(check));
    // ValidateRect empties the update region, so GetUpdateRect afterwards shows whether SetChecked
    // invalidated the button.
    ValidateRect(check, NULL);
    // Setting the state the button already has leaves nothing to repaint.
    check.SetChecked(0);
    EXPECT_FALSE(GetUpdateRect(check, NULL, FALSE));
    check.SetChecked(1);
    EXPECT_EQ(1, check.GetChecked());
    EXPECT_TRUE(GetUpdateRect(check, NULL, FALSE));

    ValidateRect(check, NULL);
    EnableWindow(check, FALSE);
    // EnableWindow can itself invalidate the button, so the region is emptied again before
    // SetChecked is tested.
    ValidateRect(check, NULL);
    check.SetChecked(0);
    EXPECT_EQ(1, check.GetChecked());
    EXPECT_FALSE(GetUpdateRect(check, NULL, FALSE));
    SendMessageW(check, BM_CLICK, 0, 0);  // a disabled button ignores clicks
    EXPECT_EQ(1, check.GetChecked());
}

TEST_F(ButtonTest, EveryLookBecomesOwnerDrawnAndIsAskedToPaint)
{
    for (TestButton* b : {&push, &defPush, &check, &radio, &plainRadio}) {
        // Takes the low byte of the style as created, to compare with what the button saves before
        // it turns owner-drawn.
        int style = GetWindowLongW(*b, GWL_STYLE) & 0xFF;
        SCOPED_TRACE(style);
        // The check box and both radios take the check images, and the push styles take the push
        // images. The expected normal colour is read where each look's image lies.
        if (b == &check || b == &radio || b == &plainRadio)
            ASSERT_TRUE(SetCheckImages(*b));
        else
            ASSERT_TRUE(SetPushImages(*b));
        b->PlaceAt(0, 0);
        EXPECT_EQ(style, b->GetSavedStyle());
        // After PlaceAt the type bits are BS_OWNERDRAW for every look, so Windows sends
        // WM_DRAWITEM. The paint through Windows below checks that this request reaches the
        // object.
        EXPECT_EQ(static_cast<LONG>(BS_OWNERDRAW), GetWindowLongW(*b, GWL_STYLE) & BS_TYPEMASK);
        auto canvas = PaintThroughWindows(*b);
        EXPECT_EQ(kNormal, b == &push || b == &defPush ? canvas->At(2, 2) : CheckImagePixel(*canvas));
    }
}

TEST_F(ButtonTest, SecondSetBitmapsKeepsTheFirstSavedStyle)
{
    ASSERT_TRUE(SetCheckImages(check));
    // The first SetBitmaps saves the auto check-box style and makes the window owner-drawn.
    EXPECT_EQ(BS_AUTOCHECKBOX, check.GetSavedStyle());
    EXPECT_EQ(static_cast<LONG>(BS_OWNERDRAW | BS_AUTOCHECKBOX), GetWindowLongW(check, GWL_STYLE) & 0xFF);
    // The second call finds an owner-drawn window, yet the saved style is still the first one.
    ASSERT_TRUE(SetCheckImages(check));
    EXPECT_EQ(BS_AUTOCHECKBOX, check.GetSavedStyle());
}

TEST_F(ButtonTest, WithoutItsNormalImageTheButtonPaintsAPlainFace)
{
    SetWindowTextW(push, L"OK");
    RECT before;
    GetWindowRect(push, &before);
    // A missing normal image fails the call and leaves m_bmpNormal empty, even though the pressed
    // image exists.
    EXPECT_FALSE(push.SetBitmaps(IDB_T_MISSING, IDB_T_PUSH_PRESSED, 0, 0, 0, 0));
    EXPECT_EQ(nullptr, push.m_bmpNormal.GetSafeHandle());
    // With no image to size by, PlaceAt keeps the window's size.
    push.PlaceAt(0, 0);
    RECT r;
    GetWindowRect(push, &r);
    EXPECT_EQ(before.right - before.left, r.right - r.left);  // keeps a usable size
    EXPECT_EQ(before.bottom - before.top, r.bottom - r.top);
    // In both states the plain face uses the system button colours and covers the whole canvas, so
    // no RGB(1, 2, 3) pixel is left.
    for (UINT state : {0u, static_cast<UINT>(ODS_SELECTED)}) {
        auto canvas = Paint(push, state);
        EXPECT_TRUE(canvas->PixelsOf(RGB(1, 2, 3)).empty());  // every pixel painted
        EXPECT_FALSE(canvas->PixelsOf(GetSysColor(COLOR_BTNTEXT)).empty());
        EXPECT_FALSE(canvas->PixelsOf(GetSysColor(COLOR_BTNFACE)).empty());
    }
    // A style without a look still copies a defined face, never stale memory.
    TestButton odd;
    // A group-box style has no look. The SetBitmaps result is ignored because only the painted
    // face is checked here.
    ASSERT_TRUE(odd.SubclassWindow(CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | BS_GROUPBOX, 0, 0, 30, 20, hDlg,
                                                    NULL, NULL, NULL)));
    odd.SetBitmaps(IDB_T_PUSH_NORMAL, 0, 0, 0, 0, 0);
    auto canvas = Paint(odd, 0);
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), canvas->At(5, 5));
}

TEST_F(ButtonTest, ReportsItsRunTimeClass)
{
    // The run-time class data names the class, reports CButton as a base and names the class of
    // the bitmap member.
    EXPECT_STREQ("CBmpBtnCtrl", push.GetRuntimeClass()->m_lpszClassName);
    EXPECT_TRUE(push.IsKindOf(&CButton::classCButton));
    EXPECT_STREQ("CBitmap", push.m_bmpNormal.GetRuntimeClass()->m_lpszClassName);
}

TEST_F(ButtonTest, HoverUpdatesTheTooltipTextAndMessagesAreRelayed)
{
    ASSERT_TRUE(SetPushImages(push));
    // The tooltip is created for the dialog, and the button is registered with the text "old",
    // which the hover must replace.
    ASSERT_TRUE(push.m_ToolTip.Create(&dlg));
    ASSERT_TRUE(push.m_ToolTip.AddTool(&push, L"old"));
    // On hover, the text is loaded from this string resource id.
    push.m_nTipTextId = IDS_T_TIP;
    SendMessageW(push, WM_MOUSEHOVER, 0, 0);

    wchar_t text[80] = {};
    // The V1 size, the dialog window and the button's handle as id identify the tool to
    // TTM_GETTEXTW. 80 is the buffer length in characters.
    TOOLINFOW ti = {};
    ti.cbSize = TTTOOLINFOW_V1_SIZE;
    ti.hwnd = hDlg;
    ti.uId = reinterpret_cast<UINT_PTR>(push.m_hWnd);
    ti.lpszText = text;
    SendMessageW(push.m_ToolTip, TTM_GETTEXTW, 80, reinterpret_cast<LPARAM>(&ti));
    EXPECT_STREQ(L"Starts the installation", text);

    MSG msg = {push.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(2, 2), GetTickCount(), {0, 0}};
    // The mouse message is handed on to the tooltip but not consumed, so WalkPreTranslateTree
    // returns FALSE and normal dispatch still happens.
    EXPECT_FALSE(CWnd::WalkPreTranslateTree(hDlg, &msg));  // relayed, not taken
}

// The window's own painting: WM_PAINT, WM_DRAWITEM to the dialog, reflected.
TEST_F(ButtonTest, PaintsThroughItsWindow)
{
    ASSERT_TRUE(SetPushImages(push));
    push.PlaceAt(0, 0);
    // RDW_UPDATENOW paints before returning, so the pixel is read after the reflected WM_DRAWITEM
    // has drawn the normal image.
    RedrawWindow(push, NULL, NULL, RDW_INVALIDATE | RDW_UPDATENOW);
    HDC dc = GetDC(push);
    COLORREF c = GetPixel(dc, 2, 2);
    ReleaseDC(push, dc);
    EXPECT_EQ(kNormal, c);
}

// Where a focus rectangle shows: the push look with WS_TABSTOP and not while
// hovering without a hover image; the check box around its caption with
// WS_TABSTOP; the radio look without WS_TABSTOP, around its image when the
// caption is empty.
TEST_F(ButtonTest, FocusRectangles)
{
    SetWindowTextW(check, L"Launch");
    SetWindowTextW(radio, L"");
    // These two push buttons get only normal and pressed images, so neither has a hover image.
    ASSERT_TRUE(push.SetBitmaps(IDB_T_PUSH_NORMAL, IDB_T_PUSH_PRESSED, 0, 0, 0, 0));
    ASSERT_TRUE(tabPush.SetBitmaps(IDB_T_PUSH_NORMAL, IDB_T_PUSH_PRESSED, 0, 0, 0, 0));
    ASSERT_TRUE(SetCheckImages(check));
    ASSERT_TRUE(SetCheckImages(radio));
    for (TestButton* b : {&push, &tabPush, &check, &radio})
        b->PlaceAt(0, 0);
    // Compares a paint with ODS_FOCUS against one without. Any differing pixel means a focus
    // rectangle, and hover is reset afterwards.
    auto focusShows = [&](TestButton& b, BOOL hover) {
        b.m_bHover = hover;
        int n = Paint(b, ODS_FOCUS)->DiffCount(*Paint(b, 0));
        b.m_bHover = FALSE;
        return n > 0;
    };
    EXPECT_FALSE(focusShows(push, FALSE));    // no WS_TABSTOP
    EXPECT_TRUE(focusShows(tabPush, FALSE));
    EXPECT_FALSE(focusShows(tabPush, TRUE));  // hovering, no hover image
    EXPECT_TRUE(focusShows(check, FALSE));
    // The radio has no WS_TABSTOP and an empty caption, yet it shows a rectangle.
    EXPECT_TRUE(focusShows(radio, FALSE));

    // The radio's rectangle lies on its image; the check box's around the caption.
    RECT rc;
    GetClientRect(radio, &rc);
    RECT img = CheckBoxImageRect(rc, SIZE{21, 24});
    auto focused = Paint(radio, ODS_FOCUS);
    int changedOnImageEdge = 0;
    // Counts the top-row pixels of the radio's image that lost the normal colour. A rectangle
    // drawn on the image changes some of them.
    for (int x = img.left; x < img.right; ++x)
        changedOnImageEdge += focused->At(x, img.top) != kNormal;
    EXPECT_GT(changedOnImageEdge, 0);
    auto boxFocused = Paint(check, ODS_FOCUS);
    // The check box's rectangle surrounds only the caption, so the top row of its 21-wide image
    // keeps the normal colour.
    for (int x = 0; x < 21; ++x)
        EXPECT_EQ(kNormal, boxFocused->At(x, CheckBoxImageRect(rc, SIZE{21, 24}).top)) << x;

    // Without WS_TABSTOP the check-box look draws no rectangle.
    SetWindowLongW(check, GWL_STYLE, GetWindowLongW(check, GWL_STYLE) & ~WS_TABSTOP);
    EXPECT_FALSE(focusShows(check, FALSE));
    SetWindowTextW(check, L"");
    // WS_TABSTOP is restored, but the caption is now empty.
    SetWindowLongW(check, GWL_STYLE, GetWindowLongW(check, GWL_STYLE) | WS_TABSTOP);
    EXPECT_FALSE(focusShows(check, FALSE));  // no caption, no rectangle
}

}  // namespace
