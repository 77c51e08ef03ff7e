// MediaBufferMapping: a media buffer's linear Lock for one scope. The buffer is unlocked when the
// mapping ends (or at unlock()), on every path; the mapping holds a reference to the buffer
// while it lives.
//
// Threads: a mapping belongs to the thread that made it; the buffer's own rules apply.
#pragma once

#include <wincompat/ComPtr.h>
#include <wincompat/MFObjects.h>

class MediaBufferMapping {
public:
    explicit MediaBufferMapping(IMFMediaBuffer* buffer);
    ~MediaBufferMapping();
    MediaBufferMapping(const MediaBufferMapping&) = delete;
    MediaBufferMapping& operator=(const MediaBufferMapping&) = delete;

    // Mapped: the Lock succeeded and unlock() has not been called.
    bool isValid() const { return data_ != nullptr; }
    explicit operator bool() const { return isValid(); }
    // The Lock's result (E_POINTER for a null buffer).
    HRESULT result() const { return hr_; }

    // The first byte, or null when not mapped.
    BYTE* buffer() const { return data_; }
    DWORD maxLength() const { return maxLength_; }
    // The buffer's current length now (0 without a buffer).
    DWORD currentLength() const;
    HRESULT setCurrentLength(DWORD length);

    // Ends the mapping early; later calls do nothing and return S_OK.
    HRESULT unlock();

private:
    ComPtr<IMFMediaBuffer> buffer_;
    BYTE* data_ = nullptr;
    DWORD maxLength_ = 0;
    HRESULT hr_ = E_POINTER;
};
