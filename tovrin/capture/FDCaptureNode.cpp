#include "FDCaptureNode.h"

#include "FDSourceMF.h"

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
    released_ = figures();
    if (source_)
        source_->setFailureHandler(nullptr);
    source_ = source;
    // A failure of the running source, and its clearing, are posted to this node's thread; what
    // arrives after the source was let go of is dropped.
    if (source_)
        source_->setFailureHandler([this, source](const QString& text) {
            QMetaObject::invokeMethod(
                this,
                [this, source, text] {
                    if (source_ != source)
                        return;
                    if (text.isEmpty())
                        reportRecovery();
                    else
                        reportFailure(text);
                },
                Qt::QueuedConnection);
        });
    if (source_)
        refresh_.start();
    else
        refresh_.stop();
    updateFigures();
}
