// The single-file download's program: unpacks the medium it carries into a private
// temporary folder, runs setup.exe from there with this program's own command line,
// waits for it, removes the folder and ends with setup.exe's exit code.
//
// Its own failures end with exit code 1603 after a message box with the caption
// "Fail" (with "/quiet": no box, a line in the log). A start while another setup holds
// the single-instance mutex unpacks nothing and ends with 1618, as setup.exe does.
#include "engine/DllSearch.h"
#include "engine/PathUtil.h"
#include "engine/SetupLog.h"
#include "stub/SingleFile.h"
#include "stub/Unpack.h"

#include <cwchar>
#include <cstdlib>

namespace {

const int kExitFailed = 1603;
const int kExitAnotherSetup = 1618;
const WCHAR kMutexName[] = L"Corvisk";

// The failures as the user reads them, in the voice of setup.exe's own messages.
const WCHAR* FailureText(const StubResult& r)
{
    switch (r.failure) {
    case STUB_CANNOT_READ:
        return L"Fail to read the setup file!";
    case STUB_DAMAGED:
        return L"Fail to unpack the setup: the file is damaged or incomplete!";
    case STUB_NO_DIGEST:
        return L"Fail to check the setup file!";
    case STUB_NO_FOLDER:
        return L"Fail to create the temporary folder!";
    case STUB_CANNOT_WRITE:
        if (r.error == ERROR_DISK_FULL || r.error == ERROR_HANDLE_DISK_FULL)
            return L"Fail to unpack the setup files: the disk is full!";
        return L"Fail to unpack the setup files!";
    case STUB_NO_MEMORY:
    case STUB_OK:
        break;
    }
    return L"Fail to unpack the setup files!";
}

StubResult Because(StubFailure failure, DWORD error, const WCHAR* subject)
{
    StubResult r;
    r.failure = failure;
    r.error = error;
    if (subject)
        Concat(r.subject, {subject});
    return r;
}

const WCHAR* FailureStep(StubFailure f)
{
    switch (f) {
    case STUB_CANNOT_READ:
        return L"Read the setup file";
    case STUB_DAMAGED:
    case STUB_NO_DIGEST:
        return L"Check the setup file";
    case STUB_NO_FOLDER:
        return L"Create the temporary folder";
    default:
        return L"Unpack the setup files";
    }
}

class Run {
public:
    explicit Run(const QuietWords& words) : words_(words) {}
    ~Run() { CloseSetupLog(); }

    // A step in the log when the command line asks for one ("/log=", or "/quiet"
    // with its default place). The log is closed again before setup.exe starts, so
    // that setup.exe appends to it in turn.
    void Log(const WCHAR* action, const WCHAR* subject, bool ok, DWORD error = 0)
    {
        if (OpenLog())
            LogStep(action, subject, ok, error);
    }
    void Note(const WCHAR* text)
    {
        if (OpenLog())
            LogLine({text});
    }

    // A failure of the stub's own: the log, the message unless quiet, exit code 1603.
    int Fail(const WCHAR* step, const WCHAR* subject, DWORD error, const WCHAR* text)
    {
        Log(step, subject, false, error);
        CloseSetupLog();
        if (!words_.quiet)
            MessageBoxW(NULL, text, L"Fail", MB_OK | MB_ICONEXCLAMATION);
        return kExitFailed;
    }
    int Fail(const StubResult& r) { return Fail(FailureStep(r.failure), r.subject, r.error, FailureText(r)); }

private:
    bool OpenLog()
    {
        if (!words_.quiet && !words_.logPath)
            return false;
        if (!SetupLogIsOpen()) {
            WCHAR path[MAX_PATH];
            if (words_.logPath)
                OpenSetupLog(words_.logPath);
            else if (GetDefaultSetupLogPath(path))
                OpenSetupLog(path);
        }
        return SetupLogIsOpen();
    }

    QuietWords words_;
};

bool AnotherSetupRuns()
{
    HANDLE other = OpenMutexW(SYNCHRONIZE, FALSE, kMutexName);
    if (other) {
        CloseHandle(other);
        return true;
    }
    // A mutex of another user's session may exist without being open to this one.
    return GetLastError() == ERROR_ACCESS_DENIED;
}

int RunSetup(Run& run, const WCHAR* folder)
{
    WCHAR setup[MAX_PATH];
    const WCHAR* kStartStep = L"Start the setup program";
    const WCHAR* kStartText = L"Fail to start the setup program!";
    if (!Concat(setup, {folder, L"setup.exe"}))
        return run.Fail(kStartStep, folder, ERROR_FILENAME_EXCED_RANGE, kStartText);
    const WCHAR* own = GetCommandLineW();
    const size_t cap = wcslen(own) + wcslen(setup) + 3;
    WCHAR* commandLine = static_cast<WCHAR*>(HeapAlloc(GetProcessHeap(), 0, cap * sizeof(WCHAR)));
    if (!commandLine || !ComposeSetupCommandLine(own, setup, commandLine, cap)) {
        if (commandLine)
            HeapFree(GetProcessHeap(), 0, commandLine);
        return run.Fail(kStartStep, setup, ERROR_NOT_ENOUGH_MEMORY, kStartText);
    }
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    const BOOL started = CreateProcessW(setup, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi);
    const DWORD error = GetLastError();
    HeapFree(GetProcessHeap(), 0, commandLine);
    if (!started)
        return run.Fail(kStartStep, setup, error, kStartText);
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = kExitFailed;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    // The program sits in download folders: no DLL comes from there.
    RestrictDllSearch();
    Run run(ReadQuietWords(__argc, __wargv));

    if (AnotherSetupRuns()) {
        run.Note(L"Another setup is running: nothing unpacked");
        return kExitAnotherSetup;
    }

    WCHAR self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(NULL, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return run.Fail(Because(STUB_CANNOT_READ, n ? ERROR_FILENAME_EXCED_RANGE : GetLastError(), NULL));
    UnpackedMedium medium;
    StubResult r = LoadPackage(self, &medium);
    if (r.failure != STUB_OK)
        return run.Fail(r);
    PackedFile files[kMaxPackedFiles];
    size_t count = 0;
    static WCHAR names[kMaxPackedFiles * MAX_PATH];
    if (!ParseFileList(medium.bytes, medium.size, files, &count, names, sizeof names / sizeof names[0]))
        return run.Fail(Because(STUB_DAMAGED, ERROR_FILE_CORRUPT, self));

    WCHAR folder[MAX_PATH];
    r = CreatePrivateFolder(folder);
    if (r.failure != STUB_OK)
        return run.Fail(r);
    r = WriteFiles(folder, files, count);
    DWORD error = 0;
    if (r.failure != STUB_OK) {
        RemoveFolderTree(folder, &error);
        return run.Fail(r);
    }
    run.Log(L"Unpack the setup files", folder, true);
    CloseSetupLog();

    const int code = RunSetup(run, folder);
    const bool removed = RemoveFolderTree(folder, &error);
    if (!removed)
        run.Log(L"Remove the unpacked setup files", folder, false, error);
    return code;
}
