// The sound of one simulated input: a tone per channel, each at its own frequency, continuous
// across frames, with the frame stamp in the first samples of every frame's block. A block is
// computed from its frame number alone (exact per-frame sample counts, e.g. 1602 / 1601 ... at
// 48 kHz and 29.97 frames per second), from one precomputed period of each tone. Immutable after
// construction.
#pragma once

#include "VideoFormat.h"

#include <cstdint>
#include <vector>

namespace fdsim {

class AudioTone {
public:
    AudioTone(std::uint32_t sampleRate, std::uint32_t channels, std::uint32_t inputChannel, const VideoFormat& video);

    std::uint32_t sampleRate() const { return sampleRate_; }
    std::uint32_t channels() const { return static_cast<std::uint32_t>(tones_.size()); }
    // Samples per channel in frame n's block, and the most any block holds.
    std::uint32_t samplesInFrame(std::uint64_t n) const;
    std::uint32_t maxSamplesInFrame() const;
    // The tone frequency of a channel, in Hz.
    double frequency(std::uint32_t channel) const;

    // Interleaves channels `a` and `b` of frame n into `dest` (2 x samplesInFrame(n) samples);
    // `data` false gives silence (the stamp stays).
    void renderFloat(float* dest, std::uint64_t n, std::uint32_t a, std::uint32_t b, bool data) const;
    void renderPcm16(std::int16_t* dest, std::uint64_t n, std::uint32_t a, std::uint32_t b, bool data) const;

private:
    struct Tone {
        std::vector<float> f;
        std::vector<std::int16_t> pcm;
    };
    template <class Sample>
    void render(Sample* dest, std::uint64_t n, std::uint32_t a, std::uint32_t b, bool data) const;

    std::uint32_t sampleRate_;
    std::uint32_t inputChannel_;
    std::uint32_t rateNum_;
    std::uint32_t rateDen_;
    std::vector<Tone> tones_;
};

} // namespace fdsim
