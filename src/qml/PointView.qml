import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The devices of one point of sale that are online on the broker, each with its
// session and database requests. Everything shown comes from pointBroker and settings.
Item {
    id: view
    objectName: "pointView"

    function show() {
        const id = parseInt(pointIdField.text)
        pointBroker.watch(domainField.text, isNaN(id) ? 0 : id)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            TextField {
                id: domainField
                objectName: "domainField"
                Layout.preferredWidth: 200
                placeholderText: "Домен"
                text: settings.lastDomain
                Accessible.name: "Домен"
                Keys.onReturnPressed: view.show()
                Keys.onEnterPressed: view.show()
            }
            TextField {
                id: pointIdField
                objectName: "pointIdField"
                Layout.preferredWidth: 100
                placeholderText: "ID точки"
                text: settings.lastPointId > 0 ? String(settings.lastPointId) : ""
                validator: IntValidator { bottom: 1 }
                Accessible.name: "ID точки"
                // Not onAccepted: an empty field must still answer with its message.
                Keys.onReturnPressed: view.show()
                Keys.onEnterPressed: view.show()
            }
            Button {
                objectName: "showButton"
                text: "Показать"
                Accessible.name: text
                onClicked: view.show()
            }
            Button {
                objectName: "stopButton"
                text: "Отключиться"
                Accessible.name: text
                enabled: pointBroker.watching
                onClicked: pointBroker.stop()
            }
            Label {
                objectName: "pointStatusLabel"
                Layout.fillWidth: true
                text: pointBroker.status
                textFormat: Text.PlainText
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        ListView {
            id: deviceList
            objectName: "deviceList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 4
            // Rebuilt after every change, but once per pass of the event loop: a broker
            // that delivers hundreds of presence messages at once would otherwise have the
            // whole list rebuilt for each of them.
            function refresh() {
                model = pointBroker.devices
            }
            Component.onCompleted: refresh()
            Connections {
                target: pointBroker
                function onDevicesChanged() {
                    Qt.callLater(deviceList.refresh)
                }
            }
            Accessible.role: Accessible.List
            Accessible.name: "Устройства точки"

            delegate: Frame {
                id: entry
                required property var modelData
                width: ListView.view.width
                Accessible.role: Accessible.ListItem
                Accessible.name: nameLabel.text

                RowLayout {
                    anchors.fill: parent
                    spacing: 12

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2

                        Label {
                            id: nameLabel
                            objectName: "deviceName"
                            Layout.fillWidth: true
                            font.bold: true
                            elide: Text.ElideRight
                            text: entry.modelData.name + (entry.modelData.master ? " · главная касса" : "")
                            textFormat: Text.PlainText
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        Label {
                            objectName: "deviceDetail"
                            Layout.fillWidth: true
                            opacity: 0.7
                            elide: Text.ElideRight
                            text: entry.modelData.busy ? entry.modelData.busyText
                                                       : entry.modelData.type + ", версия " + entry.modelData.version
                            textFormat: Text.PlainText
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                    Button {
                        objectName: "remoteButton"
                        text: "Смотреть экран"
                        enabled: pointBroker.ready && !entry.modelData.busy
                        Accessible.name: text
                        Accessible.description: entry.modelData.name
                        onClicked: pointBroker.requestRemote(entry.modelData.node)
                    }
                    Button {
                        objectName: "dbButton"
                        text: "Запросить БД"
                        enabled: pointBroker.ready && !entry.modelData.busy
                        Accessible.name: text
                        Accessible.description: entry.modelData.name
                        onClicked: pointBroker.requestDb(entry.modelData.node)
                    }
                }
            }
        }
    }
}
