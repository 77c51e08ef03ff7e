/*
 * Precomputes one sine period per channel and copies it out as interleaved stereo blocks. render()
 * does the work for both sample types: it derives the block's length and starting phase from the
 * frame number, fills each side with tone or silence, then lays the stamp over the start.
 */
#include "AudioTone.h"

#include <fdsim/FrameStamp.h>

#include <cmath>
#include <numbers>

namespace fdsim {

AudioTone::AudioTone(std::uint32_t sampleRate, std::uint32_t channels, std::uint32_t inputChannel,
                     const VideoFormat& video)
    : sampleRate_(sampleRate), inputChannel_(inputChannel), rateNum_(video.rateNum), rateDen_(video.rateDen),
      tones_(channels)
{
    // At 48000 Hz channel 0 gets 120 samples, exactly 400 Hz; channel 1 gets 87, the fraction cut
    // off, so it sounds at about 551.7 Hz, not 550.
    for (std::uint32_t c = 0; c < channels; ++c) {
        // A whole number of samples per period keeps the tone exact from one table.
        const std::uint32_t period = sampleRate / (400 + 150 * c);
        Tone& t = tones_[c];
        t.f.resize(period);
        t.pcm.resize(period);
        for (std::uint32_t i = 0; i < period; ++i) {
            // The peak of 0.25 stays below the 0.375 from which findAudioStamps takes a sample for
            // part of a stamp.
            const double v = 0.25 * std::sin(2 * std::numbers::pi * i / period);
            t.f[i] = static_cast<float>(v);
            t.pcm[i] = static_cast<std::int16_t>(std::lround(v * 32767));
        }
    }
}

std::uint32_t AudioTone::samplesInFrame(std::uint64_t n) const
{
    // A difference of running totals, so block lengths add up without drift.
    return static_cast<std::uint32_t>(unitsBeforeFrame(n + 1, sampleRate_, rateNum_, rateDen_) -
                                      unitsBeforeFrame(n, sampleRate_, rateNum_, rateDen_));
}

std::uint32_t AudioTone::maxSamplesInFrame() const
{
    // Rounded up: 48000 * 1001 / 30000 = 1601.6 gives 1602.
    const std::uint64_t scaled = std::uint64_t{sampleRate_} * rateDen_;
    return static_cast<std::uint32_t>((scaled + rateNum_ - 1) / rateNum_);
}

double AudioTone::frequency(std::uint32_t channel) const
{
    return static_cast<double>(sampleRate_) / tones_[channel].f.size();
}

template <class Sample>
void AudioTone::render(Sample* dest, std::uint64_t n, std::uint32_t a, std::uint32_t b, bool data) const
{
    const std::uint64_t first = unitsBeforeFrame(n, sampleRate_, rateNum_, rateDen_);
    const std::uint32_t count = samplesInFrame(n);
    const std::uint32_t picked[2] = {a, b};
    for (int side = 0; side < 2; ++side) {
        const Tone& t = tones_[picked[side]];
        Sample* out = dest + side;
        if (!data) {
            for (std::uint32_t i = 0; i < count; ++i)
                out[2 * i] = 0;
        } else {
            const auto& table = [&t]() -> const auto& {
                if constexpr (std::is_same_v<Sample, float>)
                    return t.f;
                else
                    return t.pcm;
            }();
            const std::size_t period = table.size();
            // At 48000 Hz and 25 frames per second frame 1 starts at sample 1920; with a period of
            // 87 its phase is 6.
            std::size_t phase = first % period;
            for (std::uint32_t i = 0; i < count; ++i) {
                out[2 * i] = table[phase];
                if (++phase == period)
                    phase = 0;
            }
        }
        // Input 2 with sound channel 1 is stamped 0x21. The stamp writes 88 samples whatever
        // `count` is, so a block must hold that many.
        writeAudioStamp(out, 2, {n, static_cast<std::uint8_t>((inputChannel_ << 4) | picked[side])});
    }
}

void AudioTone::renderFloat(float* dest, std::uint64_t n, std::uint32_t a, std::uint32_t b, bool data) const
{
    render(dest, n, a, b, data);
}

void AudioTone::renderPcm16(std::int16_t* dest, std::uint64_t n, std::uint32_t a, std::uint32_t b, bool data) const
{
    render(dest, n, a, b, data);
}

} // namespace fdsim
