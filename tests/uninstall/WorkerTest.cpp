// The worker thread against a real window: the progress codes and results it posts,
// the choice of procedure, and setup.ini read at the click.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/host/HostEnv.h"
#include "engine/config/SetupConfig.h"
#include "engine/Worker.h"
#include "tests/support/PackageFixture.h"

namespace {

// Each pair holds the WPARAM and LPARAM of one WM_SETUP_PROGRESS, in arrival order. Tests compare
// the whole sequence, so an extra or missing post fails them.
typedef std::vector<std::pair<int, int>> Codes;

// A hidden top-level window on the test thread that records WM_SETUP_PROGRESS.
class ProgressWindow {
public:
    ProgressWindow()
    {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(NULL);
        wc.lpszClassName = L"UninstallTestProgress";
        // The result is not checked. A later window in the same process reuses the class
        // registered by the first.
        RegisterClassW(&wc);
        hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"progress", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, NULL, NULL,
                                wc.hInstance, NULL);
        // The pointer is stored only after creation. Messages sent during CreateWindowExW
        // therefore find a null pointer and go to DefWindowProcW.
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~ProgressWindow() { DestroyWindow(hwnd_); }
    HWND hwnd() const { return hwnd_; }

    // Pumps until a done code has arrived (and a little longer, to see that nothing
    // follows it) or the time is up.
    Codes Pump(DWORD timeoutMs = 60000)
    {
        // doneAt stays 0 until a done or failed code is seen.
        DWORD t0 = GetTickCount(), doneAt = 0;
        for (;;) {
            DWORD now = GetTickCount();
            // The loop stops at the timeout, or 500 ms after the first final code. Unsigned
            // subtraction keeps both checks valid across a tick wrap.
            if (now - t0 > timeoutMs || (doneAt && now - doneAt > 500))
                break;
            // The wait lasts at most 50 ms, so the time checks run even when no message comes.
            MsgWaitForMultipleObjects(0, NULL, FALSE, 50, QS_ALLINPUT);
            MSG msg;
            while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
            // Only the latest code is checked, once per pass. Any of the four final codes starts
            // the 500 ms tail.
            if (!doneAt && !codes_.empty()) {
                int last = codes_.back().first;
                if (last == PROGRESS_INSTALL_DONE || last == PROGRESS_UNINSTALL_DONE ||
                    last == PROGRESS_INSTALL_FAILED || last == PROGRESS_UNINSTALL_FAILED)
                    doneAt = GetTickCount();
            }
        }
        // Codes that arrived after the final one are returned too, so a comparison with the
        // expected list catches them.
        return codes_;
    }

private:
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l)
    {
        ProgressWindow* self = reinterpret_cast<ProgressWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        // self is null until the constructor has stored it.
        if (m == WM_SETUP_PROGRESS && self) {
            self->codes_.push_back({static_cast<int>(w), static_cast<int>(l)});
            return 0;
        }
        return DefWindowProcW(h, m, w, l);
    }
    HWND hwnd_ = NULL;
    Codes codes_;
};

Codes RunWorker(const std::wstring& sourceDir, int bUninstall)
{
    ProgressWindow window;
    // The worker posts to a window owned by this thread, and Pump dispatches those posts.
    HANDLE thread = StartSetupThread(sourceDir.c_str(), window.hwnd(), bUninstall);
    EXPECT_TRUE(thread != NULL);
    Codes codes = window.Pump();
    if (thread) {
        // After pumping, the thread must end within 10 s. Its exit code is 1 in every case here,
        // whether the procedure succeeded or failed.
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 10000));
        DWORD rc = 0;
        GetExitCodeThread(thread, &rc);
        EXPECT_EQ(1u, rc);
        CloseHandle(thread);
    }
    return codes;
}

// The worker in this process, with the host flags start-up would set.
class SetupThread : public ts::PackageFixture {};

TEST_F(SetupThread, InstallRunPostsStartThenHonestResult)
{
    struct Case {
        const wchar_t* name;
        bool payload;
        Codes expected;
    };
    const Case cases[] = {
        {L"complete medium", true, {{PROGRESS_INSTALL_START, 0}, {PROGRESS_INSTALL_DONE, 1}}},
        {L"payload missing from the medium", false, {{PROGRESS_INSTALL_START, 0}, {PROGRESS_INSTALL_DONE, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ts::Package pkg;
        // Unique names keep the cases apart, and Track lets the fixture remove what the install
        // wrote.
        pkg.folderName = pkg.appName = ts::UniqueName(L"UnWorkerInst");
        Track(pkg);
        ts::MediumOptions o = ts::MediumFor(pkg);
        // A medium without the payload must still post both codes. The LPARAM of the done code
        // carries the result: 1 for a complete medium, 0 for a missing payload.
        o.payload = c.payload;
        std::wstring medium = NewMedium(o, L"UnWorkerMedium");
        ASSERT_FALSE(medium.empty());
        {
            ts::WindowWatcher boxes(L"Fail");
            EXPECT_EQ(c.expected, RunWorker(medium, 0));
        }
        // A failed install takes back what it wrote: no entry leads to a half install.
        EXPECT_EQ(c.payload, ts::ReadUninstallEntry(pkg.folderName).keyExists);
    }
}

TEST_F(SetupThread, UninstallRunPostsStartThenHonestResult)
{
    // This folder's setup.ini comes from a package with no folder name. Uninstalling from it must
    // be refused.
    std::wstring unusable = NewTempDir(L"UnWorkerNoDir");
    ts::Package nothing;
    nothing.appName = L"Nothing";
    nothing.appFileName = L"Nothing.exe";
    nothing.deleteFolder = L"0";
    ASSERT_TRUE(ts::SetupIni(nothing).Write(unusable + L"\\setup.ini", ts::IniEncoding::Utf16));

    struct Case {
        const wchar_t* name;
        int bUninstall;
        bool usable;
        Codes expected;
    };
    // Any non-zero bUninstall, even -7, selects the uninstall.
    const Case cases[] = {
        {L"bUninstall 1", 1, true, {{PROGRESS_UNINSTALL_START, 0}, {PROGRESS_UNINSTALL_DONE, 1}}},
        {L"any non-zero bUninstall", -7, true, {{PROGRESS_UNINSTALL_START, 0}, {PROGRESS_UNINSTALL_DONE, 1}}},
        {L"empty APPFolderName: refused", 2, false, {{PROGRESS_UNINSTALL_START, 0}, {PROGRESS_UNINSTALL_DONE, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ts::Installed& p = LayDownInstall(L"UnWorker");
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(c.expected, RunWorker(c.usable ? p.uninstallerDir : unusable + L"\\", c.bUninstall));
        // The payload survives only in the refused case.
        EXPECT_EQ(!c.usable, ts::Exists(p.Path(p.appFileName)));
    }
}

TEST_F(SetupThread, ReadsSetupIniAtTheClickWithTheWizardsSection)
{
    struct Case {
        const wchar_t* name;
        bool alternateSection;
    };
    const Case cases[] = {{L"setup.ini changed after the wizard read it", false},
                          {L"alternate section chosen at start-up", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // There are two installs. Which one is removed shows which setup.ini content the worker
        // used.
        const ts::Installed& first = LayDownInstall(L"UnFirst");
        const ts::Installed& second = LayDownInstall(L"UnSecond");
        ASSERT_TRUE(first.ok && second.ok);
        std::wstring source = NewTempDir(L"UnWorkerIni");
        std::wstring ini = source + L"\\setup.ini";
        // This builds a setup.ini that names a given install and has DeleteAPFolder set to 0.
        auto iniOf = [](const ts::Installed& p, bool alternateSection) {
            ts::Package pkg;
            pkg.folderName = p.folderName;
            pkg.appName = p.appName;
            pkg.appFileName = p.appFileName;
            pkg.deleteFolder = L"0";
            return ts::SetupIni(pkg, alternateSection);
        };
        // The default section names the first install and the alternate section names the second.
        // With g_bAlternateSection set, the worker must read the alternate section and remove the
        // second install.
        if (c.alternateSection) {
            ts::SetupIni both = iniOf(first, false);
            both.Set(ts::kAlternateSection, L"APPFolderName", second.folderName)
                .Set(ts::kAlternateSection, L"APPFileName", second.appFileName)
                .Set(ts::kAlternateSection, L"AppName", second.appName)
                .Set(ts::kAlternateSection, L"DeleteAPFolder", L"0");
            ASSERT_TRUE(both.Write(ini, ts::IniEncoding::Utf16));
            g_bAlternateSection = 1;
        } else {
            // What the wizard saw at its start, then the file as it is at the click.
            ASSERT_TRUE(iniOf(first, false).Write(ini, ts::IniEncoding::Utf16));
            // The wizard's start-up read names the first install. The file is then rewritten to
            // name the second, so removing the second proves the worker reads setup.ini again at
            // the click.
            SetupConfig atStart;
            ReadSetupConfig((source + L"\\").c_str(), &atStart, 0);
            ASSERT_EQ(first.dir, atStart.szInstallDir);
            ASSERT_TRUE(iniOf(second, false).Write(ini, ts::IniEncoding::Utf16));
        }

        EXPECT_EQ((Codes{{PROGRESS_UNINSTALL_START, 0}, {PROGRESS_UNINSTALL_DONE, 1}}),
                  RunWorker(source + L"\\", 1));
        // The global is reset so that later cases and tests read the default section.
        g_bAlternateSection = 0;
        // The first install must be untouched and the second one fully removed.
        EXPECT_TRUE(ts::Exists(first.Path(first.appFileName)));
        EXPECT_TRUE(first.EntryExists());
        EXPECT_FALSE(ts::Exists(second.Path(second.appFileName)));
        EXPECT_FALSE(second.EntryExists());
    }
}

}  // namespace
