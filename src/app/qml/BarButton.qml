import QtQuick

// A button of the emulation screen's bar.
Rectangle {
    id: button
    property string symbol
    signal tapped()

    width: 38
    height: 34
    radius: 12
    // Dark enough that the icon keeps at least 3 : 1 over any picture.
    color: Qt.rgba(0, 0, 0, 0.5)
    border.color: Qt.rgba(1, 1, 1, 0.22)
    border.width: 1

    SymbolIcon {
        anchors.centerIn: parent
        symbol: button.symbol
        size: 16
        opacity: 0.92
    }
    MouseArea {
        anchors.fill: parent
        onClicked: button.tapped()
    }
}
