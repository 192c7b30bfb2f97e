import QtQuick
import Murmurix

// An indeterminate activity indicator: a ring of dots in `color`, drawn once, whose brightest dot
// steps on around the ring as the drawing turns. Each step repaints the whole window, which
// software rendering pays for in full, so it steps a few times a second, and not at all while
// nobody can see it.
Item {
    id: spinner

    property color color: Theme.primaryText
    readonly property bool turning: visible && Window.visibility !== Window.Hidden
        && Window.visibility !== Window.Minimized
    readonly property int dots: 10
    // The dot that leads, counted clockwise from the top.
    property int step: 0

    implicitWidth: 32
    implicitHeight: 32
    onColorChanged: ring.requestPaint()

    ScheduledTimer {
        interval: 200
        repeat: true
        running: spinner.turning
        onTriggered: spinner.step = (spinner.step + 1) % spinner.dots
    }

    Canvas {
        id: ring
        anchors.centerIn: parent
        width: Math.min(spinner.width, spinner.height) - 12
        height: width
        antialiasing: true
        rotation: spinner.step * 360 / spinner.dots

        onPaint: {
            const context = getContext("2d")
            context.reset()
            context.fillStyle = spinner.color
            const radius = width / 10
            for (let i = 0; i < spinner.dots; ++i) {
                // The leading dot is full, those behind it fade.
                context.globalAlpha = 1 - 0.8 * ((spinner.dots - i) % spinner.dots) / (spinner.dots - 1)
                const angle = 2 * Math.PI * i / spinner.dots
                context.beginPath()
                context.arc(width / 2 + (width / 2 - radius) * Math.sin(angle),
                            height / 2 - (height / 2 - radius) * Math.cos(angle), radius, 0, 2 * Math.PI)
                context.fill()
            }
        }
    }
}
