// LiveSinkQueue: the queue of one live-sink stream, samples and markers in arrival order. Its
// storage is reserved once for the stream's depth plus a few markers, so the per-frame path
// never allocates; only more markers than that at once make it grow.
//
// Threads: not synchronised; the stream's lock guards it.
#pragma once

#include <wincompat/ComPtr.h>
#include <wincompat/MFMediaSink.h>

#include <cstddef>
#include <vector>

struct LiveSinkItem {
    LiveSinkItem() { PropVariantInit(&context); }
    LiveSinkItem(LiveSinkItem&& other) noexcept;
    LiveSinkItem& operator=(LiveSinkItem&& other) noexcept;
    LiveSinkItem(const LiveSinkItem&) = delete;
    LiveSinkItem& operator=(const LiveSinkItem&) = delete;
    ~LiveSinkItem() { PropVariantClear(&context); }

    bool isMarker() const { return !sample; }

    ComPtr<IMFSample> sample; // null for a marker
    LONGLONG time = 0;        // the sample's time, when it has one
    bool hasTime = false;
    MFSTREAMSINK_MARKER_TYPE markerType = MFSTREAMSINK_MARKER_DEFAULT;
    PROPVARIANT context;      // a marker's context value, owned
};

class LiveSinkQueue {
public:
    static constexpr std::size_t kMarkerRoom = 8;

    explicit LiveSinkQueue(std::size_t depth) { items_.reserve(depth + kMarkerRoom); }

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    std::size_t samples() const { return samples_; }
    LiveSinkItem& at(std::size_t i) { return items_[i]; }

    void pushSample(IMFSample* sample);
    // E_OUTOFMEMORY when the context cannot be copied.
    HRESULT pushMarker(MFSTREAMSINK_MARKER_TYPE type, const PROPVARIANT* context);
    // Takes item i out, keeping the order of the rest.
    LiveSinkItem take(std::size_t i);
    // The index of the first sample at or after i, or size().
    std::size_t nextSample(std::size_t i) const;

private:
    std::vector<LiveSinkItem> items_;
    std::size_t samples_ = 0;
};
