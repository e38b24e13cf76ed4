/*
 * Joins wide-string parts into a caller's buffer, refusing any result that would not fit, and
 * tests a path's existence with FindFirstFileW.
 */
#include "engine/PathUtil.h"

bool ConcatInto(WCHAR* buf, size_t cap, std::initializer_list<const WCHAR*> parts)
{
    if (cap == 0)
        return false;
    size_t len = 0;
    for (const WCHAR* part : parts) {
        for (const WCHAR* p = part ? part : L""; *p; ++p) {
            // One slot is kept for the terminator, so a cap of 4 holds three characters.
            if (len + 1 >= cap) {
                buf[0] = 0;
                return false;
            }
            buf[len++] = *p;
        }
    }
    buf[len] = 0;
    return true;
}

bool PathExists(const WCHAR* path)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(path, &fd);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FindClose(h);
    return true;
}
