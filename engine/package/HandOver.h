// What the single file hands its setup.exe besides the package: the boot files it
// unpacked beside setup.exe. The package's digest binds the run to one package; these
// checks bind that package to the medium it is handed to.
//
// A package names its boot files (setup.exe, setup.ini, the language modules) in its
// listing. A setup.exe that is handed a package whose boot files are not the ones beside
// it (another vendor's single file handed to this medium's setup.exe, whose setup.ini
// would then install that vendor's payload under this package's names) refuses it; and
// the uninstaller an install places is made of the package's own boot files alone, not
// of whatever else lies in that folder (a module planted there while the run goes on).
#pragma once
#include <windows.h>

// After OpenHandedPackage (engine/package/PackageSource.h) found the package sound: every boot
// file it lists must lie beside setup.exe (szSourceDir, ending with a backslash) with
// the very bytes the package holds (each decoded, its block checked, and compared by
// SHA-256). False when one is missing or differs, or the package cannot be read (a
// damaged block counts as damage, NoteHandedPackageDamaged): the package is refused.
// True otherwise, and without a handed package. LogHandedMedium says what it found once
// the log has its header.
bool CheckHandedMedium(const WCHAR* szSourceDir);
void LogHandedMedium();

// Whether the file name ("setupDEU.dll") beside setup.exe may be taken as a boot file of
// the run (loaded as the language module, copied for the uninstaller): without a handed
// package, any; with one, only a boot file the package lists and CheckHandedMedium
// found there.
bool MayTakeBootFile(const WCHAR* name);

// Whether name is a boot file of this run's medium, one that the install copies for the
// uninstaller: a file of that name in szSourceDir that MayTakeBootFile allows.
bool IsMediumBootFile(const WCHAR* szSourceDir, const WCHAR* name);
