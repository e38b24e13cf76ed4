// The default mode ended at each of its acts in turn, deterministically (the act killer,
// tests/support/ActKiller.h): a fresh install, an install of version 2 over version 1,
// and an uninstall through the installed uninstaller. After every stop two ways finish
// the work (each table once per way, as two tests), each from the state the stop left: (a) the medium's setup.exe run again,
// which installs the whole version (and the entry's quiet uninstall then removes it),
// and (b) the installed uninstaller through the entry's QuietUninstallString, run as an
// administrator runs it (cmd /c), or where the stop came before there was an entry, the
// uninstaller itself, or before there was one, the medium's uninstall. Either way the
// user's file stays and nothing is left that no uninstall removes: the machine's listing
// is the one before the first install, the user's file aside.
//
// The acts are the calls of setup.exe that change the machine: folders made and removed,
// files copied, renamed, linked and deleted, registry values and keys written and
// deleted, programs and the clean-up batch started. They are counted in setup.exe only:
// the clean-up batch waits in passes whose number depends on when setup.exe ends, so its
// calls would make the count depend on timing. (What a stop leaves to the batch, the
// batch's own rules cover: it waits for the process that started it, and keeps the
// uninstaller while the entry is there.)
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/host/HostEnv.h"
#include "tests/support/ActKiller.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/RunWatch.h"

namespace {

const std::vector<std::string> kActs = {
    "kernel32!CreateDirectoryW", "kernel32!RemoveDirectoryW", "kernel32!CopyFileW",      "kernel32!MoveFileExW",
    "kernel32!CreateHardLinkW",  "kernel32!DeleteFileW",      "kernel32!CreateProcessW", "advapi32!RegCreateKeyExW",
    "advapi32!RegSetValueExW",   "advapi32!RegDeleteValueW",  "advapi32!RegDeleteKeyW",  "shell32!ShellExecuteW",
};

const char kUsersFile[] = "a user's notes";

enum Table { kFreshInstall, kUpgrade, kUninstall };
enum Finisher { kMediumAgain, kInstalledUninstaller };

class KillTable : public ts::PackageFixture {
protected:
    // A small medium of the package at the version: no language modules (the quiet
    // runs need none), the service helper a stand-in that does nothing, DeleteAPFolder=1.
    std::wstring SmallMedium(const ts::Package& p, const wchar_t* version, const wchar_t* tag)
    {
        ts::Package q = p;
        q.version = version;
        ts::MediumOptions o = ts::MediumFor(q);
        o.languageModules = false;
        o.ini = ts::SetupIni(q).Key(L"DeleteAPFolder", L"1").Bytes();
        std::wstring medium = NewMedium(o, tag);
        if (!medium.empty() && !CopyFileW(ts::BinPath(L"no_service.exe").c_str(),
                                          (medium + L"Application\\XSrvSetup.exe").c_str(), FALSE))
            return L"";
        // Version 2's payload differs from version 1's.
        if (!medium.empty() && version[0] == L'2') {
            std::string bytes;
            if (!ts::ReadBytes(medium + L"Application\\" + p.appFileName, &bytes))
                return L"";
            bytes.append("version 2");
            if (!ts::WriteBytes(medium + L"Application\\" + p.appFileName, bytes))
                return L"";
        }
        return medium;
    }

    // The machine as the table starts each row: nothing of the package, or version 1
    // installed with the user's file in its folder.
    bool Reset(Table table)
    {
        ts::CleanInstall(p_, L"", false);
        if (table == kFreshInstall)
            return true;
        if (RunSetup(v1_, L"s /quiet").exitCode != 0)
            return false;
        return ts::WriteBytes(dir_ + L"\\notes.txt", kUsersFile);
    }

    std::wstring KilledCommand(Table table) const
    {
        if (table == kUninstall)
            return ts::Quote(dir_ + L"\\Uninstall\\setup.exe") + L" delpkg /quiet " + ts::LogOption(log_);
        return ts::Quote((table == kUpgrade ? v2_ : v1_) + L"setup.exe") + L" s /quiet " + ts::LogOption(log_);
    }

    // The medium whose version the table installs.
    const std::wstring& Target(Table table) const { return table == kUpgrade ? v2_ : v1_; }

    // Waits until no clean-up batch runs any more (a stop may leave one that was never
    // started, whose file stays for the next run to remove).
    bool CleanupEnded()
    {
        return wz::WaitUntil([&] { return ts::ProcessesNamed(L"cmd.exe").size() <= cmdBefore_; }, 60000, 50);
    }

    // The whole version of the medium is installed: every file byte for byte, the
    // uninstaller of that version, its entry; no part or backup left; the user's file kept.
    void ExpectWholeVersion(const std::wstring& medium, const wchar_t* version, bool usersFile)
    {
        for (const wchar_t* name : {L"CorviskApp.exe", L"mingwm10.dll"})
            EXPECT_TRUE(ts::SameFile(medium + L"Application\\" + name, dir_ + L"\\" + name)) << ts::Utf8(name);
        for (const wchar_t* name : {L"setup.exe", L"setup.ini"})
            EXPECT_TRUE(ts::SameFile(medium + name, dir_ + L"\\Uninstall\\" + name)) << ts::Utf8(name);
        EXPECT_EQ(std::wstring(version), ts::ReadUninstallEntry(p_.folderName).displayVersion.text);
        for (const std::wstring& folder : {dir_, dir_ + L"\\Uninstall"})
            for (const std::wstring& name : ts::ListDir(folder))
                EXPECT_TRUE(name.size() < 4 || (name.compare(name.size() - 4, 4, L".new") != 0 &&
                                                name.compare(name.size() - 4, 4, L".old") != 0))
                    << "left: " << ts::Utf8(folder + L"\\" + name);
        std::string notes;
        EXPECT_EQ(usersFile, ts::ReadBytes(dir_ + L"\\notes.txt", &notes));
        if (usersFile) {
            EXPECT_EQ(kUsersFile, notes);
        }
    }

    // The entry's quiet uninstall as an administrator runs it; or, without an entry, the
    // uninstaller itself, or the medium's uninstall. Returns its exit code.
    DWORD UninstallWhateverIsThere(const std::wstring& medium)
    {
        ts::RegText quiet = ts::ReadHklm32(ts::UninstallKey(p_.folderName), L"QuietUninstallString");
        if (quiet.present)
            return ts::Run(L"cmd.exe /c \"" + quiet.text + L"\"", 120000, L"C:\\").exitCode;
        if (ts::Exists(dir_ + L"\\Uninstall\\setup.exe"))
            return ts::Run(ts::Quote(dir_ + L"\\Uninstall\\setup.exe") + L" delpkg /quiet", 120000, L"C:\\").exitCode;
        return ts::Run(ts::Quote(medium + L"setup.exe") + L" delpkg /quiet", 120000, L"C:\\").exitCode;
    }

    // Nothing is left that no uninstall removes: the user's file alone in the install
    // folder, no entry, autostart value or link; and with listing, the machine's listing
    // as before the table, the user's file (and the folder that holds it) aside. (The
    // listing takes a second or two: it is compared at the first row and at the end of
    // the table, where whatever a row left would still show.)
    void ExpectNothingLeft(bool usersFile, bool listing)
    {
        ASSERT_TRUE(CleanupEnded()) << "the clean-up still runs";
        if (usersFile) {
            EXPECT_EQ(std::vector<std::wstring>{L"notes.txt"}, ts::ListDir(dir_));
        } else {
            // Under Wine the interpreter keeps the folder of its open batch a moment, empty.
            EXPECT_TRUE(ts::ListDir(dir_).empty()) << ts::Utf8(ts::JoinLines(ts::ListDir(dir_)));
        }
        EXPECT_FALSE(ts::ReadUninstallEntry(p_.folderName).keyExists);
        EXPECT_FALSE(ts::ReadHklm32(ts::kRunKey, p_.appName.c_str()).present);
        EXPECT_FALSE(ts::Exists(ts::DesktopLinkPath(p_.appName)));
        EXPECT_FALSE(ts::Exists(ts::DesktopLinkPath(p_.appName, true)));
        EXPECT_FALSE(ts::Exists(ts::ProgramsFolderPath(p_.appName)));
        if (!listing)
            return;
        std::vector<std::wstring> allowed;
        for (const std::wstring& medium : {v1_, v2_})
            for (const std::wstring& place : ts::StartupPlaces(medium))
                allowed.push_back(place);
        for (const std::wstring& place : ts::StartupPlaces(dir_ + L"\\Uninstall\\"))
            allowed.push_back(place);
        allowed.push_back(dir_);
        allowed.push_back(std::wstring(L"HKCU\\") + ts::kPersistedKey + L"|" + dir_ + L"\\" + p_.appFileName);
        // The Uninstall key itself, empty again.
        allowed.push_back(L"=HKLM32\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
        allowed.push_back(L"=HKLM64\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
        ExpectOnlyChangesIn(baseline_, allowed);
    }

    void Run(Table table, Finisher finisher);

    ts::Package p_;
    std::wstring v1_, v2_, dir_, log_;
    ts::Snapshot baseline_;
    size_t cmdBefore_ = 0;
};

void KillTable::Run(Table table, Finisher finisher)
{
    p_ = NewPackage();
    v1_ = SmallMedium(p_, L"1.0.0", L"v1");
    v2_ = SmallMedium(p_, L"2.0.0", L"v2");
    ASSERT_FALSE(v1_.empty() || v2_.empty());
    dir_ = ts::ExpectedInstallDir(p_.folderName);
    log_ = NewTempDir(L"kill log") + L"\\killed.log";
    cmdBefore_ = ts::ProcessesNamed(L"cmd.exe").size();
    baseline_ = ts::TakeSnapshot();
    const bool usersFile = table != kFreshInstall;

    // The acts of a whole run.
    ASSERT_TRUE(Reset(table));
    ts::ActStop count;
    count.functions = kActs;
    count.followChildren = false;
    count.programCallsOnly = true;
    count.currentDir = L"C:\\";
    ts::ActRun whole = ts::RunUntilAct(KilledCommand(table), count);
    ASSERT_EQ("", whole.error);
    ASSERT_EQ(0u, whole.exitCode) << ts::Utf8(ts::ReadSetupLog(log_));
    ASSERT_GT(whole.calls, 0);
    ASSERT_TRUE(CleanupEnded());
    std::string trail;
    for (const std::string& call : whole.trail)
        trail += call.substr(call.find('!') + 1) + " ";
    printf("%d acts: %s\n", whole.calls, trail.c_str());

    for (int k = 1; k <= whole.calls; ++k) {
        SCOPED_TRACE(testing::Message() << "stopped before act " << k << " of " << whole.calls << " ("
                                        << whole.trail[k - 1] << "), then "
                                        << (finisher == kMediumAgain ? "the medium's setup.exe"
                                                                     : "the installed uninstaller"));
        const DWORD rowStart = GetTickCount();
        ASSERT_TRUE(Reset(table));
        DeleteFileW(log_.c_str());
        ts::ActStop stop = count;
        stop.stopAt = k;
        ts::ActRun run = ts::RunUntilAct(KilledCommand(table), stop);
        ASSERT_EQ("", run.error);
        ASSERT_TRUE(run.stopped) << ts::Utf8(ts::ReadSetupLog(log_));
        ASSERT_TRUE(CleanupEnded());
        const std::wstring killedLog = ts::ReadSetupLog(log_);

        if (finisher == kMediumAgain) {
            // The medium's setup.exe installs the whole version: of the table's, or
            // for an uninstall, the one that was installed.
            const std::wstring again = NewTempDir(L"again log") + L"\\again.log";
            ts::ProcResult r = RunSetup(Target(table), L"s /quiet " + ts::LogOption(again));
            ASSERT_EQ(0u, r.exitCode) << ts::Utf8(ts::ReadSetupLog(again)) << "\nafter:\n" << ts::Utf8(killedLog);
            ExpectWholeVersion(Target(table), table == kUpgrade ? L"2.0.0" : L"1.0.0", usersFile);
        }
        // The installed uninstaller (through the entry) removes whatever is there.
        EXPECT_EQ(0u, UninstallWhateverIsThere(Target(table))) << ts::Utf8(killedLog);
        ExpectNothingLeft(usersFile, k == 1 || k == whole.calls);
        if (HasFatalFailure() || HasNonfatalFailure())
            return;
        printf("act %d, %s: %lu ms\n", k, finisher == kMediumAgain ? "medium again" : "uninstaller",
               static_cast<unsigned long>(GetTickCount() - rowStart));
    }
}

}  // namespace

// Each table once per way of finishing, so that the halves run side by side.
TEST_F(KillTable, AFreshInstallStoppedAtEachActThenTheMediumAgain) { Run(kFreshInstall, kMediumAgain); }
TEST_F(KillTable, AFreshInstallStoppedAtEachActThenTheUninstaller) { Run(kFreshInstall, kInstalledUninstaller); }
TEST_F(KillTable, AnUpgradeStoppedAtEachActThenTheMediumAgain) { Run(kUpgrade, kMediumAgain); }
TEST_F(KillTable, AnUpgradeStoppedAtEachActThenTheUninstaller) { Run(kUpgrade, kInstalledUninstaller); }
TEST_F(KillTable, AnUninstallStoppedAtEachActThenTheMediumAgain) { Run(kUninstall, kMediumAgain); }
TEST_F(KillTable, AnUninstallStoppedAtEachActThenTheUninstaller) { Run(kUninstall, kInstalledUninstaller); }
