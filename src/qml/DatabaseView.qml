import QtQuick
import QtQuick.Controls

Item {
    id: view
    property bool active: false

    Label {
        anchors.centerIn: parent
        color: "#757575"
        text: "База данных терминала"
    }
}
