// The single-file download: setup.exe's whole medium carried behind a small program.
//
// Layout of the file (written by tools/make-medium):
//   the stub program          its sections, as the loader needs them
//   the package header        kPackHeaderBytes, right after the last section
//   the packed medium         an LZMA stream ("alone" form: 5 property bytes, the
//                             dictionary size and the unpacked size, then the data)
//   (an Authenticode certificate table, when the file is signed)
// The package lies outside every section, so the loader never reads it and a file cut
// short there still starts: the stub's own check finds the damage. The certificate
// table, when there is one, is named by the security entry of the data directory and
// always follows the package.
//
// Package header, little-endian:
//   0  8 bytes  kPackMagic
//   8  u32      kPackHeaderBytes
//  12  u32      kPackFormat
//  16  u64      bytes of the packed medium
//  24  u64      bytes of the unpacked medium
//  32  32 bytes SHA-256 of header bytes 0-31 followed by the packed medium
//
// The unpacked medium: kListMagic, u32 count, then per file u32 bytes, u16 name
// length in characters and the name (UTF-16 LE, relative, "\" between folders); then
// the files' bytes in the same order.
#pragma once
#include <windows.h>

#include <cstddef>

const size_t kPackHeaderBytes = 64;
const DWORD kPackFormat = 1;
extern const BYTE kPackMagic[8];
extern const BYTE kListMagic[8];
const size_t kDigestBytes = 32;
const size_t kMaxPackedFiles = 64;
const ULONGLONG kMaxUnpackedBytes = 256ull * 1024 * 1024;

// Where the package may lie in the program file: from the end of its last section to
// the certificate table (or the end of the file when there is none).
struct OverlaySpan {
    ULONGLONG start = 0;
    ULONGLONG end = 0;
};

// Finds the span from the file's first bytes (DOS header, PE headers and the section
// table must be among them) and its size. False when the bytes are no PE program.
// A certificate table that does not lie after the sections and within the file is
// not taken as the end: the span then reaches the end of the file.
bool FindOverlay(const BYTE* head, size_t headBytes, ULONGLONG fileBytes, OverlaySpan* span);

struct PackHeader {
    ULONGLONG packedBytes = 0;
    ULONGLONG unpackedBytes = 0;
    BYTE digest[kDigestBytes] = {};
};

// Reads the package header from the start of the span. False when the magic, the
// header size or the format differ, when the packed medium would not fit in the span
// (a file cut short) or when the sizes are out of bounds.
bool ReadPackHeader(const BYTE* bytes, size_t count, ULONGLONG spanBytes, PackHeader* header);

// One file of the unpacked medium: its name (not terminated, inside the list) and its
// bytes.
struct PackedFile {
    const WCHAR* name = nullptr;  // points into a copy made by ParseFileList
    size_t nameChars = 0;
    const BYTE* data = nullptr;
    size_t bytes = 0;
};

// Splits the unpacked medium. names receives every name NUL-terminated, one after
// the other (namesCap characters); files receives at most kMaxPackedFiles entries.
// False when the list is malformed, the sizes do not add up to the medium exactly, or
// a name is not a safe relative path (IsSafeRelativePath).
bool ParseFileList(const BYTE* medium, size_t bytes, PackedFile* files, size_t* count, WCHAR* names,
                   size_t namesCap);

// A relative path below the folder it is unpacked into ("a.dll", "Application\b.exe"):
// every part a valid file name by the installer's own rule, no drive, no leading,
// trailing or doubled backslash, nothing that climbs out; shorter than MAX_PATH.
bool IsSafeRelativePath(const WCHAR* path);

// The command line for the unpacked setup.exe: its path in quotes, then everything of
// the program's own command line after its first word, exactly as it was given (the
// first word is parsed as CreateProcess does: up to the closing quote, or up to the
// first blank). False when it does not fit in cap characters.
bool ComposeSetupCommandLine(const WCHAR* ownCommandLine, const WCHAR* setupPath, WCHAR* out, size_t cap);
