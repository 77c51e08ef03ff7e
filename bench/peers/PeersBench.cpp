// The project beside GStreamer, in one run, on the same live shapes: each shape is timed in turn
// on both sides (the order turning each round), and each row prints both figures and their ratio
// (the project's over the peer's: below 1 the project spends less).
//
//   framework, paced     16x16 YUY2 at 50 fps, nothing copied: PatternSource -> MediaGraph ->
//                        FrameGrabber, against videotestsrc (live) -> queue -> fakesink (sync)
//   framework, unpaced   per sample as fast as it goes: the same branch at 1920x1080, the grabber
//                        keeping nothing, against fakesrc -> queue -> fakesink
//   capture              the simulated board's input at 1080p50 and 2160p50 into a FrameGrabber
//                        keeping nothing (the board draws each picture into its sample), against
//                        a live videotestsrc drawing black frames of that size -> queue -> fakesink
//   loopback             that input played out to the board's output (the board's write copies
//                        the frame), against the same pipeline with a copy of each frame into a
//                        frame of the board's size before the fakesink
//
// Figures: the whole process's CPU time per frame (every thread, the board's and GStreamer's) and
// its context switches per frame, over a window of real time once the shape has run a second.
// Capture and loopback are net of the idle board: the CPU the simulated machine spends with no
// graph running, timed in the same round, is taken off. Medians of the rounds; each ratio is the
// median of the rounds' ratios.
//
//   bench_peers [--rounds N]   (default 3)
#include "Median.h"
#include "PrivateSettings.h"
#include "PatternBranch.h"
#include "ProcessUsage.h"

#include "SimMachine.h"

#include "board/FDBoardEnumerator.h"
#include "capture/FDSource.h"
#include "playout/FDSink.h"

#include <wincompat/MFAsync.h>

#include <QCoreApplication>

#if BENCH_PEERS_GSTREAMER
#include <gst/gst.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct PerFrame {
    double cpuSeconds = 0;
    double switches = 0;
};

// Waits out `length` with the main thread asleep but for a few turns of the Qt event loop (the
// graph's own notifications), the same on both sides.
void idleFor(std::chrono::milliseconds length)
{
    const auto until = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(100ms, until - std::chrono::steady_clock::now()));
    }
}

// A shape running on one side: frames() counts what it has passed so far.
struct Running {
    std::function<double()> frames;
    std::shared_ptr<void> keep; // stops the shape when it goes
};

// One window of a running shape, per frame; net of `idleCpuPerSecond` over the window.
PerFrame window(const Running& r, std::chrono::milliseconds length, double idleCpuPerSecond)
{
    idleFor(1000ms); // the start and the first second
    const double f0 = r.frames();
    const bench::ProcessUsage u0 = bench::processUsage();
    const auto t0 = std::chrono::steady_clock::now();
    idleFor(length);
    const bench::ProcessUsage u1 = bench::processUsage();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double frames = r.frames() - f0;
    if (frames <= 0)
        return {-1, -1};
    return {(u1.cpuSeconds - u0.cpuSeconds - idleCpuPerSecond * seconds) / frames,
            (u1.contextSwitches - u0.contextSwitches) / frames};
}

double idleCpuPerSecond(std::chrono::milliseconds length)
{
    const bench::ProcessUsage u0 = bench::processUsage();
    const auto t0 = std::chrono::steady_clock::now();
    idleFor(length);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return (bench::processUsage().cpuSeconds - u0.cpuSeconds) / seconds;
}

// The project's side of each shape.

Running patternBranch(int width, int height, double frameRate, bool keepLastFrame)
{
    auto branch = std::make_shared<bench::PatternBranch>(width, height, frameRate, keepLastFrame);
    if (!branch->graph) {
        std::fprintf(stderr, "the pattern branch was not built: %s\n", qPrintable(branch->failure));
        std::exit(1);
    }
    FrameGrabber* grabber = branch->grabber;
    return {[grabber] { return static_cast<double>(grabber->videoFrames()); }, branch};
}

std::string boardMachine(const char* format)
{
    return std::string(R"({"clock": "realtime", "startFrame": 1000, "boards": [{"boardId": 1, "name": "Peers", )"
                       R"("inputs": [{"channel": 0, "format": ")") +
           format + R"("}], "outputs": [{"channel": 0, "format": ")" + format + R"("}]}]})";
}

struct Board {
    SimMachine sim;
    std::unique_ptr<FDBoardEnumerator> boards;
    FDInput* input = nullptr;
    FDOutput* output = nullptr;

    explicit Board(const char* format)
    {
        if (const std::string failure = sim.load(boardMachine(format)); !failure.empty()) {
            std::fprintf(stderr, "the machine did not load: %s\n", failure.c_str());
            std::exit(1);
        }
        boards = std::make_unique<FDBoardEnumerator>();
        auto inputs = boards->inputs();
        auto outputs = boards->outputs();
        if (inputs.count(&inputs) != 1 || outputs.count(&outputs) != 1) {
            std::fprintf(stderr, "the board shows no input or no output\n");
            std::exit(1);
        }
        input = inputs.at(&inputs, 0);
        output = outputs.at(&outputs, 0);
    }
};

Running boardGraph(Board& board, bool loopback)
{
    auto graph = std::shared_ptr<MediaGraph>(new MediaGraph, [](MediaGraph* g) {
        g->setRunning(false);
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (g->active() && std::chrono::steady_clock::now() < until)
            idleFor(10ms);
        delete g;
    });
    auto* source = new FDSource(graph.get());
    source->setSource(board.input);
    graph->addNode(source);
    std::function<double()> frames;
    if (loopback) {
        auto* sink = new FDSink(graph.get());
        sink->videoInput()->setSource(source->videoOutput());
        sink->audioInput()->setSource(source->audioOutput());
        sink->setOutput(board.output);
        graph->addNode(sink);
        frames = [&board] {
            UINT64 n = 0;
            board.sim->GetOutputRecordCount(1, 0, &n);
            return static_cast<double>(n);
        };
    } else {
        auto* grabber = new FrameGrabber(graph.get());
        grabber->setKeepLastFrame(false);
        grabber->videoInput()->setSource(source->videoOutput());
        grabber->audioInput()->setSource(source->audioOutput());
        graph->addNode(grabber);
        frames = [grabber] { return static_cast<double>(grabber->videoFrames()); };
    }
    graph->setRunning(true);
    return {frames, graph};
}

// The peer's side.

// A live source of black YUY2 frames at 50 fps, drawn into each buffer, and a queue.
std::string liveVideo(int width, int height)
{
    return "videotestsrc is-live=true pattern=black ! video/x-raw,format=YUY2,width=" + std::to_string(width) +
           ",height=" + std::to_string(height) + ",framerate=50/1 ! queue";
}

#if BENCH_PEERS_GSTREAMER
struct Pipeline {
    GstElement* pipeline = nullptr;
    std::atomic<double> buffers{0};
    std::vector<std::uint8_t> boardFrame; // where the loopback's copy goes

    ~Pipeline()
    {
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }
};

GstPadProbeReturn countBuffer(GstPad*, GstPadProbeInfo*, gpointer user)
{
    auto* p = static_cast<Pipeline*>(user);
    p->buffers.store(p->buffers.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn copyFrame(GstPad*, GstPadProbeInfo* info, gpointer user)
{
    auto* p = static_cast<Pipeline*>(user);
    GstMapInfo map;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        std::memcpy(p->boardFrame.data(), map.data, std::min(map.size, p->boardFrame.size()));
        gst_buffer_unmap(buffer, &map);
    }
    return GST_PAD_PROBE_OK;
}

void probe(GstElement* pipeline, const char* element, GstPadProbeCallback callback, Pipeline* p)
{
    GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), element);
    GstPad* pad = gst_element_get_static_pad(e, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, callback, p, nullptr);
    gst_object_unref(pad);
    gst_object_unref(e);
}

Running gstreamer(const std::string& description, std::size_t boardBytes)
{
    auto p = std::make_shared<Pipeline>();
    GError* error = nullptr;
    p->pipeline = gst_parse_launch(description.c_str(), &error);
    if (!p->pipeline || error) {
        std::fprintf(stderr, "the peer pipeline \"%s\" was not made: %s\n", description.c_str(),
                     error ? error->message : "no reason given");
        std::exit(1);
    }
    probe(p->pipeline, "sink", countBuffer, p.get());
    if (boardBytes) {
        p->boardFrame.assign(boardBytes, 0);
        probe(p->pipeline, "board", copyFrame, p.get());
    }
    gst_element_set_state(p->pipeline, GST_STATE_PLAYING);
    Pipeline* raw = p.get();
    return {[raw] { return raw->buffers.load(std::memory_order_relaxed); }, p};
}

// Null when the peer cannot run here, with the reason.
const char* peerMissing()
{
    static const char* reason = [] () -> const char* {
        gst_init(nullptr, nullptr);
        for (const char* element : {"videotestsrc", "queue", "fakesrc", "fakesink", "identity"}) {
            if (GstElementFactory* f = gst_element_factory_find(element))
                gst_object_unref(f);
            else
                return "a GStreamer element is missing (videotestsrc is in gstreamer1.0-plugins-base)";
        }
        return nullptr;
    }();
    return reason;
}
#else
const char* peerMissing()
{
    return "the bench was built without GStreamer's development files (libgstreamer1.0-dev)";
}
#endif

struct Shape {
    std::string name;
    std::function<Running(Board*)> project;
    std::function<Running()> peer;
    std::chrono::milliseconds length;
    const char* boardFormat; // null: no board; else the figures are net of the idle board
    const char* unit;        // "per frame" or "per sample"
};

void runShape(const Shape& shape, int rounds, bool withPeer)
{
    std::vector<double> projectCpu, peerCpu, projectSwitches, peerSwitches, cpuRatios, switchRatios;
    std::unique_ptr<Board> board = shape.boardFormat ? std::make_unique<Board>(shape.boardFormat) : nullptr;
    for (int round = 0; round < rounds; ++round) {
        const double idle = board ? idleCpuPerSecond(shape.length) : 0;
        PerFrame own, other;
        const auto runOwn = [&] { own = window(shape.project(board.get()), shape.length, idle); };
        const auto runPeer = [&] { other = window(shape.peer(), shape.length, idle); };
        if (!withPeer) {
            runOwn();
        } else if (round % 2 == 0) {
            runOwn();
            runPeer();
        } else {
            runPeer();
            runOwn();
        }
        projectCpu.push_back(own.cpuSeconds);
        projectSwitches.push_back(own.switches);
        if (withPeer) {
            peerCpu.push_back(other.cpuSeconds);
            peerSwitches.push_back(other.switches);
            cpuRatios.push_back(own.cpuSeconds / other.cpuSeconds);
            switchRatios.push_back(own.switches / other.switches);
        }
    }
    if (!withPeer) {
        std::printf("%-28s CPU %s %8.2f us  switches %6.2f\n", shape.name.c_str(), shape.unit,
                    bench::median(projectCpu) * 1e6, bench::median(projectSwitches));
        return;
    }
    std::printf("%-28s CPU %s %8.2f us vs %8.2f us  ratio %5.2f   switches %6.2f vs %6.2f  ratio %5.2f\n",
                shape.name.c_str(),
                shape.unit, bench::median(projectCpu) * 1e6, bench::median(peerCpu) * 1e6, bench::median(cpuRatios),
                bench::median(projectSwitches), bench::median(peerSwitches), bench::median(switchRatios));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 3;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
    bench::PrivateSettings settings;
    if (!settings.valid())
        return 1;
    QCoreApplication app(argc, argv);
    settings.name(QStringLiteral("peers"));
    MFStartup(MF_VERSION);

    const char* missing = peerMissing();
    if (missing)
        std::printf("peer side skipped: %s; the project's figures alone follow\n", missing);
    const auto peer = [](const std::string& description, std::size_t boardBytes = 0) -> std::function<Running()> {
#if BENCH_PEERS_GSTREAMER
        return [description, boardBytes] { return gstreamer(description, boardBytes); };
#else
        (void)description;
        (void)boardBytes;
        return {};
#endif
    };
    std::vector<Shape> shapes = {
        {"framework, paced 50 fps", [](Board*) { return patternBranch(16, 16, 50, true); },
         peer(liveVideo(16, 16) + " ! fakesink name=sink sync=true"), 2000ms, nullptr, "per frame "},
        {"framework, unpaced", [](Board*) { return patternBranch(1920, 1080, 0, false); },
         peer("fakesrc ! queue ! fakesink name=sink"), 1000ms, nullptr, "per sample"},
    };
    for (const char* format : {"1080p50", "2160p50"}) {
        const int width = format[0] == '1' ? 1920 : 3840, height = format[0] == '1' ? 1080 : 2160;
        const std::size_t bytes = std::size_t(width) * 2 * height;
        const std::string video = liveVideo(width, height);
        shapes.push_back({std::string("capture ") + format, [](Board* b) { return boardGraph(*b, false); },
                          peer(video + " ! fakesink name=sink sync=true"), 2000ms, format, "per frame "});
        shapes.push_back({std::string("loopback ") + format, [](Board* b) { return boardGraph(*b, true); },
                          peer(video + " ! identity name=board ! fakesink name=sink sync=true", bytes), 2000ms,
                          format, "per frame "});
    }
    for (const Shape& shape : shapes)
        runShape(shape, rounds, missing == nullptr);
    return 0;
}
