/*
 * Provides a hidden window that stands in for a running payload, run on a thread of its own. The
 * constructor creates two manual-reset events and starts Loop, which creates the window, stores
 * this object in the window's user data, signals ready_, then, when hung, blocks on release_
 * before it pumps messages. WndProc counts each WM_CLOSE and, on the first one only, notes whether
 * the payload file exists, then destroys the window, which ends the loop through WM_QUIT.
 */
#include "StandInPayload.h"

#include "TestSupport.h"

namespace ts {

StandInPayload::StandInPayload(const std::wstring& title, const std::wstring& payload, bool hung)
    : title_(title), payload_(payload), hung_(hung)
{
    ready_ = CreateEventW(NULL, TRUE, FALSE, NULL);
    release_ = CreateEventW(NULL, TRUE, FALSE, NULL);
    thread_ = CreateThread(NULL, 0, Loop, this, 0, NULL);
    // Returns after at most 10 s even if the window was never made, so hwnd_ may still be NULL
    // here.
    WaitForSingleObject(ready_, 10000);
}

StandInPayload::~StandInPayload()
{
    // Released first, so that a hung thread reaches its message loop and handles the WM_CLOSE
    // posted next.
    SetEvent(release_);
    if (hwnd_)
        PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    WaitForSingleObject(thread_, 25000);
    CloseHandle(thread_);
    CloseHandle(ready_);
    CloseHandle(release_);
}

LRESULT CALLBACK StandInPayload::WndProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    StandInPayload* self = reinterpret_cast<StandInPayload*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (m == WM_CLOSE && self) {
        // The atomic count makes only the first WM_CLOSE record payloadAtClose; with no payload
        // file named, the value stays -1.
        if (InterlockedIncrement(&self->closes) == 1 && !self->payload_.empty())
            self->payloadAtClose = Exists(self->payload_) ? 1 : 0;
        DestroyWindow(h);
        return 0;
    }
    if (m == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcW(h, m, w, l);
}

DWORD WINAPI StandInPayload::Loop(LPVOID param)
{
    StandInPayload* self = static_cast<StandInPayload*>(param);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = WndProc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = L"TestStandInPayload";
    RegisterClassW(&wc);  // fails harmlessly for the second stand-in of a process
    HWND h = CreateWindowExW(0, wc.lpszClassName, self->title_.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, NULL,
                             NULL, wc.hInstance, NULL);
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = h;
    SetEvent(self->ready_);
    if (self->hung_)
        WaitForSingleObject(self->release_, 20000);
    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0) > 0)
        DispatchMessageW(&msg);
    return 0;
}

}  // namespace ts
