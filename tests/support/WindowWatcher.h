// The one watcher of the windows a run shows: what appeared on the desktop while it
// ran, and the dialog boxes it answered so that the run could go on.
#pragma once
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace ts {

// Watches the desktop on a thread of its own from its construction until Stop (or its
// destruction). Every visible top-level window of any process that appears meanwhile
// is listed (Seen). A dialog box (#32770) it answers is recorded with its caption and
// text, then OK is pressed (Cancel where there is no OK; else the box is closed) and
// the watcher waits a moment for it to go, so that a run that shows one is not held
// up until its timeout.
//
// Which boxes it answers is its one option:
//   WindowWatcher()         every dialog box that appears after the start: for the runs
//                           that must show no window at all;
//   WindowWatcher(L"Fail")  only the boxes with this caption, also one that is already
//                           up at the start; every other window, the wizard's own dialog
//                           among them, is left alone.
class WindowWatcher {
public:
    WindowWatcher();
    explicit WindowWatcher(const wchar_t* boxCaption);
    ~WindowWatcher();
    WindowWatcher(const WindowWatcher&) = delete;
    WindowWatcher& operator=(const WindowWatcher&) = delete;

    // Takes one last look and ends the watch: what the lists hold then is final. A run
    // that has ended calls this instead of waiting a fixed time for the watcher.
    void Stop();

    // "pid {n} {class} \"{title}\"", and ": {text}" for a dialog box, in order.
    std::vector<std::wstring> Seen();
    // The texts of the boxes answered: all of them, or those with this caption.
    std::vector<std::wstring> Texts();
    std::vector<std::wstring> BoxTexts(const std::wstring& caption);

private:
    void Start();
    static DWORD WINAPI Loop(LPVOID self);
    void Look();
    bool Answers(HWND h, const wchar_t* cls, const wchar_t* title) const;

    std::wstring caption_;  // empty: every new box
    std::vector<HWND> baseline_;
    std::vector<HWND> reported_;
    std::vector<std::wstring> seen_;
    std::vector<std::pair<std::wstring, std::wstring>> boxes_;  // caption, text
    CRITICAL_SECTION lock_;
    volatile LONG stop_ = 0;
    HANDLE thread_ = NULL;
};

}  // namespace ts
