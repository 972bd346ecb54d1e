import QtQuick

// A row of the watch list: a rounded plate that can be tapped, or reached with the arrow keys and
// opened with Enter.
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
    border.color: theme.blue
    border.width: activeFocus ? 2 : 0

    activeFocusOnTab: tappable && enabled && visible
    Keys.onReturnPressed: row.tapped()
    Keys.onEnterPressed: row.tapped()
    Keys.onDownPressed: row.step(true)
    Keys.onUpPressed: row.step(false)
    onActiveFocusChanged: if (activeFocus) row.scrollIntoView()

    function step(forward) {
        const next = row.nextItemInFocusChain(forward)
        if (next && next !== row) next.forceActiveFocus(Qt.TabFocusReason)
    }
    // Moves the list that holds the row so that all of it shows.
    function scrollIntoView() {
        let flick = row.parent
        while (flick && flick.contentY === undefined) flick = flick.parent
        if (!flick) return
        const top = row.mapToItem(flick.contentItem, 0, 0).y
        const maxY = Math.max(0, flick.contentHeight - flick.height)
        if (top < flick.contentY) flick.contentY = Math.max(0, top - 4)
        else if (top + row.height > flick.contentY + flick.height)
            flick.contentY = Math.min(maxY, top + row.height - flick.height + 4)
    }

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
