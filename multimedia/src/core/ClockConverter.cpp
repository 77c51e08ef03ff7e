/*
 * Maps times between two clocks by a straight line fitted to recent pairs of readings. Each
 * reading enters a ring of pairs, after which the line is fitted again by least squares; a jump in
 * either clock discards the ring and starts over from the new pair. Both conversions use the same
 * anchor, means and slope, so one is the inverse of the other up to rounding. Offsets are kept
 * relative to the newest pair, which keeps the doubles small and precise.
 */
#include "multimedia/ClockConverter.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {
// a - b without overflow (two's complement wrap), as a double.
double difference(LONGLONG a, LONGLONG b)
{
    // Signed overflow would be undefined, so the subtraction is done unsigned; converting back
    // restores the sign, as in 5 - 8 = -3.
    return static_cast<double>(static_cast<LONGLONG>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)));
}

// origin + round(offset), clamped to the 64-bit range. The small offset is rounded alone and
// added in whole numbers, so that a large origin keeps its last digit.
LONGLONG offsetBy(LONGLONG origin, double offset)
{
    constexpr LONGLONG highest = std::numeric_limits<LONGLONG>::max();
    constexpr LONGLONG lowest = std::numeric_limits<LONGLONG>::min();
    constexpr double top = 9.2233720368547758e18; // 2^63
    const double rounded = std::nearbyint(offset);
    if (std::isnan(rounded))
        return origin;
    // Below 2^63 the cast to LONGLONG is defined; beyond it the sum is made in doubles and
    // clamped.
    if (std::fabs(rounded) < top) {
        LONGLONG out = 0;
        if (!__builtin_add_overflow(origin, static_cast<LONGLONG>(rounded), &out))
            return out;
        return rounded > 0 ? highest : lowest;
    }
    const double value = static_cast<double>(origin) + rounded;
    if (value >= top)
        return highest;
    if (value <= -top)
        return lowest;
    return static_cast<LONGLONG>(value);
}
} // namespace

ClockConverter::ClockConverter(LONGLONG base, LONGLONG correlated)
{
    restart(base, correlated);
}

void ClockConverter::restart(LONGLONG base, LONGLONG correlated)
{
    first_ = 0;
    count_ = 1;
    ring_[0] = {base, correlated};
    anchor_ = ring_[0];
    meanBase_ = 0;
    meanCorrelated_ = 0;
    slope_ = 1;
}

void ClockConverter::addReferenceData(LONGLONG base, LONGLONG correlated)
{
    const Pair& last = newest();
    // Checked against the old fit before the pair is stored, since pairs from before a jump would
    // bend the new line.
    if (base < last.base || std::fabs(difference(correlated, getCorrelatedTime(base))) > stepLimit) {
        restart(base, correlated);
        return;
    }
    // Keeps frequent readings from filling the ring with close pairs. With pairs at 0 and 0.4 of
    // pairSpacing, a reading at 0.8 overwrites the one at 0.4, while one at 1.2 is then appended.
    const bool replaceLast = count_ > 1 && difference(base, ring_[(first_ + count_ - 2) % capacity].base) < pairSpacing;
    if (replaceLast) {
        ring_[(first_ + count_ - 1) % capacity] = {base, correlated};
    } else if (count_ < capacity) {
        ring_[(first_ + count_) % capacity] = {base, correlated};
        ++count_;
    } else {
        // The ring is full: the oldest slot takes the newest pair, and moving first_ on makes it
        // the last in order.
        ring_[first_] = {base, correlated};
        first_ = (first_ + 1) % capacity;
    }
    refit();
}

void ClockConverter::refit()
{
    anchor_ = newest();
    meanBase_ = 0;
    meanCorrelated_ = 0;
    slope_ = 1;
    // Over a short span, jitter in the readings would dominate the slope, so the map stays at rate
    // 1 through the newest pair.
    if (difference(newest().base, oldest().base) < minimumFitSpan)
        return;

    double sumB = 0;
    double sumC = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        const Pair& p = ring_[(first_ + i) % capacity];
        sumB += difference(p.base, anchor_.base);
        sumC += difference(p.correlated, anchor_.correlated);
    }
    const double n = static_cast<double>(count_);
    const double mb = sumB / n;
    const double mc = sumC / n;
    double sbb = 0;
    double sbc = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        const Pair& p = ring_[(first_ + i) % capacity];
        const double db = difference(p.base, anchor_.base) - mb;
        const double dc = difference(p.correlated, anchor_.correlated) - mc;
        sbb += db * db;
        sbc += db * dc;
    }
    const double slope = sbc / sbb;
    // A correlated clock that stands still or runs backwards is no clock: keep rate 1 through the
    // newest pair rather than a map that cannot be inverted.
    if (!(slope > 0) || !std::isfinite(slope))
        return;
    meanBase_ = mb;
    meanCorrelated_ = mc;
    slope_ = slope;
}

LONGLONG ClockConverter::getCorrelatedTime(LONGLONG base) const
{
    // With anchor (1000, 5000), means -50 and -100 and slope 2, base 1010 gives 5000 - 100 + 2 *
    // (10 + 50) = 5020.
    return offsetBy(anchor_.correlated, meanCorrelated_ + slope_ * (difference(base, anchor_.base) - meanBase_));
}

LONGLONG ClockConverter::getBaseTime(LONGLONG correlated) const
{
    return offsetBy(anchor_.base, meanBase_ + (difference(correlated, anchor_.correlated) - meanCorrelated_) / slope_);
}
