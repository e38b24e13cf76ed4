// The single-file download's program: checks the package it carries, unpacks the boot
// files (setup.exe, setup.ini, the language modules) into a private temporary folder,
// runs setup.exe from there with the package handed over, waits for it, removes the
// folder and ends with setup.exe's exit code. The payload is never unpacked here:
// setup.exe reads it straight out of this file into the install folder.
//
// How it starts setup.exe (the one place that says so; the installed uninstaller needs
// nothing of the single file):
//   - the folder: {temp}{run name}-{16 hex digits}\ (CreatePrivateFolder: made new, open
//     to the user, the administrators and the system only), holding the boot files, each
//     created new (never through a link or a file that was there) and then held open
//     with read sharing only until setup.exe has ended, and the folder's lock
//     (kFolderLockName);
//   - the command line: setup.exe's path in quotes, then everything of this program's
//     own command line after its first word, exactly as given (ComposeSetupCommandLine):
//     setup.exe reads the same words, the run options among them; then the run option
//     "/package=HANDLE:DIGEST" (ComposePackageOption, engine/config/RunContract.h), which comes
//     last and so counts over any a user gave;
//   - this program's environment and current folder;
//   - two inherited handles: the folder's lock (the folder counts as in use while
//     setup.exe runs, even when this program has been ended, and a later run removes it
//     once nobody holds it: RemoveLeftFolders), and this program's own file, open for
//     reading with writes denied to everyone, which the option names
//     (engine/package/PackageSource.h: setup.exe checks the header and the index again);
//   - its exit code is this program's.
//
// What it shares with setup.exe lives in engine/RunContract: the run options, the log
// (its default place, its opening, a header per process, the exit line), the mutex,
// the exit codes and the "Fail" box. Its own failures end with 1603 after a "Fail" box
// (with "/quiet": none, the reason in the log), a damaged or cut file with 1620; a
// start while another setup holds the mutex unpacks nothing and ends with 1618, as
// setup.exe does.
#include "engine/host/DllSearch.h"
#include "engine/host/HostEnv.h"
#include "engine/host/PathUtil.h"
#include "engine/config/RunContract.h"
#include "engine/config/RunLog.h"
#include "engine/host/SetupLog.h"
#include "stub/SingleFile.h"
#include "stub/Unpack.h"

#include <cwchar>
#include <cstdlib>

namespace {

// The failures as the user reads them, in the voice of setup.exe's own messages.
const WCHAR* FailureText(const StubResult& r)
{
    switch (r.failure) {
    case STUB_CANNOT_READ:
        return L"Fail to read the setup file!";
    case STUB_DAMAGED:
        return L"Fail to unpack the setup: the file is damaged or incomplete!";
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
        return L"Check the setup file";
    case STUB_NO_FOLDER:
        return L"Create the temporary folder";
    default:
        return L"Unpack the setup files";
    }
}

class Run {
public:
    explicit Run(const RunOptions& options) : m_options(options) {}
    ~Run() { CloseSetupLog(); }

    // A step in the log when the command line asks for one. The log is closed again
    // before setup.exe starts, so that setup.exe appends to it in turn.
    void Log(const WCHAR* action, const WCHAR* subject, bool ok, DWORD error = 0)
    {
        if (OpenLog())
            LogStep(action, subject, ok, error);
    }

    // A failure of the stub's own: the log, the "Fail" box unless quiet, exit code 1603
    // (1620 for a damaged file: downloading it again helps).
    int Fail(const WCHAR* step, const WCHAR* subject, DWORD error, const WCHAR* text,
             int code = SETUP_EXIT_INSTALL_FAILED)
    {
        Log(step, subject, false, error);
        OpenLog();
        ShowFailure(text, L"the run ends");
        return End(code);
    }
    int Fail(const StubResult& r)
    {
        return Fail(FailureStep(r.failure), r.subject, r.error, FailureText(r),
                    r.failure == STUB_DAMAGED ? SETUP_EXIT_PACKAGE_DAMAGED : SETUP_EXIT_INSTALL_FAILED);
    }

    // Another setup holds the mutex: setup.exe's own words and exit code.
    int EndAsSecondInstance()
    {
        if (OpenLog())
            LogAnotherSetupRuns();
        return End(SETUP_EXIT_ALREADY_RUNNING);
    }

    // A run that ends here, before setup.exe: its exit line, as setup.exe writes one.
    int End(int code)
    {
        if (OpenLog())
            LogExitCode(code);
        CloseSetupLog();
        return code;
    }

private:
    // The log of the run options, with the run's first lines when this process opens
    // it first.
    bool OpenLog()
    {
        if (!RunWantsLog(m_options))
            return false;
        if (!SetupLogIsOpen()) {
            WCHAR note[3 * MAX_PATH];
            if (OpenRunLog(m_options, note) && !m_started) {
                LogRunStart(note);
                m_started = true;
            }
        }
        return SetupLogIsOpen();
    }

    RunOptions m_options;
    bool m_started = false;
};

void ReportLeftFolder(void* context, const WCHAR* folder, bool removed, DWORD error)
{
    static_cast<Run*>(context)->Log(L"Remove the folder of an earlier run", folder, removed, error);
}

// Starts setup.exe from the folder as the contract above says, waits for it and
// returns its exit code.
int RunSetup(Run& run, const WCHAR* folder, const SingleFilePackage& package)
{
    WCHAR setup[MAX_PATH];
    const WCHAR* kStartStep = L"Start the setup program";
    const WCHAR* kStartText = L"Fail to start the setup program!";
    if (!Concat(setup, {folder, L"setup.exe"}))
        return run.Fail(kStartStep, folder, ERROR_FILENAME_EXCED_RANGE, kStartText);
    const WCHAR* own = GetCommandLineW();
    const size_t optionCap = 128;
    const size_t cap = wcslen(own) + wcslen(setup) + 3 + optionCap;
    WCHAR* commandLine = static_cast<WCHAR*>(HeapAlloc(GetProcessHeap(), 0, cap * sizeof(WCHAR)));
    bool composed = commandLine && ComposeSetupCommandLine(own, setup, commandLine, cap - optionCap);
    if (composed) {
        const size_t used = wcslen(commandLine);
        composed = ComposePackageOption(package.file, package.listing.header.headerDigest, commandLine + used,
                                        cap - used) &&
                   SetHandleInformation(package.file, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    if (!composed) {
        if (commandLine)
            HeapFree(GetProcessHeap(), 0, commandLine);
        return run.Fail(kStartStep, setup, ERROR_NOT_ENOUGH_MEMORY, kStartText);
    }
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // The folder's lock and the package are this program's only inheritable handles.
    const BOOL started = CreateProcessW(setup, commandLine, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi);
    const DWORD error = GetLastError();
    HeapFree(GetProcessHeap(), 0, commandLine);
    if (!started)
        return run.Fail(kStartStep, setup, error, kStartText);
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = SETUP_EXIT_INSTALL_FAILED;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

// Removes the unpack folder: its lock first, which this program holds.
bool RemoveUnpackFolder(const WCHAR* folder, HANDLE lock, DWORD* error)
{
    CloseHandle(lock);
    return RemoveFolderTree(folder, error);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    // The program sits in download folders: no DLL comes from there.
    RestrictDllSearch();
    RunOptions options;
    ReadRunOptions(__argc, __wargv, &options);
    g_bQuiet = options.bQuiet;
    Run run(options);

    if (AnotherSetupRuns())
        return run.EndAsSecondInstance();

    // What runs of ours that were ended half-way left, before this run adds its own.
    WCHAR runName[kRunNameChars];
    GetRunName(runName);
    RemoveLeftFolders(runName, ReportLeftFolder, &run);

    WCHAR self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(NULL, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return run.Fail(Because(STUB_CANNOT_READ, n ? ERROR_FILENAME_EXCED_RANGE : GetLastError(), NULL));
    SingleFilePackage package;
    StubResult r = OpenSingleFile(self, &package);
    if (r.failure != STUB_OK)
        return run.Fail(r);

    WCHAR folder[MAX_PATH];
    HANDLE lock = INVALID_HANDLE_VALUE;
    r = CreatePrivateFolder(runName, folder, &lock);
    if (r.failure != STUB_OK)
        return run.Fail(r);
    HeldFiles held;
    r = UnpackPackage(package, folder, UNPACK_BOOT_FILES, &held);
    DWORD error = 0;
    if (r.failure != STUB_OK) {
        if (!r.subject[0])
            Concat(r.subject, {self});
        held.Close();
        RemoveUnpackFolder(folder, lock, &error);
        return run.Fail(r);
    }
    run.Log(L"Unpack the setup files", folder, true);
    CloseSetupLog();

    const int code = RunSetup(run, folder, package);
    held.Close();
    if (!RemoveUnpackFolder(folder, lock, &error))
        run.Log(L"Remove the unpacked setup files", folder, false, error);
    return code;
}
