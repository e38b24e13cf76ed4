// Times the wizard's window-shape computation for its background bitmap (resource
// IDB_BACKGROUND, linked into this program), without a window:
//   bench_shape <runs>
// Prints one line per run and way, in milliseconds:
//   shape_getpixel   GetPixel reads on a memory DC, row runs and one region (for
//                    comparison: one call per pixel)
//   shape_skin       CreateRegionWithoutKey, the skin's GetDIBits reads in bands of
//                    rows, row runs and one region: the call the wizard's dialog
//                    makes for its shape
// and once "shape_rects <n>", the number of row runs of the bitmap.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "BenchClock.h"
#include "res/resource.h"
#include "skin/SkinBitmap.h"
#include "wizard/SetupDlg.h"

int wmain(int argc, wchar_t** argv)
{
    int runs = argc > 1 ? _wtoi(argv[1]) : 15;
    HINSTANCE self = GetModuleHandleW(NULL);
    HBITMAP background = LoadBitmapW(self, MAKEINTRESOURCEW(IDB_BACKGROUND));
    BITMAP bm = {};
    if (!background || !GetObjectW(background, sizeof bm, &bm)) {
        std::fprintf(stderr, "bench_shape: no background bitmap\n");
        return 1;
    }
    std::printf("shape_size %ldx%ld\n", bm.bmWidth, bm.bmHeight);
    for (int i = -1; i < runs; ++i) {  // run -1 warms the caches and is not printed
        double t0 = NowMs();
        HDC dc = CreateCompatibleDC(NULL);
        HGDIOBJ old = SelectObject(dc, background);
        RunList runsOfRows = ScanModeRuns([dc](int x, int y) { return GetPixel(dc, x, y); }, bm.bmWidth,
                                                    bm.bmHeight, kShapeKeyColor);
        SelectObject(dc, old);
        DeleteDC(dc);
        HRGN rgn = CreateRegionFromRuns(runsOfRows);
        double t1 = NowMs();
        if (rgn)
            DeleteObject(rgn);
        if (i == -1)
            std::printf("shape_rects %u\n", static_cast<unsigned>(runsOfRows.GetSize()));
        else
            std::printf("shape_getpixel %.3f\n", t1 - t0);
    }
    for (int i = -1; i < runs; ++i) {
        double t0 = NowMs();
        HRGN rgn = CreateRegionWithoutKey(background, kShapeKeyColor);
        double t1 = NowMs();
        if (!rgn) {
            std::fprintf(stderr, "bench_shape: CreateRegionWithoutKey gave no region\n");
            return 1;
        }
        DeleteObject(rgn);
        if (i >= 0)
            std::printf("shape_skin %.3f\n", t1 - t0);
    }
    DeleteObject(background);
    return 0;
}
