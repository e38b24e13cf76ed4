// The colours the wizard paints, each under a name for the skin's colour file
// (colours.txt in a vendor's skin folder, carried by setup.exe as a resource).
//
// The file is ASCII text, one colour per line: "name = #RRGGBB". Blank lines and lines
// that start with ';' are left alone. A colour the file does not name keeps its
// default: today's colour, or the system's own where the wizard used the system's.
// Parsing is a pure function over the file's bytes, so the wizard, tools/make-medium's
// probe and the tests read the file alike.
#pragma once
#include <windows.h>

enum SkinColourId {
    kColourTitle,            // the wizard's title
    kColourHeadline,         // the headline
    kColourDescription,      // the description below it
    kColourButtonText,       // captions of the push buttons on their images
    kColourDisabledText,     // captions of disabled buttons and of the disabled launch box
    kColourLaunchStrip,      // the strip behind the launch box
    kColourLaunchText,       // the launch box's caption
    kColourProgressBar,      // the progress bar's blocks
    kColourProgressBack,     // the progress bar's background
    kColourPlainTitleBar,    // without a background image: the title bar
    kColourPlainFace,        // without a background image: the face
    kSkinColourCount
};

// The system's own colour for an element: CLR_DEFAULT of the common controls, which the
// progress bar takes as "its usual colour".
constexpr COLORREF kSystemColour = 0xFF000000;

struct SkinColourInfo {
    const char* name;  // as written in the file
    COLORREF crDefault;
};
extern const SkinColourInfo kSkinColourInfo[kSkinColourCount];

struct SkinColours {
    COLORREF cr[kSkinColourCount];
    bool bFromFile[kSkinColourCount];
};

// One line of the file that gives no colour, and why.
struct SkinColourFault {
    int nLine;
    const WCHAR* reason;
};

// Every colour at its default.
void DefaultSkinColours(SkinColours* colours);

// Reads the file's bytes over the defaults. Returns the number of faulty lines; the
// first nMaxFaults of them go to faults (which may be NULL when nMaxFaults is 0).
int ParseSkinColours(const char* text, int nBytes, SkinColours* colours, SkinColourFault* faults, int nMaxFaults);

// The colours of the module's colour file (an RT_RCDATA resource of the given id) over
// the defaults; the defaults alone when the module carries none.
void LoadSkinColours(HINSTANCE module, UINT nResourceId, SkinColours* colours);

// The colour for painting: CLR_DEFAULT becomes the system colour nSysColor.
COLORREF ResolveSkinColour(COLORREF cr, int nSysColor);
