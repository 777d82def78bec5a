import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import KordexReceiver

// The open table's structure, read-only: its columns, its indexes and its CREATE statement,
// read from the terminal each time the dialog opens.
Dialog {
    id: structureDialog
    // remoteDb: the workspace whose open table is described.
    required property QtObject db
    readonly property alias structure: structure

    objectName: "structureDialog"
    title: qsTr("Структура «%1»").arg(structure.table !== "" ? structure.table : db.table)
    modal: true
    // The title holds the terminal's table name: shown as plain text, never as markup.
    header: Label {
        text: structureDialog.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.bold: true
        padding: 12
        bottomPadding: 0
        Accessible.role: Accessible.TitleBar
        Accessible.name: text
    }
    anchors.centerIn: Overlay.overlay
    closePolicy: Popup.CloseOnEscape
    width: Math.min(760, (parent ? parent.width : 760) - 40)
    height: Math.min(620, (parent ? parent.height : 620) - 40)
    footer: DialogButtonBox {
        Button {
            objectName: "structureClose"
            text: qsTr("Закрыть")
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }

    function ask() {
        structure.load()
        open()
    }

    TableStructure {
        id: structure
        workspace: structureDialog.db
    }

    // One line of the columns' list: name, type, place in the key, NOT NULL, default.
    component ColumnLine: RowLayout {
        property var texts: []
        property bool heading: false
        spacing: 0
        Repeater {
            model: parent.texts
            Label {
                required property string modelData
                required property int index
                Layout.preferredWidth: [170, 130, 60, 80, 200][index]
                Layout.fillWidth: index === 4
                text: modelData
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.bold: heading
                color: heading ? Theme.textTitle : Theme.text
                leftPadding: 4
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            width: scroll.availableWidth
            spacing: 6

            BusyIndicator {
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                running: structure.loading
                visible: structure.loading
                Accessible.name: qsTr("Структура читается")
            }
            Label {
                objectName: "structureError"
                Layout.fillWidth: true
                visible: text !== ""
                text: structure.error
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.errorText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Label { text: qsTr("Колонки"); font.bold: true; font.pixelSize: 14 }
            ColumnLine {
                heading: true
                texts: [qsTr("Имя"), qsTr("Тип"), qsTr("Ключ"), qsTr("NOT NULL"), qsTr("По умолчанию")]
            }
            Repeater {
                id: columnLines
                objectName: "structureColumns"
                model: structure.columns
                ColumnLine {
                    required property var modelData
                    Layout.fillWidth: true
                    texts: [modelData.name, modelData.type, modelData.keyOrder > 0 ? String(modelData.keyOrder) : "",
                            modelData.notNull ? "✓" : "", modelData.hasDefault ? modelData.defaultValue : ""]
                }
            }

            Label { text: qsTr("Индексы"); font.bold: true; font.pixelSize: 14; Layout.topMargin: 6 }
            Label {
                visible: !structure.loading && structure.indexes.length === 0
                text: qsTr("Нет индексов")
                color: Theme.textDim
            }
            Repeater {
                id: indexLines
                objectName: "structureIndexes"
                model: structure.indexes
                Label {
                    required property var modelData
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    leftPadding: 4
                    text: modelData.name + (modelData.unique ? qsTr(" (уникальный)") : "")
                          + (modelData.partial ? qsTr(" (частичный)") : "") + ": " + modelData.columns.join(", ")
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 6
                Label { text: qsTr("CREATE"); font.bold: true; font.pixelSize: 14; Layout.fillWidth: true }
                Button {
                    objectName: "copyCreateButton"
                    text: qsTr("Копировать")
                    enabled: structure.createSql !== ""
                    ToolTip.visible: hovered
                    ToolTip.delay: Theme.toolTipDelay
                    ToolTip.text: qsTr("Скопировать оператор CREATE в буфер обмена")
                    Accessible.name: qsTr("Копировать CREATE")
                    onClicked: {
                        createText.selectAll()
                        createText.copy()
                        createText.deselect()
                    }
                }
            }
            TextArea {
                id: createText
                objectName: "createSql"
                Layout.fillWidth: true
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.family: "Consolas"
                text: structure.createSql
                textFormat: TextEdit.PlainText
                background: Rectangle { color: Theme.readOnlyFill; border.color: Theme.lineField; radius: 3 }
                Accessible.name: qsTr("Оператор CREATE: ") + text
                SqlHighlighter { document: createText.textDocument }
            }
        }
    }
}
