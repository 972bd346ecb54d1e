import QtQuick

// An indeterminate spinner: a ring of dots fading round while it runs.
Item {
    id: spinner
    property bool running: visible
    property color color: "white"
    implicitWidth: 20
    implicitHeight: 20

    Item {
        id: ring
        anchors.fill: parent
        Repeater {
            model: 8
            Rectangle {
                readonly property real angle: index * Math.PI / 4
                width: ring.width * 0.18
                height: width
                radius: width / 2
                color: spinner.color
                opacity: 0.25 + 0.75 * (index / 7)
                x: ring.width / 2 + Math.cos(angle) * ring.width * 0.38 - width / 2
                y: ring.height / 2 + Math.sin(angle) * ring.height * 0.38 - height / 2
            }
        }
        RotationAnimator on rotation {
            running: spinner.running
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
        }
    }
}
