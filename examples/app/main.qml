// The scene of tovrin-app: the first input of the machine in its true shape with its sound
// levels, played out to its board's first output from the same capture, and the figures an
// application binds: the input's format, its exact rate, what reached the view and what the
// output sent. Without a board it says why and ends with exit code 1.
import QtQml 2.15
import QtQuick 2.15
import QtQuick.Window 2.15
import Multimedia 1.0
import Tovrin 1.0

Window {
    id: window
    visible: true
    width: 960
    height: 600
    color: "black"
    title: "Tovrin app"

    readonly property FDInput input: FD.inputs.length > 0 ? FD.inputs[0] : null
    readonly property FDOutput output: input && input.board.outputs.length > 0 ? input.board.outputs[0] : null
    property int seconds: 0

    function rate(o) { return o.frameRateNumerator + "/" + o.frameRateDenominator }
    function format(i) {
        return i.frameSize.width + "x" + i.frameSize.height + " " + i.pixelFormat + " at " + rate(i) +
               ", " + i.aspect.width + ":" + i.aspect.height
    }

    Component.onCompleted: {
        if (!FD.available) {
            console.warn("No FD board: " + FD.errorString)
            Qt.exit(1)
        }
    }

    MediaGraph {
        id: graph
        running: window.input !== null
        FDSource { id: capture; objectName: "capture"; source: window.input }
        // One capture feeds the view's grabber and the output alike.
        FDSink {
            id: sink
            objectName: "playout"
            output: window.output
            videoInput.source: capture.videoOutput
            audioInput.source: capture.audioOutput
        }
        FrameGrabber {
            id: grabber
            objectName: "grabber"
            videoInput.source: capture.videoOutput
            audioInput.source: capture.audioOutput
        }
    }

    VideoView {
        id: view
        anchors.fill: parent
        anchors.bottomMargin: 60
        source: grabber
    }
    LevelMeter {
        anchors.right: view.right
        anchors.bottom: view.bottom
        anchors.margins: 8
        width: 14
        height: view.height / 3
        levels: grabber.audioLevels
    }
    Text {
        anchors.left: view.left
        anchors.right: view.right
        anchors.top: view.bottom
        anchors.margins: 8
        wrapMode: Text.Wrap
        font.pixelSize: 14
        color: "white"
        text: !window.input ? FD.errorString :
              window.input.board.name + " /" + window.input.name + ": " + window.format(window.input) +
              " | shown " + view.framesShown +
              (window.output ? " | to " + window.output.name + " at " + window.rate(window.output) +
                               (graph.errorString ? ": " + graph.errorString : "") : " | no output")
    }

    Timer {
        interval: 1000
        repeat: true
        running: window.input !== null
        onTriggered: {
            window.seconds += 1
            console.log(window.seconds + " s  " + window.input.name + ": " + window.format(window.input) +
                        " | frames " + grabber.videoFrames + ", shown " + view.framesShown +
                        (window.output ? " | " + window.output.name + " at " + window.rate(window.output) : ""))
        }
    }
}
