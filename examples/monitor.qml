// A multiviewer of every input of the machine: each tile shows the input's live picture, its
// name, signal and data state, the measured against the nominal frame rate, the gaps, late frames
// and clock drift of its branch, and the audio levels.
// Once a second it prints one line a tile.
//   mediahost --window examples/monitor.qml      (headless without --window)
import QtQuick 2.15
import QtQuick.Window 2.15
import Multimedia 1.0
import Tovrin 1.0

Window {
    id: monitor
    visible: true
    width: 1280
    height: 720
    color: "black"
    title: "Tovrin monitor"

    readonly property int columns: Math.max(1, Math.ceil(Math.sqrt(FD.inputs.length)))
    readonly property int rows: Math.max(1, Math.ceil(FD.inputs.length / columns))
    property int seconds: 0

    function yesNo(v) { return v ? "yes" : "no" }
    function fps(rate) { return rate.toFixed(2) }
    function ppm(drift) { return (drift >= 0 ? "+" : "") + drift.toFixed(0) }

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

                property MediaGraph graph: MediaGraph {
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
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: 6
                    width: 14
                    height: parent.height / 3
                    levels: grabber.audioLevels
                }
                Rectangle {
                    anchors.left: parent.left
                    anchors.bottom: parent.bottom
                    anchors.margins: 6
                    width: label.implicitWidth + 8
                    height: label.implicitHeight + 4
                    color: "#a0000000"
                    Text {
                        id: label
                        anchors.centerIn: parent
                        color: tile.input.signalExist && tile.input.dataExist ? "white" : "orange"
                        font.pixelSize: 12
                        text: tile.input.board.name + " / " + tile.input.name +
                              " | signal " + monitor.yesNo(tile.input.signalExist) +
                              ", data " + monitor.yesNo(tile.input.dataExist) +
                              "\n" + monitor.fps(grabber.frameRate) + " of " +
                              monitor.fps(grabber.nominalFrameRate) + " fps" +
                              " | gaps " + grabber.droppedFrames + ", late " + grabber.lateFrames +
                              ", drift " + monitor.ppm(grabber.clockDrift) + " ppm"
                    }
                }
            }
        }
    }

    Timer {
        interval: 1000
        repeat: true
        running: true
        onTriggered: {
            monitor.seconds += 1
            for (var i = 0; i < tileRepeater.count; ++i) {
                var tile = tileRepeater.itemAt(i)
                console.log(monitor.seconds + " s  tile " + i + " " + tile.input.board.name + " / " +
                            tile.input.name + ": signal " + monitor.yesNo(tile.input.signalExist) +
                            ", data " + monitor.yesNo(tile.input.dataExist) +
                            " | frames " + tile.grabber.videoFrames + ", shown " + tile.view.framesShown +
                            ", rate " + monitor.fps(tile.grabber.frameRate) + " of " +
                            monitor.fps(tile.grabber.nominalFrameRate) + " fps, audio levels " +
                            tile.grabber.audioLevels.map(function(l) { return l.toFixed(2) }).join("/"))
            }
        }
    }
}
