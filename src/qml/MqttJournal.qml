import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import KordexReceiver

// The broker traffic of the watched point, for the operator to read and to send to the
// terminal's developers when a device "does nothing". Collapsed, it costs nothing: the
// list exists only while the pane is open. Payloads come from devices: plain text only.
ColumnLayout {
    id: journal
    objectName: "mqttJournal"
    spacing: 4

    property bool expanded: false
    readonly property var log: pointBroker.trafficLog

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        ToolButton {
            objectName: "journalToggle"
            text: (journal.expanded ? "▾ " : "▸ ") + qsTr("Журнал MQTT")
            checkable: true
            checked: journal.expanded
            Accessible.name: qsTr("Журнал MQTT")
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelayScreen
            ToolTip.text: journal.expanded ? qsTr("Скрыть сообщения брокера") : qsTr("Показать сообщения брокера по этой точке")
            onToggled: journal.expanded = checked
        }
        Label {
            objectName: "journalNote"
            visible: journal.expanded
            Layout.fillWidth: true
            elide: Text.ElideRight
            opacity: 0.7
            text: qsTr("Сообщений: %1 · хранятся последние 500, от каждого не больше 2 КБ").arg(journal.log.count)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        CheckBox {
            id: indentBox
            objectName: "journalIndentBox"
            visible: journal.expanded
            text: qsTr("JSON с отступами")
            checked: true
            Accessible.name: text
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelayScreen
            ToolTip.text: qsTr("Показывать JSON с отступами или как пришёл")
        }
        Button {
            objectName: "journalCopyButton"
            visible: journal.expanded
            enabled: journal.log.count > 0
            text: qsTr("Копировать")
            Accessible.name: text
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelayScreen
            ToolTip.text: qsTr("Скопировать весь журнал в буфер обмена")
            onClicked: {
                clipboardHelper.text = journal.log.text(indentBox.checked)
                clipboardHelper.selectAll()
                clipboardHelper.copy()
                clipboardHelper.text = ""
            }
        }
    }

    // The clipboard is reached through a text edit: the module has no clipboard of its own.
    TextEdit {
        id: clipboardHelper
        visible: false
        textFormat: TextEdit.PlainText
    }

    Loader {
        objectName: "journalLoader"
        active: journal.expanded
        visible: active
        Layout.fillWidth: true
        Layout.preferredHeight: 240

        sourceComponent: Frame {
            padding: 4

            ListView {
                id: messages
                objectName: "journalList"
                anchors.fill: parent
                clip: true
                spacing: 6
                model: journal.log
                Accessible.role: Accessible.List
                Accessible.name: qsTr("Журнал MQTT")
                ScrollBar.vertical: ScrollBar {}

                delegate: ColumnLayout {
                    id: message
                    required property string time
                    required property bool incoming
                    required property string topic
                    required property var size
                    required property string payload
                    required property string indented
                    required property bool truncated
                    width: ListView.view.width - 12
                    spacing: 1

                    Label {
                        objectName: "journalHeader"
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                        font.bold: true
                        text: message.time + "  " + (message.incoming ? qsTr("вх") : qsTr("исх")) + "  " + message.topic + "  "
                              + (message.truncated ? qsTr("%1 байт (показаны первые 2048)") : qsTr("%1 байт")).arg(message.size)
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Label {
                        objectName: "journalPayload"
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAnywhere
                        font.family: "monospace"
                        text: indentBox.checked ? message.indented : message.payload
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
        }
    }
}
