// Plays an input back out live: the first input of the first FD board that has an input and an
// output is captured and played out to that board's first output, picture and sound, and the
// same capture is watched in a FrameGrabber beside the output, as an application shows what it
// plays. Once a second it prints what went to air, from the simulated board's records of the
// output: the frames out, those completed late, the captured frames dropped and the frames
// repeated, the latency in frames from capture to air, and whether every frame's sound went out
// with it; then what the grabber got: its frames, the breaks in them and the frames repeated.
//   mediahost --seconds 10 examples/loopback.qml
import QtQml 2.15
import Multimedia 1.0
import Tovrin 1.0
import FDSim 1.0

MediaGraph {
    id: graph
    running: board !== null

    property FDBoard board: {
        for (var i = 0; i < FD.boards.length; ++i)
            if (FD.boards[i].inputs.length > 0 && FD.boards[i].outputs.length > 0)
                return FD.boards[i]
        return null
    }
    property int seconds: 0

    FDSource {
        id: capture
        source: graph.board ? graph.board.inputs[0] : null
    }

    FDSink {
        id: playout
        output: graph.board ? graph.board.outputs[0] : null
        videoInput.source: capture.videoOutput
        audioInput.source: capture.audioOutput
    }

    // What goes to air, watched: the capture's output pins feed the grabber too.
    FrameGrabber {
        id: monitor
        keepLastFrame: false
        videoInput.source: capture.videoOutput
        audioInput.source: capture.audioOutput
    }

    // The board's first output is its channel 0 on the simulated machines.
    property SimOutput air: SimOutput {
        boardName: graph.board ? graph.board.name : ""
        channel: 0
    }

    function yesNo(v) { return v ? "yes" : "no" }

    property Timer ticker: Timer {
        interval: 1000
        repeat: true
        running: true
        onTriggered: {
            graph.seconds += 1
            if (!graph.board) {
                console.log("No FD board with an input and an output found")
                return
            }
            graph.air.update()
            if (!graph.air.valid) {
                console.log(graph.seconds + " s  the output's records cannot be read (not a simulated board?)")
                return
            }
            console.log(graph.seconds + " s  frames out " + graph.air.frames + ", late " + graph.air.late +
                        ", dropped " + graph.air.dropped + ", repeated " + graph.air.repeated +
                        ", without a picture " + graph.air.withoutPicture +
                        " | latency " + (graph.air.latency >= 0 ? graph.air.latency + " frames" : "none yet") +
                        (graph.air.latencyChanges > 0 ? " (changed " + graph.air.latencyChanges + " times)" : "") +
                        " | every frame's sound with it: " + graph.yesNo(graph.air.soundMismatches === 0) +
                        (graph.air.soundMismatches > 0 ? " (" + graph.air.soundMismatches + " frames without)" : "") +
                        " | monitor " + monitor.videoFrames + " frames, breaks " + monitor.droppedFrames +
                        ", repeated " + monitor.repeatedFrames +
                        (graph.errorString ? " | " + graph.errorString : ""))
        }
    }

    Component.onCompleted: {
        if (graph.board)
            console.log("Playing " + graph.board.inputs[0].name + " back out to " + graph.board.outputs[0].name +
                        " of " + graph.board.name)
    }
}
