#include "multimedia/UpstreamTimeline.h"

#include <cstdlib>

void UpstreamTimeline::reset()
{
    started_ = false;
    fitted_ = false;
    map_.reset();
    ++epoch_;
}

void UpstreamTimeline::anchor(LONGLONG sampleTime, LONGLONG arrival)
{
    started_ = true;
    fitted_ = false;
    map_.reset();
    windowStart_ = sampleTime;
    lastTime_ = sampleTime;
    bestTime_ = sampleTime;
    bestArrival_ = arrival;
}

void UpstreamTimeline::observe(LONGLONG sampleTime, LONGLONG arrival)
{
    if (!started_) {
        anchor(sampleTime, arrival);
        return;
    }
    if (sampleTime < lastTime_ || sampleTime - lastTime_ >= gapLimit) {
        // The upstream's times were set, restarted or cut: its own times hold again from here.
        ++epoch_;
        anchor(sampleTime, arrival);
        return;
    }
    lastTime_ = sampleTime;
    if (arrival - sampleTime < bestArrival_ - bestTime_) {
        bestTime_ = sampleTime;
        bestArrival_ = arrival;
    }
    if (sampleTime - windowStart_ < window)
        return;
    if (fitted_ && std::llabs(bestArrival_ - map_->getCorrelatedTime(bestTime_)) > ClockConverter::stepLimit) {
        // A whole window came earlier or later than the fit: the upstream's times or its delay
        // stepped. The timeline starts again from that window.
        ++epoch_;
        map_.reset();
        fitted_ = false;
    }
    if (!map_) {
        map_.emplace(bestTime_, bestArrival_);
        firstPair_ = bestTime_;
    } else {
        map_->addReferenceData(bestTime_, bestArrival_);
    }
    if (!fitted_ && bestTime_ - firstPair_ >= ClockConverter::minimumFitSpan) {
        // The rate is fitted from here on; the delay of this moment is the anchor's, so that the
        // corrected times go on from the samples' own without a step.
        fitted_ = true;
        anchorDelay_ = map_->getCorrelatedTime(sampleTime) - sampleTime;
    }
    windowStart_ = sampleTime;
    bestTime_ = sampleTime;
    bestArrival_ = arrival;
}

LONGLONG UpstreamTimeline::corrected(LONGLONG sampleTime) const
{
    if (!fitted_)
        return sampleTime;
    return map_->getCorrelatedTime(sampleTime) - anchorDelay_;
}
