// The framework on its own: a 720p test pattern at 25 frames a second into a frame grabber.
// Once a second it prints the frames received, the format chosen, the breaks in the sample times
// (intervals longer than one and a half frames, with the largest interval) and the last sample
// time; when the program ends it saves the last frame as graph.png in the current folder.
//   mediahost --seconds 5 examples/graph.qml
import QtQml 2.15
import Multimedia 1.0

MediaGraph {
    id: graph
    running: true

    property int seconds: 0

    PatternSource {
        id: pattern
        width: 1280
        height: 720
        frameRate: 25
        formats: ["YUY2", "RGB32"]
    }

    FrameGrabber {
        id: grabber
        videoInput.source: pattern.videoOutput
    }

    function ms(t) { return (t / 10000).toFixed(1) + " ms" }

    property Timer ticker: Timer {
        interval: 1000
        repeat: true
        running: true
        onTriggered: {
            graph.seconds += 1
            console.log(graph.seconds + " s  " + (graph.active ? "running" : "not running") +
                        " | video " + grabber.videoFrames + " frames " + grabber.frameWidth + "x" +
                        grabber.frameHeight + " " + grabber.videoFormat +
                        " | breaks " + grabber.droppedFrames + " (largest " + graph.ms(grabber.largestGap) + ")" +
                        " | last video " + graph.ms(grabber.lastVideoTime) +
                        (graph.errorString ? " | " + graph.errorString : ""))
        }
    }

    property Connections quitting: Connections {
        target: Qt.application
        function onAboutToQuit() {
            if (grabber.videoFrames > 0 && grabber.saveFrame("graph.png"))
                console.log("Saved the last frame as graph.png")
        }
    }
}
