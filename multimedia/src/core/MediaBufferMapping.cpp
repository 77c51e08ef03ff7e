/*
 * Holds an IMFMediaBuffer locked from construction until unlock() or destruction. A non-null data_
 * is the mark that a lock is held.
 */
#include "multimedia/MediaBufferMapping.h"

MediaBufferMapping::MediaBufferMapping(IMFMediaBuffer* buffer) : buffer_(buffer)
{
    if (!buffer_)
        return;
    DWORD current = 0;
    hr_ = buffer_->Lock(&data_, &maxLength_, &current);
    // Cleared so that unlock() does not release a lock that was never obtained.
    if (FAILED(hr_)) {
        data_ = nullptr;
        maxLength_ = 0;
    }
}

MediaBufferMapping::~MediaBufferMapping()
{
    unlock();
}

DWORD MediaBufferMapping::currentLength() const
{
    DWORD length = 0;
    if (!buffer_ || FAILED(buffer_->GetCurrentLength(&length)))
        return 0;
    return length;
}

HRESULT MediaBufferMapping::setCurrentLength(DWORD length)
{
    return buffer_ ? buffer_->SetCurrentLength(length) : E_POINTER;
}

HRESULT MediaBufferMapping::unlock()
{
    if (!data_)
        return S_OK;
    // Cleared first, so a second unlock(), or the destructor's, does nothing.
    data_ = nullptr;
    return buffer_->Unlock();
}
