// The wizard's window shape: the skin's row runs of the background less the wizard's
// key colour, and the one region made of them, from small pixel pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skin/SkinBitmap.h"
#include "wizard/SetupDlg.h"

namespace {

// Rows of a picture: '#' key colour, anything else a face pixel.
RunList RunsOf(const std::vector<std::string>& rows)
{
    // The picture's height is its row count and its width is the first row's length, so every row
    // must be as long as the first; an empty picture scans as 0 by 0.
    int h = static_cast<int>(rows.size());
    int w = h ? static_cast<int>(rows[0].size()) : 0;
    // The lambda turns each '#' into kShapeKeyColor and every other character into RGB(10, 20,
    // 30), so ScanModeRuns sees only where the key pixels lie.
    return ScanModeRuns([&](int x, int y) { return rows[y][x] == '#' ? kShapeKeyColor : RGB(10, 20, 30); }, w, h,
                        kShapeKeyColor);
}

// Each run prints as "(left,top-right,bottom)" with right and bottom exclusive: columns 1 to 3 of
// row 0 print as "(1,0-4,1)".
std::string Describe(const RunList& runs)
{
    std::string s;
    for (const RECT& r : runs)
        s += "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) + "," +
             std::to_string(r.bottom) + ")";
    return s;
}

TEST(WindowShape, RowRuns)
{
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        std::string runs;
    };
    // Expected runs go row by row, left to right. For example, row 0 of "##..##" keeps only
    // columns 2 and 3, which gives "(2,0-4,1)".
    const Case cases[] = {
        {"no key pixels: one run per row", {"....", "...."}, "(0,0-4,1)(0,1-4,2)"},
        {"key at the row's start", {"#..."}, "(1,0-4,1)"},
        {"key at the row's end", {"...#"}, "(0,0-3,1)"},
        {"two keys side by side leave no empty run", {".##."}, "(0,0-1,1)(3,0-4,1)"},
        {"a row of key pixels only gives nothing", {"###", "...", "###"}, "(0,1-3,2)"},
        {"rounded corners", {"##..##", "#....#", "......"}, "(2,0-4,1)(1,1-5,2)(0,2-6,3)"},
        {"single pixels", {".#.#."}, "(0,0-1,1)(2,0-3,1)(4,0-5,1)"},
        {"empty picture", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.runs, Describe(RunsOf(c.rows)));
    }
}

TEST(WindowShape, RegionFromRunsEqualsJoinedRuns)
{
    std::vector<std::string> rows = {"###......###", "#..........#", "............", "....##......",
                                     "............", "##........##"};
    RunList runs = RunsOf(rows);
    // The reference region starts empty and gets one rectangle per run OR-ed into it, so it is
    // independent of how CreateRegionFromRuns builds its own.
    HRGN joined = CreateRectRgn(0, 0, 0, 0);
    for (const RECT& r : runs) {
        HRGN one = CreateRectRgn(r.left, r.top, r.right, r.bottom);
        CombineRgn(joined, joined, one, RGN_OR);
        DeleteObject(one);
    }
    HRGN made = CreateRegionFromRuns(runs);
    ASSERT_TRUE(made != NULL);
    EXPECT_TRUE(EqualRgn(made, joined));
    // A point lies in the made region exactly when its picture character is not '#'.
    for (int y = 0; y < static_cast<int>(rows.size()); ++y)
        for (int x = 0; x < static_cast<int>(rows[y].size()); ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            EXPECT_EQ(rows[y][x] != '#', PtInRegion(made, x, y) != 0);
        }
    DeleteObject(made);
    DeleteObject(joined);

    // An empty run list still gives a region, one with no area, so GetRgnBox reports NULLREGION.
    HRGN empty = CreateRegionFromRuns(RunList());
    RECT box;
    EXPECT_EQ(NULLREGION, GetRgnBox(empty, &box));
    DeleteObject(empty);

    // A list the heap could not complete would cut the window wrongly: no region.
    RunList cut = RunsOf(rows);
    cut.MarkFailed();
    EXPECT_TRUE(CreateRegionFromRuns(cut) == NULL);
}

}  // namespace
