#pragma once

#include <multimedia/ISampleRequestManager.h>
#include <wincompat/ComPtr.h>
#include <wincompat/MFObjects.h>

#include <QString>

#include <memory>

// What a frame reader needs of the media source that owns it: the request managers of its
// streams, the media types the session chose, the device manager of the video stream and
// whether progressive output is forced.
//
// Threads: called by the reader with its own lock held, from the reader's work queue and from
// the source's start and stop. An implementation takes no lock that is held while calling the
// reader.
class FDSourceReaderOwner {
public:
    // The manager of a stream that takes part in the presentation, or null (no such stream, or
    // it is deselected): the reader reads nothing for a stream without one.
    virtual std::shared_ptr<vorn::ISampleRequestManager> videoRequestManager() = 0;
    virtual std::shared_ptr<vorn::ISampleRequestManager> audioRequestManager() = 0;
    // The current media type of a stream; E_POINTER when there is no such stream.
    virtual HRESULT currentVideoType(IMFMediaType** type) = 0;
    virtual HRESULT currentAudioType(IMFMediaType** type) = 0;
    // The video stream's Direct3D device manager, or null.
    virtual ComPtr<IUnknown> videoDeviceManager() = 0;
    virtual bool forceProgressive() const = 0;
    // The reader could not deliver: hr and what failed, in words ("FD Sim 1 / Input 1: Reading
    // video frame 97 failed: 0x80004005"); once for each kind of failure (its step, result and
    // input) until a whole frame clears it or the reader stops.
    virtual void reportFailure(HRESULT hr, const QString& text) = 0;
    // The reader delivers a whole frame again after it reported a failure: the fault has cleared,
    // and a failure after this is reported again.
    virtual void reportRecovery() = 0;

protected:
    ~FDSourceReaderOwner() = default;
};
