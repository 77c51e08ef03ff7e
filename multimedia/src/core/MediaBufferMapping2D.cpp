/*
 * Locks a buffer through the best interface it offers: IMF2DBuffer2, then IMF2DBuffer, then plain
 * IMFMediaBuffer. mode_ records which lock succeeded, and unlock() undoes that one. The linear
 * interface is kept beside a 2D lock, because the current length is read and set through it.
 */
#include "multimedia/MediaBufferMapping2D.h"

MediaBufferMapping2D::MediaBufferMapping2D(IUnknown* buffer, MF2DBuffer_LockFlags flags, LONG linearPitch)
{
    if (!buffer)
        return;
    buffer->QueryInterface(IID_PPV_ARGS(linear_.GetAddressOf()));
    ComPtr<IMF2DBuffer2> buffer2;
    buffer->QueryInterface(IID_PPV_ARGS(buffer2.GetAddressOf()));
    if (!buffer2)
        buffer->QueryInterface(IID_PPV_ARGS(buffer2D_.GetAddressOf()));
    else
        buffer2D_ = buffer2;

    BYTE* data = nullptr;
    hr_ = E_NOINTERFACE;
    if (buffer2) {
        BYTE* start = nullptr;
        hr_ = buffer2->Lock2DSize(flags, &data, &pitch_, &start, &maxLength_);
    }
    // A buffer may expose IMF2DBuffer2 and still answer E_NOTIMPL; the older lock is then tried.
    // Other failures of Lock2DSize stand.
    if (buffer2D_ && (!buffer2 || hr_ == E_NOTIMPL)) {
        hr_ = buffer2D_->Lock2D(&data, &pitch_);
        // Lock2D reports no size, so it is asked for separately.
        if (SUCCEEDED(hr_) && (!linear_ || FAILED(linear_->GetMaxLength(&maxLength_))))
            buffer2D_->GetContiguousLength(&maxLength_);
    }
    if (SUCCEEDED(hr_) && buffer2D_) {
        // The linear lock is for buffers without a 2D interface; a failed 2D lock does not fall
        // back to it. The caller supplies the pitch, as Lock gives none.
        mode_ = Mode::TwoD;
    } else if (!buffer2D_ && linear_) {
        DWORD current = 0;
        hr_ = linear_->Lock(&data, &maxLength_, &current);
        pitch_ = linearPitch;
        if (SUCCEEDED(hr_))
            mode_ = Mode::Linear;
    }
    if (mode_ == Mode::None) {
        pitch_ = 0;
        maxLength_ = 0;
        return;
    }
    data_ = data;
}

MediaBufferMapping2D::~MediaBufferMapping2D()
{
    unlock();
}

DWORD MediaBufferMapping2D::currentLength() const
{
    DWORD length = 0;
    if (!linear_ || FAILED(linear_->GetCurrentLength(&length)))
        return 0;
    return length;
}

HRESULT MediaBufferMapping2D::setCurrentLength(DWORD length)
{
    return linear_ ? linear_->SetCurrentLength(length) : E_NOINTERFACE;
}

HRESULT MediaBufferMapping2D::unlock()
{
    // The state is cleared before unlocking, so a repeated call returns S_OK without a second
    // unlock.
    const Mode mode = mode_;
    mode_ = Mode::None;
    data_ = nullptr;
    switch (mode) {
    case Mode::TwoD:
        return buffer2D_->Unlock2D();
    case Mode::Linear:
        return linear_->Unlock();
    case Mode::None:
        break;
    }
    return S_OK;
}
