// Captures the first input of the first FD board into a frame grabber, live: once a second it
// prints the input's signal state, the frames and audio samples received, the gaps (frames the
// board counted that never became samples), the breaks in the video sample times (intervals
// longer than one and a half frames, with the largest interval), and the last sample times; when
// the program ends it saves the last frame as capture.png in the current folder.
//   mediahost --seconds 10 examples/capture.qml
import QtQml 2.15
import Multimedia 1.0
import Tovrin 1.0

MediaGraph {
    id: graph
    running: FD.inputs.length > 0

    property FDInput input: FD.inputs.length > 0 ? FD.inputs[0] : null
    property int seconds: 0

    FDSource {
        id: capture
        source: graph.input
    }

    FrameGrabber {
        id: grabber
        videoInput.source: capture.videoOutput
        audioInput.source: capture.audioOutput
    }

    function yesNo(v) { return v ? "yes" : "no" }
    function ms(t) { return (t / 10000).toFixed(1) + " ms" }

    property Timer ticker: Timer {
        interval: 1000
        repeat: true
        running: true
        onTriggered: {
            graph.seconds += 1
            if (!graph.input) {
                console.log("No FD input found")
                return
            }
            console.log(graph.seconds + " s  " + graph.input.name +
                        ": signal " + graph.yesNo(graph.input.signalExist) +
                        ", data " + graph.yesNo(graph.input.dataExist) +
                        " | video " + grabber.videoFrames + " frames " + grabber.frameWidth + "x" +
                        grabber.frameHeight + " " + grabber.videoFormat +
                        ", audio " + grabber.audioSamples + " samples " + grabber.audioFormat +
                        " | gaps " + capture.gaps + ", breaks " + grabber.droppedFrames +
                        " (largest " + graph.ms(grabber.largestGap) + ")" +
                        " | last video " + graph.ms(grabber.lastVideoTime) +
                        ", last audio " + graph.ms(grabber.lastAudioTime) +
                        (graph.errorString ? " | " + graph.errorString : ""))
        }
    }

    property Connections quitting: Connections {
        target: Qt.application
        function onAboutToQuit() {
            if (grabber.videoFrames > 0 && grabber.saveFrame("capture.png"))
                console.log("Saved the last frame as capture.png")
        }
    }

    Component.onCompleted: {
        if (graph.input)
            console.log("Capturing " + graph.input.name + " of " + graph.input.board.name)
    }
}
