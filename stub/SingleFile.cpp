#include "stub/SingleFile.h"

#include "engine/NameRules.h"

#include <cstring>
#include <cwchar>

const BYTE kPackMagic[8] = {'C', 'V', 'S', 'K', 'P', 'A', 'C', 'K'};
const BYTE kListMagic[8] = {'C', 'V', 'S', 'K', 'L', 'I', 'S', 'T'};

namespace {

DWORD Read32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24); }
WORD Read16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
ULONGLONG Read64(const BYTE* p) { return Read32(p) | (static_cast<ULONGLONG>(Read32(p + 4)) << 32); }

}  // namespace

bool FindOverlay(const BYTE* head, size_t headBytes, ULONGLONG fileBytes, OverlaySpan* span)
{
    if (headBytes < 0x40 || head[0] != 'M' || head[1] != 'Z')
        return false;
    const size_t pe = Read32(head + 0x3C);
    // Signature, file header (20 bytes), then the optional header.
    if (pe > headBytes || headBytes - pe < 24 || memcmp(head + pe, "PE\0\0", 4) != 0)
        return false;
    const size_t sections = Read16(head + pe + 6);
    const size_t optionalBytes = Read16(head + pe + 20);
    const size_t optional = pe + 24;
    if (headBytes - optional < optionalBytes || optionalBytes < 2)
        return false;
    // The data directory's security entry (index 4) is a file offset, not an address.
    size_t directory = 0, entries = 0;
    const WORD magic = Read16(head + optional);
    if (magic == 0x10B && optionalBytes >= 96) {
        directory = optional + 96;
        entries = Read32(head + optional + 92);
    } else if (magic == 0x20B && optionalBytes >= 112) {
        directory = optional + 112;
        entries = Read32(head + optional + 108);
    } else {
        return false;
    }
    const size_t table = optional + optionalBytes;
    if (sections == 0 || (headBytes - table) / 40 < sections)
        return false;
    ULONGLONG start = 0;
    for (size_t i = 0; i < sections; ++i) {
        const BYTE* s = head + table + 40 * i;
        const ULONGLONG raw = Read32(s + 16), at = Read32(s + 20);
        if (raw && at + raw > start)
            start = at + raw;
    }
    if (start > fileBytes)
        return false;
    ULONGLONG end = fileBytes;
    if (entries > 4 && directory + 8 * 5 <= optional + optionalBytes) {
        const ULONGLONG at = Read32(head + directory + 32), bytes = Read32(head + directory + 36);
        if (at >= start && bytes && at + bytes <= fileBytes)
            end = at;
    }
    span->start = start;
    span->end = end;
    return true;
}

bool ReadPackHeader(const BYTE* bytes, size_t count, ULONGLONG spanBytes, PackHeader* header)
{
    if (count < kPackHeaderBytes || spanBytes < kPackHeaderBytes || memcmp(bytes, kPackMagic, 8) != 0 ||
        Read32(bytes + 8) != kPackHeaderBytes || Read32(bytes + 12) != kPackFormat)
        return false;
    header->packedBytes = Read64(bytes + 16);
    header->unpackedBytes = Read64(bytes + 24);
    memcpy(header->digest, bytes + 32, kDigestBytes);
    // Signing pads the file before its certificate table, so the span may be longer.
    return header->packedBytes > 0 && header->packedBytes <= spanBytes - kPackHeaderBytes &&
           header->unpackedBytes > 0 && header->unpackedBytes <= kMaxUnpackedBytes;
}

bool IsSafeRelativePath(const WCHAR* path)
{
    const size_t length = wcslen(path);
    if (length == 0 || length >= MAX_PATH)
        return false;
    WCHAR part[MAX_PATH];
    const WCHAR* p = path;
    for (;;) {
        const WCHAR* cut = wcschr(p, L'\\');
        const size_t n = cut ? static_cast<size_t>(cut - p) : wcslen(p);
        wmemcpy(part, p, n);
        part[n] = 0;
        // The file-name rule refuses empty parts, "." and "..", drive colons and "/".
        if (!IsValidFileName(part))
            return false;
        if (!cut)
            return true;
        p = cut + 1;
    }
}

bool ParseFileList(const BYTE* medium, size_t bytes, PackedFile* files, size_t* count, WCHAR* names,
                   size_t namesCap)
{
    *count = 0;
    if (bytes < 12 || memcmp(medium, kListMagic, 8) != 0)
        return false;
    const size_t n = Read32(medium + 8);
    if (n == 0 || n > kMaxPackedFiles)
        return false;
    size_t at = 12, used = 0;
    ULONGLONG dataBytes = 0;
    for (size_t i = 0; i < n; ++i) {
        if (bytes - at < 6)
            return false;
        const size_t size = Read32(medium + at), chars = Read16(medium + at + 4);
        at += 6;
        if (chars == 0 || chars >= MAX_PATH || (bytes - at) / 2 < chars || namesCap - used < chars + 1)
            return false;
        WCHAR* name = names + used;
        for (size_t c = 0; c < chars; ++c)
            name[c] = static_cast<WCHAR>(Read16(medium + at + 2 * c));
        name[chars] = 0;
        at += 2 * chars;
        used += chars + 1;
        if (wcslen(name) != chars || !IsSafeRelativePath(name))
            return false;
        for (size_t j = 0; j < i; ++j)
            if (_wcsicmp(files[j].name, name) == 0)
                return false;
        files[i].name = name;
        files[i].nameChars = chars;
        files[i].bytes = size;
        dataBytes += size;
    }
    if (dataBytes != bytes - at)
        return false;
    for (size_t i = 0; i < n; ++i) {
        files[i].data = medium + at;
        at += files[i].bytes;
    }
    *count = n;
    return true;
}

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
