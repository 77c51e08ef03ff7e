#pragma once

#include "FDSourceReader.h"
#include "board/PtrGuard.h"

#include <multimedia/ComException.h>
#include <multimedia/MediaNode.h>
#include <wincompat/Make.h>

#include <QTimer>

#include <new>

class FDSourceMF;

// What the two capture nodes share: the live figures of their frame reader, as QML properties and
// as the source's part of the graph's statistics (gaps, skipped, catchUpJumps, sourceFrames), and
// the running source's failures and their clearing, shown in the node's status and errorString.
// The figures add up over the node's life: those of each source the node let go of stay counted.
// figuresChanged comes at most once a second, while a source exists and a figure changed.
//
// Threads: the QML engine's thread only; the reader's figures are atomics, read without its lock.
class FDCaptureNode : public MediaNode {
    Q_OBJECT
    Q_PROPERTY(qint64 deliveredFrames READ deliveredFrames NOTIFY figuresChanged)
    Q_PROPERTY(qint64 skippedFrames READ skippedFrames NOTIFY figuresChanged)
    Q_PROPERTY(qint64 catchUpJumps READ catchUpJumps NOTIFY figuresChanged)
    Q_PROPERTY(qint64 gaps READ gaps NOTIFY figuresChanged)
public:
    explicit FDCaptureNode(QObject* parent = nullptr);

    // Frames that became samples.
    qint64 deliveredFrames() const { return static_cast<qint64>(figures().delivered); }
    // Frames the quality rule passed over.
    qint64 skippedFrames() const { return static_cast<qint64>(figures().skipped); }
    // Times the reader fell out of the board's ring and jumped to half a ring behind.
    qint64 catchUpJumps() const { return static_cast<qint64>(figures().catchUpJumps); }
    // Frames the board counted that never became samples (skipped and jumped over included).
    qint64 gaps() const { return static_cast<qint64>(figures().gaps); }

    QVariantMap statistics() const override;
    // Emits figuresChanged now when a figure changed (the once-a-second timer calls it).
    void updateFigures();

signals:
    void figuresChanged();

protected:
    // The source whose reader the figures and failures come from; null when the node lets it go
    // (call it before the source is released). Not counted: the derived node holds the source.
    void attachSource(FDSourceMF* source);
    // The start of either node's create(): the earlier source shut down, then a new one of Source
    // for the SDK object that `object` opens with `open` (its record, and a counted guard released
    // here: the reader opens its own), attached. False without an object, reported as what the
    // node lacks ("FDSource 'capture' has no input", objectKind naming the object); false too when
    // the source cannot be opened, which is the node's failure, naming device(), and a warning
    // line: NoSuchDeviceError when the SDK does not find the device (the reader's E_POINTER: no
    // manager, no such board or input), else DeviceFailedError with the result. Throws
    // ComException(hr, "Error") when the object cannot be opened or the source does not
    // initialise, std::bad_alloc when it cannot be allocated.
    template <class Source, class Object, class Sdk, class Device>
    bool makeSource(Object* object, HRESULT (Object::*open)(PtrGuard<Sdk>**, FDObjectInfo*), bool forceProgressive,
                    ComPtr<Source>& source, Device&& device, const char* objectKind)
    {
        destroy(); // an earlier source is shut down, not left running
        if (!object) {
            reportIncomplete(QStringLiteral("%1 has no %2").arg(describedName(), QLatin1String(objectKind)));
            return false;
        }
        PtrGuard<Sdk>* guardOut = nullptr;
        FDObjectInfo info{};
        HRESULT hr = (object->*open)(&guardOut, &info);
        ComPtr<PtrGuard<Sdk>> guard;
        guard.Attach(guardOut);
        if (FAILED(hr))
            throw ComException(hr, "Error");
        hr = S_OK;
        try {
            source = wincompat::Make<Source>(hr, info, forceProgressive);
        } catch (const ComException& e) {
            reportOpenFailure(e, device());
            return false;
        }
        if (!source)
            throw std::bad_alloc();
        if (FAILED(hr))
            throw ComException(hr, "Error");
        attachSource(source.Get());
        return true;
    }

private:
    void reportOpenFailure(const ComException& e, const QString& device);
    FDSourceReader::Figures figures() const;

    FDSourceMF* source_ = nullptr;
    FDSourceReader::Figures released_; // of the sources let go of
    FDSourceReader::Figures shown_;    // as figuresChanged last told
    QTimer refresh_;
};
