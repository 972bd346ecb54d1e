import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Kestrel.Watch.Native

// The game: the picture, the on-screen joypad and the auto-hiding bar. Every size follows the
// area the page occupies.
Item {
    id: page
    objectName: "emulationPage"
    required property QtObject controller
    property real displayHeight: height
    // Whole pixels per pixel instead of the largest picture that fits.
    property bool sharpScaling: false
    signal dismissed()
    signal exited()

    readonly property QtObject engine: controller.engine

    focus: true
    Binding { target: page.controller; property: "areaSize"; value: Qt.size(page.width, page.height) }
    Binding { target: page.controller; property: "displayHeight"; value: page.displayHeight }

    StackView.onActivated: { page.forceActiveFocus(); controller.appeared() }
    StackView.onRemoved: {
        controller.disappeared()
        page.exited()
        controller.destroy()
    }

    Connections {
        target: page.controller
        function onDismissRequested() { page.dismissed() }
    }

    Keys.onPressed: (event) => {
        if (!event.isAutoRepeat && controller.keyboardKey(event.key, event.modifiers, event.nativeScanCode, true)) event.accepted = true
    }
    Keys.onReleased: (event) => {
        if (!event.isAutoRepeat && controller.keyboardKey(event.key, event.modifiers, event.nativeScanCode, false)) event.accepted = true
    }
    // Keys held when the window loses the keyboard never send their release.
    readonly property bool windowActive: Window.active
    onWindowActiveChanged: if (!windowActive) controller.releaseKeyboardKeys()

    // 1. The picture.
    Rectangle {
        anchors.fill: parent
        color: "black"

        Text {
            objectName: "loadError"
            visible: page.engine.loadError !== ""
            anchors.fill: parent
            anchors.margins: 8
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            text: page.engine.loadError
            color: "white"
            font.pixelSize: 11
        }
        // The file has gone: the entry can go too, and the phone then offers the ROM again.
        Rectangle {
            objectName: "removeMissingButton"
            visible: page.controller.romMissing
            width: removeMissingText.implicitWidth + 20
            height: 26
            radius: 12
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: page.controller.padHeight + 8
            color: removeMissingArea.pressed ? "#3a3a3c" : "#222224"
            Text {
                id: removeMissingText
                anchors.centerIn: parent
                text: "Eliminar del reloj"
                color: "#ff9f0a"
                font.pixelSize: 11
                font.bold: true
            }
            MouseArea { id: removeMissingArea; anchors.fill: parent; onClicked: page.controller.removeTapped() }
        }
        Spinner {
            objectName: "progress"
            visible: page.engine.loadError === "" && !page.engine.hasFrame
            width: 28; height: 28
            anchors.centerIn: parent
        }
        WatchPicture {
            objectName: "picture"
            visible: page.engine.loadError === "" && page.engine.hasFrame
            x: page.controller.pictureBox.x
            y: page.controller.pictureBox.y
            width: page.controller.pictureBox.width
            height: page.controller.pictureBox.height
            image: page.engine.frame
            sharp: page.sharpScaling
        }

        // A stopped game says so over its picture; a tap anywhere off the keys goes on.
        Rectangle {
            objectName: "pauseOverlay"
            visible: page.controller.paused && page.engine.loadError === ""
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.55)
            Column {
                anchors.centerIn: parent
                spacing: 2
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Pausa"
                    color: "white"
                    font.pixelSize: 13
                    font.bold: true
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Toca para continuar"
                    color: "white"
                    font.pixelSize: 11
                }
            }
            MouseArea {
                objectName: "resumeArea"
                anchors.fill: parent
                onClicked: page.controller.resume()
            }
        }
    }

    // A saved state that could not be restored: said once, over the picture.
    Text {
        objectName: "stateNotice"
        visible: page.controller.stateNotice !== ""
        text: page.controller.stateNotice
        width: page.width - 16
        x: 8
        y: page.controller.topInset + 4
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        color: "#FF9F0A"
        style: Text.Outline
        styleColor: "black"
        font.pixelSize: 11
    }

    // 2. The tap strip.
    MouseArea {
        objectName: "tapStrip"
        width: page.width
        height: page.controller.stripHeight
        onClicked: page.controller.showChrome()

        // While the bar is hidden, a grip says where it comes back from.
        Rectangle {
            objectName: "grip"
            visible: !bar.visible
            width: 28
            height: 4
            radius: 2
            anchors.horizontalCenter: parent.horizontalCenter
            y: 5
            color: Qt.rgba(1, 1, 1, 0.8)
            border.color: Qt.rgba(0, 0, 0, 0.6)
            border.width: 1
        }
    }

    // 3. The joypad.
    Item {
        id: pad
        objectName: "joypad"
        readonly property real p: page.controller.keySize
        readonly property real s: page.controller.smallKeySize
        width: page.width
        height: page.controller.padHeight
        y: page.height - height
        visible: !page.controller.joypadHidden

        Item {
            id: cross
            objectName: "cross"
            width: page.controller.crossArea
            height: width
            anchors.verticalCenter: parent.verticalCenter
            readonly property real offset: 0.52 * pad.p

            JoypadKey {
                objectName: "keyUp"; label: "▲"; button: 4
                width: pad.p; height: pad.p
                x: cross.width / 2 - width / 2; y: cross.height / 2 - cross.offset - height / 2
                down: page.controller.pressedKeys.indexOf(button) >= 0
                onPressed: (b) => page.controller.pressKey(b)
                onReleased: (b) => page.controller.releaseKey(b)
            }
            JoypadKey {
                objectName: "keyLeft"; label: "◀"; button: 6
                width: pad.p; height: pad.p
                x: cross.width / 2 - cross.offset - width / 2; y: cross.height / 2 - height / 2
                down: page.controller.pressedKeys.indexOf(button) >= 0
                onPressed: (b) => page.controller.pressKey(b)
                onReleased: (b) => page.controller.releaseKey(b)
            }
            JoypadKey {
                objectName: "keyRight"; label: "▶"; button: 7
                width: pad.p; height: pad.p
                x: cross.width / 2 + cross.offset - width / 2; y: cross.height / 2 - height / 2
                down: page.controller.pressedKeys.indexOf(button) >= 0
                onPressed: (b) => page.controller.pressKey(b)
                onReleased: (b) => page.controller.releaseKey(b)
            }
            JoypadKey {
                objectName: "keyDown"; label: "▼"; button: 5
                width: pad.p; height: pad.p
                x: cross.width / 2 - width / 2; y: cross.height / 2 + cross.offset - height / 2
                down: page.controller.pressedKeys.indexOf(button) >= 0
                onPressed: (b) => page.controller.pressKey(b)
                onReleased: (b) => page.controller.releaseKey(b)
            }
        }

        Column {
            objectName: "buttons"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 5
            Row {
                anchors.right: parent.right
                spacing: 5
                JoypadKey {
                    objectName: "keyB"; label: "B"; button: 1
                    width: pad.p; height: pad.p
                    down: page.controller.pressedKeys.indexOf(button) >= 0
                    onPressed: (b) => page.controller.pressKey(b)
                    onReleased: (b) => page.controller.releaseKey(b)
                }
                JoypadKey {
                    objectName: "keyA"; label: "A"; button: 0
                    width: pad.p; height: pad.p
                    down: page.controller.pressedKeys.indexOf(button) >= 0
                    onPressed: (b) => page.controller.pressKey(b)
                    onReleased: (b) => page.controller.releaseKey(b)
                }
            }
            Row {
                anchors.right: parent.right
                spacing: 5
                JoypadKey {
                    objectName: "keySelect"; label: "Sel"; button: 2
                    width: pad.s + 8; height: pad.s
                    down: page.controller.pressedKeys.indexOf(button) >= 0
                    onPressed: (b) => page.controller.pressKey(b)
                    onReleased: (b) => page.controller.releaseKey(b)
                }
                JoypadKey {
                    objectName: "keyStart"; label: "Start"; button: 3
                    width: pad.s + 16; height: pad.s
                    down: page.controller.pressedKeys.indexOf(button) >= 0
                    onPressed: (b) => page.controller.pressKey(b)
                    onReleased: (b) => page.controller.releaseKey(b)
                }
            }
        }
    }

    // While the keyboard or a controller plays, the joypad is away; a touch anywhere brings it
    // back and still reaches what lies below.
    MouseArea {
        objectName: "joypadReturn"
        anchors.fill: parent
        z: 1
        enabled: page.controller.joypadHidden
        onPressed: (mouse) => { page.controller.touched(); mouse.accepted = false }
    }

    // 4. The bar.
    Row {
        id: bar
        objectName: "bar"
        spacing: 12
        anchors.horizontalCenter: parent.horizontalCenter
        y: page.controller.barTopMargin
        opacity: page.controller.chromeVisible ? 1 : 0
        visible: opacity > 0
        Behavior on opacity {
            NumberAnimation {
                duration: page.controller.chromeVisible ? 200 : 250
                easing.type: Easing.InOutQuad
            }
        }
        BarButton { objectName: "closeButton"; symbol: "xmark"; onTapped: page.controller.closeTapped() }
        BarButton { objectName: "saveButton"; symbol: "square.and.arrow.down"; onTapped: page.controller.saveTapped() }
        BarButton { objectName: "resetButton"; symbol: "arrow.counterclockwise"; onTapped: page.controller.resetTapped() }
    }
}
