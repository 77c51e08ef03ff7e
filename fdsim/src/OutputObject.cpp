/*
 * Forwards IFDVideoOut calls to one SimOutput, after first passing each through enter, which
 * counts it and can end it with a disconnect or an injected failure before the output is touched.
 * Since the frame being filled is kept in the SimOutput, objects opened on the same output all
 * work on the same frame.
 */
#include "OutputObject.h"

#include "ComEntry.h"
#include "SimBoard.h"

namespace fdsim {

// `output` must belong to `machine`, whose shared pointer keeps the reference valid.
OutputObject::OutputObject(std::shared_ptr<Machine> machine, SimOutput& output)
    : machine_(std::move(machine)), output_(output)
{
}

HRESULT OutputObject::QueryInterface(REFIID riid, void** object)
{
    const bool ours = riid == IID_IUnknown || riid == IID_IFDVideoOut;
    return wincompat::answerQuery(object, ours ? static_cast<IFDVideoOut*>(this) : nullptr, this);
}

// Books the call under this output's board id and channel, so a fault can be aimed at a single
// output.
HRESULT OutputObject::enter(Operation op)
{
    return machine_->enter(op, static_cast<int>(output_.board().config().boardId),
                           static_cast<int>(output_.config().channel));
}

HRESULT OutputObject::AllocateFrame(UINT64 frameNumber, BOOL wide)
{
    HRESULT hr = enter(Operation::OutputFrameAllocate);
    return FAILED(hr) ? hr : output_.allocate(frameNumber, wide != FALSE);
}

HRESULT OutputObject::WriteVideo(const BYTE* data, UINT32 length, UINT32 pitch, UINT32 pixelCode)
{
    HRESULT hr = enter(Operation::OutputVideoWrite);
    return FAILED(hr) ? hr : output_.writeVideo(data, length, pitch, pixelCode);
}

// The last argument, the layout, is accepted but ignored.
HRESULT OutputObject::WriteSound(const BYTE* data, UINT32 byteCount, UINT32 audioCode, UINT32)
{
    HRESULT hr = enter(Operation::OutputSoundWrite);
    return FAILED(hr) ? hr : output_.writeSound(data, byteCount, audioCode);
}

HRESULT OutputObject::CompleteFrame()
{
    // Growing the records can throw when memory runs out, so this call is wrapped in comEntry.
    HRESULT hr = enter(Operation::OutputFrameComplete);
    // The records grow with each completed frame.
    return FAILED(hr) ? hr : comEntry([this] { return output_.complete(); });
}

HRESULT OutputObject::GetVideoFormat(FDVideoOutputFormat* format)
{
    HRESULT hr = enter(Operation::OutputVideoFormat);
    if (FAILED(hr))
        return hr;
    // Checked after enter, so a call with a null pointer is still counted.
    if (!format)
        return E_POINTER;
    *format = output_.videoFormat();
    return S_OK;
}

HRESULT OutputObject::GetAudioFormat(FDAudioOutputFormat* format)
{
    HRESULT hr = enter(Operation::OutputAudioFormat);
    if (FAILED(hr))
        return hr;
    if (!format)
        return E_POINTER;
    *format = output_.audioFormat();
    return S_OK;
}

HRESULT OutputObject::GetFrameCounters(UINT32* framesQueued, UINT32* ringDepth, UINT64* latestFrame,
                                       UINT64* latestTime)
{
    HRESULT hr = enter(Operation::OutputCounters);
    if (FAILED(hr))
        return hr;
    // The ring depth is optional and comes from the board; the other three pointers go to the
    // SimOutput as given.
    if (ringDepth)
        *ringDepth = output_.board().ringDepth();
    output_.counters(framesQueued, latestFrame, latestTime);
    return S_OK;
}

} // namespace fdsim
