// VideoSourceStream: the one video stream (id 0) of a source that makes pictures of a single size
// and rate, such as the framework's pattern source: it offers its subtypes as progressive video
// with square pixels, every sample independent, and hands each request to the source's `serve`.
//
// Threads: as CBaseSourceStream; `serve` runs on the requesting thread.
#pragma once

#include "multimedia/CBaseSourceStream.h"

#include <functional>
#include <vector>

class VideoSourceStream final : public CBaseSourceStream {
public:
    // frameRate: frames a second, 25 when it is not above 0. Throws as CBaseSourceStream.
    VideoSourceStream(vorn::ISource* source, std::function<HRESULT()> serve, UINT32 width, UINT32 height,
                      double frameRate, std::vector<GUID> subtypes);

    HRESULT OnSampleRequest() override { return serve_(); }
    HRESULT CreateMediaType(REFGUID subtype, IMFMediaType** type) override;

private:
    const std::function<HRESULT()> serve_;
    const UINT32 width_;
    const UINT32 height_;
    const double frameRate_;
};
