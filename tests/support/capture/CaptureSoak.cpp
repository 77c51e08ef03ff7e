/*
 * Drives one capture reader per simulated board and checks what arrives against exact integer
 * arithmetic. Each lane alternates between reading and advancing its board by one frame; a
 * delivered sample goes from the reader through its CheckingManager to the lane's Checker, which
 * compares stamp, sequence, length and time. A lane's figures are touched by its own thread while
 * the lanes run and are summed after the join, so they need no lock. Set-up problems end up in the
 * failure text of the result instead of being thrown.
 */
#include "CaptureSoak.h"

#include "FakeReaderOwner.h"

#include "capture/FDSourceReader.h"
#include "settings/FDSettings.h"

#include <fdsim/FDSimControl.h>
#include <fdsim/FrameStamp.h>
#include <multimedia/ComException.h>
#include <multimedia/MediaBufferMapping2D.h>
#include <wincompat/Com.h>
#include <wincompat/MFAsync.h>
#include <wincompat/MFGuids.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t kWidth = 720, kHeight = 16;
constexpr std::uint32_t kSampleRate = 48000;

// The rate is kept as a fraction because 30000/1001 and its like have no exact decimal form.
struct Rate {
    const char* name;
    std::uint32_t num, den;
};
// Names are matched as exact text: "23.98" is found, "23.976" is refused as unknown.
constexpr std::array<Rate, 8> kRates = {{
    {"23.98", 24000, 1001}, {"24", 24, 1}, {"25", 25, 1}, {"29.97", 30000, 1001},
    {"30", 30, 1}, {"50", 50, 1}, {"59.94", 60000, 1001}, {"60", 60, 1},
}};

// With 10,000,000 units a second and a denominator of 1001, a 64-bit product would overflow after
// about 1.84 billion frames. The __extension__ keeps pedantic builds from warning about the type.
__extension__ typedef unsigned __int128 u128;

// floor(n * perSecond * den / num): the exact count of units before frame n.
std::uint64_t exactUnits(std::uint64_t n, std::uint64_t perSecond, const Rate& r)
{
    // Multiplying first and dividing once means the rounding never adds up over a long run. At
    // 29.97 and 48000 a second, frames 1, 2 and 5 begin at 1601, 3203 and 8008.
    return static_cast<std::uint64_t>(u128{n} * perSecond * r.den / r.num);
}

// What one input should deliver next and what it did; only the driving thread touches it.
struct InputCheck {
    std::uint32_t channel = 0;
    // The lowest frame number not yet accounted for, kept apart for video and audio as the two
    // arrive as separate samples.
    std::uint64_t nextVideo = 0, nextAudio = 0;
    std::uint64_t videoSeen = 0, audioSeen = 0;
};

class Checker {
public:
    // Sample times count from startFrame, so base_ holds the units before it. The rate is kept by
    // reference and has to outlive the checker; it is an entry of kRates.
    Checker(const Rate& rate, std::uint64_t startFrame, CaptureSoakFigures& figures)
        : rate_(rate), base_(exactUnits(startFrame, 10'000'000, rate)), figures_(figures)
    {
    }

    void video(InputCheck& in, IMFSample* sample)
    {
        ++figures_.videoFrames;
        ++in.videoSeen;
        ComPtr<IMFMediaBuffer> buffer;
        std::optional<fdsim::FrameStamp> stamp;
        if (SUCCEEDED(sample->GetBufferByIndex(0, &buffer))) {
            MediaBufferMapping2D map(buffer.Get(), MF2DBuffer_LockFlags_Read);
            if (map)
                stamp = fdsim::readFrameStamp(fdsim::StampLayout::YUY2, map.buffer(),
                                              static_cast<std::size_t>(map.pitch()), kWidth, kHeight);
        }
        // A frame without a readable stamp, or with another channel's, skips the sequence check.
        // The gap it leaves is then also counted as lost when the next good frame arrives.
        if (!stamp || stamp->channel != in.channel) {
            ++figures_.stampErrors;
            return;
        }
        sequence(stamp->frame, in.nextVideo);
        checkTime(sample, stamp->frame);
    }

    void audio(InputCheck& in, IMFSample* sample)
    {
        ++figures_.audioBlocks;
        ++in.audioSeen;
        ComPtr<IMFMediaBuffer> buffer;
        BYTE* data = nullptr;
        DWORD max = 0, length = 0;
        if (FAILED(sample->GetBufferByIndex(0, &buffer)) || FAILED(buffer->Lock(&data, &max, &length))) {
            ++figures_.stampErrors;
            return;
        }
        const auto* samples = reinterpret_cast<const float*>(data);
        // Stereo floats are interleaved, so 8 bytes make one sample frame; the right channel is
        // read from one float further on with the same stride of 2.
        const std::size_t count = length / (2 * sizeof(float));
        const auto left = fdsim::readAudioStamp(samples, 2, count);
        const auto right = fdsim::readAudioStamp(samples + 1, 2, count);
        // The data pointer is valid only while the buffer is locked, so both stamps are read
        // before this.
        buffer->Unlock();
        figures_.audioSamples += count;
        // The input's channel sits in the upper four bits and the side in the lowest one: input
        // channel 0 expects 0 on the left and 1 on the right.
        const std::uint8_t channel = static_cast<std::uint8_t>(in.channel << 4);
        if (!left || !right || left->frame != right->frame || left->channel != channel ||
            right->channel != (channel | 1)) {
            ++figures_.stampErrors;
            return;
        }
        const std::uint64_t n = left->frame;
        // A block's length is the difference between two exact positions, not a fixed number. At
        // 29.97, frame 0 has 1601 samples and frame 1 has 3203 - 1601 = 1602.
        if (count != exactUnits(n + 1, kSampleRate, rate_) - exactUnits(n, kSampleRate, rate_))
            ++figures_.lengthErrors;
        sequence(n, in.nextAudio);
        checkTime(sample, n);
    }

private:
    void sequence(std::uint64_t frame, std::uint64_t& next)
    {
        // With 10 expected, frame 12 adds 2 to lost and makes 13 the next. If frame 11 turns up
        // afterwards it counts as duplicated, and the loss is not taken back.
        if (frame < next) {
            ++figures_.duplicated;
            return;
        }
        figures_.lost += frame - next;
        next = frame + 1;
    }

    void checkTime(IMFSample* sample, std::uint64_t frame)
    {
        LONGLONG time = 0;
        if (FAILED(sample->GetSampleTime(&time))) {
            ++figures_.timeErrors;
            return;
        }
        // Frames before startFrame get negative times: the unsigned difference wraps and the cast
        // turns it back. At 25 fps with a start frame of 100, frame 97 is due at -1200000.
        const auto exact = static_cast<std::int64_t>(exactUnits(frame, 10'000'000, rate_) - base_);
        if (time != exact) {
            ++figures_.timeErrors;
            // The type is spelled out because std::llabs returns long long, which need not be the
            // type behind std::int64_t.
            figures_.maxTimeError = std::max<std::int64_t>(figures_.maxTimeError, std::llabs(time - exact));
        }
    }

    const Rate& rate_;
    std::uint64_t base_;
    CaptureSoakFigures& figures_;
};

// Hands each delivered sample to the checker at once and keeps none, so every sample goes back
// to its pool before the next read.
class CheckingManager final : public NullRequestManager {
public:
    CheckingManager(Checker& checker, InputCheck& input, bool video) : checker_(checker), input_(input), video_(video) {}
    HRESULT deliverSample(IMFSample* sample) override
    {
        if (video_)
            checker_.video(input_, sample);
        else
            checker_.audio(input_, sample);
        return S_OK;
    }

private:
    Checker& checker_;
    InputCheck& input_;
    bool video_;
};

// Keeps the last failure a reader reports, in its words.
class SoakOwner final : public FakeReaderOwner<CheckingManager> {
public:
    SoakOwner(Checker& checker, InputCheck& input, std::string& reported)
        : FakeReaderOwner(MFVideoFormat_YUY2, std::make_shared<CheckingManager>(checker, input, true),
                          std::make_shared<CheckingManager>(checker, input, false)),
          reported_(reported)
    {
    }
    void reportFailure(HRESULT, const QString& text) override { reported_ = text.toStdString(); }

private:
    // Refers to the text in the lane's figures, so the lane has to outlive its owner object; a
    // later report replaces an earlier one.
    std::string& reported_;
};

std::string machineJson(const CaptureSoakOptions& o)
{
    // One board per input, so that each input's reader runs on a thread of its own with its own
    // board's clock.
    std::string boards;
    // Board ids run from 1, matching the ids the lanes look for. The rate name goes in unescaped,
    // which works because the caller has already matched it against kRates.
    for (std::uint32_t i = 0; i < o.inputs; ++i)
        boards += std::string(i ? ", " : "") + R"({"boardId": )" + std::to_string(i + 1) +
                  R"(, "ringDepth": )" + std::to_string(o.ringDepth) + R"(, "inputs": [{"channel": 0, "format": "16p)" + o.rate + R"(", "sampleRate": )" +
                  std::to_string(kSampleRate) + "}]}";
    return R"({"clock": "manual", "startFrame": )" + std::to_string(o.startFrame) + R"(, "boards": [)" + boards + "]}";
}

void add(CaptureSoakFigures& sum, const CaptureSoakFigures& f)
{
    // Counts add up, while the largest time error is a maximum and the reported text is that of
    // the last lane that has one. Frames and seconds are left out, as they describe the whole run.
    sum.videoFrames += f.videoFrames;
    sum.audioBlocks += f.audioBlocks;
    sum.audioSamples += f.audioSamples;
    sum.lost += f.lost;
    sum.duplicated += f.duplicated;
    sum.stampErrors += f.stampErrors;
    sum.timeErrors += f.timeErrors;
    sum.maxTimeError = std::max(sum.maxTimeError, f.maxTimeError);
    sum.lengthErrors += f.lengthErrors;
    sum.readFailures += f.readFailures;
    if (!f.reported.empty())
        sum.reported = f.reported;
}

// One input: its reader, what it should deliver, and its own figures.
struct Lane {
    std::uint32_t boardId = 0;
    InputCheck check;
    CaptureSoakFigures figures;
    std::unique_ptr<Checker> checker;
    std::unique_ptr<SoakOwner> owner;
    // Declared last so that it is destroyed first, while the owner and checker it works with still
    // exist.
    FDSourceReader::Ptr reader;
};

} // namespace

CaptureSoakFigures runCaptureSoak(const CaptureSoakOptions& options, std::uint64_t progressFrames,
                                  const std::function<void(const CaptureSoakFigures&)>& progress)
{
    CaptureSoakFigures figures;
    figures.inputsRun = options.inputs;
    const Rate* rate = nullptr;
    for (const Rate& r : kRates)
        if (options.rate == r.name)
            rate = &r;
    if (!rate) {
        figures.failure = "unknown frame rate \"" + options.rate + "\"";
        return figures;
    }
    if (options.inputs == 0 || options.inputs > 16) {
        figures.failure = "1 to 16 inputs";
        return figures;
    }
    // The last condition keeps firstFrame from going below zero: with a ring depth of 8 the start
    // frame must be at least 3, which gives 3 + 1 - 4 = 0.
    if (options.ringDepth < 2 || options.ringDepth > 256 || options.startFrame + 1 < options.ringDepth / 2) {
        figures.failure = "a ring depth of 2 to 256, and a start frame of at least half of it less one";
        return figures;
    }
    // A reader starts half a ring behind the counter, so it delivers from there on.
    const std::uint64_t firstFrame = options.startFrame + 1 - options.ringDepth / 2;

    // From here on, every return has to be preceded by MFShutdown.
    MFStartup(MF_VERSION);
    ComPtr<IFDManager> manager;
    ComPtr<IFDSimControl> control;
    if (FAILED(CoCreateInstance(CLSID_FDManager, nullptr, FD_MANAGER_CLSCTX, IID_PPV_ARGS(&manager))) ||
        FAILED(manager.As(&control))) {
        figures.failure = "no simulated board registered";
        MFShutdown();
        return figures;
    }
    if (FAILED(control->LoadMachine(machineJson(options).c_str()))) {
        char reason[512] = {};
        control->GetLastErrorText(reason, sizeof reason);
        figures.failure = std::string("the machine was refused: ") + reason;
        MFShutdown();
        return figures;
    }

    FDSettings settings; // the defaults: full quality
    settings.loaded = true;
    settings.Skip4Full = options.skip;
    // Sized once and not grown afterwards: checkers and owners hold references into their lane,
    // and a reallocation would leave them dangling.
    std::vector<Lane> lanes(options.inputs);
    int count = 0;
    manager->GetObjectCount(&count);
    for (std::uint32_t i = 0; i < options.inputs && figures.failure.empty(); ++i) {
        Lane& lane = lanes[i];
        lane.boardId = i + 1;
        lane.check.nextVideo = lane.check.nextAudio = firstFrame;
        lane.checker = std::make_unique<Checker>(*rate, options.startFrame, lane.figures);
        lane.owner = std::make_unique<SoakOwner>(*lane.checker, lane.check, lane.figures.reported);
        FDObjectInfo record{};
        bool found = false;
        // The search stops at the match, so record still holds that board's entry after the loop.
        for (int k = 0; k < count && !found; ++k) {
            manager->GetObjectInfo(k, &record);
            found = record.boardId == lane.boardId && record.type == FD_TYPE_CAPTURE;
        }
        try {
            // Thrown inside the try so that a missing board is reported in the same form as a
            // reader that could not be created.
            if (!found)
                throw ComException(E_POINTER, "Null pointer");
            lane.reader = FDSourceReader::create(nullptr, lane.owner.get(), record, &settings);
        } catch (const ComException& e) {
            figures.failure = "input " + std::to_string(i) + ": " + e.text().toStdString();
            break;
        }
        if (FAILED(lane.reader->start()))
            figures.failure = "input " + std::to_string(i) + ": the reader did not start";
    }

    const auto began = std::chrono::steady_clock::now();
    const auto drive = [&](Lane& lane, bool reports) {
        for (std::uint64_t f = 0; f < options.frames; ++f) {
            // A failed read is counted and the run goes on; the board still advances, so the
            // reader and the counter keep their pace.
            if (lane.reader->readNext() != S_OK)
                ++lane.figures.readFailures;
            ++lane.figures.frames;
            // Zero progressFrames turns the reports off and has to be tested before the modulo.
            if (reports && progressFrames && lane.figures.frames % progressFrames == 0 && progress) {
                // A snapshot of this lane alone, hence inputsRun is 1; the other lanes' figures
                // belong to their threads and are not read here.
                CaptureSoakFigures so = lane.figures;
                so.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                so.firstFrame = firstFrame;
                so.lastFrame = firstFrame + f;
                so.inputsRun = 1;
                progress(so);
            }
            control->Advance(static_cast<int>(lane.boardId), 1);
        }
    };
    if (figures.failure.empty()) {
        std::vector<std::thread> threads;
        // The first lane runs on the calling thread, so 16 inputs start 15 threads and the
        // progress callback stays on the caller's thread. std::ref is needed because std::thread
        // copies its arguments.
        for (std::size_t i = 1; i < lanes.size(); ++i)
            threads.emplace_back(drive, std::ref(lanes[i]), false);
        drive(lanes[0], true);
        for (std::thread& t : threads)
            t.join();
        // Frames per input, not the sum over the inputs.
        figures.frames = options.frames;
    }
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    figures.firstFrame = firstFrame;
    figures.lastFrame = firstFrame + (figures.frames ? figures.frames - 1 : 0);
    for (Lane& lane : lanes) {
        add(figures, lane.figures);
        // Frames the board advanced past that never arrived count as lost.
        if (figures.failure.empty()) {
            // Covers losses at the very end, which no later frame could reveal: starting at 97
            // with 100 frames the end is 197, so a next expected frame of 195 adds 2.
            figures.lost += (firstFrame + figures.frames) - lane.check.nextVideo;
            figures.lost += (firstFrame + figures.frames) - lane.check.nextAudio;
        }
        // After a failed set-up, the lanes that were not reached have no reader.
        if (lane.reader)
            finish(lane.reader);
    }
    control->LoadMachine(R"({"clock": "manual"})"); // an empty machine: nothing of this run stays
    MFShutdown();
    return figures;
}
