import QtQuick

// The settings: the size of the on-screen keys.
Item {
    id: page
    objectName: "settingsPage"
    required property QtObject sizes
    signal back()

    Theme { id: theme }

    PageHeader {
        id: header
        width: parent.width
        title: "Settings"
        leadingSymbol: "chevron.backward"
        leadingName: "backButton"
        onLeadingTapped: page.back()
    }

    Flickable {
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        contentHeight: list.height + 8
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: list
            width: parent.width
            spacing: 4

            Text {
                objectName: "sectionHeader"
                topPadding: 6
                leftPadding: 6
                text: "Button Size"
                color: theme.secondary
                font.pixelSize: theme.footnote
            }
            Repeater {
                model: page.sizes
                delegate: ListRow {
                    objectName: "size_" + model.rawValue
                    onTapped: page.sizes.choose(index)
                    Item {
                        width: parent.width
                        height: label.height
                        Text {
                            id: label
                            text: model.label
                            color: theme.text
                            font.pixelSize: theme.footnote
                        }
                        SymbolIcon {
                            objectName: "checkmark"
                            visible: model.checked
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: "checkmark"
                            color: theme.green
                            size: 13
                        }
                    }
                }
            }
        }
    }
}
