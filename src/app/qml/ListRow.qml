import QtQuick

// A row of the watch list: a rounded plate that can be tapped, or reached with the arrow keys and
// opened with Enter.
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
