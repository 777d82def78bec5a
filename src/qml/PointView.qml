import QtQuick
import QtQuick.Controls

Item {
    Label {
        anchors.centerIn: parent
        color: "#757575"
        text: "Устройства точки"
    }
}
