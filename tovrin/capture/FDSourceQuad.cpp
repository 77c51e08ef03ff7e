#include "FDSourceQuad.h"

#include "FDSourceQuadMF.h"

#include <multimedia/ComException.h>
#include <wincompat/MFGuids.h>

#include <new>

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
    attachSource(nullptr);
    mediaSource_->Disable();
    mediaSource_.Reset();
}

void FDSourceQuad::create()
{
    destroy(); // an earlier source is shut down, not left running
    if (!board_) {
        setStatus(NotCreated);
        return;
    }
    PtrGuard<IFDBoard>* guardOut = nullptr;
    FDObjectInfo info{};
    HRESULT hr = board_->getBoard(&guardOut, &info);
    ComPtr<PtrGuard<IFDBoard>> guard;
    guard.Attach(guardOut); // the reference getBoard handed out; the reader opens its own
    if (FAILED(hr))
        throw ComException(hr, "Error");

    hr = S_OK;
    try {
        mediaSource_ = wincompat::Make<FDSourceQuadMF>(hr, info, forceProgressive_);
    } catch (const ComException& e) {
        if (reportMissingDevice(e, board_->name() + QStringLiteral(" (four equal inputs)")))
            return;
        throw;
    }
    if (!mediaSource_)
        throw std::bad_alloc();
    if (FAILED(hr))
        throw ComException(hr, "Error");
    attachSource(mediaSource_.Get());

    ComPtr<IMFPresentationDescriptor> descriptor; // taken only for a connected output
    connectSourceOutput(0, mediaSource_.Get(), descriptor, MFMediaType_Video, "Video stream descriptor creation failed.");
    setStatus(Created);
}
