#include "multimedia/SampleCountSequence.h"

#include <cmath>
#include <numeric>

SampleCountSequence::SampleCountSequence(double frameRate, UINT32 sampleRate) : sampleRate_(sampleRate)
{
    if (!std::isfinite(frameRate) || frameRate <= 0 || frameRate > 1000 || sampleRate == 0)
        return;
    constexpr double snap = 0.005;
    const double ntsc = std::round(frameRate * 1001.0 / 1000.0);
    if (std::fabs(frameRate - std::round(frameRate)) < snap) {
        frameRateNumerator_ = static_cast<UINT64>(std::round(frameRate));
        frameRateDenominator_ = 1;
    } else if (ntsc > 0 && std::fabs(frameRate - ntsc * 1000.0 / 1001.0) < snap) {
        frameRateNumerator_ = static_cast<UINT64>(ntsc) * 1000;
        frameRateDenominator_ = 1001;
    } else {
        frameRateNumerator_ = static_cast<UINT64>(std::round(frameRate * 1000.0));
        frameRateDenominator_ = 1000;
    }
    if (frameRateNumerator_ == 0) {
        frameRateDenominator_ = 0;
        return;
    }
    // Frame k ends at k * sampleRate * den / num samples: a whole number again after num / gcd frames.
    const UINT64 perFrame = sampleRate_ * frameRateDenominator_;
    cadence_ = frameRateNumerator_ / std::gcd(frameRateNumerator_, perFrame);
}

UINT64 SampleCountSequence::samplesAtEndOf(UINT64 frame) const
{
    // round(frame * sampleRate * den / num), halves up, in whole numbers: frame < cadence <= num
    // keeps the product far inside 64 bits.
    const UINT64 scaled = frame * sampleRate_ * frameRateDenominator_;
    return (2 * scaled + frameRateNumerator_) / (2 * frameRateNumerator_);
}

UINT32 SampleCountSequence::next()
{
    if (!isValid())
        return 0;
    ++frame_;
    const UINT64 end = samplesAtEndOf(frame_);
    const auto count = static_cast<UINT32>(end - samplesSoFar_);
    samplesSoFar_ = end;
    if (frame_ == cadence_) {
        frame_ = 0;
        samplesSoFar_ = 0;
    }
    return count;
}
