import QtQuick

// The settings: the size of the on-screen keys and, on a desktop, how the picture is shown and
// whether the game is heard.
Item {
    id: page
    objectName: "settingsPage"
    required property QtObject sizes
    property QtObject display: null
    property QtObject sound: null
    signal back()

    // A row with a check mark, as the size rows have.
    component ChoiceRow: ListRow {
        id: choice
        property string label
        property bool checked
        Theme { id: choiceTheme }
        Item {
            width: parent.width
            height: choiceLabel.height
            Text {
                id: choiceLabel
                text: choice.label
                color: choiceTheme.text
                font.pixelSize: choiceTheme.footnote
            }
            SymbolIcon {
                objectName: "checkmark"
                visible: choice.checked
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                symbol: "checkmark"
                color: choiceTheme.green
                size: 13
            }
        }
    }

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

            Text {
                objectName: "fullScreenHeader"
                visible: page.display !== null
                topPadding: 6
                leftPadding: 6
                text: "Full Screen"
                color: theme.secondary
                font.pixelSize: theme.footnote
            }
            Repeater {
                model: page.display ? [false, true] : []
                delegate: ChoiceRow {
                    required property bool modelData
                    objectName: "fullScreen_" + modelData
                    label: modelData ? "On" : "Off"
                    checked: page.display.fullScreen === modelData
                    onTapped: page.display.fullScreen = modelData
                }
            }

            Text {
                objectName: "scalingHeader"
                visible: page.display !== null
                topPadding: 6
                leftPadding: 6
                text: "Scaling"
                color: theme.secondary
                font.pixelSize: theme.footnote
            }
            Repeater {
                model: page.display ? [0, 1] : []
                delegate: ChoiceRow {
                    required property int modelData
                    objectName: "scaling_" + modelData
                    label: modelData === 1 ? "Sharp" : "Fit"
                    checked: page.display.pictureScaling === modelData
                    onTapped: page.display.pictureScaling = modelData
                }
            }

            Text {
                objectName: "soundHeader"
                visible: page.sound !== null
                topPadding: 6
                leftPadding: 6
                text: "Sound"
                color: theme.secondary
                font.pixelSize: theme.footnote
            }
            Repeater {
                model: page.sound ? [false, true] : []
                delegate: ChoiceRow {
                    required property bool modelData
                    objectName: "sound_" + modelData
                    label: modelData ? "On" : "Off"
                    checked: page.sound.soundOn === modelData
                    onTapped: page.sound.soundOn = modelData
                }
            }
        }
    }
}
