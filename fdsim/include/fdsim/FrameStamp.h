// The stamp the simulated board puts into every captured frame and audio block, and its decoder.
//
// Picture: the top 8 lines of the first 704 pixels hold 88 blocks of 8 x 8 pixels, each black
// (luma 16) or white (luma 235) with neutral chroma: a sync byte, the 64-bit frame number, the
// input's channel and a check byte, least significant bit first. Blocks are whole chroma
// macro-pixels and whole 4:2:0 cells, and decoding samples luma in the middle of each block, so
// the stamp survives conversions between YUY2, UYVY, NV12 and RGB.
//
// Sound: the first 88 samples of each channel of a block carry the same bits as +0.5 / -0.5
// (float) or +16384 / -16384 (16-bit PCM); decoding reads only the signs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

namespace fdsim {

struct FrameStamp {
    std::uint64_t frame = 0;
    std::uint8_t channel = 0;

    friend bool operator==(const FrameStamp&, const FrameStamp&) = default;
};

enum class StampLayout { YUY2, UYVY, NV12, RGB32, RGB24 };

namespace stamp {

constexpr std::uint32_t kBlockSize = 8;
constexpr std::uint32_t kBits = 88;
constexpr std::uint32_t kWidth = kBits * kBlockSize;
constexpr std::uint32_t kHeight = kBlockSize;
constexpr std::uint8_t kSync = 0xB2;
constexpr std::uint32_t kAudioSamples = kBits;
constexpr std::uint8_t kBlack = 16;
constexpr std::uint8_t kWhite = 235;

inline std::uint8_t checkByte(const FrameStamp& s)
{
    std::uint8_t c = 0x5A ^ s.channel;
    for (int i = 0; i < 8; ++i)
        c ^= static_cast<std::uint8_t>(s.frame >> (8 * i));
    return c;
}

// The 88 bits as 11 bytes: sync, frame (little-endian), channel, check.
inline void toBytes(const FrameStamp& s, std::uint8_t out[11])
{
    out[0] = kSync;
    for (int i = 0; i < 8; ++i)
        out[1 + i] = static_cast<std::uint8_t>(s.frame >> (8 * i));
    out[9] = s.channel;
    out[10] = checkByte(s);
}

inline std::optional<FrameStamp> fromBytes(const std::uint8_t in[11])
{
    if (in[0] != kSync)
        return std::nullopt;
    FrameStamp s;
    for (int i = 0; i < 8; ++i)
        s.frame |= std::uint64_t{in[1 + i]} << (8 * i);
    s.channel = in[9];
    if (in[10] != checkByte(s))
        return std::nullopt;
    return s;
}

inline bool bitAt(const std::uint8_t bytes[11], std::uint32_t i) { return (bytes[i / 8] >> (i % 8)) & 1; }

inline std::uint32_t bytesPerPixel(StampLayout layout)
{
    switch (layout) {
    case StampLayout::RGB32: return 4;
    case StampLayout::RGB24: return 3;
    case StampLayout::NV12: return 1;
    default: return 2;
    }
}

} // namespace stamp

// Writes the stamp into a picture of at least stamp::kWidth x stamp::kHeight pixels. For NV12,
// `chroma` and `chromaPitch` name the interleaved chroma plane; other layouts ignore them.
inline void writeFrameStamp(StampLayout layout, std::uint8_t* picture, std::size_t pitch, const FrameStamp& s,
                            std::uint8_t* chroma = nullptr, std::size_t chromaPitch = 0)
{
    std::uint8_t bytes[11];
    stamp::toBytes(s, bytes);
    std::uint8_t row[stamp::kWidth * 4];
    const std::uint32_t bpp = stamp::bytesPerPixel(layout);
    for (std::uint32_t x = 0; x < stamp::kWidth; ++x) {
        const std::uint8_t y = stamp::bitAt(bytes, x / stamp::kBlockSize) ? stamp::kWhite : stamp::kBlack;
        const std::uint8_t g = y == stamp::kWhite ? 255 : 0;
        std::uint8_t* p = row + x * bpp;
        switch (layout) {
        case StampLayout::YUY2: p[0] = y; p[1] = 128; break;
        case StampLayout::UYVY: p[0] = 128; p[1] = y; break;
        case StampLayout::NV12: p[0] = y; break;
        case StampLayout::RGB32: p[0] = g; p[1] = g; p[2] = g; p[3] = 255; break;
        case StampLayout::RGB24: p[0] = g; p[1] = g; p[2] = g; break;
        }
    }
    for (std::uint32_t line = 0; line < stamp::kHeight; ++line)
        std::memcpy(picture + line * pitch, row, stamp::kWidth * bpp);
    if (layout == StampLayout::NV12 && chroma)
        for (std::uint32_t line = 0; line < stamp::kHeight / 2; ++line)
            std::memset(chroma + line * chromaPitch, 128, stamp::kWidth);
}

// Decodes the stamp of a picture (for NV12 the luma plane); nullopt when the picture is too small
// or carries no valid stamp.
inline std::optional<FrameStamp> readFrameStamp(StampLayout layout, const std::uint8_t* picture, std::size_t pitch,
                                                std::uint32_t width, std::uint32_t height)
{
    if (!picture || width < stamp::kWidth || height < stamp::kHeight)
        return std::nullopt;
    const std::uint32_t bpp = stamp::bytesPerPixel(layout);
    std::uint8_t bytes[11] = {};
    for (std::uint32_t i = 0; i < stamp::kBits; ++i) {
        unsigned sum = 0;
        for (std::uint32_t dy = 3; dy <= 4; ++dy) {
            for (std::uint32_t dx = 2; dx <= 5; ++dx) {
                const std::uint8_t* p = picture + dy * pitch + (i * stamp::kBlockSize + dx) * bpp;
                switch (layout) {
                case StampLayout::YUY2: case StampLayout::NV12: sum += p[0]; break;
                case StampLayout::UYVY: sum += p[1]; break;
                case StampLayout::RGB32: case StampLayout::RGB24: sum += (p[0] + 2u * p[1] + p[2]) / 4; break;
                }
            }
        }
        if (sum / 8 > 125)
            bytes[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    }
    return stamp::fromBytes(bytes);
}

// Writes the stamp into the first stamp::kAudioSamples samples of one channel; `stride` is the
// distance between consecutive samples of the channel (the channel count when interleaved).
inline void writeAudioStamp(float* samples, std::size_t stride, const FrameStamp& s)
{
    std::uint8_t bytes[11];
    stamp::toBytes(s, bytes);
    for (std::uint32_t i = 0; i < stamp::kAudioSamples; ++i)
        samples[i * stride] = stamp::bitAt(bytes, i) ? 0.5f : -0.5f;
}

inline void writeAudioStamp(std::int16_t* samples, std::size_t stride, const FrameStamp& s)
{
    std::uint8_t bytes[11];
    stamp::toBytes(s, bytes);
    for (std::uint32_t i = 0; i < stamp::kAudioSamples; ++i)
        samples[i * stride] = stamp::bitAt(bytes, i) ? std::int16_t{16384} : std::int16_t{-16384};
}

template <class Sample>
std::optional<FrameStamp> readAudioStamp(const Sample* samples, std::size_t stride, std::size_t count)
{
    if (!samples || count < stamp::kAudioSamples)
        return std::nullopt;
    std::uint8_t bytes[11] = {};
    for (std::uint32_t i = 0; i < stamp::kAudioSamples; ++i)
        if (samples[i * stride] > 0)
            bytes[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    return stamp::fromBytes(bytes);
}

// Calls found(stamp, offset) for each stamp in `count` samples of one channel, in order, with
// the sample index where it begins: the sound of an output frame may hold the end of one block
// and the start of the next. A stamp begins where a run of samples at the stamp's level (at least
// three quarters of it: the tone stays at half of it) begins and decodes whole.
template <class Sample, class Found>
void findAudioStamps(const Sample* samples, std::size_t stride, std::size_t count, Found found)
{
    if (!samples)
        return;
    const auto atStampLevel = [](Sample v) {
        if constexpr (std::is_floating_point_v<Sample>)
            return v >= 0.375f || v <= -0.375f;
        else
            return v >= 12288 || v <= -12288;
    };
    bool previous = false;
    for (std::size_t i = 0; i + stamp::kAudioSamples <= count;) {
        const bool level = atStampLevel(samples[i * stride]);
        if (level && !previous) {
            if (auto s = readAudioStamp(samples + i * stride, stride, count - i)) {
                found(*s, i);
                i += stamp::kAudioSamples;
                previous = true;
                continue;
            }
        }
        previous = level;
        ++i;
    }
}

} // namespace fdsim
