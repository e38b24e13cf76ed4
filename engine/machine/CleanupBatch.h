// The cleanup batch file {install}\QvUninst.bat: it removes the install folder once the
// uninstaller has exited, started hidden with c:\ as its folder.
//
// It removes this install's folder only, and only what is ours in it: the uninstaller
// deletes everything of the install it can itself; the batch deletes by name what the
// uninstaller could not (its running setup.exe, its loaded language module, the other
// copies in Uninstall\) and removes the folders with "rd" without "/s", so a folder that
// still holds a user's file, the uninstall's own log or another product's file stays,
// and nothing is lost.
//
// It waits and does not spin: a bounded loop with a pause of about a second ("ping -n 2
// 127.0.0.1": Wine's interpreter has no "timeout"), up to about 30 minutes while the
// uninstaller still runs (the uninstall wizard waits on its last page until Finish) and
// about 10 tries for anything else it cannot delete; when it gives up it appends a line
// to {install}\QvUninst.log (8-bit text of its own, apart from the setup log, whose
// encoding is UTF-16).
//
// It waits for the process that started it, whichever that is (the installed
// uninstaller, or a medium's setup.exe with "delpkg"): that process holds the file
// QvUninst-{id}.lock open without sharing until it ends, and the batch deletes nothing
// while it cannot delete that file. When the uninstall names its Uninstall entry, the
// batch then asks the registry whether the entry is gone ("reg query"): an uninstall
// that ended (killed) before it removed its entry keeps its uninstaller, so that the
// entry still leads to one that finishes the work; the batch then ends, touching nothing
// but its own files.
//
// No clean-up acts after a newer install has begun. Each batch has a token file of its
// own in the install folder, QvUninst-{id}.tok. Every pass of its loop claims the token
// by renaming it to QvUninst-{id}.busy, deletes only while it holds the claim, and gives
// it back before it pauses; without its token (cancelled by a newer install, or the
// folder is no longer the one it was started for) it ends at once. Measured under Wine:
// a batch file deleted while its interpreter runs it goes on to its end (the file stays
// open), and one rewritten goes on with the new text at its old offset, so neither is a
// way to stop one.
#pragma once
#include <windows.h>

// Room for one batch file in the OEM code page: its fifty-odd lines each name the install
// folder ("%" doubled), and a double-byte code page takes two bytes a character.
enum { kCleanupBatchCap = 64 * (2 * (2 * MAX_PATH) + 64) };

// Composes the batch for installDir (no trailing backslash) and the token id (eight hex
// digits) as the bytes the command interpreter reads, each line ended by CR LF, in the
// OEM code page. "%" is doubled, since the interpreter would expand it. Returns the byte
// count, or 0 when the folder cannot be named exactly: a folder the install may not act
// on (IsUsableInstallDir: among others a control character or one of the characters a
// folder name cannot hold, "*?<>|), a character the OEM code page cannot hold, or a line
// that would not fit. Then nothing at all may be written: a cut or altered line could
// make the batch act on another folder.
// entryKey, when given, is the Uninstall entry's key path below HKLM that must be gone
// before the batch deletes anything.
// madeParents, when given, is the highest folder above installDir that the install made:
// once the install folder is gone, the folders from its parent up to that one are
// removed with "rd" (never "/s"), each only when empty. ownBatchPath, when given, is
// where the batch file lies instead of {installDir}\QvUninst.bat (the temporary folder,
// so that an interpreter that holds its file open keeps no folder of the install).
int ComposeCleanupBatch(const WCHAR* installDir, const WCHAR* tokenId, char* out, int cap,
                        const WCHAR* entryKey = NULL, const WCHAR* madeParents = NULL,
                        const WCHAR* ownBatchPath = NULL);

// Writes the token {installDir}\QvUninst-{id}.tok and the batch {installDir}\QvUninst.bat,
// whole or not at all. Returns FALSE (and leaves neither) when the folder cannot be named
// exactly, when the batch could not be started exactly (MayStartCleanupBatch: a pair of
// "%" in the path) or when a write fails. batchPath and tokenPath receive their paths.
// With madeParents the batch goes to the temporary folder as QvUninst-{id}.bat (where
// that path cannot be had, it stays in the install folder and removes no parent).
BOOL WriteCleanupBatch(const WCHAR* installDir, WCHAR (&batchPath)[MAX_PATH], WCHAR (&tokenPath)[MAX_PATH],
                       const WCHAR* entryKey = NULL, const WCHAR* madeParents = NULL);

// Takes the lock the batch waits on (held by this process until it ends), writes the
// batch and starts it hidden with c:\ as its folder, logging each step; a batch that does
// not start is deleted with its token and lock. True when it runs. entryKey as for
// ComposeCleanupBatch.
bool StartCleanupBatch(const WCHAR* installDir, const WCHAR* entryKey = NULL, const WCHAR* madeParents = NULL);

// The install's part, and the uninstall's before it starts one of its own: a clean-up
// still pending for installDir is cancelled (its token deleted; one that is deleting
// right now is waited for, bounded, until it gives its token back), and its batch file
// and any lock that no process holds are deleted: without its token a batch that still
// runs deletes nothing and ends at its next pass. Each step is logged; nothing happens
// when nothing is pending.
void CancelPendingCleanup(const WCHAR* installDir);
