/*
 * Finds one simulated output among the manager's objects and turns its records into running
 * figures. update() resolves the source when needed, then feeds each record not yet taken to
 * take(), which compares it with what came before. takePicture() shares the resolved board and
 * channel but keeps a record count of its own, so polling for pictures takes nothing away from the
 * figures. A change of source clears both through reset().
 */
#include "SimOutputMonitor.h"

#include <wincompat/Kernel.h>

#include <libyuv/convert_argb.h>

#include <algorithm>

namespace {

// An info record's text field, up to its terminating zero.
template <std::size_t N>
QString fieldText(const WCHAR (&field)[N])
{
    // Without a zero in the field, find() yields its end and the length is N, so a completely
    // filled field is read whole and not past its end.
    return QString::fromUtf16(wincompat::asUtf16(field),
                              static_cast<int>(std::find(field, field + N, WCHAR{0}) - field));
}

} // namespace

SimOutputMonitor::SimOutputMonitor(QObject* parent) : QObject(parent)
{
    if (SUCCEEDED(CoCreateInstance(CLSID_FDManager, nullptr, FD_MANAGER_CLSCTX, IID_PPV_ARGS(&manager_))))
        manager_.As(&control_);
}

void SimOutputMonitor::setBoardName(const QString& name)
{
    if (name == boardName_)
        return;
    boardName_ = name;
    reset();
    emit sourceChanged();
}

void SimOutputMonitor::setChannel(int channel)
{
    if (channel == channel_)
        return;
    channel_ = channel;
    reset();
    emit sourceChanged();
}

void SimOutputMonitor::setOutputName(const QString& name)
{
    if (name == outputName_)
        return;
    outputName_ = name;
    reset();
    emit sourceChanged();
}

// lastFrame_, lastStamp_ and found_ are left stale: frames_ at 0, havePicture_ false and boardId_
// at -1 keep them from being used before they are set again.
void SimOutputMonitor::reset()
{
    boardId_ = -1;
    lookedUp_ = false;
    read_ = 0;
    pictureRecords_ = 0;
    havePicture_ = false;
    frames_ = late_ = again_ = withoutPicture_ = dropped_ = repeated_ = latencyChanges_ = soundMismatches_ = 0;
    latency_ = -1;
}

// Runs while boardId_ is -1 and leaves it so unless a match is found. The first board with the
// wanted name wins.
void SimOutputMonitor::findOutput()
{
    lookedUp_ = true;
    if (!manager_)
        return;
    int count = 0;
    manager_->GetObjectCount(&count);
    int boardId = -1;
    for (int i = 0; i < count && boardId < 0; ++i) {
        FDObjectInfo info{};
        if (FAILED(manager_->GetObjectInfo(i, &info)) || info.kind != FD_KIND_OBJECT || info.type != FD_TYPE_BOARD)
            continue;
        ComPtr<IUnknown> object;
        ComPtr<IFDBoard> board;
        if (FAILED(manager_->OpenObject(i, info.type, &object)) || FAILED(object.As(&board)))
            continue;
        BSTR name = nullptr;
        if (SUCCEEDED(board->GetName(&name)) && name && QString::fromUtf16(wincompat::asUtf16(name)) == boardName_)
            boardId = static_cast<int>(info.boardId);
        SysFreeString(name);
    }
    // With no output name the channel is taken as given; whether it exists shows when the caller
    // asks for its record count.
    if (boardId < 0 || outputName_.isEmpty()) {
        boardId_ = boardId;
        found_ = channel_;
        return;
    }
    for (int i = 0; i < count; ++i) {
        FDObjectInfo info{};
        if (SUCCEEDED(manager_->GetObjectInfo(i, &info)) && info.kind == FD_KIND_OBJECT &&
            info.type == FD_TYPE_OUTPUT && static_cast<int>(info.boardId) == boardId &&
            fieldText(info.label) + " " + fieldText(info.name) == outputName_) {
            boardId_ = boardId;
            found_ = static_cast<int>(info.channel);
            return;
        }
    }
}

void SimOutputMonitor::update()
{
    if (boardId_ < 0)
        findOutput();
    UINT64 count = 0;
    if (boardId_ < 0 || !control_ || FAILED(control_->GetOutputRecordCount(boardId_, found_, &count))) {
        // Forgetting the board makes the next update() look it up afresh. read_ and the figures
        // stay, so counting resumes where it stopped.
        boardId_ = -1;
        emit updated();
        return;
    }
    // read_ moves on even when a record cannot be read, so that record is left out of the figures
    // and not tried again.
    for (; read_ < count; ++read_) {
        FDSimOutputRecord r{};
        if (SUCCEEDED(control_->GetOutputRecord(boardId_, found_, read_, &r)))
            take(r);
    }
    emit updated();
}

bool SimOutputMonitor::takePicture(QImage& image, qint64& frame)
{
    // A view asks many times a second; an output not found is looked for again by update().
    if (boardId_ < 0 && !lookedUp_)
        findOutput();
    UINT64 records = 0;
    if (boardId_ < 0 || !control_ || FAILED(control_->GetOutputRecordCount(boardId_, found_, &records)) ||
        records == pictureRecords_)
        return false;
    // Noted before the fetch, so a fetch that fails is not repeated until the record count
    // changes.
    pictureRecords_ = records;
    FDSimOutputPicture info{};
    HRESULT hr = control_->GetOutputPicture(boardId_, found_, picture_.data(), picture_.size(), &info);
    // picture_ starts empty and grows on demand: the size comes from info, which must be filled in
    // along with this error.
    if (hr == FDSIM_E_BUFFER_TOO_SMALL) {
        picture_.resize(std::size_t{info.rowBytes} * info.height);
        hr = control_->GetOutputPicture(boardId_, found_, picture_.data(), picture_.size(), &info);
    }
    if (FAILED(hr))
        return false;
    const QSize size(static_cast<int>(info.width), static_cast<int>(info.height));
    if (image.size() != size || image.format() != QImage::Format_RGB32)
        image = QImage(size, QImage::Format_RGB32);
    const auto stride = static_cast<int>(info.rowBytes);
    // bits() detaches an image whose pixels are shared, so a copy held elsewhere keeps its old
    // picture.
    uint8_t* out = image.bits();
    const int outStride = static_cast<int>(image.bytesPerLine());
    const int w = size.width(), h = size.height();
    switch (info.pixelCode) {
    case FD_PIXEL_YUY2: libyuv::YUY2ToARGB(picture_.data(), stride, out, outStride, w, h); break;
    case FD_PIXEL_UYVY: libyuv::UYVYToARGB(picture_.data(), stride, out, outStride, w, h); break;
    case FD_PIXEL_RGB24: libyuv::RGB24ToARGB(picture_.data(), stride, out, outStride, w, h); break;
    default: libyuv::ARGBCopy(picture_.data(), stride, out, outStride, w, h); break;
    }
    frame = static_cast<qint64>(info.frameNumber);
    return true;
}

void SimOutputMonitor::take(const FDSimOutputRecord& r)
{
    if (frames_ > 0 && r.frameNumber <= lastFrame_)
        ++again_;
    lastFrame_ = r.frameNumber;
    ++frames_;
    late_ += r.late ? 1 : 0;
    // lastStamp_ and latency_ stay, so the next picture is compared with the last one seen; the
    // sound of such a frame is not judged.
    if (!r.videoStampValid) {
        ++withoutPicture_;
        return;
    }
    // Frame 105 with stamp 100 gives 5. If frame 106 shows stamp 100 again, repeated_ grows and
    // the latency becomes 6, a change; if it shows 103 instead, stamps 101 and 102 count as
    // dropped.
    const auto latency = static_cast<qint64>(r.frameNumber - r.videoStamp);
    const bool repeat = havePicture_ && r.videoStamp == lastStamp_;
    if (havePicture_) {
        if (repeat)
            ++repeated_;
        else if (r.videoStamp > lastStamp_ + 1)
            dropped_ += static_cast<qint64>(r.videoStamp - lastStamp_ - 1);
        if (latency != latency_)
            ++latencyChanges_;
    }
    havePicture_ = true;
    lastStamp_ = r.videoStamp;
    latency_ = latency;
    // A new picture carries its own sound; a picture shown again may go out silent (the playout
    // sink sends silence with a repeat), but never with another picture's sound.
    if (r.audioStampValid ? r.audioStamp != r.videoStamp : !repeat)
        ++soundMismatches_;
}
