#include "RunWatch.h"

#include <algorithm>

#include "TestSupport.h"

namespace ts {

BOOL CALLBACK WindowWatcher::Collect(HWND h, LPARAM list)
{
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(h);
    return TRUE;
}

WindowWatcher::WindowWatcher()
{
    InitializeCriticalSection(&lock_);
    EnumWindows(Collect, reinterpret_cast<LPARAM>(&baseline_));
    std::sort(baseline_.begin(), baseline_.end());
    thread_ = CreateThread(NULL, 0, Loop, this, 0, NULL);
}

WindowWatcher::~WindowWatcher()
{
    InterlockedExchange(&stop_, 1);
    WaitForSingleObject(thread_, 5000);
    CloseHandle(thread_);
    DeleteCriticalSection(&lock_);
}

std::vector<std::wstring> WindowWatcher::Seen()
{
    EnterCriticalSection(&lock_);
    std::vector<std::wstring> copy = seen_;
    LeaveCriticalSection(&lock_);
    return copy;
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
        last = self->stop_ != 0;
        std::vector<HWND> now;
        EnumWindows(Collect, reinterpret_cast<LPARAM>(&now));
        for (HWND h : now) {
            if (!IsWindowVisible(h) || std::binary_search(self->baseline_.begin(), self->baseline_.end(), h) ||
                std::find(self->reported_.begin(), self->reported_.end(), h) != self->reported_.end())
                continue;
            self->reported_.push_back(h);
            wchar_t cls[128] = {0}, title[512] = {0};
            GetClassNameW(h, cls, 128);
            GetWindowTextW(h, title, 512);
            DWORD pid = 0;
            GetWindowThreadProcessId(h, &pid);
            std::wstring line = L"pid " + std::to_wstring(pid) + L" " + cls + L" \"" + title + L"\"";
            bool box = wcscmp(cls, L"#32770") == 0;
            wchar_t text[1024] = {0};
            if (box) {
                HWND label = GetDlgItem(h, 0xFFFF);
                if (label)
                    GetWindowTextW(label, text, 1024);
                line += std::wstring(L": ") + text;
            }
            EnterCriticalSection(&self->lock_);
            self->seen_.push_back(line);
            if (box)
                self->boxes_.push_back(std::make_pair(std::wstring(title), std::wstring(text)));
            LeaveCriticalSection(&self->lock_);
            if (box) {
                HWND ok = GetDlgItem(h, IDOK);
                if (ok)
                    PostMessageW(ok, BM_CLICK, 0, 0);
                else
                    PostMessageW(h, WM_CLOSE, 0, 0);
            }
        }
        if (!last)
            Sleep(5);
    }
    return 0;
}

std::wstring ReadSetupLog(const std::wstring& path, bool* bom)
{
    std::string bytes;
    if (bom)
        *bom = false;
    if (!ReadBytes(path, &bytes) || bytes.size() < 2)
        return L"";
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    if (text[0] == 0xFEFF) {
        if (bom)
            *bom = true;
        text.erase(0, 1);
    }
    return text;
}

std::vector<std::wstring> LogLinesWith(const std::wstring& text, const std::vector<std::wstring>& parts)
{
    std::vector<std::wstring> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(L"\r\n", pos);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring line = text.substr(pos, end - pos);
        pos = end + 2;
        bool all = true;
        for (const std::wstring& part : parts)
            all = all && line.find(part) != std::wstring::npos;
        if (all)
            lines.push_back(line);
    }
    return lines;
}

std::wstring DefaultSetupLogPath()
{
    wchar_t temp[MAX_PATH] = {0};
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + L"CorviskSetup.log";
}

std::wstring LogOption(const std::wstring& path) { return Quote(L"/log=" + path); }

}  // namespace ts
