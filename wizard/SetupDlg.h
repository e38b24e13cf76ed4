// CSetupDlg: the one-page wizard, a borderless dialog whose face is one bitmap.
//
// SetupDlg.cpp: construction, controls, images, texts, window shape, layout,
// painting, dragging and the close button.
// SetupProgress.cpp: the Install/Remove click, the worker's progress messages, the
// simulated progress bar and Finish.
#pragma once
#include <windows.h>

#include "fw/Dialog.h"
#include "fw/ProgressCtrl.h"
#include "res/resource.h"
#include "skin/BmpBtnCtrl.h"
#include "skin/SkinColours.h"
#include "skin/SkinLabel.h"

// Magenta (0x00FF00FF): the pixels of the background that the window leaves out.
constexpr COLORREF kShapeKeyColor = RGB(255, 0, 255);

// The progress bar's creep: timer id and period.
constexpr UINT_PTR TIMER_PROGRESS = 100;
constexpr UINT kProgressPeriodMs = 200;

class CSetupDlg : public CDialog {
public:
    // szSourceDir: the program's folder, ending with a backslash; bUninstall: the
    // uninstall wizard ("delpkg") instead of the install wizard.
    CSetupDlg(const WCHAR* szSourceDir, BOOL bUninstall, CWnd* pParent = NULL);
    // Waits for the worker, if one was started: the program does not end under it.
    ~CSetupDlg() override;

    enum { IDD = IDD_SETUP_DIALOG };

    // What the run came to, for the exit code once the wizard has closed: whether a
    // worker was started, and whether it reported the work as succeeded.
    BOOL WorkStarted() const { return m_hWorker != NULL; }
    BOOL WorkSucceeded() const { return m_bWorkSucceeded; }
    // Cancel (or Cancel in the question about a program in use) took the run back.
    BOOL WorkCancelled() const { return m_bWorkCancelled; }

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    // The four steps of initialisation, in this order. LoadSkinBitmaps also takes the
    // skin's colours and gives them to the controls.
    virtual void LoadSkinBitmaps();
    virtual void InitTexts();
    virtual void ApplyWindowShape();
    virtual void LayoutControls();
    // Starts the worker for this wizard's mode; the thread's handle, or NULL.
    virtual HANDLE StartSetupThread(BOOL bUninstall);

    // Message handlers.
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnStartClicked();
    LRESULT OnSetupProgress(WPARAM wParam, LPARAM lParam);
    // A tree install's bytes (KiB written, KiB in all): the bar follows them instead of
    // creeping on the timer.
    LRESULT OnSetupBytes(WPARAM wParam, LPARAM lParam);
    // The worker's question about a program that holds a file: Retry or Cancel.
    LRESULT OnSetupInUse(WPARAM wParam, LPARAM lParam);
    // The install page's facts under its description: version, folder, size, upgrade.
    void ComposeFacts(WCHAR* szDescription, int nCapacity);
    void OnTimer(UINT_PTR nIDEvent);
    BOOL OnEraseBkgnd(CDC* pDC);
    void OnLButtonDown(UINT nFlags, CPoint point);
    void OnCloseClicked();

    const MsgMap* GetMessageMap() const override { return &messageMap; }
    static const MsgMapEntry messageEntries[];
    static const MsgMap messageMap;

    BITMAP m_bmBackground;
    HBITMAP m_hBackground;
    WCHAR m_szSourceDir[MAX_PATH];
    WCHAR m_szTitle[MAX_PATH];
    BOOL m_bUninstallWizard;
    BOOL m_bInstallSucceeded;
    BOOL m_bWorkSucceeded;
    BOOL m_bTreeInstall;     // PayloadTree=1: Cancel stays enabled while the run can be taken back
    BOOL m_bCancelling;      // Cancel was clicked while the worker runs
    BOOL m_bWorkCancelled;
    CBmpBtnCtrl m_chkLaunch;
    CBmpBtnCtrl m_btnClose;
    CSkinLabel m_lblTitle;
    CProgressCtrl m_progress;
    CSkinLabel m_lblDescription;
    CBmpBtnCtrl m_btnFinish;
    CBmpBtnCtrl m_btnCancel;
    CSkinLabel m_lblHeadline;
    CBmpBtnCtrl m_btnStart;
    HICON m_hIcon;
    HANDLE m_hWorker;  // the worker started by the Install/Remove click, or NULL
    SkinColours m_colours;
};

// Appends the wizard's suffix (" - Installation Wizard" or " - Uninstallation Wizard")
// to the name in szTitle, a buffer of nCapacity characters; a name too long for the
// suffix is shortened so that the whole suffix still fits.
void AppendWizardSuffix(WCHAR* szTitle, int nCapacity, BOOL bUninstall);
// A text of the language module with its "%s" replaced by arg, cut to cap characters.
void FormatWithOne(const WCHAR* text, const WCHAR* arg, WCHAR* out, int cap);
