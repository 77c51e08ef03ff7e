// The picture of one simulated input: colour bars, a box that moves with the frame number and the
// frame stamp. Every row of the bars is the same, so the picture is kept as one precomputed row
// per pixel layout and a frame costs one row copy per line plus the box and the stamp, written
// straight into the caller's buffer. Immutable after construction: safe to use from any thread.
#pragma once

#include "VideoFormat.h"

#include <fdsim/FrameStamp.h>

#include <array>
#include <cstdint>
#include <vector>

namespace fdsim {

class TestPattern {
public:
    TestPattern(const VideoFormat& format, std::uint32_t channel);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    static std::uint32_t bytesPerPixel(StampLayout layout) { return stamp::bytesPerPixel(layout); }

    // A packed frame (not NV12) into rows `pitch` bytes apart; `data` false gives black.
    void renderPacked(StampLayout layout, std::uint8_t* dest, std::size_t pitch, std::uint64_t frame, bool data) const;
    void renderNV12(std::uint8_t* planeY, std::size_t pitchY, std::uint8_t* planeUV, std::size_t pitchUV,
                    std::uint64_t frame, bool data) const;

private:
    struct Rows {
        std::vector<std::uint8_t> bars;
        std::vector<std::uint8_t> black;
        std::vector<std::uint8_t> box; // one line of the box
    };

    std::uint32_t boxX(std::uint64_t frame) const;

    std::uint32_t width_;
    std::uint32_t height_;
    std::uint32_t channel_;
    std::uint32_t boxSize_;
    std::uint32_t boxY_;
    std::array<Rows, 5> rows_; // by StampLayout; NV12 holds luma
    Rows chroma_;              // NV12's interleaved chroma
};

} // namespace fdsim
