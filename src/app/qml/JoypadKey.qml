import QtQuick

// One key of the on-screen joypad. A touch presses it from the moment it lands and on every move,
// and releases it when it lifts, wherever it went meanwhile; a touch that began elsewhere never
// reaches it.
Rectangle {
    id: key
    property string label
    property int button
    signal pressed(int button)
    signal released(int button)

    radius: 8
    color: Qt.rgba(0, 0, 0, 0.13)
    border.color: Qt.rgba(1, 1, 1, 0.18)
    border.width: 1

    Text {
        anchors.centerIn: parent
        text: key.label
        color: Qt.rgba(1, 1, 1, 0.72)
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
