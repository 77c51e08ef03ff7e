// Captures the four inputs of the first FD board that has four equal inputs (on the default
// machine "FD Quad 1") as one picture of twice their width and height into a frame grabber,
// live: once a second it prints the frames received, the gaps (frames the board counted that
// never became samples), the breaks in the video sample times (intervals longer than one and a
// half frames, with the largest interval) and the last sample time; when the program ends it
// saves the last composed picture as quad.png in the current folder.
//   mediahost --seconds 10 examples/quad.qml
import QtQml 2.15
import Multimedia 1.0
import Tovrin 1.0

MediaGraph {
    id: graph
    running: graph.board !== null

    // The first board with four inputs (the node itself tells whether they are of one size).
    property FDBoard board: {
        for (var i = 0; i < FD.boards.length; ++i)
            if (FD.boards[i].inputs.length >= 4)
                return FD.boards[i]
        return null
    }
    property int seconds: 0

    FDSourceQuad {
        id: quad
        source: graph.board
    }

    FrameGrabber {
        id: grabber
        videoInput.source: quad.videoOutput
    }

    function ms(t) { return (t / 10000).toFixed(1) + " ms" }

    property Timer ticker: Timer {
        interval: 1000
        repeat: true
        running: true
        onTriggered: {
            graph.seconds += 1
            if (!graph.board) {
                console.log("No FD board with four inputs found")
                return
            }
            console.log(graph.seconds + " s  " + graph.board.name +
                        " | video " + grabber.videoFrames + " frames " + grabber.frameWidth + "x" +
                        grabber.frameHeight + " " + grabber.videoFormat +
                        " | gaps " + quad.gaps + ", breaks " + grabber.droppedFrames +
                        " (largest " + graph.ms(grabber.largestGap) + ")" +
                        " | last video " + graph.ms(grabber.lastVideoTime) +
                        (graph.errorString ? " | " + graph.errorString : ""))
        }
    }

    // When the scene goes, before its objects do.
    Component.onDestruction: {
        if (grabber.videoFrames > 0 && grabber.saveFrame("quad.png"))
            console.log("Saved the last composed picture as quad.png")
    }

    Component.onCompleted: {
        if (graph.board)
            console.log("Capturing the four inputs of " + graph.board.name + " as one picture")
    }
}
