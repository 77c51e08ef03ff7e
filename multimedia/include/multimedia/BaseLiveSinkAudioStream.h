// BaseLiveSinkAudioStream: the audio stream sink of a BaseLiveSink. Before each output frame the
// sink sets how many sample frames (one sample of every channel) go with it
// (SetDesiredAudioSamples); the stream then writes exactly that many into the frame, gathered
// from its queued buffers in order, through one WriteSoundData call.
//
// Alignment with the picture. p is the time of the next unread sound (a buffer's time plus what
// was read of it); T and D are the frame's presentation time and duration. Sound is read on
// contiguously while p stays within half a frame of T, so a constant offset between the
// upstream's times and the output's frames never cuts a block apart. Stale sound is discarded
// with the pictures the video stream passes over, a whole upstream block at a time: a block goes
// when the one after it (the block's own duration on) begins before T + D/2, as a picture is
// overtaken; a block partly read goes only when its unread sound is also old by the lesser of its
// length and D (more than half a frame before T when blocks are longer than frames), so that
// sound read on within half a frame of T is never cut. Sound and picture so drop at the same
// frame whatever the lengths of blocks and frames, and no on-time sound with them. Sound that
// starts half a frame or more after T waits, and the frame gets silence (counted padded); a
// block the queue cannot fill is completed with silence. The stream's rate and block alignment come from its type (MediaTypeResolved); silence
// is zero bytes (float and PCM alike).
//
// The block goes out from the head buffer itself when it is exactly that buffer, unread;
// otherwise it is gathered into the stream's own block buffer, made once at the largest count
// asked for so far.
//
// Queue depth: 8 (buffers queued plus requests out).
//
// A concrete stream supplies GetMediaTypeHandler and WriteSoundData (the write of one block to
// the output), calls MediaTypeResolved from its handler, and calls countSoundWriteFailure when
// the output refused a block it reports as written.
//
// Threads and locks: see BaseLiveSinkStream. SetDesiredAudioSamples may be called from any
// thread; WriteSoundData runs on the dispatching thread with the sink's critSec held and the
// stream's lock not held.
#pragma once

#include "multimedia/BaseLiveSinkStream.h"
#include "multimedia/MediaBufferMapping.h"

class BaseLiveSinkAudioStream : public BaseLiveSinkStream {
public:
    static constexpr DWORD kQueueDepth = 8;

    // Throws ComException as BaseLiveSinkStream does.
    BaseLiveSinkAudioStream(DWORD id, BaseLiveSink* sink);
    ~BaseLiveSinkAudioStream() override;

    DECLARE_IUNKNOWN

    // Keeps the type's MF_MT_AUDIO_SAMPLES_PER_SECOND and MF_MT_AUDIO_BLOCK_ALIGNMENT
    // (MF_E_INVALIDTYPE when either is missing or 0).
    HRESULT MediaTypeResolved(IMFMediaType* type) override;
    Readiness CheckReadiness(OutputFrameInfo& frame) override;
    // Gathers the frame's block (see above) and presents it.
    HRESULT PresentFrame(OutputFrameInfo& frame) override;
    // Maps the sample's buffer and calls WriteSoundData with its current length. A failed write
    // is counted (countSoundWriteFailure) and returned.
    HRESULT PresentSample(IMFSample* sample, const OutputFrameInfo& frame) override;

    // Writes byteCount bytes from the start of the mapped buffer to the output; *written (when
    // given) gets the bytes taken. The concrete stream's.
    virtual HRESULT WriteSoundData(const MediaBufferMapping& data, UINT64 byteCount, UINT64* written) = 0;
    // The sample frames that go with the next output frame (0: none, the frame has no sound).
    virtual void SetDesiredAudioSamples(UINT32 count);

protected:
    // The output refused a block (the concrete stream's WriteSoundData reports it as written so
    // that playback goes on): counted in soundWriteFailures.
    void countSoundWriteFailure();

private:
    // Where the stream's unread sound stands against a frame.
    struct Position {
        bool queued = false;  // any sound queued
        LONGLONG time = 0;    // time of the next unread sample frame
        UINT64 available = 0; // unread sample frames queued
        UINT64 stale = 0;     // sample frames to discard before this frame
        bool ahead = false;   // the next unread sound is for a later frame
    };
    // With lock() held.
    Position positionLocked(const OutputFrameInfo& frame);
    // The queue holds all the sound it will of `frames` sample frames from `from` (upstream time).
    bool coveredLocked(LONGLONG from, UINT32 frames);
    // Writes the `frames` sample frames from `from` into `out`, each buffer at its own time (see
    // above), and gives how many were the stream's own; the rest is silence.
    UINT64 gatherLocked(LONGLONG from, UINT32 frames, BYTE* out, ExpiredSamples& read, ExpiredSamples& expired);
    HRESULT ensureBlockBuffer(DWORD bytes);

    UINT32 desired_ = 0;          // guarded by lock()
    UINT32 sampleRate_ = 0;       // guarded by lock()
    UINT32 blockAlignment_ = 0;   // guarded by lock()
    ComPtr<IMFSample> block_;     // the gathered block; dispatching thread only
    DWORD blockCapacity_ = 0;     // dispatching thread only
};
