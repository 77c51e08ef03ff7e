// UpstreamTimeline: where a live sink's upstream stands against the output's own clock. The
// upstream stamps its samples on its own clock (a capture board's), which runs apart from the
// output's; the stamps alone cannot show it, the arrivals can. From (sample time, arrival time on
// the output's clock) pairs it gives each sample a corrected time on the output's timeline.
//
// Each window (`window` of sample time) keeps the pair that arrived soonest after its time, so
// that a late wake-up or a burst never counts, and the windows' pairs feed a ClockConverter from
// sample time to arrival. Until it has fitted a rate (a second of windows after the anchor), a
// sample's corrected time is its own; from then on corrected(s) = arrival(s) - the delay at that
// moment: with the clocks locked it stays the sample's own time, with the upstream fast the
// corrected times come closer together than the stamps say, slow further apart, and the latency
// stays what it was when the fit began. A sample time that goes back or one a second or more past
// the last (the upstream was set, restarted or cut) anchors anew there; so does a window whose
// pair lies off the fit by more than ClockConverter::stepLimit (the upstream's times or its delay
// stepped). epoch() counts the anchors, so that a stream can start its choice anew.
//
// Threads: not synchronised; the sink locks around it. Nothing allocates.
#pragma once

#include "multimedia/ClockConverter.h"

#include <wincompat/WinTypes.h>

#include <optional>

class UpstreamTimeline {
public:
    static constexpr LONGLONG window = 5'000'000; // 500 ms of sample time
    static constexpr LONGLONG gapLimit = 10'000'000; // 1 s between two samples: a cut

    // Forgets everything: the next sample anchors.
    void reset();
    void observe(LONGLONG sampleTime, LONGLONG arrival);
    LONGLONG corrected(LONGLONG sampleTime) const;
    // Output-clock units per upstream unit of the current fit (1 before it).
    double rate() const { return fitted_ ? map_->rate() : 1.0; }
    unsigned epoch() const { return epoch_; }

private:
    void anchor(LONGLONG sampleTime, LONGLONG arrival);

    bool started_ = false;          // a sample came since the reset
    LONGLONG windowStart_ = 0;      // sample time the current window began
    LONGLONG lastTime_ = 0;         // the newest sample time
    LONGLONG bestTime_ = 0;         // the window's pair that came soonest after its time
    LONGLONG bestArrival_ = 0;
    std::optional<ClockConverter> map_; // from sample time to arrival, once the first window closed
    LONGLONG firstPair_ = 0;        // sample time of the map's first pair
    bool fitted_ = false;           // the map's pairs span minimumFitSpan: corrected times follow it
    LONGLONG anchorDelay_ = 0;      // the fitted delay when the fit began
    unsigned epoch_ = 0;
};
