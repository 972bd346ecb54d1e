import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs

// What the desktop adds around the watch screens: ROM files dropped on the window or chosen in a
// file dialog, pictures of the game, and a short notice about either. Nothing shows until used.
Item {
    id: actions
    required property QtObject services
    required property StackView navigation
    signal playRequested(string md5, string name)

    readonly property Item current: navigation.currentItem
    readonly property Item gamePage: current && current.objectName === "emulationPage" ? current : null
    readonly property bool onList: current !== null && current.objectName === "romListPage"

    // The file dialog, from Ctrl+O or the list's menu.
    function chooseROMs() {
        // Drawn inside the window where the desktop has no dialog of its own: a watch-sized window
        // is too small for it, so it grows while the dialog is open.
        const window = actions.Window.window
        if (window && window.visibility !== Window.FullScreen && window.visibility !== Window.Maximized) {
            dialog.restoreSize = Qt.size(window.width, window.height)
            window.width = Math.max(window.width, 480)
            window.height = Math.max(window.height, 400)
        }
        dialog.open()
    }
    // The list's menu, at the pointer.
    function offerAddROM() { addMenu.popup() }

    DropArea {
        objectName: "romDropArea"
        anchors.fill: parent
        onEntered: (drag) => { if (!drag.hasUrls) drag.accepted = false }
        onDropped: (drop) => {
            if (!drop.hasUrls) return
            drop.acceptProposedAction()
            actions.services.romFiles.addURLs(drop.urls)
        }
    }

    FileDialog {
        id: dialog
        objectName: "addROMDialog"
        property size restoreSize: Qt.size(0, 0)
        title: "Add ROM"
        fileMode: FileDialog.OpenFiles
        nameFilters: ["NES ROMs (*.nes *.NES)", "All files (*)"]
        onAccepted: actions.services.romFiles.addURLs(selectedFiles)
        onVisibleChanged: {
            const window = actions.Window.window
            if (visible || !window || restoreSize.width <= 0) return
            window.width = restoreSize.width
            window.height = restoreSize.height
            restoreSize = Qt.size(0, 0)
        }
    }

    Menu {
        id: addMenu
        objectName: "addROMMenu"
        MenuItem {
            objectName: "addROMAction"
            text: "Add ROM…"
            onTriggered: actions.chooseROMs()
        }
    }

    Shortcut {
        sequence: "Ctrl+O"
        context: Qt.ApplicationShortcut
        enabled: actions.onList
        onActivated: actions.chooseROMs()
    }
    Shortcut {
        sequence: "F12"
        context: Qt.ApplicationShortcut
        enabled: actions.gamePage !== null
        onActivated: actions.services.screenshots.capture(actions.gamePage.engine, actions.gamePage.controller.name, 1)
    }
    Shortcut {
        sequence: "Shift+F12"
        context: Qt.ApplicationShortcut
        enabled: actions.gamePage !== null
        onActivated: actions.services.screenshots.capture(actions.gamePage.engine, actions.gamePage.controller.name, 3)
    }

    Connections {
        target: actions.services.romFiles
        function onNotice(text) { notice.show(text) }
        function onPlayRequested(md5, name) { actions.playRequested(md5, name) }
    }
    Connections {
        target: actions.services.screenshots
        function onNotice(text) { notice.show(text) }
    }

    Theme { id: theme }

    // A few seconds at the bottom of the window; a tap takes it away sooner.
    Rectangle {
        id: notice
        objectName: "notice"
        property alias text: noticeText.text
        function show(message) {
            noticeText.text = message
            noticeTimer.interval = 2500 + 1000 * (message.split("\n").length - 1)
            noticeTimer.restart()
            visible = true
        }
        visible: false
        width: parent.width - 12
        height: noticeText.implicitHeight + 12
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 6
        radius: 10
        color: Qt.rgba(0.11, 0.11, 0.12, 0.94)
        border.color: "#3a3a3c"
        Text {
            id: noticeText
            objectName: "noticeText"
            x: 8
            y: 6
            width: parent.width - 16
            color: theme.text
            font.pixelSize: theme.caption
            wrapMode: Text.Wrap
            maximumLineCount: 6
            elide: Text.ElideRight
        }
        MouseArea { anchors.fill: parent; onClicked: notice.visible = false }
        Timer { id: noticeTimer; onTriggered: notice.visible = false }
    }
}
