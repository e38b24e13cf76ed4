// The Win32 side of the single file: opening the program file and checking its
// package, unpacking its boot files into a private temporary folder and holding them,
// and removing that folder.
#pragma once
#include <windows.h>

#include "engine/package/PackageFormat.h"
#include "stub/SingleFile.h"

// Why a step failed, for the message and the log: the step's own kind and the
// Windows error code of the call that failed (0 when none applies).
enum StubFailure {
    STUB_OK = 0,
    STUB_CANNOT_READ,   // the program file could not be opened or read
    STUB_DAMAGED,       // no package, a package cut short, a header, index or block that
                        // does not match its digest or does not decode
    STUB_NO_MEMORY,
    STUB_NO_FOLDER,     // the temporary folder could not be made
    STUB_CANNOT_WRITE,  // a file of the medium could not be written
};

struct StubResult {
    StubFailure failure = STUB_OK;
    DWORD error = 0;
    WCHAR subject[MAX_PATH] = {0};  // the file or folder the failure concerns
};

// The single file open for reading (writes denied to everyone while it is open) with
// its package's checked listing.
struct SingleFilePackage {
    HANDLE file = INVALID_HANDLE_VALUE;
    ULONGLONG start = 0;  // the package's first byte in the file
    PackageListing listing;
    SingleFilePackage() = default;
    SingleFilePackage(const SingleFilePackage&) = delete;
    SingleFilePackage& operator=(const SingleFilePackage&) = delete;
    ~SingleFilePackage();
};

// Opens the program file at path and reads and checks its package's header and index
// (ReadProgramPackage); nothing of the blocks is read yet.
StubResult OpenSingleFile(const WCHAR* path, SingleFilePackage* package);

// The files an unpack wrote, each held open for reading with only read sharing, so
// that nobody can change, replace or delete them until they are closed.
const size_t kMaxHeldFiles = 64;
struct HeldFiles {
    HANDLE handles[kMaxHeldFiles];
    size_t count = 0;
    HeldFiles() = default;
    HeldFiles(const HeldFiles&) = delete;
    HeldFiles& operator=(const HeldFiles&) = delete;
    ~HeldFiles() { Close(); }
    void Close();
};

// Which entries an unpack writes.
enum UnpackScope {
    UNPACK_BOOT_FILES,  // the boot files only (setup.exe, setup.ini, the language modules)
    UNPACK_ALL,         // the whole medium, Application\ too
};

// Decodes the package's entries of scope (each block checked against its digest before
// its bytes are used) and writes them below folder (trailing backslash): every folder
// and file created new (never an existing one, never through a link). The files of
// the boot scope are then held (held; for UNPACK_ALL, held may be NULL and nothing is
// held), each read back through its held handle and compared with what was written.
// Stops at the first failure; the caller removes the folder.
StubResult UnpackPackage(const SingleFilePackage& package, const WCHAR* folder, UnpackScope scope, HeldFiles* held);

// How many entries at the start of the list are boot files (the writer puts them
// first); 0 when a boot file follows another entry (a package that does not keep the
// order, which the program refuses).
size_t CountBootEntries(const PackageListing& listing);

// The lock file in every unpack folder. It is created with the folder, open without
// sharing, and its handle is inherited by the setup.exe that the single file starts:
// while either runs, nobody can open it, and the folder is known to be in use.
extern const WCHAR kFolderLockName[];  // "run.lock"

// Makes a new folder below the user's temporary folder, {runName}-{16 hex digits} from
// the system's random generator, that only the user, the administrators and the system
// may open; never an existing one. folder gets its path with a trailing backslash and
// *lock the open, inheritable handle of its lock file.
StubResult CreatePrivateFolder(const WCHAR* runName, WCHAR (&folder)[MAX_PATH], HANDLE* lock);

// Whether name is one of our unpack folders' names: runName (letter case aside), "-"
// and sixteen lower-case hexadecimal digits.
bool IsUnpackFolderName(const WCHAR* name, const WCHAR* runName);

// Removes the unpack folders that earlier runs left in the user's temporary folder (a
// run killed before its end): every folder of IsUnpackFolderName whose lock file
// exists and is held by no live run. A folder without a lock, a held one and anything
// else stay. report (may be NULL) hears of every folder it tried. Returns the number
// removed.
typedef void (*LeftFolderReport)(void* context, const WCHAR* folder, bool removed, DWORD error);
int RemoveLeftFolders(const WCHAR* runName, LeftFolderReport report, void* context);

// Removes folder (trailing backslash optional) and everything below it; a link to
// another folder is removed, never followed. Tries again for a few seconds while files
// are still held (a program's image is released a moment after it ends). True when
// the folder is gone.
bool RemoveFolderTree(const WCHAR* folder, DWORD* error);
