/*
 * Draws the test picture of an input: colour bars with a moving box, or black when there is no
 * data, with a frame stamp on top. The constructor builds one row of bars, black and box for each
 * layout, so that rendering a frame only copies rows and writes the stamp. The box position
 * follows from the frame number alone, so the same frame can be drawn again, in any order. NV12
 * takes its chroma rows from the YUY2 ones, which must therefore be built first.
 */
#include "TestPattern.h"

#include <algorithm>
#include <cstring>

namespace fdsim {

namespace {

struct Rgb {
    int r, g, b;
};

// 75 % bars: white, yellow, cyan, green, magenta, red, blue, black.
constexpr std::array<Rgb, 8> kBars = {{
    {191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
    {191, 0, 191}, {191, 0, 0}, {0, 0, 191}, {0, 0, 0},
}};
// Brighter than the 191 of the bars, so that the box stands out even on the white one.
constexpr Rgb kBoxColour = {235, 235, 235};

struct Yuv {
    std::uint8_t y, u, v;
};

// Studio-range BT.601.
Yuv toYuv(Rgb c)
{
    const double y = 16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255.0;
    const double u = 128 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255.0;
    const double v = 128 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255.0;
    // Adding 0.5 before the cast rounds to the nearest value: the white bar, 191 in each channel,
    // has y = 16 + 219 * 191 / 255 = 180.04 and becomes 180.
    auto clamp = [](double x) { return static_cast<std::uint8_t>(std::clamp(x + 0.5, 0.0, 255.0)); };
    return {clamp(y), clamp(u), clamp(v)};
}

// One row of `count` pixels of layout `layout`; colourAt(x) gives the colour of pixel x, taken
// per pixel pair so that chroma pairs never straddle a bar edge.
template <class ColourAt>
std::vector<std::uint8_t> makeRow(StampLayout layout, std::uint32_t count, ColourAt colourAt)
{
    std::vector<std::uint8_t> row(std::size_t{count} * stamp::bytesPerPixel(layout));
    for (std::uint32_t x = 0; x < count; ++x) {
        const Rgb c = colourAt(x & ~1u);
        const Yuv yuv = toYuv(c);
        std::uint8_t* p = row.data() + std::size_t{x} * stamp::bytesPerPixel(layout);
        const bool even = (x & 1) == 0;
        switch (layout) {
        // Even pixels carry U and odd ones V. Both come from the same colour, as x is rounded down
        // to the pair's first pixel.
        case StampLayout::YUY2: p[0] = yuv.y; p[1] = even ? yuv.u : yuv.v; break;
        case StampLayout::UYVY: p[0] = even ? yuv.u : yuv.v; p[1] = yuv.y; break;
        // Luma only; the constructor makes the chroma rows separately.
        case StampLayout::NV12: p[0] = yuv.y; break;
        case StampLayout::RGB32:
            p[0] = static_cast<std::uint8_t>(c.b); p[1] = static_cast<std::uint8_t>(c.g);
            p[2] = static_cast<std::uint8_t>(c.r); p[3] = 255;
            break;
        case StampLayout::RGB24:
            p[0] = static_cast<std::uint8_t>(c.b); p[1] = static_cast<std::uint8_t>(c.g);
            p[2] = static_cast<std::uint8_t>(c.r);
            break;
        }
    }
    return row;
}

} // namespace

TestPattern::TestPattern(const VideoFormat& format, std::uint32_t channel)
    : width_(format.width), height_(format.height), channel_(channel)
{
    // Size and position are made even to fit chroma shared by two pixels and two lines. At height
    // 1080 the box is 135 & ~1 = 134 high.
    boxSize_ = std::max<std::uint32_t>(16, (height_ / 8) & ~1u);
    // Each channel's box sits an eighth of the height lower, until the bottom edge stops it: at
    // 1080 lines, channel 1 starts at 404 and channel 6 at 946 instead of 1080.
    boxY_ = std::min<std::uint32_t>(((height_ / 4) + channel * (height_ / 8)) & ~1u, height_ - boxSize_);
    const std::uint32_t w = width_;
    // Eight equal bars: at width 1920, pixel 239 still belongs to bar 0 and pixel 240 starts bar
    // 1.
    auto bars = [w](std::uint32_t x) { return kBars[std::min<std::uint32_t>(7, x * 8 / w)]; };
    auto black = [](std::uint32_t) { return Rgb{0, 0, 0}; };
    auto box = [](std::uint32_t) { return kBoxColour; };
    for (StampLayout layout : {StampLayout::YUY2, StampLayout::UYVY, StampLayout::NV12, StampLayout::RGB32,
                               StampLayout::RGB24}) {
        Rows& r = rows_[static_cast<std::size_t>(layout)];
        r.bars = makeRow(layout, width_, bars);
        r.black = makeRow(layout, width_, black);
        r.box = makeRow(layout, boxSize_, box);
    }
    // NV12 chroma: the U and V of each pixel pair, as YUY2 carries them.
    auto chromaOf = [](const std::vector<std::uint8_t>& yuy2) {
        std::vector<std::uint8_t> uv(yuy2.size() / 2);
        // The odd bytes of a YUY2 row are U, V, U, V, which is already the interleaved order of an
        // NV12 chroma row.
        for (std::size_t i = 0; i < uv.size(); ++i)
            uv[i] = yuy2[2 * i + 1];
        return uv;
    };
    const Rows& yuy2 = rows_[static_cast<std::size_t>(StampLayout::YUY2)];
    chroma_.bars = chromaOf(yuy2.bars);
    chroma_.black = chromaOf(yuy2.black);
    chroma_.box = chromaOf(yuy2.box);
}

std::uint32_t TestPattern::boxX(std::uint64_t frame) const
{
    // Moves 16 pixels a frame and wraps before the box would leave the picture. At width 1920 with
    // a box of 134 the range is 1786: frame 111 is at 1776, frame 112 at 1792 - 1786 = 6. An even
    // x keeps the box on whole chroma pairs.
    return static_cast<std::uint32_t>((frame * 16) % (width_ - boxSize_)) & ~1u;
}

void TestPattern::renderPacked(StampLayout layout, std::uint8_t* dest, std::size_t pitch, std::uint64_t frame,
                               bool data) const
{
    const Rows& r = rows_[static_cast<std::size_t>(layout)];
    const std::vector<std::uint8_t>& row = data ? r.bars : r.black;
    for (std::uint32_t y = 0; y < height_; ++y)
        std::memcpy(dest + y * pitch, row.data(), row.size());
    if (data) {
        const std::size_t offset = std::size_t{boxX(frame)} * bytesPerPixel(layout);
        for (std::uint32_t y = boxY_; y < boxY_ + boxSize_; ++y)
            std::memcpy(dest + y * pitch + offset, r.box.data(), r.box.size());
    }
    // Written last, so that neither bars nor box cover it; a black picture is stamped too. The
    // stamp keeps the low 8 bits of the channel.
    writeFrameStamp(layout, dest, pitch, {frame, static_cast<std::uint8_t>(channel_)});
}

void TestPattern::renderNV12(std::uint8_t* planeY, std::size_t pitchY, std::uint8_t* planeUV, std::size_t pitchUV,
                             std::uint64_t frame, bool data) const
{
    const Rows& r = rows_[static_cast<std::size_t>(StampLayout::NV12)];
    const std::vector<std::uint8_t>& luma = data ? r.bars : r.black;
    const std::vector<std::uint8_t>& chroma = data ? chroma_.bars : chroma_.black;
    for (std::uint32_t y = 0; y < height_; ++y)
        std::memcpy(planeY + y * pitchY, luma.data(), luma.size());
    // One chroma row serves two picture lines, hence half the height.
    for (std::uint32_t y = 0; y < height_ / 2; ++y)
        std::memcpy(planeUV + y * pitchUV, chroma.data(), chroma.size());
    if (data) {
        const std::uint32_t x = boxX(frame);
        for (std::uint32_t y = boxY_; y < boxY_ + boxSize_; ++y)
            std::memcpy(planeY + y * pitchY + x, r.box.data(), r.box.size());
        for (std::uint32_t y = boxY_ / 2; y < (boxY_ + boxSize_) / 2; ++y)
            std::memcpy(planeUV + y * pitchUV + x, chroma_.box.data(), chroma_.box.size());
    }
    writeFrameStamp(StampLayout::NV12, planeY, pitchY, {frame, static_cast<std::uint8_t>(channel_)}, planeUV, pitchUV);
}

} // namespace fdsim
