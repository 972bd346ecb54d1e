import QtQuick

// A named symbol drawn from the icon theme in one colour.
Image {
    property string symbol
    property color color: "white"
    property int size: 16

    width: size
    height: size
    sourceSize: Qt.size(size * 2, size * 2)
    fillMode: Image.PreserveAspectFit
    smooth: true
    source: symbol === "" ? "" : "image://symbol/" + color.toString().slice(1, 7) + "/" + symbol
}
