import QtQuick

// A row of the watch list: a rounded plate that can be tapped.
Rectangle {
    id: row
    property bool plate: true
    property bool tappable: true
    // A long press or a right click asks for the row's actions instead of tapping it.
    property bool hasContextActions: false
    default property alias content: holder.data
    property real verticalPadding: 8
    signal tapped()
    signal contextRequested()

    width: parent ? parent.width : 0
    height: holder.childrenRect.height + 2 * verticalPadding
    radius: 10
    color: plate ? (area.pressed ? "#3a3a3c" : theme.plate) : "transparent"
    opacity: enabled ? 1 : 0.4

    Theme { id: theme }

    Item {
        id: holder
        x: 10
        y: row.verticalPadding
        width: row.width - 20
        height: childrenRect.height
    }
    MouseArea {
        id: area
        anchors.fill: parent
        z: -1  // buttons inside the row take their own taps
        enabled: row.tappable && row.enabled
        acceptedButtons: row.hasContextActions ? (Qt.LeftButton | Qt.RightButton) : Qt.LeftButton
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton) row.contextRequested()
            else row.tapped()
        }
        // A click is not reported after a long press.
        onPressAndHold: (mouse) => {
            if (row.hasContextActions) row.contextRequested()
            else mouse.accepted = false
        }
    }
}
