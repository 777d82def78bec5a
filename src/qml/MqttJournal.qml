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
            text: (journal.expanded ? "▾ " : "▸ ") + "Журнал MQTT"
            checkable: true
            checked: journal.expanded
            Accessible.name: "Журнал MQTT"
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelayScreen
            ToolTip.text: journal.expanded ? "Скрыть сообщения брокера" : "Показать сообщения брокера по этой точке"
            onToggled: journal.expanded = checked
        }
        Label {
            objectName: "journalNote"
            visible: journal.expanded
            Layout.fillWidth: true
            elide: Text.ElideRight
            opacity: 0.7
            text: "Сообщений: " + journal.log.count + " · хранятся последние 500, от каждого не больше 2 КБ"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        CheckBox {
            id: indentBox
            objectName: "journalIndentBox"
            visible: journal.expanded
            text: "JSON с отступами"
            checked: true
            Accessible.name: text
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelayScreen
            ToolTip.text: "Показывать JSON с отступами или как пришёл"
        }
        Button {
            objectName: "journalCopyButton"
            visible: journal.expanded
            enabled: journal.log.count > 0
            text: "Копировать"
            Accessible.name: text
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelayScreen
            ToolTip.text: "Скопировать весь журнал в буфер обмена"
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
                Accessible.name: "Журнал MQTT"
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
                        text: message.time + "  " + (message.incoming ? "вх" : "исх") + "  " + message.topic + "  "
                              + message.size + " байт" + (message.truncated ? " (показаны первые 2048)" : "")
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
