/*
 * Turns a board input into a media source with video on output 0 and audio on output 1. A change
 * of input, hardware output or progressive mode requests a new create(), while channel indexes and
 * quality go straight to a running source. create() has makeSource() shut down the earlier source
 * first.
 */
#include "FDSource.h"

#include "FDSourceMF.h"
#include "board/FDBoard.h"
#include "board/FDInput.h"

#include <wincompat/MFGuids.h>

FDSource::FDSource(QObject* parent) : FDCaptureNode(parent) { setOutputCount(2); }

// The base destructor could no longer reach this class's destroy(), so the source is let go of
// here.
FDSource::~FDSource() { destroy(); }

void FDSource::setSource(FDInput* input)
{
    if (input_ == input)
        return;
    input_ = input;
    requestCreate();
    emit sourceChanged();
}

void FDSource::setHardwareOutput(bool value)
{
    if (hardwareOutput_ == value)
        return;
    hardwareOutput_ = value;
    requestCreate();
    emit hardwareOutputChanged();
}

void FDSource::setForceProgressive(bool value)
{
    if (forceProgressive_ == value)
        return;
    forceProgressive_ = value;
    requestCreate();
    emit psfChanged();
}

uint FDSource::audioChannelsAmount() const { return mediaSource_ ? mediaSource_->channelCount() : 0; }

void FDSource::setLeftChannelIndex(uint index)
{
    if (leftChannelIndex_ == index)
        return;
    leftChannelIndex_ = index;
    // A running source takes the new mapping in place; without one, the requested create() passes
    // both indexes on.
    if (mediaSource_)
        mediaSource_->setChannelMapping(leftChannelIndex_, rightChannelIndex_);
    else
        requestCreate();
    emit leftChannelIndexChanged();
}

void FDSource::setRightChannelIndex(uint index)
{
    if (rightChannelIndex_ == index)
        return;
    rightChannelIndex_ = index;
    if (mediaSource_)
        mediaSource_->setChannelMapping(leftChannelIndex_, rightChannelIndex_);
    else
        requestCreate();
    emit rightChannelIndexChanged();
}

void FDSource::setQuality(double quality)
{
    if (quality_ == quality)
        return;
    quality_ = quality;
    if (mediaSource_)
        mediaSource_->setQuality(static_cast<float>(quality_));
    emit qualityChanged();
}

void FDSource::destroy()
{
    if (!mediaSource_)
        return;
    // Detaching comes first, since it reads the reader's final figures and clears the failure
    // handler through a source that must still exist.
    attachSource(nullptr);
    mediaSource_->Disable();
    mediaSource_.Reset();
}

void FDSource::create()
{
    // Called only when opening the source fails, after makeSource() has found the input non-null,
    // so input_ can be dereferenced.
    const auto device = [this] {
        const FDBoard* board = input_->board();
        return (board ? board->name() + QStringLiteral(" / ") : QString()) + input_->name().trimmed();
    };
    if (!makeSource(input_.data(), &FDInput::getCapture, forceProgressive_, mediaSource_, device, "input"))
        return;
    // A new source has not seen the indexes chosen earlier, so it gets them before its outputs are
    // connected.
    mediaSource_->setChannelMapping(leftChannelIndex_, rightChannelIndex_);
    emit audioChannelsAmountChanged();

    ComPtr<IMFPresentationDescriptor> descriptor = getCleanPresentationDescriptor(mediaSource_.Get());
    connectSourceOutput(0, mediaSource_.Get(), descriptor, MFMediaType_Video, "Video stream descriptor creation failed.");
    connectSourceOutput(1, mediaSource_.Get(), descriptor, MFMediaType_Audio, "Audio stream descriptor creation failed.");
    setStatus(Created);
}
