/*
 * Describes a one-board machine as JSON, loads it into the simulator and takes the first output
 * and input from a new enumeration. A load must have succeeded before a sink is made, since that
 * goes through the output found there. Records are read back from board 1, channel 0, the numbers
 * the JSON gives. The log collector keeps its lines in variables shared by the whole process, so
 * starting another one empties them.
 */
#include "PlayoutBoard.h"

#include "board/FDBoard.h"

#include <wincompat/MFObjects.h>

#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <cstring>

// The extra keys bring their own comma only when there are some, which keeps the JSON valid
// without them. Input and output share the format.
std::string playoutMachine(const char* clock, const char* format, const std::string& boardExtra)
{
    return std::string(R"({"clock": ")") + clock + R"(", "startFrame": )" + std::to_string(PlayoutBoard::startFrame) +
           R"(, "boards": [{"boardId": 1, "name": "Playout", )" + (boardExtra.empty() ? "" : boardExtra + ", ") +
           R"("inputs": [{"channel": 0, "format": ")" + format + R"("}], "outputs": [{"channel": 0, "format": ")" +
           format + R"("}]}]})";
}

bool PlayoutBoard::load(const std::string& machine)
{
    const std::string failure = sim.load(machine);
    EXPECT_EQ(failure, "");
    if (!failure.empty())
        return false;
    // Enumerated after the load, so that the lists show the new machine. The enumerator is kept
    // next to the raw pointers taken from its lists.
    boards_ = std::make_unique<FDBoardEnumerator>();
    auto outputs = boards_->outputs();
    auto inputs = boards_->inputs();
    EXPECT_GT(outputs.count(&outputs), 0);
    if (outputs.count(&outputs) == 0)
        return false;
    output_ = outputs.at(&outputs, 0);
    // A machine without an input still loads and leaves this null; one without an output has
    // failed above.
    input_ = inputs.count(&inputs) > 0 ? inputs.at(&inputs, 0) : nullptr;
    return true;
}

ComPtr<FDSinkMF> PlayoutBoard::makeSink(bool video, bool audio) const
{
    PtrGuard<IFDVideoOut>* out = nullptr;
    EXPECT_EQ(output_->openVideoOut(&out, nullptr), S_OK);
    ComPtr<PtrGuard<IFDVideoOut>> outputGuard;
    // Attach takes over the reference that came with the pointer without adding another, so both
    // guards release theirs when the function returns.
    outputGuard.Attach(out);
    PtrGuard<IFDBoard>* board = nullptr;
    EXPECT_EQ(output_->board()->getBoard(&board, nullptr), S_OK);
    ComPtr<PtrGuard<IFDBoard>> boardGuard;
    boardGuard.Attach(board);
    return wincompat::Make<FDSinkMF>(outputGuard.Get(), boardGuard.Get(), video, audio);
}

std::vector<FDSimOutputRecord> PlayoutBoard::records() const
{
    UINT64 count = 0;
    sim->GetOutputRecordCount(1, 0, &count);
    std::vector<FDSimOutputRecord> all(count);
    for (UINT64 i = 0; i < count; ++i)
        sim->GetOutputRecord(1, 0, i, &all[i]);
    return all;
}

namespace {

// At file level because Qt takes a plain function as message handler, with no object to reach. The
// mutex is needed as messages can come from any thread.
std::mutex logMutex;
std::vector<std::pair<std::string, QString>> logged;

} // namespace

PlayoutLog::PlayoutLog()
{
    {
        // Emptied before the handler is installed, so lines of an earlier collector are not
        // counted.
        std::lock_guard lock(logMutex);
        logged.clear();
    }
    QLoggingCategory::setFilterRules(QStringLiteral("Multimedia.Tovrin*.debug=true"));
    previous_ = qInstallMessageHandler(&PlayoutLog::handler);
}

PlayoutLog::~PlayoutLog()
{
    qInstallMessageHandler(previous_);
    QLoggingCategory::setFilterRules(QString());
}

// Collects messages of all categories and does not pass them on to the previous handler; the
// choice of category is made when reading.
void PlayoutLog::handler(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    std::lock_guard lock(logMutex);
    logged.emplace_back(context.category ? context.category : "", text);
}

QStringList PlayoutLog::lines(const char* category) const
{
    std::lock_guard lock(logMutex);
    QStringList out;
    for (const auto& [c, text] : logged)
        if (c == category)
            out << text;
    return out;
}

int PlayoutLog::count(const char* category, const QString& text) const
{
    int n = 0;
    // Counts lines equal to the whole text, not lines containing it. It works on a copy, so the
    // lock is not held while comparing.
    for (const QString& line : lines(category))
        n += line == text ? 1 : 0;
    return n;
}

ComPtr<IMFSample> makeSample(DWORD fourcc, UINT32 width, UINT32 height, DWORD linearBytes)
{
    ComPtr<IMFMediaBuffer> buffer;
    if (linearBytes) {
        EXPECT_EQ(MFCreateMemoryBuffer(linearBytes, &buffer), S_OK);
        // A new memory buffer has a current length of 0 and would read as empty without this.
        buffer->SetCurrentLength(linearBytes);
    } else {
        EXPECT_EQ(MFCreate2DMediaBuffer(width, height, fourcc, FALSE, &buffer), S_OK);
        ComPtr<IMF2DBuffer2> buffer2D;
        DWORD length = 0;
        EXPECT_EQ(buffer.As(&buffer2D), S_OK);
        // The contiguous length leaves out row padding: 720 x 16 pixels of YUY2 give 720 * 2 * 16
        // = 23040 bytes, whatever the pitch.
        EXPECT_EQ(buffer2D->GetContiguousLength(&length), S_OK);
        buffer->SetCurrentLength(length);
    }
    ComPtr<IMFSample> sample;
    EXPECT_EQ(MFCreateSample(&sample), S_OK);
    sample->AddBuffer(buffer.Get());
    return sample;
}
