/*
 * Holds the default for each named colour and a parser that reads a colour file's raw bytes line
 * by line over those defaults. ParseSkinColours resets every colour to its default before reading,
 * so callers need not call DefaultSkinColours first, and it marks each colour the file sets in
 * bFromFile. LoadSkinColours finds the module's resource and passes its bytes to the parser
 * without a fault buffer. At paint time, ResolveSkinColour turns the kSystemColour marker into the
 * system colour.
 */
#include "skin/SkinColours.h"

// The row's index is the colour's id returned by FindColour, so the rows must stay in the order of
// SkinColourId.
const SkinColourInfo kSkinColourInfo[kSkinColourCount] = {
    {"title", RGB(0x55, 0x00, 0x00)},
    {"headline", RGB(0xFF, 0xFF, 0xFF)},
    {"description", RGB(0xFF, 0xFF, 0xFF)},
    {"button-text", RGB(0xFF, 0xFF, 0xFF)},
    {"disabled-text", kSystemColour},
    {"launch-strip", RGB(71, 93, 173)},
    {"launch-text", RGB(0xFF, 0xFF, 0xFF)},
    {"progress-bar", kSystemColour},
    {"progress-background", kSystemColour},
    {"plain-title-bar", RGB(236, 239, 245)},
    {"plain-face", RGB(71, 93, 173)},
};

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "#RRGGBB" in [p, end); false for anything else.
bool ParseHexColour(const char* p, const char* end, COLORREF* cr)
{
    // The caller has already trimmed the blanks, so the value must be exactly seven characters:
    // "#1A2b3C" gives RGB(0x1A, 0x2B, 0x3C), and either case of hex digit is accepted.
    if (end - p != 7 || p[0] != '#')
        return false;
    int v[6];
    for (int i = 0; i < 6; ++i)
        if ((v[i] = HexDigit(p[1 + i])) < 0)
            return false;
    *cr = RGB(v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5]);
    return true;
}

int FindColour(const char* p, const char* end)
{
    for (int i = 0; i < kSkinColourCount; ++i) {
        const char* name = kSkinColourInfo[i].name;
        const char* q = p;
        while (q < end && *name && *q == *name) {
            ++q;
            ++name;
        }
        // A name matches only when the text and the name end together, so "title" matches but
        // "tit" and "titles" do not; the comparison is case-sensitive.
        if (q == end && !*name)
            return i;
    }
    return -1;
}

}  // namespace

void DefaultSkinColours(SkinColours* colours)
{
    for (int i = 0; i < kSkinColourCount; ++i) {
        colours->cr[i] = kSkinColourInfo[i].crDefault;
        colours->bFromFile[i] = false;
    }
}

int ParseSkinColours(const char* text, int nBytes, SkinColours* colours, SkinColourFault* faults, int nMaxFaults)
{
    DefaultSkinColours(colours);
    int nFaults = 0;
    // Faults past nMaxFaults are still counted but not stored, so the return value can exceed what
    // faults holds.
    auto fault = [&](int nLine, const WCHAR* reason) {
        if (nFaults < nMaxFaults)
            faults[nFaults] = {nLine, reason};
        ++nFaults;
    };
    const char* p = text;
    // A negative nBytes is treated as an empty file.
    const char* const end = text + (nBytes > 0 ? nBytes : 0);
    // nLine counts every line, blank and comment lines included. The last line needs no '\n', and
    // the trailing '\r' of a CRLF ending is trimmed below.
    for (int nLine = 1; p < end; ++nLine) {
        const char* eol = p;
        while (eol < end && *eol != '\n')
            ++eol;
        const char* next = eol < end ? eol + 1 : eol;
        const char* b = p;
        const char* e = eol;
        while (b < e && IsBlank(*b))
            ++b;
        while (e > b && (IsBlank(e[-1]) || e[-1] == '\r'))
            --e;
        p = next;
        if (b == e || *b == ';')
            continue;
        bool ascii = true;
        for (const char* q = b; q < e; ++q) {
            const unsigned char c = static_cast<unsigned char>(*q);
            // Only tab and the printable characters 0x20 to 0x7E pass, so any byte above 0x7E,
            // such as part of a UTF-8 character, faults the whole line.
            ascii = ascii && (c == '\t' || (c >= 0x20 && c < 0x7F));
        }
        if (!ascii) {
            fault(nLine, L"holds a character that is not plain ASCII text");
            continue;
        }
        // The line is split at its first '='. Any later '=' stays in the value and makes it fail
        // ParseHexColour.
        const char* eq = b;
        while (eq < e && *eq != '=')
            ++eq;
        if (eq == e) {
            fault(nLine, L"is not \"name = #RRGGBB\"");
            continue;
        }
        const char* ne = eq;
        while (ne > b && IsBlank(ne[-1]))
            --ne;
        const char* vb = eq + 1;
        while (vb < e && IsBlank(*vb))
            ++vb;
        int id = FindColour(b, ne);
        COLORREF cr = 0;
        if (id < 0)
            fault(nLine, L"names no colour of the wizard");
        else if (!ParseHexColour(vb, e, &cr))
            fault(nLine, L"gives no colour: write it as #RRGGBB (red, green, blue in hexadecimal)");
        else if (colours->bFromFile[id])
            fault(nLine, L"names a colour again: the first line that names it counts");
        else {
            colours->cr[id] = cr;
            colours->bFromFile[id] = true;
        }
    }
    return nFaults;
}

void LoadSkinColours(HINSTANCE module, UINT nResourceId, SkinColours* colours)
{
    DefaultSkinColours(colours);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(nResourceId), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    HGLOBAL loaded = found ? LoadResource(module, found) : NULL;
    const char* text = loaded ? static_cast<const char*>(LockResource(loaded)) : NULL;
    if (text)
        ParseSkinColours(text, static_cast<int>(SizeofResource(module, found)), colours, NULL, 0);
}

COLORREF ResolveSkinColour(COLORREF cr, int nSysColor) { return cr == kSystemColour ? GetSysColor(nSysColor) : cr; }
