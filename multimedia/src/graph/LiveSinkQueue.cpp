/*
 * Moves samples and markers in and out of a stream's queue. An item with a null sample counts as a
 * marker, and the sample count is kept in step so that nobody has to walk the queue for it.
 */
#include "LiveSinkQueue.h"

#include <cstring>

LiveSinkItem::LiveSinkItem(LiveSinkItem&& other) noexcept
    : sample(std::move(other.sample)), time(other.time), hasTime(other.hasTime), markerType(other.markerType)
{
    std::memcpy(&context, &other.context, sizeof context);
    // Both structs now hold the same pointers; emptying the source keeps its destructor from
    // freeing the value this item owns.
    PropVariantInit(&other.context);
}

LiveSinkItem& LiveSinkItem::operator=(LiveSinkItem&& other) noexcept
{
    if (this != &other) {
        sample = std::move(other.sample);
        time = other.time;
        hasTime = other.hasTime;
        markerType = other.markerType;
        PropVariantClear(&context);
        std::memcpy(&context, &other.context, sizeof context);
        PropVariantInit(&other.context);
    }
    return *this;
}

void LiveSinkQueue::pushSample(IMFSample* sample)
{
    LiveSinkItem item;
    item.sample = sample;
    item.hasTime = SUCCEEDED(sample->GetSampleTime(&item.time));
    items_.push_back(std::move(item));
    ++samples_;
}

HRESULT LiveSinkQueue::pushMarker(MFSTREAMSINK_MARKER_TYPE type, const PROPVARIANT* context)
{
    LiveSinkItem item;
    item.markerType = type;
    if (context) {
        const HRESULT hr = PropVariantCopy(&item.context, context);
        if (FAILED(hr))
            return hr;
    }
    items_.push_back(std::move(item));
    return S_OK;
}

LiveSinkItem LiveSinkQueue::take(std::size_t i)
{
    LiveSinkItem item = std::move(items_[i]);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
    if (!item.isMarker())
        --samples_;
    return item;
}

std::size_t LiveSinkQueue::nextSample(std::size_t i) const
{
    // With marker, sample, marker queued, 0 gives 1 and 2 gives 3, which is size().
    while (i < items_.size() && items_[i].isMarker())
        ++i;
    return i;
}
