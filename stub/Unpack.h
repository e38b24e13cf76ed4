// The Win32 side of the single file: reading and checking the package in the program
// file, unpacking it into a private temporary folder, and removing that folder.
#pragma once
#include <windows.h>

#include "stub/SingleFile.h"

// Why a step failed, for the message and the log: the step's own kind and the
// Windows error code of the call that failed (0 when none applies).
enum StubFailure {
    STUB_OK = 0,
    STUB_CANNOT_READ,   // the program file could not be opened or read
    STUB_DAMAGED,       // no package, a package cut short, a wrong digest, a bad stream or list
    STUB_NO_DIGEST,     // the host cannot compute SHA-256
    STUB_NO_MEMORY,
    STUB_NO_FOLDER,     // the temporary folder could not be made
    STUB_CANNOT_WRITE,  // a file of the medium could not be written
};

struct StubResult {
    StubFailure failure = STUB_OK;
    DWORD error = 0;
    WCHAR subject[MAX_PATH] = {0};  // the file or folder the failure concerns
};

// The unpacked medium, on the process heap.
struct UnpackedMedium {
    BYTE* bytes = nullptr;
    size_t size = 0;
    ~UnpackedMedium();
};

// Reads the package behind the program file at path, checks its SHA-256 over the
// header and the packed bytes before anything else, and unpacks it in memory.
StubResult LoadPackage(const WCHAR* path, UnpackedMedium* medium);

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

// Writes the files of the list below folder (trailing backslash), making their
// subfolders. Stops at the first failure; the caller removes the folder.
StubResult WriteFiles(const WCHAR* folder, const PackedFile* files, size_t count);

// Removes folder (trailing backslash optional) and everything below it; a link to
// another folder is removed, never followed. Tries again for a few seconds while files
// are still held (a program's image is released a moment after it ends). True when
// the folder is gone.
bool RemoveFolderTree(const WCHAR* folder, DWORD* error);
