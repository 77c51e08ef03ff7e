/*
 * Serves one simulated input's formats, signal state, counters, pictures and sound through several
 * COM interfaces on one object. Each interface method first passes enter() with its own operation
 * code, and a failure there is returned before any argument is checked. The reads then validate
 * their arguments, resolve the frame through frameInRing(), render that frame into the caller's
 * memory and report its number last. Pictures and sound are computed from the frame number, so the
 * ring limits which numbers are accepted rather than storing anything here.
 */
#include "CaptureObject.h"

#include "SimBoard.h"

#include <fdsim/FDSimControl.h>

#include <bit>
#include <array>
#include <optional>

namespace fdsim {

namespace {

std::optional<StampLayout> packedLayout(UINT32 pixelCode)
{
    switch (pixelCode) {
    case FD_PIXEL_RGB32: return StampLayout::RGB32;
    case FD_PIXEL_RGB24: return StampLayout::RGB24;
    case FD_PIXEL_UYVY: return StampLayout::UYVY;
    case FD_PIXEL_YUY2: return StampLayout::YUY2;
    default: return std::nullopt;
    }
}

} // namespace

// input_ is a plain reference, so the input must outlive this object.
CaptureObject::CaptureObject(std::shared_ptr<Machine> machine, SimInput& input)
    : machine_(std::move(machine)), input_(input)
{
}

HRESULT CaptureObject::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // Both ids yield the same IFDCaptureVideo pointer, since COM identity needs one fixed IUnknown
    // among the several bases. They are answered without enter(), so a failure injected there
    // cannot block them.
    if (riid == IID_IUnknown || riid == IID_IFDCaptureVideo)
        return wincompat::answerQuery(object, static_cast<IFDCaptureVideo*>(this), this);
    void* found = nullptr;
    if (riid == IID_IFDSignalStatus)
        found = static_cast<IFDSignalStatus*>(this);
    else if (riid == IID_IFDVideoRead)
        found = static_cast<IFDVideoRead*>(this);
    else if (riid == IID_IFDCaptureNV12)
        found = static_cast<IFDCaptureNV12*>(this);
    else if (riid == IID_IFDCaptureAudio)
        found = static_cast<IFDCaptureAudio*>(this);
    // Only the four further interfaces pass enter(). On its failure the caller's pointer is
    // already null and no reference was handed out.
    if (found) {
        const HRESULT hr = enter(Operation::CaptureQueryInterface);
        if (FAILED(hr))
            return hr;
    }
    return wincompat::answerQuery(object, found, this);
}

HRESULT CaptureObject::enter(Operation op)
{
    return machine_->enter(op, static_cast<int>(input_.board().config().boardId),
                           static_cast<int>(input_.config().channel));
}

// The latest frame is read once, so both bounds belong to the same moment. If the latest is 100
// and the oldest 93, then 93 to 100 pass while 92 and 101 are refused. The caller's number is not
// changed here.
HRESULT CaptureObject::frameInRing(const UINT64* frameNumber, std::uint64_t* frame) const
{
    const SimBoard& board = input_.board();
    const std::uint64_t latest = board.counters().latest;
    const std::uint64_t n = *frameNumber == FD_LATEST_FRAME ? latest : *frameNumber;
    if (n > latest || n < board.oldestFrame(latest))
        return FDSIM_E_FRAME_NOT_IN_RING;
    *frame = n;
    return S_OK;
}

HRESULT CaptureObject::GetAspect(UINT32* aspect)
{
    HRESULT hr = enter(Operation::CaptureAspect);
    if (FAILED(hr))
        return hr;
    if (!aspect)
        return E_POINTER;
    *aspect = input_.wide() ? 1 : 0;
    return S_OK;
}

HRESULT CaptureObject::GetVideoFormat(FDVideoInputFormat* format)
{
    HRESULT hr = enter(Operation::CaptureVideoFormat);
    if (FAILED(hr))
        return hr;
    if (!format)
        return E_POINTER;
    const VideoFormat& f = input_.config().format;
    *format = {f.width, f.height, f.frameRate(), f.fieldOffset1(), f.fieldOffset2()};
    return S_OK;
}

HRESULT CaptureObject::GetAudioFormat(FDAudioInputFormat* format)
{
    HRESULT hr = enter(Operation::CaptureAudioFormat);
    if (FAILED(hr))
        return hr;
    // The format reported is 16-bit PCM, although ReadAudio also delivers float on request.
    if (!format)
        return E_POINTER;
    *format = {FD_AUDIO_PCM16, input_.tone().sampleRate(), input_.tone().channels(), 16,
               input_.config().format.frameRate()};
    return S_OK;
}

HRESULT CaptureObject::GetSignalStatus(int* signal, int* data, double* measuredRate, UINT64* stableFrames)
{
    HRESULT hr = enter(Operation::SignalStatus);
    if (FAILED(hr))
        return hr;
    if (signal)
        *signal = input_.signal() ? 1 : 0;
    if (data)
        *data = input_.data() ? 1 : 0;
    if (measuredRate)
        *measuredRate = input_.measuredRate();
    if (stableFrames)
        *stableFrames = input_.stableFrames();
    return S_OK;
}

HRESULT CaptureObject::ReadFrame(BYTE* buffer, UINT32 capacity, UINT32 pitch, UINT64* frameNumber, void*,
                                 UINT32 pixelCode, UINT32)
{
    HRESULT hr = enter(Operation::VideoRead);
    if (FAILED(hr))
        return hr;
    if (!buffer || !frameNumber)
        return E_POINTER;
    const auto layout = packedLayout(pixelCode);
    if (!layout)
        return E_INVALIDARG;
    const TestPattern& pattern = input_.pattern();
    const std::uint64_t rowBytes = std::uint64_t{pattern.width()} * TestPattern::bytesPerPixel(*layout);
    if (pitch < rowBytes)
        return E_INVALIDARG;
    // The last row needs no padding up to the pitch. At 2 bytes per pixel, 1920x1080 with a pitch
    // of 4096 needs 1079 * 4096 + 3840 = 4423424 bytes. The 64-bit arithmetic keeps a large pitch
    // from wrapping round.
    if (capacity < (pattern.height() - 1) * std::uint64_t{pitch} + rowBytes)
        return FDSIM_E_BUFFER_TOO_SMALL;
    std::uint64_t frame = 0;
    hr = frameInRing(frameNumber, &frame);
    if (FAILED(hr))
        return hr;
    // The frame number picks the picture, but the data state is the one at the time of the call,
    // even for an older frame. Writing the number back afterwards tells a caller who asked for
    // FD_LATEST_FRAME which frame it got.
    pattern.renderPacked(*layout, buffer, pitch, frame, input_.data());
    *frameNumber = frame;
    return S_OK;
}

HRESULT CaptureObject::GetFrameCounters(UINT64* oldestFrame, UINT32* ringDepth, UINT64* latestFrame,
                                        INT64* deviceTime)
{
    HRESULT hr = enter(Operation::VideoCounters);
    if (FAILED(hr))
        return hr;
    const SimBoard& board = input_.board();
    // One copy of the counters serves all the outputs, so the oldest frame, latest frame and
    // device time agree with each other.
    const SimBoard::Counters c = board.counters();
    if (oldestFrame)
        *oldestFrame = board.oldestFrame(c.latest);
    if (ringDepth)
        *ringDepth = board.ringDepth();
    if (latestFrame)
        *latestFrame = c.latest;
    if (deviceTime)
        *deviceTime = c.time;
    return S_OK;
}

HRESULT CaptureObject::ReadNV12(BYTE* planeY, BYTE* planeUV, UINT32 pitchY, UINT32 pitchUV, UINT32 width,
                                UINT32 height, UINT64* frameNumber, void*, void*, UINT32)
{
    HRESULT hr = enter(Operation::NV12Read);
    if (FAILED(hr))
        return hr;
    if (!planeY || !planeUV || !frameNumber)
        return E_POINTER;
    const TestPattern& pattern = input_.pattern();
    const std::uint32_t w = pattern.width(), h = pattern.height();
    // Twice the size asks for the board's quad picture: its first four inputs of this size, two
    // by two.
    const bool quad = width == 2 * w && height == 2 * h;
    // An NV12 chroma row interleaves U and V at half resolution and so takes as many bytes as a
    // luma row, hence the same minimum for both pitches. No capacity is passed: the caller must
    // provide height rows of luma and half as many of chroma.
    if ((!quad && (width != w || height != h)) || pitchY < width || pitchUV < width)
        return E_INVALIDARG;
    std::array<const SimInput*, 4> sources{};
    if (quad) {
        std::size_t found = 0;
        // Inputs are taken in the board's order and may leave out the one this object belongs to.
        // Other sizes are passed over, and fewer than four matches refuse the call.
        for (const auto& in : input_.board().inputs())
            if (found < 4 && in->pattern().width() == w && in->pattern().height() == h)
                sources[found++] = in.get();
        if (found < 4)
            return E_INVALIDARG;
    }
    std::uint64_t frame = 0;
    hr = frameInRing(frameNumber, &frame);
    if (FAILED(hr))
        return hr;
    if (!quad) {
        pattern.renderNV12(planeY, pitchY, planeUV, pitchUV, frame, input_.data());
    } else {
        for (std::size_t i = 0; i < 4; ++i) {
            // Inputs 0 and 1 fill the upper half, 2 and 3 the lower. For 1920x1080 inputs, i = 3
            // starts at byte 1920 of luma row 1080 and of chroma row 540: x is the same in both
            // planes because a UV pair spans two pixels. All four show the same frame number, each
            // with its own data state.
            const std::size_t x = (i % 2) * w, row = i / 2;
            sources[i]->pattern().renderNV12(planeY + row * h * pitchY + x, pitchY,
                                             planeUV + row * (h / 2) * pitchUV + x, pitchUV, frame,
                                             sources[i]->data());
        }
    }
    *frameNumber = frame;
    return S_OK;
}

HRESULT CaptureObject::ReadAudio(BYTE* buffer, UINT32 capacity, UINT64* frameNumber, UINT32* length,
                                 UINT32 audioCode, UINT32 channelMask)
{
    HRESULT hr = enter(Operation::AudioRead);
    if (FAILED(hr))
        return hr;
    if (!buffer || !frameNumber)
        return E_POINTER;
    const AudioTone& tone = input_.tone();
    if (audioCode != FD_AUDIO_PCM16 && audioCode != FD_AUDIO_FLOAT)
        return E_INVALIDARG;
    // Exactly two channels must be chosen, both of which the tone has. With 8 channels, 0x0C
    // passes, while 0x300 is refused for naming channels 8 and 9.
    if (std::popcount(channelMask) != 2 || (channelMask >> tone.channels()) != 0)
        return E_INVALIDARG;
    const std::uint32_t first = static_cast<std::uint32_t>(std::countr_zero(channelMask));
    // Clearing the lowest set bit leaves the second channel: 0x0C gives first 2, then 0x08 gives
    // second 3. The check above ensures that a bit remains.
    const std::uint32_t second = static_cast<std::uint32_t>(std::countr_zero(channelMask & (channelMask - 1)));
    std::uint64_t frame = 0;
    hr = frameInRing(frameNumber, &frame);
    if (FAILED(hr))
        return hr;
    const std::uint32_t sampleBytes = audioCode == FD_AUDIO_FLOAT ? 4 : 2;
    // The buffer is written through a float or 16-bit pointer below, which must be aligned to its
    // sample size.
    if (reinterpret_cast<std::uintptr_t>(buffer) % sampleBytes)
        return E_INVALIDARG;
    // The size varies with the frame. A block of 1602 samples per channel takes 1602 * 2 * 4 =
    // 12816 bytes as float and 6408 as PCM16.
    const std::uint64_t bytes = std::uint64_t{tone.samplesInFrame(frame)} * 2 * sampleBytes;
    if (capacity < bytes)
        return FDSIM_E_BUFFER_TOO_SMALL;
    if (audioCode == FD_AUDIO_FLOAT)
        tone.renderFloat(reinterpret_cast<float*>(buffer), frame, first, second, input_.data());
    else
        tone.renderPcm16(reinterpret_cast<std::int16_t*>(buffer), frame, first, second, input_.data());
    *frameNumber = frame;
    if (length)
        *length = static_cast<UINT32>(bytes);
    return S_OK;
}

HRESULT CaptureObject::GetAudioTiming(UINT32* latestSamples, UINT32* ringDepth, UINT64* latestFrame,
                                      INT64* deviceTime)
{
    HRESULT hr = enter(Operation::AudioTiming);
    if (FAILED(hr))
        return hr;
    const SimBoard& board = input_.board();
    const SimBoard::Counters c = board.counters();
    // The sample count is worked out for the same latest frame that is reported below, even if the
    // board ticks meanwhile.
    if (latestSamples)
        *latestSamples = input_.tone().samplesInFrame(c.latest);
    if (ringDepth)
        *ringDepth = board.ringDepth();
    if (latestFrame)
        *latestFrame = c.latest;
    if (deviceTime)
        *deviceTime = c.time;
    return S_OK;
}

} // namespace fdsim
