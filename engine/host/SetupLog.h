// The run's log: plain text for administrators, one line per step.
//
// The file is UTF-16 LE with a byte-order mark and CR LF line ends: the form in which
// Notepad on every Windows from XP on shows any path or name exactly, whatever the
// code pages of the machine that wrote it and the one that reads it. A run appends to
// the file; a new or empty file gets the byte-order mark first. Each line is written
// whole with one write, so the worker thread and the main thread (or two processes
// sharing the file) never mix their lines.
//
// A log that cannot be opened or written never stops the run: every call here is a
// no-op while no log is open, and a failed write is passed over.
//
// Every line is one line: a control character in a part (a CR LF in a command-line
// argument, say) is written as "<U+000D>", so nothing that reaches the log from
// outside can forge a line of its own.
#pragma once
#include <windows.h>

#include <initializer_list>

// Why a log could not be opened where it was asked for.
enum SetupLogFault {
    LOG_OPENED = 0,
    LOG_CANNOT_OPEN,       // the system refused to open or create the file (error says why)
    LOG_NOT_A_PLAIN_FILE,  // a folder, a device, a link or other reparse point, or a file with
                           // more than one name (a hard link): nothing is written to it
    LOG_OTHER_ENCODING,    // a file whose text is not UTF-16 LE with a byte-order mark:
                           // nothing is appended, so that the file keeps one encoding
};
struct SetupLogOpening {
    SetupLogFault fault = LOG_OPENED;
    DWORD error = 0;  // the Windows error of LOG_CANNOT_OPEN
};

// Opens (creating or appending) the log at path: only a plain file, whose last part is
// opened without following a link or reparse point, that is new, empty or already a
// log of ours. False when it cannot be opened or is refused, with the reason in
// *opening; the run then goes on without this log.
bool OpenSetupLog(const WCHAR* path, SetupLogOpening* opening = NULL);
void CloseSetupLog();
bool SetupLogIsOpen();

// One line made of the parts, without a time stamp (the header of a run).
void LogText(std::initializer_list<const WCHAR*> parts);

// One line with the local time in front ("hh:mm:ss.mmm  ") and the parts after it.
void LogLine(std::initializer_list<const WCHAR*> parts);

// A step: "{action}: {subject}: done", or on failure "{action}: {subject}: failed",
// followed by "(error {code}: {system text})" when a Windows error code is given.
// subject may be NULL or empty. A code from 0x80000000 up (a COM result) is written
// in hexadecimal.
void LogStep(const WCHAR* action, const WCHAR* subject, bool ok, DWORD error = 0);

// A step whose outcome is neither done nor failed: "{action}: {subject}: {note}"
// (for example "already there", "not there").
void LogNote(const WCHAR* action, const WCHAR* subject, const WCHAR* note);

// The Windows error code inside a COM result of the Win32 facility, else the result
// itself, for LogStep.
DWORD ErrorOfResult(HRESULT hr);

// The local date and time as "yyyy-mm-dd hh:mm:ss".
struct DateTimeText {
    DateTimeText();
    const WCHAR* c_str() const { return text; }
    WCHAR text[20];
};

// The decimal text of a number, for the parts of a line.
struct DecimalText {
    explicit DecimalText(unsigned long long value);
    const WCHAR* c_str() const { return text; }
    WCHAR text[24];
};

// "HKLM\{keyPath}", or with a value name "HKLM\{keyPath} | {valueName}", for the parts of
// a line; cut when it does not fit.
struct RegistryText {
    explicit RegistryText(const WCHAR* keyPath, const WCHAR* valueName = NULL);
    const WCHAR* c_str() const { return text; }
    WCHAR text[1024 + MAX_PATH + 16];
};
