// The single-file download: setup.exe's whole medium carried behind a small program.
//
// Layout of the file (written by tools/make-medium, packager/makemedium/single_file.py):
//   the stub program          its sections, as the loader needs them
//   the package               format 2 (engine/package/PackageFormat.h): the header, the index
//                             (the block table and the entry list), then the blocks,
//                             right after the last section
//   (an Authenticode certificate table, when the file is signed)
// The package lies outside every section, so the loader never reads it and a file cut
// short there still starts: the program's own check finds the damage. The certificate
// table, when there is one, is named by the security entry of the data directory and
// always follows the package (FindOverlay).
#pragma once
#include <windows.h>

#include <cstddef>

// The command line for the unpacked setup.exe: its path in quotes, then everything of
// the program's own command line after its first word, exactly as it was given (the
// first word is parsed as CreateProcess does: up to the closing quote, or up to the
// first blank). False when it does not fit in cap characters.
bool ComposeSetupCommandLine(const WCHAR* ownCommandLine, const WCHAR* setupPath, WCHAR* out, size_t cap);
