// The package's entries in the registry, as every install writes them: the autostart
// value {AppName} under {prefix}Run and the Uninstall entry {prefix}Uninstall\{APPFolderName}
// with its additions. Each value written is logged; a value the install needs that
// cannot be written shows its "Fail" box.
#pragma once
#include <windows.h>

struct SetupConfig;

// The autostart value {AppName} = "{install}\{APPFileName}" min. False when the value
// is not written; a Run key that cannot be opened is passed over without a message,
// but the install is not complete without its autostart value.
bool WriteRunValue(const SetupConfig* config);

// The Uninstall entry {prefix}Uninstall\{APPFolderName} with its four values and the
// additions after them.
bool WriteUninstallEntry(const SetupConfig* config, DWORD sizeKiB);

// The autostart value (before NT 6) and the Uninstall entry with its additions, as every
// install writes them; false when one the install needs was not written.
bool WritePackageRegistry(const SetupConfig* config, DWORD sizeKiB);

// The entry's value that names the highest folder an install made above its folder.
extern const WCHAR kMadeParentsValue[];  // "InstallFolderParentsMade"
// Remembers topMade (nothing when it is empty) in the Uninstall entry, for the uninstall's
// clean-up (which removes it, and those below it, when empty).
void RememberMadeParents(const SetupConfig* config, const WCHAR* topMade);
