import QtQuick

// A row of the watch list: a rounded plate that can be tapped.
Rectangle {
    id: row
    property bool plate: true
    property bool tappable: true
    default property alias content: holder.data
    property real verticalPadding: 8
    signal tapped()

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
        enabled: row.tappable && row.enabled
        onClicked: row.tapped()
    }
}
