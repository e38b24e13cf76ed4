#include "stub/SingleFile.h"

#include <cstring>
#include <cwchar>

bool ComposeSetupCommandLine(const WCHAR* ownCommandLine, const WCHAR* setupPath, WCHAR* out, size_t cap)
{
    const WCHAR* rest = ownCommandLine;
    if (*rest == L'"') {
        const WCHAR* close = wcschr(rest + 1, L'"');
        rest = close ? close + 1 : rest + wcslen(rest);
    } else {
        while (*rest && *rest != L' ' && *rest != L'\t')
            ++rest;
    }
    const size_t pathChars = wcslen(setupPath), restChars = wcslen(rest);
    if (cap == 0 || pathChars + restChars + 3 > cap) {
        if (cap)
            out[0] = 0;
        return false;
    }
    // The rest starts with the blank that ended the first word, or directly after its
    // closing quote, or is empty: it is kept byte for byte, so setup.exe parses the
    // same words the stub was given.
    out[0] = L'"';
    wmemcpy(out + 1, setupPath, pathChars);
    out[1 + pathChars] = L'"';
    wmemcpy(out + 2 + pathChars, rest, restChars + 1);
    return true;
}
