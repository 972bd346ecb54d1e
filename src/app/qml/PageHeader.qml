import QtQuick

// The navigation bar: a title between an optional leading and trailing button.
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

    Rectangle {
        objectName: header.leadingName
        visible: header.leadingSymbol !== ""
        width: 28; height: 24; radius: 12
        anchors.left: parent.left; anchors.leftMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        color: leadingArea.pressed ? "#3a3a3c" : theme.plate
        SymbolIcon { anchors.centerIn: parent; symbol: header.leadingSymbol; size: 14 }
        MouseArea { id: leadingArea; anchors.fill: parent; onClicked: header.leadingTapped() }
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
    Rectangle {
        objectName: header.trailingName
        visible: header.trailingSymbol !== ""
        width: 28; height: 24; radius: 12
        anchors.right: parent.right; anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        color: trailingArea.pressed ? "#3a3a3c" : theme.plate
        SymbolIcon { anchors.centerIn: parent; symbol: header.trailingSymbol; size: 14 }
        MouseArea { id: trailingArea; anchors.fill: parent; onClicked: header.trailingTapped() }
    }
}
