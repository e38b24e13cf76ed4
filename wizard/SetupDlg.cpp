// The wizard dialog: construction, controls, images, texts, shape, layout, painting,
// dragging and the close button.
#include "wizard/SetupDlg.h"

#include "engine/host/HostEnv.h"
#include "engine/Install.h"
#include "engine/config/SetupConfig.h"
#include "engine/host/SetupLog.h"
#include "engine/Worker.h"
#include "fw/App.h"
#include "skin/SkinBitmap.h"

#include <initializer_list>

namespace {

const WCHAR kInstallSuffix[] = L" - Installation Wizard";
const WCHAR kUninstallSuffix[] = L" - Uninstallation Wizard";

// Sizes of the buffers the texts are loaded into.
constexpr int kCaptionChars = 128;
constexpr int kTextChars = 1024;

// Without the background bitmap the window is painted in two tones (the skin's
// plain-title-bar and plain-face colours), so that the dark title and the white texts
// stay readable; the bar is this high.
constexpr int kPlainTitleBarHeight = 34;

// Push buttons sit this far above the bottom edge of the 411-pixel face (y 380); a
// smaller window keeps that distance so the buttons stay inside it.
constexpr int kButtonY = 380;
constexpr int kButtonBottomGap = 411 - kButtonY;

}  // namespace

void AppendWizardSuffix(WCHAR* szTitle, int nCapacity, BOOL bUninstall)
{
    const WCHAR* suffix = bUninstall ? kUninstallSuffix : kInstallSuffix;
    int nSuffix = lstrlenW(suffix);
    if (nCapacity <= nSuffix)
        return;
    int nName = lstrlenW(szTitle);
    if (nName > nCapacity - 1 - nSuffix)
        nName = nCapacity - 1 - nSuffix;
    lstrcpyW(szTitle + nName, suffix);
}

CSetupDlg::CSetupDlg(const WCHAR* szSourceDir, BOOL bUninstall, CWnd* pParent)
    : CDialog(IDD_SETUP_DIALOG, pParent), m_bmBackground(), m_hBackground(NULL)
{
    DefaultSkinColours(&m_colours);
    m_hIcon = LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_SETUP));
    lstrcpynW(m_szSourceDir, szSourceDir ? szSourceDir : L"", MAX_PATH);
    m_szTitle[0] = 0;
    m_bUninstallWizard = bUninstall;
    m_bInstallSucceeded = FALSE;
    m_bWorkSucceeded = FALSE;
    m_bTreeInstall = FALSE;
    m_bCancelling = FALSE;
    m_bWorkCancelled = FALSE;
    m_hWorker = NULL;
}

CSetupDlg::~CSetupDlg()
{
    // Finish shows once the worker has posted its done message, so the worker is at
    // its last instruction or gone by now; only a failure message that the worker did
    // not send can end the page earlier. Either way the program waits for it: a worker
    // ended halfway leaves half an install, and a thread still running when the process
    // exits is ended by the system on the way out, which under Wine now and then
    // crashes the process.
    if (m_hWorker) {
        WaitForSingleObject(m_hWorker, INFINITE);
        CloseHandle(m_hWorker);
    }
}

const MsgMapEntry CSetupDlg::messageEntries[] = {
    {MsgRoute::Message, WM_PAINT, 0, Handler<&CSetupDlg::OnPaint>},                        // void ()
    {MsgRoute::Message, WM_QUERYDRAGICON, 0, Handler<&CSetupDlg::OnQueryDragIcon>},        // HCURSOR ()
    {MsgRoute::Command, BN_CLICKED, IDC_START_BUTTON, Handler<&CSetupDlg::OnStartClicked>},  // void ()
    {MsgRoute::Message, WM_SETUP_PROGRESS, 0, Handler<&CSetupDlg::OnSetupProgress>},      // LRESULT (WPARAM, LPARAM)
    {MsgRoute::Message, WM_SETUP_BYTES, 0, Handler<&CSetupDlg::OnSetupBytes>},            // LRESULT (WPARAM, LPARAM)
    {MsgRoute::Message, WM_SETUP_INUSE, 0, Handler<&CSetupDlg::OnSetupInUse>},            // LRESULT (WPARAM, LPARAM)
    {MsgRoute::Message, WM_TIMER, 0, Handler<&CSetupDlg::OnTimer>},                        // void (UINT_PTR)
    {MsgRoute::Message, WM_ERASEBKGND, 0, Handler<&CSetupDlg::OnEraseBkgnd>},              // BOOL (CDC*)
    {MsgRoute::Message, WM_LBUTTONDOWN, 0, Handler<&CSetupDlg::OnLButtonDown>},            // void (UINT, CPoint)
    {MsgRoute::Command, BN_CLICKED, IDC_CLOSE_BUTTON, Handler<&CSetupDlg::OnCloseClicked>},  // void ()
};
const MsgMap CSetupDlg::messageMap = {&CDialog::messageMap, messageEntries, std::size(messageEntries)};

void CSetupDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_LAUNCH_CHECK, m_chkLaunch);
    DDX_Control(pDX, IDC_CLOSE_BUTTON, m_btnClose);
    DDX_Control(pDX, IDC_TITLE, m_lblTitle);
    DDX_Control(pDX, IDC_PROGRESS, m_progress);
    DDX_Control(pDX, IDC_DESCRIPTION, m_lblDescription);
    DDX_Control(pDX, IDOK, m_btnFinish);
    DDX_Control(pDX, IDCANCEL, m_btnCancel);
    DDX_Control(pDX, IDC_HEADLINE, m_lblHeadline);
    DDX_Control(pDX, IDC_START_BUTTON, m_btnStart);
}

BOOL CSetupDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    LoadSkinBitmaps();
    InitTexts();
    ApplyWindowShape();
    LayoutControls();
    return TRUE;
}

void CSetupDlg::LoadSkinBitmaps()
{
    m_hBackground = LoadBitmapW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(IDB_BACKGROUND));
    if (!m_hBackground)
        AfxMessageBox(L"Error loading bitmap", MB_OK);

    m_btnClose.SetBitmaps(IDB_CLOSE_NORMAL, IDB_CLOSE_NORMAL, IDB_CLOSE_HOVER, 0, IDB_CLOSE_DISABLED, 0);
    m_btnStart.SetBitmaps(IDB_BUTTON_NORMAL, IDB_BUTTON_PRESSED, IDB_BUTTON_HOVER, 0, 0, 0);
    m_btnFinish.SetBitmaps(IDB_BUTTON_NORMAL, IDB_BUTTON_PRESSED, IDB_BUTTON_HOVER, 0, 0, 0);
    m_btnCancel.SetBitmaps(IDB_BUTTON_NORMAL, IDB_BUTTON_PRESSED, IDB_BUTTON_HOVER, 0, 0, 0);
    m_chkLaunch.SetBitmaps(IDB_CHECK_OFF, IDB_CHECK_OFF, IDB_CHECK_OFF, IDB_CHECK_ON, 0, 0);

    // The colours come with the images: a vendor's setup.exe carries both.
    LoadSkinColours(AfxGetInstanceHandle(), IDR_SKIN_COLOURS, &m_colours);
    const COLORREF* cr = m_colours.cr;
    for (CBmpBtnCtrl* button : {&m_btnClose, &m_btnStart, &m_btnFinish, &m_btnCancel})
        button->SetFaceColors(cr[kColourLaunchStrip], cr[kColourButtonText], cr[kColourDisabledText]);
    m_chkLaunch.SetFaceColors(cr[kColourLaunchStrip], cr[kColourLaunchText], cr[kColourDisabledText]);
    // The bar keeps the system's colours unless the skin names its own (the common
    // controls without a manifest paint with these).
    if (cr[kColourProgressBar] != kSystemColour)
        m_progress.SendMessage(PBM_SETBARCOLOR, 0, static_cast<LPARAM>(cr[kColourProgressBar]));
    if (cr[kColourProgressBack] != kSystemColour)
        m_progress.SendMessage(PBM_SETBKCOLOR, 0, static_cast<LPARAM>(cr[kColourProgressBack]));
}

void CSetupDlg::InitTexts()
{
    WCHAR szIni[MAX_PATH];
    lstrcpynW(szIni, m_szSourceDir, MAX_PATH);
    int nDir = lstrlenW(szIni);
    lstrcpynW(szIni + nDir, L"setup.ini", MAX_PATH - nDir);
    const WCHAR* section = g_bAlternateSection ? kSectionAlternate : kSectionNormal;

    if (GetPrivateProfileStringW(section, L"AppName", L"Corvisk", m_szTitle, MAX_PATH, szIni) > 0)
        AppendWizardSuffix(m_szTitle, MAX_PATH, m_bUninstallWizard);

    m_lblTitle.SetCaption(CString(m_szTitle))
        ->SetForeColor(ResolveSkinColour(m_colours.cr[kColourTitle], COLOR_WINDOWTEXT))
        ->SetFaceName(CString(L"Arial"), ANSI_CHARSET)
        ->SetPointSize(11)
        ->SetBold(TRUE)
        ->SetSeeThrough(TRUE);
    SetWindowText(m_szTitle);

    WCHAR szStart[kCaptionChars] = {0};
    WCHAR szHeadline[kTextChars] = {0};
    WCHAR szDescription[kTextChars] = {0};
    WCHAR szFinish[kCaptionChars] = {0};
    WCHAR szCancel[kCaptionChars] = {0};
    if (m_bUninstallWizard) {
        LoadStringW(g_hLangModule, IDS_REMOVE, szStart, kCaptionChars);
        LoadStringW(g_hLangModule, IDS_UNINSTALL_READY_HEADLINE, szHeadline, kTextChars);
        LoadStringW(g_hLangModule, IDS_UNINSTALL_READY_DESCRIPTION, szDescription, kTextChars);
    } else {
        WCHAR szLaunch[kTextChars] = {0};
        LoadStringW(g_hLangModule, IDS_INSTALL, szStart, kCaptionChars);
        LoadStringW(g_hLangModule, IDS_INSTALL_READY_HEADLINE, szHeadline, kTextChars);
        LoadStringW(g_hLangModule, IDS_INSTALL_READY_DESCRIPTION, szDescription, kTextChars);
        LoadStringW(g_hLangModule, IDS_LAUNCH_NOW, szLaunch, kTextChars);
        m_chkLaunch.SetWindowText(szLaunch);
        ComposeFacts(szDescription, kTextChars);
    }
    LoadStringW(g_hLangModule, IDS_FINISH, szFinish, kCaptionChars);
    LoadStringW(g_hLangModule, IDS_CANCEL, szCancel, kCaptionChars);

    m_btnStart.SetWindowText(szStart);
    m_btnFinish.SetWindowText(szFinish);
    m_btnCancel.SetWindowText(szCancel);

    m_lblHeadline.SetCaption(CString(szHeadline))
        ->SetForeColor(ResolveSkinColour(m_colours.cr[kColourHeadline], COLOR_WINDOWTEXT))
        ->SetFaceName(CString(L"Arial"), ANSI_CHARSET)
        ->SetPointSize(10)
        ->SetBold(TRUE)
        ->SetSeeThrough(TRUE);
    m_lblDescription.SetCaption(CString(szDescription))
        ->SetForeColor(ResolveSkinColour(m_colours.cr[kColourDescription], COLOR_WINDOWTEXT))
        ->SetFaceName(CString(L"Arial"), ANSI_CHARSET)
        ->SetPointSize(9)
        ->SetBold(TRUE)
        ->SetSeeThrough(TRUE);
}

void FormatWithOne(const WCHAR* text, const WCHAR* arg, WCHAR* out, int cap)
{
    int n = 0;
    for (const WCHAR* p = text; *p && n < cap - 1; ++p) {
        if (p[0] == L'%' && p[1] == L's') {
            for (const WCHAR* a = arg; *a && n < cap - 1; ++a)
                out[n++] = *a;
            ++p;
        } else {
            out[n++] = *p;
        }
    }
    out[n] = 0;
}

namespace {

// Appends "\n" and the language module's text id with arg.
void AppendFact(WCHAR* out, int cap, UINT id, const WCHAR* arg)
{
    WCHAR text[kTextChars] = {0}, line[kTextChars] = {0};
    if (LoadStringW(g_hLangModule, id, text, kTextChars) <= 0)
        return;
    FormatWithOne(text, arg, line, kTextChars);
    int used = lstrlenW(out);
    if (used + 1 >= cap)
        return;
    out[used++] = L'\n';
    lstrcpynW(out + used, line, cap - used);
}

}  // namespace

void CSetupDlg::ComposeFacts(WCHAR* szDescription, int nCapacity)
{
    SetupConfig config;
    ReadSetupConfig(m_szSourceDir, &config, g_bAlternateSection);
    m_bTreeInstall = config.bPayloadTree != 0;
    InstallFacts facts;
    ReadInstallFacts(m_szSourceDir, &config, &facts);
    int used = lstrlenW(szDescription);
    if (used + 1 < nCapacity)
        lstrcpyW(szDescription + used, L"\n");
    if (facts.kind == kInstallUpgrade)
        AppendFact(szDescription, nCapacity, IDS_FACT_UPGRADE, facts.szEarlier);
    else if (facts.kind == kInstallReinstall)
        AppendFact(szDescription, nCapacity, IDS_FACT_REINSTALL, facts.szEarlier);
    if (facts.szVersion[0])
        AppendFact(szDescription, nCapacity, IDS_FACT_VERSION, facts.szVersion);
    AppendFact(szDescription, nCapacity, IDS_FACT_FOLDER, facts.szInstallDir);
    // Megabytes of 2^20 bytes, rounded up: a payload of a few bytes is not "0 MB".
    AppendFact(szDescription, nCapacity, IDS_FACT_SIZE, DecimalText((facts.bytes + 1048575) >> 20).c_str());
}

void CSetupDlg::ApplyWindowShape()
{
    int nWidth, nHeight;
    if (m_hBackground && GetObjectW(m_hBackground, sizeof(m_bmBackground), &m_bmBackground)) {
        nWidth = m_bmBackground.bmWidth;
        nHeight = m_bmBackground.bmHeight;

        // One read of the whole bitmap gives the same colours as a GetPixel per pixel
        // at a fraction of the cost (about 2 ms instead of 130 ms for 584x411 here).
        CRgn region;
        if (region.Attach(CreateRegionWithoutKey(m_hBackground, kShapeKeyColor)))
            SetWindowRgn(region, TRUE);  // the window owns the region from here on
    } else {
        // No bitmap: a plain rectangle of the template's size.
        RECT rc;
        GetWindowRect(&rc);
        nWidth = rc.right - rc.left;
        nHeight = rc.bottom - rc.top;
        m_bmBackground.bmWidth = nWidth;
        m_bmBackground.bmHeight = nHeight;
    }
    SetWindowPos(NULL, GetSystemMetrics(SM_CXSCREEN) / 2 - nWidth / 2, GetSystemMetrics(SM_CYSCREEN) / 2 - nHeight / 2,
                 nWidth, nHeight, 0);
}

void CSetupDlg::LayoutControls()
{
    RECT rc;
    GetClientRect(&rc);
    int nWidth = rc.right - rc.left;
    int yButtons = kButtonY;
    if (rc.bottom - kButtonBottomGap < yButtons)
        yButtons = rc.bottom - kButtonBottomGap;
    const UINT flags = SWP_NOZORDER | SWP_NOOWNERZORDER;

    m_lblTitle.SetWindowPos(NULL, 14, 7, nWidth - 60, 15, flags);
    m_lblHeadline.SetWindowPos(NULL, 35, 55, nWidth - 70, 35, flags);
    // On the install page the facts follow the description down to the buttons; once
    // the run starts the progress bar takes that room and the label its first height.
    m_lblDescription.SetWindowPos(NULL, 200, 170, nWidth - 230, m_bUninstallWizard ? 60 : yButtons - 10 - 170, flags);
    m_btnClose.PlaceAt(rc.right - 32, 11);
    m_btnStart.PlaceAt(rc.right - 272, yButtons);
    m_btnFinish.PlaceAt(rc.right - 272, yButtons);
    m_btnCancel.PlaceAt(rc.right - 133, yButtons);
    m_btnFinish.ShowWindow(SW_HIDE);
    m_chkLaunch.PlaceAt(200, 235);
    m_chkLaunch.ShowWindow(SW_HIDE);
    m_progress.SetWindowPos(NULL, 205, 235, nWidth - 245, 30, flags | SWP_HIDEWINDOW);
}

BOOL CSetupDlg::OnEraseBkgnd(CDC* pDC)
{
    if (!m_hBackground) {
        RECT rc;
        GetClientRect(&rc);
        RECT bar = rc;
        bar.bottom = kPlainTitleBarHeight;
        CBrush title(ResolveSkinColour(m_colours.cr[kColourPlainTitleBar], COLOR_ACTIVECAPTION));
        CBrush face(ResolveSkinColour(m_colours.cr[kColourPlainFace], COLOR_BTNFACE));
        pDC->FillRect(&bar, title);
        rc.top = kPlainTitleBarHeight;
        pDC->FillRect(&rc, face);
        return TRUE;
    }
    CDC memDC;
    memDC.CreateCompatibleDC(pDC);
    ScopedSelect select(memDC, m_hBackground);
    pDC->BitBlt(0, 0, m_bmBackground.bmWidth, m_bmBackground.bmHeight, memDC, 0, 0, SRCCOPY);
    return TRUE;
}

void CSetupDlg::OnPaint()
{
    if (!IsIconic()) {
        Default();
        return;
    }
    CPaintDC dc(m_hWnd);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    RECT rc;
    GetClientRect(&rc);
    int x = (rc.right - rc.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    int y = (rc.bottom - rc.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, m_hIcon);
}

HCURSOR CSetupDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void CSetupDlg::OnLButtonDown(UINT, CPoint point)
{
    // A press on the bare face moves the window as a caption drag would.
    PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(point.x, point.y));
    Default();
}

void CSetupDlg::OnCloseClicked()
{
    // The dialog manager turns this into a click of Cancel, and only while Cancel is
    // enabled; otherwise it just beeps.
    SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
}
