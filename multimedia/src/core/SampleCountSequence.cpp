#include "multimedia/SampleCountSequence.h"

#include "multimedia/FrameRateRatio.h"

#include <numeric>

SampleCountSequence::SampleCountSequence(double frameRate, UINT32 sampleRate) : sampleRate_(sampleRate)
{
    const FrameRateRatio ratio = frameRateRatio(frameRate);
    if (!ratio.isValid() || sampleRate == 0)
        return;
    frameRateNumerator_ = ratio.numerator;
    frameRateDenominator_ = ratio.denominator;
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
