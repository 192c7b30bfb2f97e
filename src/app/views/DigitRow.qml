import QtQuick

// A line of text whose digits each take the width of the widest digit, so a running time does
// not shift as it counts.
Row {
    id: row

    property string text
    property int pixelSize
    property color color

    FontMetrics {
        id: metrics
        font.pixelSize: row.pixelSize
    }

    readonly property real digitWidth: {
        let widest = 0;
        for (let d = 0; d <= 9; ++d)
            widest = Math.max(widest, metrics.advanceWidth(String(d)));
        return widest;
    }
    // One cell per character; a digit's cell is digitWidth wide, any other its own width (-1).
    readonly property var cells: text.split("").map(c => ({
        character: c,
        cellWidth: c >= "0" && c <= "9" ? digitWidth : -1,
        pixelSize: pixelSize,
        color: color
    }))

    Repeater {
        model: row.cells

        Text {
            required property var modelData
            width: modelData.cellWidth >= 0 ? modelData.cellWidth : implicitWidth
            horizontalAlignment: Text.AlignHCenter
            text: modelData.character
            font.pixelSize: modelData.pixelSize
            color: modelData.color
        }
    }
}
