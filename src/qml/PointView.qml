import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import KordexReceiver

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
                placeholderText: qsTr("Домен")
                text: settings.lastDomain
                Accessible.name: qsTr("Домен")
                Keys.onReturnPressed: view.show()
                Keys.onEnterPressed: view.show()
            }
            TextField {
                id: pointIdField
                objectName: "pointIdField"
                Layout.preferredWidth: 100
                placeholderText: qsTr("ID точки")
                text: settings.lastPointId > 0 ? String(settings.lastPointId) : ""
                validator: IntValidator { bottom: 1 }
                Accessible.name: qsTr("ID точки")
                // Not onAccepted: an empty field must still answer with its message.
                Keys.onReturnPressed: view.show()
                Keys.onEnterPressed: view.show()
            }
            ToolButton {
                id: recentButton
                objectName: "recentButton"
                text: "▾"
                enabled: settings.recentPoints.length > 0
                Accessible.name: qsTr("Недавние точки")
                ToolTip.visible: hovered
                ToolTip.delay: Theme.toolTipDelayScreen
                ToolTip.text: qsTr("Недавние точки: домен и ID последних 10 просмотренных")
                onClicked: recentMenu.open()

                Menu {
                    id: recentMenu
                    objectName: "recentMenu"
                    y: recentButton.height
                    Repeater {
                        model: settings.recentPoints
                        MenuItem {
                            required property var modelData
                            objectName: "recentPoint"
                            text: modelData.domain + " · " + modelData.pointId
                            Accessible.name: text
                            contentItem: Label {
                                text: parent.text
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                            }
                            onTriggered: {
                                domainField.text = modelData.domain
                                pointIdField.text = String(modelData.pointId)
                                view.show()
                            }
                        }
                    }
                }
            }
            Button {
                objectName: "showButton"
                text: qsTr("Показать")
                Accessible.name: text
                onClicked: view.show()
            }
            Button {
                objectName: "stopButton"
                text: qsTr("Отключиться")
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

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            TextField {
                id: searchField
                objectName: "searchField"
                Layout.preferredWidth: 308
                placeholderText: qsTr("Поиск устройства")
                Accessible.name: qsTr("Поиск устройства")
                ToolTip.visible: hovered && text.length === 0
                ToolTip.delay: Theme.toolTipDelayScreen
                ToolTip.text: qsTr("Имя, ID узла, тип или версия; без учёта регистра")
                onTextChanged: pointBroker.deviceModel.filterText = text
            }
            Label {
                objectName: "deviceCountLabel"
                text: qsTr("Устройств: %1 из %2").arg(pointBroker.deviceModel.count).arg(pointBroker.deviceModel.totalCount)
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item {
                Layout.fillWidth: true
            }
            CheckBox {
                objectName: "showDepartedBox"
                text: qsTr("Показывать ушедшие")
                checked: pointBroker.deviceModel.showDeparted
                Accessible.name: text
                ToolTip.visible: hovered
                ToolTip.delay: Theme.toolTipDelayScreen
                ToolTip.text: qsTr("Оставлять в списке устройства, которые ушли со связи, до конца просмотра точки")
                onToggled: pointBroker.deviceModel.showDeparted = checked
            }
        }

        ListView {
            id: deviceList
            objectName: "deviceList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 4
            // Updated in place, row by row: the scroll position and the row under the
            // pointer stay while devices come, change and go.
            model: pointBroker.deviceModel
            // Rows beyond the visible ones would be made in the same pass as the visible
            // ones when hundreds of devices announce themselves at once: a long stall.
            cacheBuffer: 0
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Устройства точки")

            delegate: Frame {
                id: entry
                required property string node
                required property string name
                required property string type
                required property string version
                required property bool master
                required property bool busy
                required property string busyText
                required property string seenAt
                required property bool departed
                required property string leftAt
                width: ListView.view.width
                opacity: departed ? 0.5 : 1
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
                            textFormat: Text.PlainText
                            text: entry.name + (entry.master ? qsTr(" · главная касса") : "")
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        Label {
                            id: detailLabel
                            objectName: "deviceDetail"
                            Layout.fillWidth: true
                            opacity: 0.7
                            elide: Text.ElideRight
                            textFormat: Text.PlainText
                            text: entry.busy ? entry.busyText
                                             : CellText.fill(qsTr("%1, версия %2"), [entry.type, entry.version])
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text

                            // Right after the type and version, on the same line.
                            Label {
                                objectName: "deviceSeen"
                                x: detailLabel.contentWidth
                                width: Math.max(0, detailLabel.width - x)
                                elide: Text.ElideRight
                                text: entry.departed ? qsTr(" · ушло в %1").arg(entry.leftAt) : qsTr(" · в сети с %1").arg(entry.seenAt)
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                                ToolTip.visible: seenHover.hovered
                                ToolTip.delay: Theme.toolTipDelayScreen
                                ToolTip.text: entry.departed ? qsTr("Устройство сообщило об уходе или потеряло связь")
                                                             : qsTr("Время последнего сообщения устройства о себе")
                                HoverHandler {
                                    id: seenHover
                                }
                            }
                        }
                    }
                    Button {
                        objectName: "remoteButton"
                        text: qsTr("Смотреть экран")
                        enabled: pointBroker.ready && !entry.busy && !entry.departed
                        Accessible.name: text
                        Accessible.description: entry.name
                        onClicked: pointBroker.requestRemote(entry.node)
                    }
                    Button {
                        objectName: "dbButton"
                        text: qsTr("Запросить БД")
                        enabled: pointBroker.ready && !entry.busy && !entry.departed
                        Accessible.name: text
                        Accessible.description: entry.name
                        onClicked: pointBroker.requestDb(entry.node)
                    }
                }
            }
        }

        MqttJournal {
            Layout.fillWidth: true
        }
    }
}
