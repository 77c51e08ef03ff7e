// A multiviewer of every input and every output of the machine. Each input tile shows the input's
// live picture, its name, signal and data state, and its branch's figures from the graph's
// statistics: the measured against the nominal frame rate, the gaps (frames the board counted that
// never became samples), late, dropped and repeated frames, catch-up jumps, the drift of the
// board's clock against the host's and the audio-video offset; and the audio levels.
//
// Each output plays out the input of its board that has its place (a board's second output
// carries its second input; with fewer inputs than outputs the places wrap round), looped through
// the graph. Its tile shows the output's picture as the output itself received it, read back from
// the simulated board (FDSim's SimOutputView: the bytes of the newest frame the output completed),
// with the output's name, its state and what went to air by its records: the frames out, those
// completed late, the captured frames dropped, the frames repeated and the latency in frames
// from capture to air; beside the text, an inset shows what goes to air from the capture that
// feeds the output (the same capture, teed to the view). A real board gives neither the picture
// nor the records back: there the tile says so, and the capture's picture fills the tile. Below, what the playout sink itself counted (the graph's statistics), on any
// board: frames presented, late, dropped and repeated, and the sound padded, discarded and failed.
// Each input's picture is shown in its true shape (a 4:3 input is 4:3 on screen). A tile's text
// wraps, and gets smaller when the tile is small, so that no line is cut off; its backing stays
// clear of the level meter.
// Once a second it prints one line a tile, and whenever the layout's state changes one line that
// says whether every tile's text fits ("layout: 9 text boxes fit", or which do not).
//   mediahost --window examples/monitor.qml      (headless without --window)
import QtQuick 2.15
import QtQuick.Window 2.15
import Multimedia 1.0
import Tovrin 1.0
import FDSim 1.0
import "tiles"

Window {
    id: monitor
    visible: true
    width: 1280
    height: 720
    color: "black"
    title: "Tovrin monitor"

    readonly property int tileCount: FD.inputs.length + FD.outputs.length
    readonly property int columns: Math.max(1, Math.ceil(Math.sqrt(tileCount)))
    readonly property int rows: Math.max(1, Math.ceil(tileCount / columns))
    property int seconds: 0

    function yesNo(v) { return v ? "yes" : "no" }
    function fps(rate) { return rate.toFixed(2) }
    function ppm(drift) { return (drift >= 0 ? "+" : "") + drift.toFixed(0) }

    // The input an output plays: its board's input at the output's place among the board's outputs.
    function feedOf(output) {
        var board = output.board
        for (var i = 0; i < board.outputs.length; ++i)
            if (board.outputs[i] === output)
                return board.inputs.length > 0 ? board.inputs[i % board.inputs.length] : null
        return null
    }
    function outputState(tile) {
        if (!tile.feed)
            return "idle: its board has no input to play"
        if (tile.graph.errorString)
            return tile.graph.errorString
        if (!tile.air.valid)
            return "playing, no picture or records read back (not a simulated board)"
        return tile.air.frames > 0 ? "on air" : "starting"
    }
    // The one branch of a graph's statistics, or null before it is gathered.
    function branchOf(graph) { return graph.statistics.length > 0 ? graph.statistics[0] : null }
    function captureFigures(b) {
        if (!b)
            return "no figures yet"
        return monitor.fps(b.frameRate) + " of " + monitor.fps(b.nominalFrameRate) + " fps | gaps " + b.gaps +
               ", late " + b.late + ", dropped " + b.dropped + ", repeated " + b.repeated +
               ", catch-up jumps " + b.catchUpJumps + ", drift " + monitor.ppm(b.clockDrift) + " ppm, a/v " +
               (b.audioVideoOffset / 10000).toFixed(1) + " ms"
    }
    function playoutFigures(b) {
        if (!b)
            return "no figures yet"
        return "sink: presented " + b.presented + ", late " + b.late + ", dropped " + b.dropped +
               ", repeated " + b.repeated + ", sound padded " + b.audioSamplesPadded + ", discarded " +
               b.audioSamplesDiscarded + ", failed writes " + b.soundWriteFailures
    }
    function outputFigures(air) {
        if (!air.valid)
            return "no figures"
        return "frames out " + air.frames + ", late " + air.late + ", dropped " + air.dropped +
               ", repeated " + air.repeated + ", latency " +
               (air.latency >= 0 ? air.latency + " frames" : "not known yet")
    }

    Grid {
        id: tiles
        anchors.fill: parent
        columns: monitor.columns
        Repeater {
            id: tileRepeater
            model: FD.inputs
            Item {
                id: tile
                required property var modelData
                required property int index
                objectName: "tile " + index
                clip: true
                width: monitor.width / monitor.columns
                height: monitor.height / monitor.rows
                readonly property FDInput input: modelData
                property alias grabber: grabber
                property alias view: view
                property alias label: label
                readonly property Item beside: meter
                readonly property var branch: monitor.branchOf(tile.graph)

                property MediaGraph graph: MediaGraph {
                    objectName: tile.input.board.name + " / " + tile.input.name
                    running: true
                    FDSource { id: capture; source: tile.input }
                    FrameGrabber {
                        id: grabber
                        videoFormats: ["RGB32", "YUY2", "NV12", "UYVY", "ARGB32"]
                        videoInput.source: capture.videoOutput
                        audioInput.source: capture.audioOutput
                    }
                }

                VideoView {
                    id: view
                    anchors.fill: parent
                    anchors.margins: 2
                    source: grabber
                }
                LevelMeter {
                    id: meter
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: 6
                    width: 14
                    height: parent.height / 3
                    levels: grabber.audioLevels
                }
                TileLabel {
                    id: label
                    anchors.left: parent.left
                    anchors.right: meter.left
                    anchors.bottom: parent.bottom
                    anchors.margins: 8
                    height: parent.height / 2
                    color: tile.input.signalExist && tile.input.dataExist ? "white" : "orange"
                    text: tile.input.board.name + " / " + tile.input.name +
                          " | signal " + monitor.yesNo(tile.input.signalExist) +
                          ", data " + monitor.yesNo(tile.input.dataExist) +
                          "\n" + monitor.captureFigures(tile.branch)
                }
            }
        }
        Repeater {
            id: outputRepeater
            model: FD.outputs
            Item {
                id: outputTile
                required property var modelData
                required property int index
                objectName: "output tile " + index
                clip: true
                width: monitor.width / monitor.columns
                height: monitor.height / monitor.rows
                readonly property FDOutput output: modelData
                readonly property FDInput feed: monitor.feedOf(output)
                property alias view: outputView
                property alias feedView: feedView
                property alias label: outputLabel
                // What the text keeps clear of: the feed's inset, where the output's own picture
                // fills the tile.
                readonly property Item beside: air.valid ? feedView : null
                readonly property var branch: monitor.branchOf(outputTile.graph)

                // A capture of its own, which feeds the output and the feed's view alike.
                property MediaGraph graph: MediaGraph {
                    objectName: outputTile.output.board.name + " / " + outputTile.output.name
                    running: outputTile.feed !== null
                    FDSource { id: feedCapture; source: outputTile.feed }
                    FDSink {
                        output: outputTile.output
                        videoInput.source: feedCapture.videoOutput
                        audioInput.source: feedCapture.audioOutput
                    }
                }
                property SimOutput air: SimOutput {
                    boardName: outputTile.output.board.name
                    outputName: outputTile.output.name
                }
                // Found at once, so that a simulated output never reads as a real one.
                Component.onCompleted: air.update()

                SimOutputView {
                    id: outputView
                    anchors.fill: parent
                    anchors.margins: 2
                    visible: outputTile.air.valid
                    source: outputTile.air
                }
                VideoView {
                    id: feedView
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: outputTile.air.valid ? 6 : 2
                    width: outputTile.air.valid ? parent.width / 3 : parent.width - 4
                    height: outputTile.air.valid ? parent.height / 3 : parent.height - 4
                    source: outputTile.feed ? feedCapture : null
                }
                TileLabel {
                    id: outputLabel
                    anchors.left: parent.left
                    anchors.right: outputTile.beside ? feedView.left : parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: 8
                    height: parent.height / 2
                    color: monitor.outputState(outputTile) === "on air" ? "white" : "orange"
                    text: outputTile.output.board.name + " / " + outputTile.output.name +
                          (outputTile.feed ? " from " + outputTile.feed.name : "") +
                          " | " + monitor.outputState(outputTile) +
                          "\n" + monitor.outputFigures(outputTile.air) +
                          (outputTile.feed ? "\n" + monitor.playoutFigures(outputTile.branch) : "")
                }
            }
        }
    }

    // Whether every tile's text fits its box and no backing covers a level meter or a feed's picture.
    property string layout: ""
    function layoutReport() {
        var wrong = []
        var tilesAll = []
        for (var i = 0; i < tileRepeater.count; ++i)
            tilesAll.push(tileRepeater.itemAt(i))
        for (var k = 0; k < outputRepeater.count; ++k)
            tilesAll.push(outputRepeater.itemAt(k))
        for (var t = 0; t < tilesAll.length; ++t) {
            var tile = tilesAll[t]
            var label = tile.label
            if (!label.fits)
                wrong.push(tile.objectName + ": its text does not fit " + Math.round(label.width) + "x" +
                           Math.round(label.height))
            var b = label.backing
            if (b.x < 0 || b.y < 0 || b.x + b.width > tile.width || b.y + b.height > tile.height)
                wrong.push(tile.objectName + ": its text runs out of the tile")
            if (tile.beside && b.x + b.width > tile.beside.x)
                wrong.push(tile.objectName + ": its text covers " +
                           (tile.beside === tile.feedView ? "the feed's picture" : "the level meter"))
        }
        return wrong.length > 0 ? wrong.join("; ") : tilesAll.length + " text boxes fit"
    }

    Timer {
        interval: 1000
        repeat: true
        running: true
        onTriggered: {
            monitor.seconds += 1
            var layout = monitor.layoutReport()
            if (layout !== monitor.layout) {
                monitor.layout = layout
                console.log("layout: " + layout)
            }
            for (var i = 0; i < tileRepeater.count; ++i) {
                var tile = tileRepeater.itemAt(i)
                console.log(monitor.seconds + " s  tile " + i + " " + tile.input.board.name + " / " +
                            tile.input.name + ": signal " + monitor.yesNo(tile.input.signalExist) +
                            ", data " + monitor.yesNo(tile.input.dataExist) +
                            " | frames " + tile.grabber.videoFrames + ", shown " + tile.view.framesShown +
                            ", rate " + monitor.fps(tile.grabber.frameRate) + " of " +
                            monitor.fps(tile.grabber.nominalFrameRate) + " fps, audio levels " +
                            tile.grabber.audioLevels.map(function(l) { return l.toFixed(2) }).join("/") +
                            " | " + monitor.captureFigures(tile.branch))
            }
            for (var k = 0; k < outputRepeater.count; ++k) {
                var out = outputRepeater.itemAt(k)
                out.air.update()
                console.log(monitor.seconds + " s  output tile " + k + " " + out.output.board.name + " / " +
                            out.output.name + (out.feed ? " from " + out.feed.name : "") + ": " +
                            monitor.outputState(out) + " | " + monitor.outputFigures(out.air) +
                            ", shown " + out.view.framesShown + ", feed shown " + out.feedView.framesShown)
            }
        }
    }
}
