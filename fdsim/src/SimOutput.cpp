/*
 * Takes a playout frame from allocate() through its video and sound writes to complete(), which
 * turns it into a record of what was played. The writes copy into current_ and are refused unless
 * a frame is allocated. complete() reads the frame stamps back out of the stored picture and
 * sound, compares the frame number with the board's counter, stores the record and swaps current_
 * into last_. picture() and savePicture() then read last_, while counters() reports how many
 * completed frames still wait for air.
 */
#include "SimOutput.h"

#include "SimBoard.h"

#include <fdsim/FrameStamp.h>
#include <wincompat/Kernel.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <optional>

namespace fdsim {

namespace {

// The pixel codes an output accepts. writeVideo() refuses the rest, so the other methods
// dereference the result unchecked once videoBytes is not 0.
std::optional<StampLayout> layoutOf(std::uint32_t pixelCode)
{
    switch (pixelCode) {
    case FD_PIXEL_RGB32: return StampLayout::RGB32;
    case FD_PIXEL_RGB24: return StampLayout::RGB24;
    case FD_PIXEL_UYVY: return StampLayout::UYVY;
    case FD_PIXEL_YUY2: return StampLayout::YUY2;
    default: return std::nullopt;
    }
}

// Any code but float counts as 16-bit PCM, so writeSound() checks the code before it asks.
std::uint32_t bytesPerAudioFrame(std::uint32_t audioCode)
{
    return audioCode == FD_AUDIO_FLOAT ? 8 : 4; // stereo
}

std::uint8_t clampByte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Studio-range BT.601 in fixed point with 8 fraction bits; adding 128 rounds. White (235, 128,
// 128) gives (298 * 219 + 128) >> 8 = 255, and black (16, 128, 128) gives 0.
void yuvToRgb(int y, int u, int v, std::uint8_t* rgb)
{
    const int c = y - 16, d = u - 128, e = v - 128;
    rgb[0] = clampByte((298 * c + 409 * e + 128) >> 8);
    rgb[1] = clampByte((298 * c - 100 * d - 208 * e + 128) >> 8);
    rgb[2] = clampByte((298 * c + 516 * d + 128) >> 8);
}

} // namespace

// blockSamples_ is the sample rate divided by the frame rate, rounded up: 48000 Hz at 30000/1001
// is 1601.6 samples, so 1602.
SimOutput::SimOutput(const OutputConfig& config, SimBoard& board, const std::string& recordDir)
    : config_(config), board_(board),
      blockSamples_(static_cast<std::uint32_t>((std::uint64_t{config.sampleRate} * config.format.rateDen +
                                                config.format.rateNum - 1) /
                                               config.format.rateNum))
{
    // Four bytes a pixel fit RGB32, the widest accepted layout; the 8 bytes a sample below fit
    // stereo float.
    const std::size_t pictureBytes = std::size_t{config.format.width} * config.format.height * 4;
    for (Frame* f : {&current_, &last_}) {
        f->video.resize(pictureBytes);
        f->audio.resize(std::size_t{blockSamples_} * 8);
    }
    queued_.reserve(64);
    records_.reserve(1024);
    if (!recordDir.empty()) {
        const std::string path = recordDir + "/board" + std::to_string(board.config().boardId) + "-output" +
                                 std::to_string(config.channel) + ".jsonl";
        // The error code keeps a failure from throwing. If the folder is missing after this, fopen
        // fails and reports it, and the output works on without a file.
        std::error_code ignored;
        std::filesystem::create_directories(recordDir, ignored);
        recordFile_ = std::fopen(path.c_str(), "w");
        if (!recordFile_)
            OutputDebugStringA(("fdsim: cannot write the output records to " + path + "\n").c_str());
    }
}

SimOutput::~SimOutput()
{
    if (recordFile_)
        std::fclose(recordFile_);
}

FDVideoOutputFormat SimOutput::videoFormat() const
{
    const VideoFormat& f = config_.format;
    return {f.width, f.height, f.frameRate(), f.fieldOffset1(), f.fieldOffset2(), 0.0};
}

// Names PCM16 as the output's format, though writeSound() takes float as well.
FDAudioOutputFormat SimOutput::audioFormat() const
{
    return {FD_AUDIO_PCM16, config_.sampleRate, 2, 16, config_.format.frameRate()};
}

HRESULT SimOutput::allocate(std::uint64_t frame, bool wide)
{
    std::lock_guard lock(mutex_);
    // A frame allocated again before completion starts over.
    allocated_ = true;
    current_.number = frame;
    current_.wide = wide;
    current_.pixelCode = 0;
    current_.audioCode = 0;
    // Zero byte counts mark picture and sound as absent. The buffers themselves still hold bytes
    // of an earlier frame, because complete() swaps frames and clears nothing.
    current_.videoBytes = 0;
    current_.audioBytes = 0;
    return S_OK;
}

HRESULT SimOutput::writeVideo(const std::uint8_t* data, std::uint32_t length, std::uint32_t pitch,
                              std::uint32_t pixelCode)
{
    if (!data)
        return E_POINTER;
    const auto layout = layoutOf(pixelCode);
    if (!layout)
        return E_INVALIDARG;
    // 64-bit values keep the size products below from overflowing. For 1920 x 1080 UYVY a row has
    // 3840 bytes; with a pitch of 4096 the length may run from 1079 * 4096 + 3840 = 4423424 to
    // 1080 * 4096 = 4423680.
    const std::uint64_t rowBytes = std::uint64_t{config_.format.width} * stamp::bytesPerPixel(*layout);
    const std::uint64_t height = config_.format.height;
    // Rows `pitch` apart: at least a full picture, no more than height whole pitches.
    if (pitch < rowBytes || length > pitch * height || length < (height - 1) * pitch + rowBytes)
        return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    if (!allocated_)
        return MF_E_INVALIDREQUEST;
    // Drops the padding between rows, so that readers of the stored picture use rowBytes as its
    // pitch.
    for (std::uint64_t y = 0; y < height; ++y)
        std::memcpy(current_.video.data() + y * rowBytes, data + y * pitch, rowBytes);
    current_.pixelCode = pixelCode;
    // The caller's length, padding included, goes into the record; elsewhere it only tells that
    // there is a picture. The stored size is rowBytes * height.
    current_.videoBytes = length;
    return S_OK;
}

HRESULT SimOutput::writeSound(const std::uint8_t* data, std::uint32_t bytes, std::uint32_t audioCode)
{
    if (!data && bytes)
        return E_POINTER;
    if (audioCode != FD_AUDIO_PCM16 && audioCode != FD_AUDIO_FLOAT)
        return E_INVALIDARG;
    const std::uint32_t frameBytes = bytesPerAudioFrame(audioCode);
    if (bytes % frameBytes)
        return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    if (!allocated_)
        return MF_E_INVALIDREQUEST;
    // The sound of one frame has one sample format: the code may change only while no bytes are
    // stored.
    if (current_.audioBytes && current_.audioCode != audioCode)
        return E_INVALIDARG;
    // The limit counts samples, not buffer bytes: a block of 1602 samples takes 6408 bytes of
    // PCM16 or 12816 of float. A write that would pass it is refused whole and leaves the earlier
    // sound in place.
    if (std::uint64_t{current_.audioBytes} + bytes > std::uint64_t{blockSamples_} * frameBytes)
        return FDSIM_E_BUFFER_TOO_SMALL;
    if (bytes)
        std::memcpy(current_.audio.data() + current_.audioBytes, data, bytes);
    current_.audioBytes += bytes;
    current_.audioCode = audioCode;
    return S_OK;
}

HRESULT SimOutput::complete()
{
    std::lock_guard lock(mutex_);
    if (!allocated_)
        return MF_E_INVALIDREQUEST;
    // From here on, writes and a second complete() fail until the next allocate().
    allocated_ = false;
    // Read once, so that the late flag, the board frame and the board time of the record belong
    // together.
    const SimBoard::Counters board = board_.counters();
    const std::uint64_t onAir = board.latest;
    const std::int64_t onAirTime = board.time;

    FDSimOutputRecord r{};
    r.frameNumber = current_.number;
    r.boardFrame = onAir;
    r.wide = current_.wide;
    r.pixelCode = current_.pixelCode;
    r.audioCode = current_.audioCode;
    r.videoBytes = current_.videoBytes;
    r.audioBytes = current_.audioBytes;
    // The frame now on air is already too late to fill: with the board at 100, frame 100 is late
    // and 101 is not.
    r.late = current_.number <= onAir;
    if (current_.videoBytes) {
        const StampLayout layout = *layoutOf(current_.pixelCode);
        const auto s = readFrameStamp(layout, current_.video.data(),
                                      std::size_t{config_.format.width} * stamp::bytesPerPixel(layout),
                                      config_.format.width, config_.format.height);
        r.videoStampValid = s.has_value();
        r.videoStamp = s ? s->frame : 0;
    }
    r.boardTime = onAirTime;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    r.completedTime = static_cast<INT64>((UINT64{now.dwHighDateTime} << 32) | now.dwLowDateTime);
    // Compares with the highest number so far, not with a list: after 5 and 7, completing 6 also
    // sets the flag, and the highest stays 7.
    r.again = haveCompleted_ && current_.number <= highestCompleted_;
    if (!r.again)
        highestCompleted_ = current_.number;
    haveCompleted_ = true;
    if (current_.audioBytes) {
        const std::size_t samples = current_.audioBytes / bytesPerAudioFrame(current_.audioCode);
        // Called for each stamp found in the sound. Only a stamp at offset 0 becomes the frame's
        // own audioStamp; the list takes the first FDSIM_RECORD_AUDIO_STAMPS, while the count goes
        // on past them.
        const auto found = [&r](const FrameStamp& s, std::size_t offset) {
            if (offset == 0) {
                r.audioStampValid = 1;
                r.audioStamp = s.frame;
            }
            if (r.audioStampCount < FDSIM_RECORD_AUDIO_STAMPS) {
                r.audioStamps[r.audioStampCount] = s.frame;
                r.audioStampOffsets[r.audioStampCount] = static_cast<UINT32>(offset);
            }
            ++r.audioStampCount;
        };
        if (current_.audioCode == FD_AUDIO_FLOAT)
            findAudioStamps(reinterpret_cast<const float*>(current_.audio.data()), 2, samples, found);
        else
            findAudioStamps(reinterpret_cast<const std::int16_t*>(current_.audio.data()), 2, samples, found);
    }
    // Once full, the slot of the oldest record is reused: record 100000 replaces record 0.
    // recordTotal_ must still be this record's index here, so it is raised afterwards.
    if (records_.size() < kRecordLimit)
        records_.push_back(r);
    else
        records_[recordTotal_ % kRecordLimit] = r;
    ++recordTotal_;
    writeRecordLine(r);

    // A late frame has no air time to wait for, so it never enters the queue.
    if (!r.late)
        queued_.push_back(current_.number);
    // Swaps the buffers without copying. Both frames were sized alike at construction, so the next
    // frame finds room in the one it gets back.
    std::swap(current_, last_);
    haveLast_ = true;
    return S_OK;
}

// Called by complete() with mutex_ held, which keeps the lines whole and in record order.
void SimOutput::writeRecordLine(const FDSimOutputRecord& r)
{
    if (!recordFile_)
        return;
    // A missing stamp is written as JSON null, which keeps it apart from a stamp of frame 0.
    char video[32] = "null", audio[32] = "null";
    if (r.videoStampValid)
        std::snprintf(video, sizeof video, "%" PRIu64, r.videoStamp);
    if (r.audioStampValid)
        std::snprintf(audio, sizeof audio, "%" PRIu64, r.audioStamp);
    // At most four stamps of 20 digits and four offsets of 10, with their separators.
    char stamps[128] = "", offsets[64] = "";
    // The count can exceed the stamps kept in the record, so the loop stops at the array's size.
    const UINT32 listed = std::min(r.audioStampCount, FDSIM_RECORD_AUDIO_STAMPS);
    std::size_t s = 0, o = 0;
    for (UINT32 i = 0; i < listed; ++i) {
        s += static_cast<std::size_t>(
            std::snprintf(stamps + s, sizeof stamps - s, "%s%" PRIu64, i ? "," : "", r.audioStamps[i]));
        o += static_cast<std::size_t>(
            std::snprintf(offsets + o, sizeof offsets - o, "%s%u", i ? "," : "", r.audioStampOffsets[i]));
    }
    std::fprintf(recordFile_,
                 "{\"frame\":%" PRIu64 ",\"wide\":%s,\"pixelCode\":%u,\"videoBytes\":%" PRIu64
                 ",\"audioCode\":%u,\"audioBytes\":%" PRIu64 ",\"videoStamp\":%s,\"audioStamp\":%s,"
                 "\"audioStamps\":[%s],\"audioStampOffsets\":[%s],\"audioStampCount\":%u,"
                 "\"late\":%s,\"again\":%s,\"boardFrame\":%" PRIu64 ",\"boardTime\":%" PRId64
                 ",\"completedTime\":%" PRId64 "}\n",
                 r.frameNumber, r.wide ? "true" : "false", r.pixelCode, r.videoBytes, r.audioCode, r.audioBytes, video,
                 audio, stamps, offsets, r.audioStampCount, r.late ? "true" : "false", r.again ? "true" : "false",
                 r.boardFrame, r.boardTime, r.completedTime);
    // Hands each line over at once, so that the file can be read while the simulator runs.
    std::fflush(recordFile_);
}

void SimOutput::counters(std::uint32_t* queued, std::uint64_t* latest, std::uint64_t* time)
{
    std::lock_guard lock(mutex_);
    const SimBoard::Counters c = board_.counters();
    // Frames leave the queue only here, once the counter has reached them: at 100, a queue of 100,
    // 101 and 102 shrinks to two.
    std::erase_if(queued_, [&c](std::uint64_t n) { return n <= c.latest; });
    if (queued)
        *queued = static_cast<std::uint32_t>(queued_.size());
    if (latest)
        *latest = c.latest;
    if (time)
        *time = static_cast<std::uint64_t>(c.time);
}

// Counts all records ever made, including those the ring has since overwritten.
std::uint64_t SimOutput::recordCount() const
{
    std::lock_guard lock(mutex_);
    return recordTotal_;
}

HRESULT SimOutput::record(std::uint64_t index, FDSimOutputRecord* out) const
{
    if (!out)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    // The first test keeps the subtraction from wrapping; the second refuses overwritten records.
    // With 100005 made and 100000 held, index 5 is the oldest that can be read.
    if (index >= recordTotal_ || recordTotal_ - index > records_.size())
        return E_BOUNDS;
    *out = records_[index % kRecordLimit];
    return S_OK;
}

HRESULT SimOutput::picture(std::uint8_t* buffer, std::uint64_t capacity, FDSimOutputPicture* info) const
{
    // A null buffer with capacity 0 is allowed as a size query: `info` is filled before the
    // capacity check fails.
    if (!info || (!buffer && capacity))
        return E_POINTER;
    std::lock_guard lock(mutex_);
    // Only the last completed frame counts: if it had no video, an earlier picture is not offered.
    if (!haveLast_ || !last_.videoBytes)
        return MF_E_INVALIDREQUEST;
    const std::uint32_t rowBytes = config_.format.width * stamp::bytesPerPixel(*layoutOf(last_.pixelCode));
    *info = {last_.number, recordTotal_ - 1, config_.format.width, config_.format.height, last_.pixelCode, rowBytes};
    const std::uint64_t bytes = std::uint64_t{rowBytes} * config_.format.height;
    if (capacity < bytes)
        return FDSIM_E_BUFFER_TOO_SMALL;
    std::memcpy(buffer, last_.video.data(), bytes);
    return S_OK;
}

// Writes the picture as a binary PPM, converting it row by row to RGB.
HRESULT SimOutput::savePicture(const char* path) const
{
    if (!path)
        return E_POINTER;
    // Held until the file is written, so that complete() cannot swap last_ away meanwhile; writes
    // to this output wait that long.
    std::lock_guard lock(mutex_);
    if (!haveLast_ || !last_.videoBytes)
        return MF_E_INVALIDREQUEST;
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    const std::uint32_t w = config_.format.width, h = config_.format.height;
    std::fprintf(f, "P6\n%u %u\n255\n", w, h);
    const StampLayout layout = *layoutOf(last_.pixelCode);
    const std::uint32_t bpp = stamp::bytesPerPixel(layout);
    std::vector<std::uint8_t> line(std::size_t{w} * 3);
    bool ok = true;
    for (std::uint32_t y = 0; y < h && ok; ++y) {
        const std::uint8_t* src = last_.video.data() + std::size_t{y} * w * bpp;
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* rgb = line.data() + std::size_t{x} * 3;
            const std::uint8_t* p = src + std::size_t{x} * bpp;
            // Start of the pixel pair that shares one U and V, at 2 bytes a pixel: pixel 5 takes
            // its chroma from the pair at byte 8.
            const std::uint8_t* pair = src + std::size_t{x & ~1u} * 2;
            switch (layout) {
            case StampLayout::YUY2: yuvToRgb(p[0], pair[1], pair[3], rgb); break;
            case StampLayout::UYVY: yuvToRgb(p[1], pair[0], pair[2], rgb); break;
            default: rgb[0] = p[2]; rgb[1] = p[1]; rgb[2] = p[0]; break;
            }
        }
        ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    }
    // fclose comes first in the condition, so the file is closed even after a failed write, and an
    // error in its last flush counts too.
    ok = std::fclose(f) == 0 && ok;
    return ok ? S_OK : E_FAIL;
}

} // namespace fdsim
