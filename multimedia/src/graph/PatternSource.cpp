/*
 * Offers a colour bar test picture as a graph node with one video output. The setters only store a
 * value and request a rebuild; create() checks the values, builds a PatternSourceMF and connects
 * it, and destroy() disables and drops it. While a source exists, a timer polls its frame counter,
 * so the property signals at most once per tick instead of once per frame.
 */
#include "multimedia/PatternSource.h"

#include "PatternSourceMF.h"
#include "multimedia/ComException.h"

#include <QLoggingCategory>

#include <new>

Q_LOGGING_CATEGORY(lcPattern, "Multimedia.PatternSource")

namespace {

// The order of the names is kept. Unknown names are skipped with a warning, so the result can be
// empty, which create() refuses.
std::vector<GUID> subtypesOf(const QStringList& names)
{
    std::vector<GUID> subtypes;
    for (const QString& name : names) {
        if (name == QLatin1String("YUY2"))
            subtypes.push_back(MFVideoFormat_YUY2);
        else if (name == QLatin1String("UYVY"))
            subtypes.push_back(MFVideoFormat_UYVY);
        else if (name == QLatin1String("NV12"))
            subtypes.push_back(MFVideoFormat_NV12);
        else if (name == QLatin1String("RGB32"))
            subtypes.push_back(MFVideoFormat_RGB32);
        else if (name == QLatin1String("ARGB32"))
            subtypes.push_back(MFVideoFormat_ARGB32);
        else
            qCWarning(lcPattern) << "Unknown format" << name << "ignored";
    }
    return subtypes;
}

} // namespace

PatternSource::PatternSource(QObject* parent) : MediaNode(parent)
{
    setOutputCount(1);
    refresh_.setInterval(1000);
    connect(&refresh_, &QTimer::timeout, this, &PatternSource::noteFramesDelivered);
}

PatternSource::~PatternSource()
{
    // Within a destructor this call reaches this class's destroy(); the base destructor could no
    // longer do so.
    destroy();
}

void PatternSource::setWidth(int width)
{
    if (width == width_)
        return;
    width_ = width;
    requestCreate();
    emit formatChanged();
}

void PatternSource::setHeight(int height)
{
    if (height == height_)
        return;
    height_ = height;
    requestCreate();
    emit formatChanged();
}

void PatternSource::setFrameRate(double rate)
{
    if (rate == frameRate_)
        return;
    frameRate_ = rate;
    requestCreate();
    emit formatChanged();
}

void PatternSource::setFormats(const QStringList& formats)
{
    if (formats == formats_)
        return;
    formats_ = formats;
    requestCreate();
    emit formatChanged();
}

qint64 PatternSource::framesDelivered() const
{
    return source_ ? source_->framesDelivered() : 0;
}

void PatternSource::noteFramesDelivered()
{
    const qint64 delivered = framesDelivered();
    if (delivered == lastFramesDelivered_)
        return;
    lastFramesDelivered_ = delivered;
    emit framesDeliveredChanged();
}

void PatternSource::destroy()
{
    if (source_) {
        source_->Disable();
        source_.Reset();
    }
    refresh_.stop();
    // Called after source_ is reset, so the count reads 0 and a change is signalled if frames had
    // been reported.
    noteFramesDelivered();
    setStatus(NotCreated);
}

void PatternSource::create()
{
    // The width must be even because the YUV formats share chroma between two neighbouring pixels.
    // A frame rate of 0 is valid and means unpaced.
    if (width_ <= 0 || height_ <= 0 || width_ % 2 || frameRate_ < 0)
        throw ComException(E_INVALIDARG, "The pattern needs an even width, a height and a frame rate of 0 or more");
    const std::vector<GUID> subtypes = subtypesOf(formats_);
    if (subtypes.empty())
        throw ComException(MF_E_INVALIDMEDIATYPE, "The pattern offers no format");
    HRESULT hr = S_OK;
    auto source = wincompat::Make<PatternSourceMF>(hr, static_cast<UINT32>(width_), static_cast<UINT32>(height_),
                                                   frameRate_, subtypes);
    if (!source)
        throw std::bad_alloc();
    if (FAILED(hr))
        throw ComException(hr, "Error");
    // The old source goes only once the new one is built, so bad settings throw above and leave it
    // in place. This also sets NotCreated, so a rebuild shows up as a status change.
    destroy();
    source_ = source;
    ComPtr<IMFPresentationDescriptor> descriptor; // taken only for a connected output
    connectSourceOutput(0, source_.Get(), descriptor, MFMediaType_Video, "Video stream descriptor creation failed.");
    refresh_.start();
    setStatus(Created);
}
