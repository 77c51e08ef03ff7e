// SampleCountSequence: how many audio samples belong to each successive video frame, so that the
// total over any run of frames stays exact (48 kHz at 25 fps: 1920 each; at 29.97 fps the
// cadence 1602, 1601, 1602, 1601, 1602, which sums to 8008 every five frames).
//
// The frame rate is taken as a ratio of whole numbers (frameRateRatio: 29.97 is 30000 / 1001,
// any rate that snaps to no broadcast rate is taken in thousandths). Frame k (from 1) ends at round(k * sampleRate / rate)
// samples; next() gives the samples from the end of frame k - 1 to the end of frame k. The
// sequence restarts at the end of each cadence, so its counters never grow.
//
// A rate that has no ratio (not positive and finite, or above 1000 frames per second) has no
// frames: isValid() is false and next() gives 0.
#pragma once

#include <wincompat/WinTypes.h>

class SampleCountSequence {
public:
    explicit SampleCountSequence(double frameRate, UINT32 sampleRate = 48000);
    // No frame rate yet (until one is assigned): next() gives 0.
    SampleCountSequence() : SampleCountSequence(0) {}

    UINT32 next();

    bool isValid() const { return frameRateDenominator_ != 0; }
    // The frame rate as used: numerator / denominator frames per second.
    UINT64 frameRateNumerator() const { return frameRateNumerator_; }
    UINT64 frameRateDenominator() const { return frameRateDenominator_; }
    // Frames after which the sequence repeats.
    UINT64 cadenceLength() const { return cadence_; }

private:
    UINT64 samplesAtEndOf(UINT64 frame) const;

    UINT64 frameRateNumerator_ = 0;
    UINT64 frameRateDenominator_ = 0;
    UINT64 sampleRate_;
    UINT64 cadence_ = 0;
    UINT64 frame_ = 0;
    UINT64 samplesSoFar_ = 0;
};
