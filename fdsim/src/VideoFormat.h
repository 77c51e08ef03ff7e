// Video formats by name ("1080i50", "720p59.94", ...). An interlaced format's name gives its field
// rate, so 1080i50 runs at 25 frames per second.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fdsim {

enum class FieldOrder { Progressive, UpperFirst, LowerFirst };

struct VideoFormat {
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Frames per second as an exact fraction: 29.97 is 30000 / 1001.
    std::uint32_t rateNum = 0;
    std::uint32_t rateDen = 1;
    FieldOrder fieldOrder = FieldOrder::Progressive;

    double frameRate() const { return static_cast<double>(rateNum) / rateDen; }
    // The frame period in 100 ns units, truncated.
    std::int64_t periodHns() const { return static_cast<std::int64_t>(10'000'000ull * rateDen / rateNum); }
    // The time of frame n on a clock that counts exact periods from frame 0, in 100 ns.
    std::int64_t timeOfFrame(std::uint64_t n) const;
    // Field offsets in seconds: (0, half a frame) upper first, (half, 0) lower first, (0, 0).
    double fieldOffset1() const;
    double fieldOffset2() const;
};

std::optional<VideoFormat> findVideoFormat(const std::string& name);
std::optional<FieldOrder> parseFieldOrder(const std::string& text);

// Exact count of whole units before frame n when `perSecond` units fall in each second, for a
// frame rate num / den: floor(n * perSecond * den / num), without overflow for any n.
inline std::uint64_t unitsBeforeFrame(std::uint64_t n, std::uint64_t perSecond, std::uint32_t num, std::uint32_t den)
{
    // n = q * num + r: q * num frames last exactly q * den seconds.
    const std::uint64_t q = n / num;
    const std::uint64_t r = n % num;
    return q * perSecond * den + (r * perSecond * den) / num;
}

} // namespace fdsim
