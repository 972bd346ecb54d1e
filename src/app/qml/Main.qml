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
            if (stack.depth > 1 && stack.currentItem.objectName === "settingsPage") stack.pop()
        }
    }

    Component {
        id: romListPage
        ROMListPage {
            controller: window.services.romList
            onSettingsRequested: stack.push(settingsPage)
            onRomChosen: (md5, name) => {
                controller.select(md5)
                stack.push(emulationPage, { controller: window.services.createEmulation(md5, name) })
            }
        }
    }

    Component {
        id: emulationPage
        EmulationPage {
            displayHeight: window.height
            onDismissed: stack.pop()
            onExited: window.services.romList.clearSelection()
        }
    }

    Component {
        id: settingsPage
        SettingsPage {
            sizes: window.services.buttonSizes
            onBack: stack.pop()
        }
    }
}
