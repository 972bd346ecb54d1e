import QtQuick

// Fonts and colours of the watch screens.
QtObject {
    readonly property int footnote: 13
    readonly property int caption: 11
    readonly property int detail: 9
    readonly property color text: "white"
    readonly property color secondary: "#8e8e93"
    readonly property color plate: "#222224"
    readonly property color orange: "#ff9f0a"
    readonly property color blue: "#0a84ff"
    readonly property color green: "#30d158"
}
