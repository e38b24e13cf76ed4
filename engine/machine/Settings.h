// The settings a package takes at install time: setup.ini declares them with their
// defaults in its [Settings] section ("LicenceServer=lic.example.com"), the command
// line gives a value with a word "NAME=value" (the name in any ASCII letter case), and
// the install writes each as a text value under HKLM\SOFTWARE\{APPFolderName}\Settings,
// where the program reads it (a 32-bit program; under WOW64 the key lies in the 32-bit
// view). The uninstall removes the values its setup.ini declares, and the key when
// nothing else is in it. A word of a name the package does not declare is ignored, with
// a line in the log.
#pragma once
#include <windows.h>

struct SetupConfig;

extern const WCHAR kSettingsSection[];  // "Settings"

enum { kSettingNameChars = 64, kSettingValueChars = 1024, kMaxSettings = 32 };

// A setting's name: an ASCII letter, then letters, digits, "_", "-" or "."; at most
// kSettingNameChars - 1 characters.
bool IsSettingName(const WCHAR* name);

// The value that words (null-ended "NAME=value" words, a second null after the last;
// NULL for none) give the setting name, the last word of that name counting; NULL when
// none names it.
const WCHAR* SettingWordValue(const WCHAR* words, const WCHAR* name);

// The key below HKLM that holds the package's settings: "SOFTWARE\{APPFolderName}\Settings".
bool SettingsKeyOf(const SetupConfig* config, WCHAR (&key)[MAX_PATH]);

// Writes every setting that {iniDir}setup.ini declares, from the command line's words or
// its default, and logs each, and each word that names no declared setting. True when
// all were written (or none is declared).
bool WritePackageSettings(const WCHAR* iniDir, const SetupConfig* config, const WCHAR* words);

// Removes the values that {iniDir}setup.ini declares, then the key when it is empty.
// True when none of them stays.
bool RemovePackageSettings(const WCHAR* iniDir, const SetupConfig* config);
