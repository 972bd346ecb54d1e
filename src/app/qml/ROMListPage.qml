import QtQuick
import QtQuick.Controls

// The ROM list: syncing progress, the last failure, the watch's ROMs and the phone's.
Item {
    id: page
    objectName: "romListPage"
    required property QtObject controller
    signal settingsRequested()
    signal romChosen(string md5, string name)
    // A right click on the list off its rows.
    signal listContextRequested()

    Theme { id: theme }

    StackView.onActivated: controller.appeared()

    Connections {
        target: page.controller
        function onUnreachableROMNameChanged() {
            if (page.controller.alertVisible) alert.open()
            else alert.close()
        }
        // Both sections sit at the top of the list.
        function onTransferStarted() { flick.contentY = 0 }
        function onTransferFailed() { flick.contentY = 0 }
    }

    PageHeader {
        id: header
        width: parent.width
        title: "Falcette"
        leadingSymbol: "gearshape"
        leadingName: "settingsLink"
        trailingSymbol: "arrow.clockwise"
        trailingName: "refreshButton"
        onLeadingTapped: page.settingsRequested()
        onTrailingTapped: page.controller.refresh()
    }

    Flickable {
        id: flick
        objectName: "romListFlick"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        contentHeight: list.height + 8
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        MouseArea {
            objectName: "listBackground"
            width: flick.width
            height: Math.max(flick.height, flick.contentHeight)
            acceptedButtons: Qt.RightButton
            onClicked: page.listContextRequested()
        }

        Column {
            id: list
            width: flick.width
            spacing: 4

            ListRow {
                id: syncSection
                objectName: "syncSection"
                visible: page.controller.syncing
                tappable: false
                verticalPadding: 8 + 2
                Column {
                    width: parent.width
                    spacing: 5
                    Row {
                        spacing: 6
                        width: parent.width
                        Spinner {
                            width: 20; height: 20
                            scale: 0.7
                            running: syncSection.visible
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            objectName: "syncName"
                            width: parent.width - 26
                            anchors.verticalCenter: parent.verticalCenter
                            text: page.controller.syncName
                            color: theme.text
                            font.pixelSize: theme.footnote
                            font.bold: true
                            maximumLineCount: 1
                            elide: Text.ElideRight
                        }
                    }
                    ProgressBar {
                        objectName: "syncProgress"
                        width: parent.width
                        from: 0
                        to: 1.0
                        value: page.controller.progress
                        background: Rectangle { implicitHeight: 4; radius: 2; color: "#3a3a3c" }
                        contentItem: Item {
                            implicitHeight: 4
                            Rectangle {
                                width: parent.width * page.controller.progress
                                height: parent.height
                                radius: 2
                                color: theme.blue
                            }
                        }
                    }
                    Item {
                        width: parent.width
                        height: statusText.height
                        Text {
                            id: statusText
                            objectName: "syncStatus"
                            width: parent.width - detailRow.width - 4
                            elide: Text.ElideRight
                            text: "Syncing from iPhone…"
                            color: theme.secondary
                            font.pixelSize: theme.detail
                        }
                        Row {
                            id: detailRow
                            anchors.right: parent.right
                            spacing: 3
                            Text {
                                objectName: "syncPercent"
                                visible: text !== ""
                                text: page.controller.syncPercent
                                color: theme.secondary
                                font.pixelSize: theme.detail
                            }
                            Text {
                                objectName: "syncSizes"
                                visible: text !== ""
                                text: page.controller.syncSizes
                                color: theme.secondary
                                font.pixelSize: theme.detail
                            }
                        }
                    }
                }
            }

            ListRow {
                objectName: "failureSection"
                visible: page.controller.hasTransferError
                tappable: false
                Row {
                    width: parent.width
                    spacing: 6
                    SymbolIcon { symbol: "exclamationmark.triangle"; color: theme.orange; size: 14 }
                    Text {
                        objectName: "failureText"
                        width: parent.width - 20
                        text: page.controller.transferError
                        color: theme.orange
                        font.pixelSize: theme.footnote
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                    }
                }
            }

            ListRow {
                objectName: "emptyHint"
                visible: page.controller.showEmptyHint
                plate: false
                tappable: false
                Text {
                    width: parent.width
                    text: "No ROMs on Watch.\nSync from iPhone below."
                    color: theme.secondary
                    font.pixelSize: theme.footnote
                    wrapMode: Text.Wrap
                }
            }

            Repeater {
                objectName: "watchROMs"
                model: page.controller.localROMs
                delegate: ListRow {
                    objectName: "watchROM_" + model.md5
                    activeFocusOnTab: true
                    hasContextActions: true
                    onTapped: page.romChosen(model.md5, model.name)
                    onContextRequested: romActions.openFor(model.md5, model.name)
                    Keys.onDeletePressed: page.controller.removeLocalROM(model.md5)
                    Item {
                        width: parent.width
                        height: Math.max(watchColumn.height, model.missing ? 24 : 0)
                        Column {
                            id: watchColumn
                            width: parent.width - (model.missing ? removeButton.width + 4 : 0)
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 2
                            Text {
                                width: parent.width
                                text: model.name
                                color: theme.text
                                font.pixelSize: theme.footnote
                                elide: Text.ElideRight
                            }
                            // Said before the game is opened: the file is gone, or it cannot be played.
                            Text {
                                objectName: "problem"
                                visible: model.problem !== ""
                                width: parent.width
                                text: model.problem
                                color: theme.orange
                                font.pixelSize: theme.detail
                                elide: Text.ElideRight
                            }
                        }
                        Rectangle {
                            id: removeButton
                            objectName: "removeButton"
                            visible: model.missing
                            width: 28; height: 24; radius: 12
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            color: removeArea.pressed ? "#3a3a3c" : "#333336"
                            SymbolIcon { anchors.centerIn: parent; symbol: "trash"; color: theme.orange; size: 14 }
                            MouseArea {
                                id: removeArea
                                anchors.fill: parent
                                onClicked: page.controller.removeLocalROM(model.md5)
                            }
                        }
                    }
                }
            }

            Text {
                objectName: "phoneHeader"
                visible: page.controller.showPhoneSection
                topPadding: 6
                leftPadding: 6
                text: "Available on iPhone"
                color: theme.secondary
                font.pixelSize: theme.footnote
            }

            ListRow {
                objectName: "unreachableHint"
                visible: page.controller.showPhoneSection && !page.controller.isPhoneReachable
                tappable: false
                Text {
                    width: parent.width
                    text: "Open iPhone app to download ROMs"
                    color: theme.secondary
                    font.pixelSize: theme.footnote
                    wrapMode: Text.Wrap
                }
            }

            Repeater {
                objectName: "phoneROMs"
                model: page.controller.showPhoneSection ? page.controller.phoneROMs : null
                delegate: ListRow {
                    objectName: "phoneROM_" + model.md5
                    enabled: model.enabled
                    onTapped: page.controller.requestPhoneROM(index)
                    Item {
                        width: parent.width
                        height: Math.max(nameText.height, 16)
                        Spinner {
                            objectName: "spinner"
                            visible: model.pending
                            width: 20; height: 20
                            scale: 0.7
                            x: -2
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        SymbolIcon {
                            objectName: "indicator"
                            visible: !model.pending
                            symbol: model.symbol
                            size: 14
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            id: nameText
                            x: 20
                            width: parent.width - x - sizeText.width - 4
                            anchors.verticalCenter: parent.verticalCenter
                            text: model.name
                            color: theme.text
                            font.pixelSize: theme.footnote
                            elide: Text.ElideRight
                        }
                        Text {
                            id: sizeText
                            objectName: "sizeText"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            text: model.sizeText
                            color: theme.secondary
                            font.pixelSize: theme.detail
                        }
                    }
                }
            }
        }
    }

    // The actions of a watch ROM, from a long press or a right click.
    Popup {
        id: romActions
        objectName: "romActions"
        property string md5
        property string name
        function openFor(md5, name) {
            romActions.md5 = md5
            romActions.name = name
            open()
        }
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: page.width - 16
        modal: true
        background: Rectangle { radius: 12; color: "#1c1c1e"; border.color: "#3a3a3c" }
        contentItem: Column {
            spacing: 8
            Text {
                objectName: "romActionsTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                text: romActions.name
                color: theme.text
                font.pixelSize: theme.footnote
                font.bold: true
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "Its saved game is kept."
                color: theme.secondary
                font.pixelSize: theme.caption
            }
            Rectangle {
                objectName: "removeAction"
                width: parent.width
                height: 28
                radius: 10
                color: removeActionArea.pressed ? "#3a3a3c" : theme.plate
                Text {
                    anchors.centerIn: parent
                    text: "Remove from Watch"
                    color: theme.orange
                    font.pixelSize: theme.footnote
                    font.bold: true
                }
                MouseArea {
                    id: removeActionArea
                    anchors.fill: parent
                    onClicked: {
                        page.controller.removeLocalROM(romActions.md5)
                        romActions.close()
                    }
                }
            }
            Rectangle {
                objectName: "cancelAction"
                width: parent.width
                height: 28
                radius: 10
                color: cancelActionArea.pressed ? "#3a3a3c" : theme.plate
                Text { anchors.centerIn: parent; text: "Cancel"; color: theme.text; font.pixelSize: theme.footnote }
                MouseArea { id: cancelActionArea; anchors.fill: parent; onClicked: romActions.close() }
            }
        }
    }

    Popup {
        id: alert
        objectName: "alert"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: page.width - 16
        modal: true
        onClosed: page.controller.dismissAlert()
        background: Rectangle { radius: 12; color: "#1c1c1e"; border.color: "#3a3a3c" }
        contentItem: Column {
            spacing: 8
            Text {
                objectName: "alertTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "Open iPhone App"
                color: theme.text
                font.pixelSize: theme.footnote
                font.bold: true
            }
            Text {
                objectName: "alertMessage"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: page.controller.alertMessage
                color: theme.text
                font.pixelSize: theme.caption
            }
            Rectangle {
                objectName: "alertButton"
                width: parent.width
                height: 28
                radius: 10
                color: okArea.pressed ? "#3a3a3c" : theme.plate
                Text { anchors.centerIn: parent; text: "OK"; color: theme.text; font.pixelSize: theme.footnote; font.bold: true }
                MouseArea { id: okArea; anchors.fill: parent; onClicked: alert.close() }
            }
        }
    }
}
