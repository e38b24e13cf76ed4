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

// Makes a new folder below the user's temporary folder, named by random bytes from the
// system's generator, that only the user, the administrators and the system may open;
// never an existing one. folder gets its path with a trailing backslash.
StubResult CreatePrivateFolder(WCHAR (&folder)[MAX_PATH]);

// Writes the files of the list below folder (trailing backslash), making their
// subfolders. Stops at the first failure; the caller removes the folder.
StubResult WriteFiles(const WCHAR* folder, const PackedFile* files, size_t count);

// Removes folder (trailing backslash optional) and everything below it; a link to
// another folder is removed, never followed. Tries again for a few seconds while files
// are still held (a program's image is released a moment after it ends). True when
// the folder is gone.
bool RemoveFolderTree(const WCHAR* folder, DWORD* error);
