// TileLabel: the text of a monitor tile, at the bottom left of its box on a dark backing. The
// lines wrap to the box's width and the type gets smaller (down to 7 pixels) when the box is too
// low for them, so no line is cut off; `fits` says whether that worked, and `backing` is the
// part of the tile the backing covers.
import QtQuick 2.15

Item {
    id: box
    property alias text: label.text
    property alias color: label.color
    readonly property bool fits: label.contentWidth <= width + 0.5 && label.contentHeight <= height + 0.5
    readonly property rect backing: Qt.rect(x + shade.x, y + shade.y, shade.width, shade.height)

    Rectangle {
        id: shade
        x: -3
        y: box.height - label.contentHeight - 3
        width: label.contentWidth + 6
        height: label.contentHeight + 6
        color: "#a0000000"
    }
    Text {
        id: label
        anchors.fill: parent
        verticalAlignment: Text.AlignBottom
        wrapMode: Text.Wrap
        fontSizeMode: Text.Fit
        minimumPixelSize: 7
        font.pixelSize: 12
    }
}
