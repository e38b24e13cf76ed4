/* The benchmarks' clock: milliseconds from the performance counter. Plain C, so that
   the C timers share it; it adds no import beyond kernel32. */
#pragma once
#include <windows.h>

static inline double NowMs(void)
{
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    return (double)c.QuadPart * 1000.0 / (double)f.QuadPart;
}
