// What an unattended run may not do and what it must leave: every top-level window
// that appears on the desktop while it runs, of any process, and the text of its log.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace ts {

// Watches the desktop from its construction on and records every visible top-level
// window that was not there at the start, of whatever process: "pid {n} {class}
// \"{title}\"". A dialog box it sees is dismissed (OK, else closed), so that a run
// that shows one is not held up until its timeout. Runs on its own thread while alive.
class WindowWatcher {
public:
    WindowWatcher();
    ~WindowWatcher();
    WindowWatcher(const WindowWatcher&) = delete;
    WindowWatcher& operator=(const WindowWatcher&) = delete;

    std::vector<std::wstring> Seen();
    // The texts of the dialog boxes seen with this caption, in order.
    std::vector<std::wstring> BoxTexts(const std::wstring& caption);

private:
    static DWORD WINAPI Loop(LPVOID self);
    static BOOL CALLBACK Collect(HWND h, LPARAM list);
    std::vector<HWND> baseline_;
    std::vector<HWND> reported_;
    std::vector<std::wstring> seen_;
    std::vector<std::pair<std::wstring, std::wstring>> boxes_;  // caption, text
    CRITICAL_SECTION lock_;
    volatile LONG stop_ = 0;
    HANDLE thread_ = NULL;
};

// The text of a setup log: UTF-16 LE after its byte-order mark. *bom tells whether the
// file starts with the mark; an unreadable file gives "".
std::wstring ReadSetupLog(const std::wstring& path, bool* bom = NULL);

// The log lines that contain every one of the parts, in file order.
std::vector<std::wstring> LogLinesWith(const std::wstring& text, const std::vector<std::wstring>& parts);

// The option "/log=PATH", quoted for a command line.
std::wstring LogOption(const std::wstring& path);

// The default place of the log: {temporary folder}CorviskSetup.log.
std::wstring DefaultSetupLogPath();

}  // namespace ts
