// Bounded composition of paths and key paths in caller-owned wide buffers, and the
// comparison of two spellings of one file.
// A result that would not fit is refused (the buffer becomes empty and the call
// returns false), never cut: a cut path can name another folder.
#pragma once
#include <windows.h>
#include <cstddef>
#include <initializer_list>

bool ConcatInto(WCHAR* buf, size_t cap, std::initializer_list<const WCHAR*> parts);

template <size_t N>
bool Concat(WCHAR (&buf)[N], std::initializer_list<const WCHAR*> parts)
{
    return ConcatInto(buf, N, parts);
}

// The path tests, following links as the system does (the tree transaction's stricter
// test, which never follows one, is TypeOf in LinkSafe.h). PathExists: an existing file
// or folder (FindFirstFileW succeeds); IsFile: something there that is no folder; IsDir:
// a folder, or a link to one.
bool PathExists(const WCHAR* path);
bool IsFile(const WCHAR* path);
bool IsDir(const WCHAR* path);

// The one walk over a folder's entries: visit(const WIN32_FIND_DATAW&) for each entry
// that pattern ("{folder}\*", or narrower: "{folder}\QvUninst-*") matches, "." and ".."
// left out, in the order the system lists them, until visit returns false. False when
// nothing could be listed: no entry matches or the folder cannot be read. *ended, when
// given, receives the system's error that ended the listing: ERROR_NO_MORE_FILES after
// the last entry, another error when the listing broke off, 0 when visit stopped it.
template <typename Visit>
bool ForEachEntry(const WCHAR* pattern, Visit visit, DWORD* ended = NULL)
{
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(pattern, &entry);
    if (find == INVALID_HANDLE_VALUE) {
        if (ended)
            *ended = GetLastError();
        return false;
    }
    DWORD why = 0;
    for (;;) {
        const WCHAR* n = entry.cFileName;
        const bool dots = n[0] == L'.' && (!n[1] || (n[1] == L'.' && !n[2]));
        if (!dots && !visit(static_cast<const WIN32_FIND_DATAW&>(entry)))
            break;
        if (!FindNextFileW(find, &entry)) {
            why = GetLastError();
            break;
        }
    }
    FindClose(find);
    if (ended)
        *ended = why;
    return true;
}

// a and b are the same text but for the letter case, as the file system and the
// registry compare names (the invariant upper case, whatever the user's language).
bool SameTextNoCase(const WCHAR* a, const WCHAR* b);
// The value of one hexadecimal digit (either case), or -1.
int HexDigitValue(WCHAR c);

// True when spelled names the file or folder path, however it is written: in another
// letter case, in short (8.3) or long names, with environment variables
// ("%ProgramFiles%\..."), in double quotes, or as Wine's shell reads back a link whose
// path holds characters outside the ANSI code page (the local path is kept in that code
// page, a look-alike or '?' where a character has no place: our own path sent through
// the ANSI code page of the host that saved the link and back gives the same spelling).
// Neither needs to exist; when both do, the file itself decides (same volume and index).
bool SpellsSameFile(const WCHAR* spelled, const WCHAR* path);

// True when the command line starts program: its first token, quoted or not (an
// unquoted one is read the way the system reads it, up to any blank that ends a
// spelling of program), whatever arguments follow.
bool CommandStartsFile(const WCHAR* command, const WCHAR* program);

// The program a command line starts: its quoted first token, or else the shortest part
// up to a blank (or the end) that names an existing file, environment variables
// expanded. False when there is none.
bool ProgramOfCommand(const WCHAR* command, WCHAR (&program)[MAX_PATH]);

// Whether the file open at h is the entry that path names in its folder, not a file
// elsewhere that a link at path leads to. Under Wine a link of the Unix file system to a
// file reads as a plain file (and is followed even where the flag that opens a link
// itself is given); only the path the system resolves for the handle tells. True where
// the host cannot resolve (XP, which has no links to files).
bool IsTheEntryAt(HANDLE h, const WCHAR* path);

// The path the system resolved for an open handle (GetFinalPathNameByHandleW, looked up
// by name: XP has none), without its "\\?\" form, a network path as "\\server\...";
// false where the host cannot say or the call fails.
bool FinalPathOf(HANDLE h, WCHAR (&path)[MAX_PATH + 8]);

// Where the folder path really is: its longest part that exists, resolved through every
// link on the way (a junction, a symbolic link; under Wine, a link of the Unix file
// system), followed by the rest as written. Where the host cannot resolve a path (XP),
// a part that is a link (a reparse point) makes it false; so does an existing part that
// cannot be opened. The judge's realFolderOf on this host.
bool RealFolderOf(const WCHAR* path, WCHAR (&real)[MAX_PATH]);
