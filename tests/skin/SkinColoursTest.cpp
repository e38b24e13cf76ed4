// The skin's colour file as the wizard, the probe of tools/make-medium and the tests
// read it: one pure function over the file's bytes.
#include "skin/SkinColours.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One case of the table: the text fed to the parser, the colour slot to inspect afterwards, and
// what that slot and the parser's return must look like.
struct Row {
    const char* what;
    std::string text;
    SkinColourId id;
    COLORREF expected;  // of id
    // Whether bFromFile[id] must be set, meaning the file supplied the colour rather than the
    // built-in default.
    bool fromFile;
    // The expected return value; firstFaultLine counts lines from 1 and is only checked when this
    // is above zero.
    int faults;
    int firstFaultLine;
};

TEST(SkinColours, ParsesNamedColoursOverTheDefaults)
{
    const Row rows[] = {
        {"empty file", "", kColourLaunchStrip, RGB(71, 93, 173), false, 0, 0},
        {"one colour", "launch-strip = #0A2B4C\n", kColourLaunchStrip, RGB(0x0A, 0x2B, 0x4C), true, 0, 0},
        {"lower-case hex, no blanks, CR LF", "title=#a0b0c0\r\n", kColourTitle, RGB(0xA0, 0xB0, 0xC0), true, 0, 0},
        {"blanks and tabs around", "  \tprogress-bar\t=  #010203 \r\n", kColourProgressBar, RGB(1, 2, 3), true, 0, 0},
        {"comments and blank lines", "; Acme\r\n\r\n  ; title = #000000\r\nheadline = #123456", kColourTitle,
         RGB(0x55, 0, 0), false, 0, 0},
        {"the system's colour stays the default", "title = #000000\n", kColourProgressBack, kSystemColour, false, 0, 0},
        {"unknown name", "titel = #000000\n", kColourTitle, RGB(0x55, 0, 0), false, 1, 1},
        {"name that only starts like one", "title-bar = #000000\n", kColourTitle, RGB(0x55, 0, 0), false, 1, 1},
        {"no equals sign", "\r\ntitle #000000\r\n", kColourTitle, RGB(0x55, 0, 0), false, 1, 2},
        {"not hexadecimal", "title = #00GG00\n", kColourTitle, RGB(0x55, 0, 0), false, 1, 1},
        {"too short", "title = #FFF\n", kColourTitle, RGB(0x55, 0, 0), false, 1, 1},
        {"a word", "launch-strip = blue\n", kColourLaunchStrip, RGB(71, 93, 173), false, 1, 1},
        {"named twice: the first counts", "title = #010101\ntitle = #020202\n", kColourTitle, RGB(1, 1, 1), true, 1, 2},
        {"non-ASCII byte", "title = #010101\xc2\xa0\n", kColourTitle, RGB(0x55, 0, 0), false, 1, 1},
        {"NUL byte inside", std::string("title = #01\0" "0101\n", 17), kColourTitle, RGB(0x55, 0, 0), false, 1, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        SkinColours colours;
        SkinColourFault faults[4] = {};
        // Each row parses into its own SkinColours with a zeroed four-slot fault buffer; the byte
        // count comes from size(), not from a terminator.
        int n = ParseSkinColours(r.text.data(), static_cast<int>(r.text.size()), &colours, faults, 4);
        EXPECT_EQ(r.faults, n);
        EXPECT_EQ(r.expected, colours.cr[r.id]);
        EXPECT_EQ(r.fromFile, colours.bFromFile[r.id]);
        if (n > 0) {
            EXPECT_EQ(r.firstFaultLine, faults[0].nLine);
            // Every written fault carries a non-empty reason text besides its line.
            EXPECT_TRUE(faults[0].reason != NULL && faults[0].reason[0]);
        }
    }
}

TEST(SkinColours, CountsEveryFaultButWritesOnlyWhatFits)
{
    const std::string text = "a = #000000\nb = #000000\nc = #000000\ntitle = #111111\n";
    SkinColours colours;
    SkinColourFault faults[2] = {};
    EXPECT_EQ(3, ParseSkinColours(text.data(), static_cast<int>(text.size()), &colours, faults, 2));
    EXPECT_EQ(1, faults[0].nLine);
    EXPECT_EQ(2, faults[1].nLine);
    EXPECT_EQ(RGB(0x11, 0x11, 0x11), colours.cr[kColourTitle]);
    // With no buffer and zero capacity the parser still returns the full count.
    EXPECT_EQ(3, ParseSkinColours(text.data(), static_cast<int>(text.size()), &colours, NULL, 0));
}

TEST(SkinColours, ModuleWithoutColourFileGivesTheDefaultsAndEveryNameIsDistinct)
{
    SkinColours colours;
    // The test executable is passed as the module, and every colour is expected to come out as its
    // default and unmarked.
    LoadSkinColours(GetModuleHandleW(NULL), 150, &colours);
    for (int i = 0; i < kSkinColourCount; ++i) {
        SCOPED_TRACE(kSkinColourInfo[i].name);
        EXPECT_EQ(kSkinColourInfo[i].crDefault, colours.cr[i]);
        EXPECT_FALSE(colours.bFromFile[i]);
        // Pairwise check, each name against every later one, so no two slots share a name.
        for (int j = i + 1; j < kSkinColourCount; ++j)
            EXPECT_STRNE(kSkinColourInfo[i].name, kSkinColourInfo[j].name);
    }
    // kSystemColour resolves to the system colour of the given index, and any other value comes
    // back unchanged.
    EXPECT_EQ(GetSysColor(COLOR_GRAYTEXT), ResolveSkinColour(kSystemColour, COLOR_GRAYTEXT));
    EXPECT_EQ(RGB(1, 2, 3), ResolveSkinColour(RGB(1, 2, 3), COLOR_GRAYTEXT));
}

}  // namespace
