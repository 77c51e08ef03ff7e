#pragma once

#include <fdsdk/FDSdk.h>
#include <wincompat/ComPtr.h>
#include <wincompat/Kernel.h>

#include <QString>

#include <type_traits>
#include <utility>

// The SDK's manager, made anew for each walk over the machine's objects; null when the SDK is
// not installed or not registered, with the reason in `result` when it is given.
ComPtr<IFDManager> createSdkManager(HRESULT* result = nullptr);

// One object of the manager's list, as a walk over the list meets it.
class SdkObject {
public:
    SdkObject(IFDManager* manager, int index, const FDObjectInfo& info) : manager_(manager), index_(index), info_(info) {}

    int index() const { return index_; }
    const FDObjectInfo& info() const { return info_; }

    // Opens the object with its record's type as the mode and queries I of it; null when the open
    // or the query fails (what the open gave is released then).
    template <class I>
    ComPtr<I> open() const
    {
        ComPtr<IUnknown> object;
        if (FAILED(manager_->OpenObject(index_, info_.type, &object)) || !object)
            return nullptr;
        if constexpr (std::is_same_v<I, IUnknown>) {
            return object;
        } else {
            ComPtr<I> face;
            if (FAILED(object.As(&face)))
                return nullptr;
            return face;
        }
    }

private:
    IFDManager* manager_; // the walk's, which outlives the object
    int index_;
    const FDObjectInfo& info_;
};

// One walk over the SDK manager's objects, in the manager's index order, on a manager made for
// it. Each caller decides what a failing step means to it; the walk only passes over what cannot
// be read.
class SdkObjects {
public:
    // What a walk does with an object whose record cannot be read.
    enum class Records {
        Readable, // passes the object over
        Unchecked // visits it with what the failing call left in its zeroed record
    };

    // Makes the manager and reads the object count (none when the count cannot be read).
    // Without a manager the walk is empty and false; `result` receives the creation's result.
    explicit SdkObjects(HRESULT* result = nullptr);

    explicit operator bool() const { return manager_ != nullptr; }
    // The result of the object-count query (E_POINTER without a manager).
    HRESULT countResult() const { return countResult_; }

    // Calls visit(const SdkObject&) for each object in index order. A visit that returns bool ends
    // the walk by returning false.
    template <class Visit>
    void forEach(Visit&& visit, Records records = Records::Readable) const
    {
        for (int i = 0; i < count_; ++i) {
            FDObjectInfo info{};
            if (FAILED(manager_->GetObjectInfo(i, &info)) && records == Records::Readable)
                continue;
            const SdkObject object(manager_.Get(), i, info);
            if constexpr (std::is_void_v<std::invoke_result_t<Visit&, const SdkObject&>>) {
                visit(object);
            } else if (!visit(object)) {
                return;
            }
        }
    }

    // The first object whose record `wanted` takes and that opens as I; null when none does.
    template <class I, class Wanted>
    ComPtr<I> find(Wanted&& wanted) const
    {
        ComPtr<I> found;
        forEach([&](const SdkObject& object) {
            if (wanted(object.info()))
                found = object.open<I>();
            return !found;
        });
        return found;
    }

private:
    ComPtr<IFDManager> manager_;
    int count_ = 0;
    HRESULT countResult_ = E_POINTER;
};

// The text of a fixed-size UTF-16 field, up to its terminating zero or the field's end.
template <std::size_t N>
QString fieldText(const WCHAR (&field)[N])
{
    std::size_t n = 0;
    while (n < N && field[n] != 0)
        ++n;
    return QString::fromUtf16(wincompat::asUtf16(field), static_cast<int>(n));
}

// An input's or output's name as users see it: its label, a blank, its name.
QString displayName(const FDObjectInfo& info);
// A board's name: what its name query answers, else the name of its record. The caller holds
// whatever lock serialises calls into the board.
QString boardName(IFDBoard* board, const FDObjectInfo& record);

// The board's pixel code of a video subtype (0 for any the board does not know), and its audio
// sample code of an audio subtype; capture reads and playout writes in them.
HRESULT pixelCode(REFGUID subtype, UINT32* code);
UINT32 audioCode(REFGUID subtype);
