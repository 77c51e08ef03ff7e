/*
 * Turns a name such as 1080i50 into a size, an exact frame rate and a field order by cutting it at
 * the scan letter and looking up each half in a constant table. A name that fits no entry gives
 * nullopt, never a partly filled format. Frame times and field offsets are then worked out from
 * the stored fraction.
 */
#include "VideoFormat.h"

#include <array>
#include <cstdlib>

namespace fdsim {

namespace {

struct RateName {
    const char* text;
    std::uint32_t num;
    std::uint32_t den;
};

// The text is compared exactly, so "60" matches and "60.0" does not.
constexpr std::array<RateName, 8> kRates = {{
    {"23.98", 24000, 1001},
    {"24", 24, 1},
    {"25", 25, 1},
    {"29.97", 30000, 1001},
    {"30", 30, 1},
    {"50", 50, 1},
    {"59.94", 60000, 1001},
    {"60", 60, 1},
}};

struct Raster {
    std::uint32_t lines;
    std::uint32_t width;
    bool interlacedAllowed;
    bool progressiveAllowed;
    FieldOrder defaultOrder;
};

constexpr std::array<Raster, 6> kRasters = {{
    // A test raster just tall enough for the stamp, so that long runs cost little per frame.
    {16, 720, false, true, FieldOrder::Progressive},
    {486, 720, true, false, FieldOrder::LowerFirst},
    {576, 720, true, false, FieldOrder::UpperFirst},
    {720, 1280, false, true, FieldOrder::Progressive},
    {1080, 1920, true, true, FieldOrder::UpperFirst},
    {2160, 3840, false, true, FieldOrder::Progressive},
}};

} // namespace

std::int64_t VideoFormat::timeOfFrame(std::uint64_t n) const
{
    // Multiplying the truncated period would drift: at 30000/1001, 30 periods of 333,666 make
    // 10,009,980, while frame 30 is due at 10,010,000.
    return static_cast<std::int64_t>(unitsBeforeFrame(n, 10'000'000, rateNum, rateDen));
}

double VideoFormat::fieldOffset1() const
{
    // Half a frame is one field: at 25 frames per second, 0.02 s.
    return fieldOrder == FieldOrder::LowerFirst ? 0.5 / frameRate() : 0.0;
}

double VideoFormat::fieldOffset2() const
{
    return fieldOrder == FieldOrder::UpperFirst ? 0.5 / frameRate() : 0.0;
}

std::optional<VideoFormat> findVideoFormat(const std::string& name)
{
    const auto scan = name.find_first_of("ip");
    if (scan == std::string::npos || scan == 0)
        return std::nullopt;
    const std::string lines = name.substr(0, scan);
    // strtoul alone would also take leading spaces or a sign.
    if (lines.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const bool interlaced = name[scan] == 'i';
    const std::string rate = name.substr(scan + 1);
    const unsigned long height = std::strtoul(lines.c_str(), nullptr, 10);
    for (const Raster& r : kRasters) {
        if (r.lines != height || (interlaced ? !r.interlacedAllowed : !r.progressiveAllowed))
            continue;
        for (const RateName& rn : kRates) {
            if (rate != rn.text)
                continue;
            VideoFormat f;
            f.name = name;
            f.width = r.width;
            f.height = r.lines;
            f.rateNum = rn.num;
            f.rateDen = rn.den;
            if (interlaced) {
                // The name counts fields: 50, 59.94 and 60 fields make 25, 29.97 and 30 frames.
                if (rn.num / rn.den < 50)
                    return std::nullopt;
                // The test above divides as integers, so 60000/1001 counts as 59 and passes. The
                // numerators that pass are even, so halving is exact: 60000/1001 becomes
                // 30000/1001.
                f.rateNum = rn.num / 2;
                f.fieldOrder = r.defaultOrder;
            }
            return f;
        }
    }
    return std::nullopt;
}

std::optional<FieldOrder> parseFieldOrder(const std::string& text)
{
    if (text == "upper")
        return FieldOrder::UpperFirst;
    if (text == "lower")
        return FieldOrder::LowerFirst;
    if (text == "progressive")
        return FieldOrder::Progressive;
    return std::nullopt;
}

} // namespace fdsim
