// What an unattended run leaves: the text of its log. The windows it may not show are
// the watcher's (WindowWatcher.h, included here for the tests that look at both).
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/WindowWatcher.h"

namespace ts {

// The text of a setup log: UTF-16 LE after its byte-order mark. *bom tells whether the
// file starts with the mark; an unreadable file gives "".
std::wstring ReadSetupLog(const std::wstring& path, bool* bom = NULL);

// The log lines that contain every one of the parts, in file order.
std::vector<std::wstring> LogLinesWith(const std::wstring& text, const std::vector<std::wstring>& parts);

// The option "/log=PATH", quoted for a command line.
std::wstring LogOption(const std::wstring& path);

// The default place of the log: {temporary folder}CorviskSetup.log.
std::wstring DefaultSetupLogPath();

}  // namespace ts
