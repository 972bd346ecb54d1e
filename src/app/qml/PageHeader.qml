import QtQuick

// The navigation bar: a title between an optional leading and trailing button. The buttons are in
// the arrow keys' path ahead of the page's rows and take Enter.
Item {
    id: header
    property string title
    property string leadingSymbol
    property string trailingSymbol
    property string leadingName: "leadingButton"
    property string trailingName: "trailingButton"
    signal leadingTapped()
    signal trailingTapped()

    height: 30
    Theme { id: theme }

    component HeaderButton: Rectangle {
        id: button
        property string symbol
        signal tapped()
        visible: symbol !== ""
        width: 28; height: 24; radius: 12
        anchors.verticalCenter: parent.verticalCenter
        color: area.pressed ? "#3a3a3c" : theme.plate
        border.color: theme.blue
        border.width: activeFocus ? 2 : 0
        activeFocusOnTab: visible
        Keys.onReturnPressed: button.tapped()
        Keys.onEnterPressed: button.tapped()
        Keys.onDownPressed: button.step(true)
        Keys.onUpPressed: button.step(false)
        function step(forward) {
            const next = button.nextItemInFocusChain(forward)
            if (next && next !== button) next.forceActiveFocus(Qt.TabFocusReason)
        }
        SymbolIcon { anchors.centerIn: parent; symbol: button.symbol; size: 14 }
        MouseArea { id: area; anchors.fill: parent; onClicked: button.tapped() }
    }

    HeaderButton {
        objectName: header.leadingName
        symbol: header.leadingSymbol
        anchors.left: parent.left; anchors.leftMargin: 4
        onTapped: header.leadingTapped()
    }
    Text {
        objectName: "title"
        anchors.centerIn: parent
        width: parent.width - 72
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        text: header.title
        color: theme.text
        font.pixelSize: 14
        font.bold: true
    }
    HeaderButton {
        objectName: header.trailingName
        symbol: header.trailingSymbol
        anchors.right: parent.right; anchors.rightMargin: 4
        onTapped: header.trailingTapped()
    }
}
