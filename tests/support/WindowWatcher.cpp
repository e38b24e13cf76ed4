/*
 * Runs a polling thread that lists every top-level window each few milliseconds, compares each
 * with a sorted snapshot taken at the start, and records new windows in seen_ and answered dialog
 * boxes in boxes_, both guarded by lock_. The lock and snapshot must exist before the thread does,
 * and Stop must join the thread before the destructor deletes the lock. The accessors copy under
 * the lock, so a test reads a consistent list while the thread keeps appending.
 */
#include "WindowWatcher.h"

#include <algorithm>

namespace ts {

namespace {

BOOL CALLBACK Collect(HWND h, LPARAM list)
{
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(h);
    return TRUE;
}

std::vector<HWND> TopLevelWindows()
{
    std::vector<HWND> all;
    EnumWindows(Collect, reinterpret_cast<LPARAM>(&all));
    return all;
}

}  // namespace

WindowWatcher::WindowWatcher() { Start(); }

WindowWatcher::WindowWatcher(const wchar_t* boxCaption) : caption_(boxCaption ? boxCaption : L"") { Start(); }

void WindowWatcher::Start()
{
    InitializeCriticalSection(&lock_);
    baseline_ = TopLevelWindows();
    // baseline_ is sorted so that Look and Answers can use binary_search, and the thread is
    // created only after lock_ and baseline_ are ready, because it uses both at once.
    std::sort(baseline_.begin(), baseline_.end());
    thread_ = CreateThread(NULL, 0, Loop, this, 0, NULL);
}

WindowWatcher::~WindowWatcher()
{
    Stop();
    // Deleted only after Stop has joined the thread, which enters lock_ in Look.
    DeleteCriticalSection(&lock_);
}

void WindowWatcher::Stop()
{
    if (!thread_)
        return;
    InterlockedExchange(&stop_, 1);
    // Every look is bounded (a hung box costs at most the click's timeout and the wait
    // for it to go), so the thread ends.
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    // Cleared so that a second Stop, such as the destructor's after an explicit one, returns at
    // once.
    thread_ = NULL;
}

std::vector<std::wstring> WindowWatcher::Seen()
{
    EnterCriticalSection(&lock_);
    std::vector<std::wstring> copy = seen_;
    LeaveCriticalSection(&lock_);
    return copy;
}

std::vector<std::wstring> WindowWatcher::Texts()
{
    std::vector<std::wstring> texts;
    EnterCriticalSection(&lock_);
    for (const auto& box : boxes_)
        texts.push_back(box.second);
    LeaveCriticalSection(&lock_);
    return texts;
}

std::vector<std::wstring> WindowWatcher::BoxTexts(const std::wstring& caption)
{
    std::vector<std::wstring> texts;
    EnterCriticalSection(&lock_);
    for (const auto& box : boxes_)
        if (box.first == caption)
            texts.push_back(box.second);
    LeaveCriticalSection(&lock_);
    return texts;
}

DWORD WINAPI WindowWatcher::Loop(LPVOID p)
{
    WindowWatcher* self = static_cast<WindowWatcher*>(p);
    // One last look after the stop request, so that a window of the last moments counts.
    for (bool last = false; !last;) {
        // Read before Look, so a stop request that arrives during this Look still gets one full
        // Look after it.
        last = self->stop_ != 0;
        self->Look();
        if (!last)
            Sleep(5);
    }
    return 0;
}

bool WindowWatcher::Answers(HWND h, const wchar_t* cls, const wchar_t* title) const
{
    if (wcscmp(cls, L"#32770") != 0)
        return false;
    // Without a caption, any dialog not in the start snapshot is answered. With one, only the
    // title decides, so a matching box that was already up at the start is answered too.
    if (caption_.empty())
        return !std::binary_search(baseline_.begin(), baseline_.end(), h);
    return caption_ == title;
}

void WindowWatcher::Look()
{
    for (HWND h : TopLevelWindows()) {
        // reported_ is touched only on the watcher thread (Look runs only from Loop), so it needs
        // no lock; it keeps a window from being listed or answered twice.
        if (!IsWindowVisible(h) || std::find(reported_.begin(), reported_.end(), h) != reported_.end())
            continue;
        wchar_t cls[128] = {0}, title[512] = {0};
        GetClassNameW(h, cls, 128);
        GetWindowTextW(h, title, 512);
        bool isNew = !std::binary_search(baseline_.begin(), baseline_.end(), h);
        bool answer = Answers(h, cls, title);
        if (!isNew && !answer)
            continue;
        reported_.push_back(h);
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        std::wstring line = L"pid " + std::to_wstring(pid) + L" " + cls + L" \"" + title + L"\"";
        wchar_t text[2048] = {0};
        if (wcscmp(cls, L"#32770") == 0) {
            HWND label = GetDlgItem(h, 0xFFFF);
            if (label)
                GetWindowTextW(label, text, 2048);
            line += std::wstring(L": ") + text;
        }
        EnterCriticalSection(&lock_);
        if (isNew)
            seen_.push_back(line);
        if (answer)
            boxes_.push_back(std::make_pair(std::wstring(title), std::wstring(text)));
        LeaveCriticalSection(&lock_);
        if (!answer)
            continue;
        HWND button = GetDlgItem(h, IDOK);
        if (!button)
            button = GetDlgItem(h, IDCANCEL);
        // Presses OK, or Cancel when there is no OK, with a wait bounded to 2000 ms if the box's
        // thread hangs (SMTO_ABORTIFHUNG). A box with neither button is sent WM_CLOSE. The loop
        // below then polls up to 100 times at 10 ms, about a second, for it to go.
        if (button)
            SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 2000, NULL);
        else
            PostMessageW(h, WM_CLOSE, 0, 0);
        // The box goes before the next one is looked for.
        for (int i = 0; i < 100 && IsWindow(h) && IsWindowVisible(h); ++i)
            Sleep(10);
    }
}

}  // namespace ts
