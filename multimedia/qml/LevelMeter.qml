// LevelMeter: one bar for each audio channel's peak level (0..1), growing upwards, green, then
// yellow from -6 dBFS and red from -1 dBFS.
//     LevelMeter { levels: grabber.audioLevels; width: 12; height: 80 }
import QtQuick 2.15

Item {
    id: meter
    property var levels: []
    implicitWidth: 12
    implicitHeight: 80

    Rectangle { anchors.fill: parent; color: "#202020" }
    Row {
        anchors.fill: parent
        spacing: 1
        Repeater {
            model: meter.levels.length
            Item {
                width: (meter.width - (meter.levels.length - 1)) / Math.max(1, meter.levels.length)
                height: meter.height
                Rectangle {
                    readonly property real level: Math.max(0, Math.min(1, meter.levels[index]))
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: parent.height * level
                    color: level > 0.89 ? "red" : level > 0.5 ? "yellow" : "limegreen"
                }
            }
        }
    }
}
