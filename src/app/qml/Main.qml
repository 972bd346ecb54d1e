import QtQuick
import QtQuick.Controls
import QtQuick.Window

// One window; its navigation stack starts at the ROM list.
Window {
    id: window
    required property QtObject services

    width: 184
    height: 224
    minimumWidth: 120
    minimumHeight: 140
    visible: true
    color: "black"
    title: "Kestrel"

    StackView {
        id: stack
        objectName: "navigation"
        anchors.fill: parent
        focus: true
        pushEnter: null
        pushExit: null
        popEnter: null
        popExit: null
        initialItem: romListPage

        Keys.onEscapePressed: (event) => {
            if (stack.depth > 1 && stack.currentItem.objectName === "settingsPage") { stack.pop(); stack.forceActiveFocus() }
        }
        // Arrows step through a list's rows, Enter opens the one in focus (the rows take the keys
        // once one has focus).
        Keys.onDownPressed: stack.focusRow(true)
        Keys.onUpPressed: stack.focusRow(false)
        function focusRow(forward) {
            const row = stack.currentItem ? stack.currentItem.nextItemInFocusChain(forward) : null
            if (row && row !== stack.currentItem) row.forceActiveFocus(Qt.TabFocusReason)
        }
    }

    // Files, the file dialog, screenshots and their notices; above the screens.
    DesktopActions {
        id: desktop
        anchors.fill: parent
        services: window.services
        navigation: stack
        onPlayRequested: (md5, name) => window.play(md5, name)
    }

    // A game chosen in the list or named on the command line; a game already open is left first.
    function play(md5, name) {
        if (stack.depth > 1) stack.pop(null)
        window.services.romList.select(md5)
        stack.push(emulationPage, { controller: window.services.createEmulation(md5, name) })
    }

    Shortcut {
        sequence: "F11"
        context: Qt.ApplicationShortcut
        onActivated: window.services.display.toggleFullScreen()
    }
    // Full screen follows its setting, from F11 or the settings screen.
    readonly property bool fullScreen: services.display.fullScreen
    onFullScreenChanged: window.visibility = fullScreen ? Window.FullScreen : Window.Windowed
    Component.onCompleted: if (fullScreen) window.visibility = Window.FullScreen

    Component {
        id: romListPage
        ROMListPage {
            controller: window.services.romList
            onSettingsRequested: stack.push(settingsPage)
            onRomChosen: (md5, name) => window.play(md5, name)
            onListContextRequested: desktop.offerAddROM()
        }
    }

    Component {
        id: emulationPage
        EmulationPage {
            displayHeight: window.height
            sharpScaling: window.services.display.sharpScaling
            onDismissed: { stack.pop(); stack.forceActiveFocus() }
            onExited: window.services.romList.clearSelection()
        }
    }

    Component {
        id: settingsPage
        SettingsPage {
            sizes: window.services.buttonSizes
            display: window.services.display
            sound: window.services.sound
            onBack: { stack.pop(); stack.forceActiveFocus() }
        }
    }
}
