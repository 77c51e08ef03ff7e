/*
 * Keeps frame figures running across successive sources and passes the attached source's failures
 * on to the node's status. figures() adds the live reader's counts to the sum kept from earlier
 * sources. A one-second timer compares that total with the one last shown and signals a
 * difference.
 */
#include "FDCaptureNode.h"

#include "FDSourceMF.h"

#include "framework/Logging.h"

#include <multimedia/ComException.h>

namespace {

bool operator==(const FDSourceReader::Figures& a, const FDSourceReader::Figures& b)
{
    return a.delivered == b.delivered && a.skipped == b.skipped && a.catchUpJumps == b.catchUpJumps &&
           a.gaps == b.gaps;
}

} // namespace

FDCaptureNode::FDCaptureNode(QObject* parent) : MediaNode(parent)
{
    refresh_.setInterval(1000);
    connect(&refresh_, &QTimer::timeout, this, &FDCaptureNode::updateFigures);
}

FDSourceReader::Figures FDCaptureNode::figures() const
{
    FDSourceReader::Figures sum = released_;
    const FDSourceReader* reader = source_ ? source_->reader() : nullptr;
    if (reader) {
        const FDSourceReader::Figures now = reader->figures();
        sum.delivered += now.delivered;
        sum.skipped += now.skipped;
        sum.catchUpJumps += now.catchUpJumps;
        sum.gaps += now.gaps;
    }
    return sum;
}

QVariantMap FDCaptureNode::statistics() const
{
    const FDSourceReader::Figures f = figures();
    return {
        {QStringLiteral("sourceFrames"), static_cast<qint64>(f.delivered)},
        {QStringLiteral("skipped"), static_cast<qint64>(f.skipped)},
        {QStringLiteral("catchUpJumps"), static_cast<qint64>(f.catchUpJumps)},
        {QStringLiteral("gaps"), static_cast<qint64>(f.gaps)},
    };
}

void FDCaptureNode::updateFigures()
{
    const FDSourceReader::Figures now = figures();
    if (now == shown_)
        return;
    shown_ = now;
    emit figuresChanged();
}

void FDCaptureNode::attachSource(FDSourceMF* source)
{
    if (source == source_)
        return;
    // Must run while source_ still points to the old source. figures() already includes released_,
    // so the total is replaced, not added to: with 100 released and 40 live, released_ becomes
    // 140, and the live part then comes from the new source's reader.
    released_ = figures();
    if (source_)
        source_->setFailureHandler(nullptr);
    source_ = source;
    // A failure of the running source, and its clearing, show in the node's status; what arrives
    // after the source was let go of is dropped.
    if (source_) {
        source_->setFailureHandler(postedFailureHandler([this, source] { return source_ == source; }));
        refresh_.start();
    } else {
        refresh_.stop();
    }
    // Tells of a last change at once, because with no source the timer has just stopped and would
    // not do it.
    updateFigures();
}

void FDCaptureNode::reportOpenFailure(const ComException& e, const QString& device)
{
    const bool missing = e.hr() == E_POINTER;
    QString text;
    QDebug(&text).nospace().noquote() << device << (missing ? ": the FD SDK does not find it (" : ": Opening the capture failed (")
                                      << e << ")";
    qCWarning(lcTovrinSource).noquote() << text;
    reportFailure(missing ? NoSuchDeviceError : DeviceFailedError, text);
}
