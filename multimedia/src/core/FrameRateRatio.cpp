/*
 * Turns a floating-point frame rate into a reduced whole-number fraction, trying whole rates
 * first, then multiples of 1000/1001, then thousandths.
 */
#include "multimedia/FrameRateRatio.h"

#include <cmath>
#include <numeric>

FrameRateRatio frameRateRatio(double frameRate)
{
    if (!std::isfinite(frameRate) || frameRate <= 0 || frameRate > 1000)
        return {};
    constexpr double snap = 0.005;
    const double ntsc = std::round(frameRate * 1001.0 / 1000.0);
    FrameRateRatio ratio;
    if (std::fabs(frameRate - std::round(frameRate)) < snap) {
        ratio = {static_cast<UINT64>(std::round(frameRate)), 1};
    } else if (ntsc > 0 && std::fabs(frameRate - ntsc * 1000.0 / 1001.0) < snap) {
        // 29.97 gives ntsc 30, and 30000/1001 lies within snap.
        ratio = {static_cast<UINT64>(ntsc) * 1000, 1001};
    } else {
        ratio = {static_cast<UINT64>(std::round(frameRate * 1000.0)), 1000};
    }
    // Rates below 0.005 snap to 0/1 and end here.
    if (ratio.numerator == 0)
        return {};
    const UINT64 common = std::gcd(ratio.numerator, ratio.denominator);
    return {ratio.numerator / common, ratio.denominator / common};
}
