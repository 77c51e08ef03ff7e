/*
 * Follows one simulated output, chosen by board name and channel, and turns its records into
 * running statistics. Each update() finds the board id if it is unknown, then passes the records
 * not yet read to take(), which compares each with the one before. Changing the source clears the
 * id, the read position and the counts, so counting restarts at record 0.
 */
#include "SimOutput.h"

SimOutput::SimOutput(QObject* parent) : QObject(parent)
{
    if (SUCCEEDED(CoCreateInstance(CLSID_FDManager, nullptr, FD_MANAGER_CLSCTX, IID_PPV_ARGS(&manager_))))
        manager_.As(&control_);
}

void SimOutput::setBoardName(const QString& name)
{
    if (name == boardName_)
        return;
    boardName_ = name;
    reset();
    emit sourceChanged();
}

void SimOutput::setChannel(int channel)
{
    if (channel == channel_)
        return;
    channel_ = channel;
    reset();
    emit sourceChanged();
}

void SimOutput::reset()
{
    boardId_ = -1;
    read_ = 0;
    havePicture_ = false;
    frames_ = late_ = again_ = withoutPicture_ = dropped_ = repeated_ = latencyChanges_ = soundMismatches_ = 0;
    latency_ = -1;
}

void SimOutput::findBoard()
{
    if (!manager_)
        return;
    int count = 0;
    manager_->GetObjectCount(&count);
    for (int i = 0; i < count && boardId_ < 0; ++i) {
        FDObjectInfo info{};
        if (FAILED(manager_->GetObjectInfo(i, &info)) || info.kind != FD_KIND_OBJECT || info.type != FD_TYPE_BOARD)
            continue;
        ComPtr<IUnknown> object;
        ComPtr<IFDBoard> board;
        if (FAILED(manager_->OpenObject(i, info.type, &object)) || FAILED(object.As(&board)))
            continue;
        BSTR name = nullptr;
        if (SUCCEEDED(board->GetName(&name)) && name &&
            QString::fromUtf16(reinterpret_cast<const char16_t*>(name)) == boardName_)
            boardId_ = static_cast<int>(info.boardId);
        SysFreeString(name);
    }
}

void SimOutput::update()
{
    if (boardId_ < 0)
        findBoard();
    UINT64 count = 0;
    if (boardId_ < 0 || !control_ || FAILED(control_->GetOutputRecordCount(boardId_, channel_, &count))) {
        // Dropping the id makes the next update() search by name again; the counts stay.
        boardId_ = -1;
        emit updated();
        return;
    }
    // The position advances even when a read fails, so that record is skipped, not retried.
    for (; read_ < count; ++read_) {
        FDSimOutputRecord r{};
        if (SUCCEEDED(control_->GetOutputRecord(boardId_, channel_, read_, &r)))
            take(r);
    }
    emit updated();
}

void SimOutput::take(const FDSimOutputRecord& r)
{
    // Compares with the previous frame only: 10, 8, 9 counts once.
    if (frames_ > 0 && r.frameNumber <= lastFrame_)
        ++again_;
    lastFrame_ = r.frameNumber;
    ++frames_;
    late_ += r.late ? 1 : 0;
    if (!r.videoStampValid) {
        ++withoutPicture_;
        return;
    }
    const auto latency = static_cast<qint64>(r.frameNumber - r.videoStamp);
    // The first picture has nothing to compare with. Stamps 10 then 13 add 2 dropped; a step
    // backwards adds neither dropped nor repeated.
    if (havePicture_) {
        if (r.videoStamp == lastStamp_)
            ++repeated_;
        else if (r.videoStamp > lastStamp_ + 1)
            dropped_ += static_cast<qint64>(r.videoStamp - lastStamp_ - 1);
        if (latency != latency_)
            ++latencyChanges_;
    }
    havePicture_ = true;
    lastStamp_ = r.videoStamp;
    latency_ = latency;
    if (!r.audioStampValid || r.audioStamp != r.videoStamp)
        ++soundMismatches_;
}
