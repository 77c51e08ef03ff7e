// FrameRateRatio: a frame rate as a ratio of whole numbers, as boards and broadcast formats mean
// it. A rate within 0.005 of a whole number or of N * 1000 / 1001 (23.976, 29.97, 59.94, ...) is
// snapped to it; any other rate is taken in thousandths of a frame per second, reduced (12.5 is
// 25 / 2). A rate that is not positive and finite, or above 1000 frames per second, is 0 / 0.
#pragma once

#include <wincompat/WinTypes.h>

struct FrameRateRatio {
    UINT64 numerator = 0;
    UINT64 denominator = 0;

    bool isValid() const { return denominator != 0; }
};

FrameRateRatio frameRateRatio(double frameRate);
