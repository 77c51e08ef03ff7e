// MediaBufferMapping2D: a video buffer locked for one scope with its pitch: through
// IMF2DBuffer2::Lock2DSize with the lock flags given, else IMF2DBuffer::Lock2D, else (a buffer
// with no 2-D face) the linear Lock, which reports `linearPitch` as the pitch. The buffer is
// unlocked the way it was locked when the mapping ends (or at unlock()), on every path.
//
// buffer() is scanline 0, the top row: for a bottom-up buffer the pitch is negative and rows go
// down in memory from there.
//
// Threads: a mapping belongs to the thread that made it; the buffer's own rules apply.
#pragma once

#include <wincompat/ComPtr.h>
#include <wincompat/MFObjects.h>

class MediaBufferMapping2D {
public:
    // buffer: any face of the buffer (IMFMediaBuffer, IMF2DBuffer, IMF2DBuffer2).
    MediaBufferMapping2D(IUnknown* buffer, MF2DBuffer_LockFlags flags, LONG linearPitch = 0);
    ~MediaBufferMapping2D();
    MediaBufferMapping2D(const MediaBufferMapping2D&) = delete;
    MediaBufferMapping2D& operator=(const MediaBufferMapping2D&) = delete;

    bool isValid() const { return data_ != nullptr; }
    explicit operator bool() const { return isValid(); }
    // The lock's result: E_POINTER for a null buffer, E_NOINTERFACE for an object that is no buffer.
    HRESULT result() const { return hr_; }
    // Whether the lock was a 2-D one (else the linear fallback).
    bool is2D() const { return mode_ == Mode::TwoD; }

    BYTE* buffer() const { return data_; }
    LONG pitch() const { return pitch_; }
    // The whole allocation's length (the buffer's maximum length).
    DWORD maxLength() const { return maxLength_; }
    // The buffer's current length now (0 when the buffer has no linear face).
    DWORD currentLength() const;
    // E_NOINTERFACE when the buffer has no linear face to hold a length.
    HRESULT setCurrentLength(DWORD length);

    HRESULT unlock();

private:
    enum class Mode { None, TwoD, Linear };

    ComPtr<IMF2DBuffer> buffer2D_;
    ComPtr<IMFMediaBuffer> linear_;
    Mode mode_ = Mode::None;
    BYTE* data_ = nullptr;
    LONG pitch_ = 0;
    DWORD maxLength_ = 0;
    HRESULT hr_ = E_POINTER;
};
