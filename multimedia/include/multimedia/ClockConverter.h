// ClockConverter: maps the readings of one clock (the base) onto another (the correlated clock)
// from pairs of readings taken together, and follows a drift of their rates.
//
// With the readings close together (less than minimumFitSpan of base time between the oldest
// and the newest kept pair) the two clocks are taken to run at the same rate, through the newest
// pair. Once they are far enough apart, the map is the least-squares line through the kept pairs
// (the most recent `capacity`, at least `pairSpacing` of base time apart; a newer reading closer
// than that to the last kept one takes its place). A reading that lies more than `stepLimit` off
// the current map, or whose base time goes back, means one clock was set: the converter then starts
// again from that pair alone.
//
// getBaseTime is the inverse of getCorrelatedTime on the same map: a round trip gives the value
// back within one unit (100 ns) of rounding. Times are signed 64-bit counts of 100 ns; a result
// beyond that range is clamped to it.
//
// Threads: not synchronised; a caller that shares one converter between threads locks around it.
// Nothing allocates: the pairs are kept in a fixed ring.
#pragma once

#include <wincompat/WinTypes.h>

#include <array>
#include <cstddef>

class ClockConverter {
public:
    static constexpr std::size_t capacity = 64;
    static constexpr LONGLONG pairSpacing = 1'000'000;     // 100 ms
    static constexpr LONGLONG minimumFitSpan = 10'000'000; // 1 s
    static constexpr LONGLONG stepLimit = 500'000;         // 50 ms

    // Starts from one pair of readings; the rate is 1 until enough pairs have come.
    ClockConverter(LONGLONG base, LONGLONG correlated);

    void addReferenceData(LONGLONG base, LONGLONG correlated);
    LONGLONG getCorrelatedTime(LONGLONG base) const;
    LONGLONG getBaseTime(LONGLONG correlated) const;

    // Correlated units per base unit of the current map (1 until the fit starts).
    double rate() const { return slope_; }

private:
    struct Pair {
        LONGLONG base;
        LONGLONG correlated;
    };

    void restart(LONGLONG base, LONGLONG correlated);
    void refit();
    const Pair& newest() const { return ring_[(first_ + count_ - 1) % capacity]; }
    const Pair& oldest() const { return ring_[first_]; }

    std::array<Pair, capacity> ring_{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    // The map: correlated = anchor.correlated + meanCorrelated + slope * (base - anchor.base - meanBase),
    // with the means taken relative to the anchor (the newest pair) so that doubles keep 100 ns precision.
    Pair anchor_{};
    double meanBase_ = 0;
    double meanCorrelated_ = 0;
    double slope_ = 1;
};
