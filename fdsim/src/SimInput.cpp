/*
 * Sets up a capture input from its configuration and dates its signal changes by the board's frame
 * counter.
 */
#include "SimInput.h"

#include "SimBoard.h"

namespace fdsim {

SimInput::SimInput(const InputConfig& config, SimBoard& board)
    : config_(config), board_(board), pattern_(config.format, config.channel),
      tone_(config.sampleRate, config.audioChannels, config.channel, config.format), signal_(config.signal),
      data_(config.data), wide_(config.wide), measuredRate_(config.measuredRate), changedAt_(0)
{
}

std::uint64_t SimInput::stableFrames() const
{
    const std::uint64_t latest = board_.counters().latest;
    const std::uint64_t at = changedAt_;
    // The board's jump() can move the counter back below changedAt_; 0 keeps the unsigned
    // difference from wrapping.
    return latest > at ? latest - at : 0;
}

void SimInput::setSignal(bool signal, bool data)
{
    // Setting the same state again does not restart the stable count.
    if (signal != signal_ || data != data_)
        changedAt_ = board_.counters().latest;
    signal_ = signal;
    data_ = data;
}

} // namespace fdsim
