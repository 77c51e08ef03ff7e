/*
 * Stores a board and two flags, and asks for a re-creation whenever one of them changes, after
 * which create() builds the source and its video node from the stored values.
 */
#include "FDSourceQuad.h"

#include "FDSourceQuadMF.h"

#include <wincompat/MFGuids.h>

FDSourceQuad::FDSourceQuad(QObject* parent) : FDCaptureNode(parent) { setOutputCount(1); }

FDSourceQuad::~FDSourceQuad() { destroy(); }

void FDSourceQuad::setSource(FDBoard* board)
{
    if (board_ == board)
        return;
    board_ = board;
    requestCreate();
    emit sourceChanged();
}

void FDSourceQuad::setHardwareOutput(bool value)
{
    if (hardwareOutput_ == value)
        return;
    hardwareOutput_ = value;
    requestCreate();
    emit hardwareOutputChanged();
}

void FDSourceQuad::setForceProgressive(bool value)
{
    if (forceProgressive_ == value)
        return;
    forceProgressive_ = value;
    requestCreate();
    emit psfChanged();
}

void FDSourceQuad::destroy()
{
    if (!mediaSource_)
        return;
    // The node lets go of the source before the source is disabled and released. A repeated call
    // returns above, so the destructor can call destroy() whether or not a source is left.
    attachSource(nullptr);
    mediaSource_->Disable();
    mediaSource_.Reset();
}

void FDSourceQuad::create()
{
    const auto device = [this] { return board_->name() + QStringLiteral(" (four equal inputs)"); };
    if (!makeSource(board_.data(), &FDBoard::getBoard, forceProgressive_, mediaSource_, device, "board"))
        return;
    ComPtr<IMFPresentationDescriptor> descriptor; // taken only for a connected output
    connectSourceOutput(0, mediaSource_.Get(), descriptor, MFMediaType_Video, "Video stream descriptor creation failed.");
    setStatus(Created);
}
