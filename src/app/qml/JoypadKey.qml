import QtQuick

// One key of the on-screen joypad. A touch presses it from the moment it lands and on every move,
// and releases it when it lifts, wherever it went meanwhile; a touch that began elsewhere never
// reaches it. Its label keeps at least 3 : 1 against the plate over any picture, pressed or not.
Rectangle {
    id: key
    property string label
    property int button
    // Held by a touch or from the keyboard.
    property bool down: false
    readonly property color labelColor: Qt.rgba(1, 1, 1, down ? 1 : 0.95)
    signal pressed(int button)
    signal released(int button)

    radius: 8
    color: down ? Qt.rgba(0, 0, 0, 0.7) : Qt.rgba(0, 0, 0, 0.45)
    border.color: down ? Qt.rgba(1, 1, 1, 0.85) : Qt.rgba(1, 1, 1, 0.18)
    border.width: down ? 2 : 1

    Text {
        objectName: "label"
        anchors.centerIn: parent
        text: key.label
        color: key.labelColor
        font.pixelSize: 11
        font.bold: true
    }

    MultiPointTouchArea {
        anchors.fill: parent
        maximumTouchPoints: 1
        onPressed: key.pressed(key.button)
        onUpdated: key.pressed(key.button)
        onReleased: key.released(key.button)
        onCanceled: key.released(key.button)
    }
}
