// A running payload as the install and the uninstall meet it: a hidden top-level
// window titled as the payload, on a thread of its own. Both look it up by its exact
// title and ask it to close (with a bounded wait) before they touch the files.
#pragma once
#include <windows.h>

#include <string>

namespace ts {

class StandInPayload {
public:
    // payload: a file whose presence is noted when the first WM_CLOSE arrives ("" for
    // none). hung: the window stops answering until it is destroyed (at most 20 s),
    // so that an unbounded wait for it shows as slow.
    explicit StandInPayload(const std::wstring& title, const std::wstring& payload = L"", bool hung = false);
    ~StandInPayload();
    StandInPayload(const StandInPayload&) = delete;
    StandInPayload& operator=(const StandInPayload&) = delete;

    HWND hwnd() const { return hwnd_; }
    bool Closed() const { return closes != 0; }
    volatile LONG closes = 0;           // WM_CLOSE messages received
    volatile LONG payloadAtClose = -1;  // at the first WM_CLOSE: 1 the payload file was there, 0 not

private:
    static DWORD WINAPI Loop(LPVOID self);
    static LRESULT CALLBACK WndProc(HWND h, UINT m, WPARAM w, LPARAM l);
    std::wstring title_, payload_;
    bool hung_;
    HANDLE ready_ = NULL, release_ = NULL, thread_ = NULL;
    HWND volatile hwnd_ = NULL;
};

}  // namespace ts
