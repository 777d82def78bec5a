import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import KordexReceiver

// The record card: every field of the grid's current row, top to bottom. In tables of
// dozens of columns a field is easier to find and correct here than by scrolling sideways.
Pane {
    id: panel
    // remoteDb: the open table, its model, its row count and write mode.
    required property QtObject db
    required property TableView table
    readonly property int row: table && table.currentRow >= 0 && table.currentRow < rows ? table.currentRow : -1
    readonly property int rows: panel.db.tableModel.rows

    padding: 8
    Accessible.role: Accessible.Pane
    Accessible.name: title.text

    // Fixed colours: a dark system theme must not put dark labels on a dark background.
    background: Rectangle {
        color: Theme.paneFill
        border.color: Theme.line
        radius: 4
    }

    // The record shown, followed through removals. When the row changes to another record
    // (its own went, or a reload put others in its place), a field being typed into lets
    // go, so that the next keys do not land in a record the operator never chose.
    RecordHandle {
        id: shownRecord
        model: panel.db.tableModel
    }
    onRowChanged: {
        if (shownRecord.row === row)
            return
        const focused = Window.activeFocusItem
        if (focused && focused.objectName === "recordValue") {
            // Within the list's focus scope the field would take the focus straight back.
            focused.focus = false
            fields.forceActiveFocus()
        }
        shownRecord.hold(row)
    }

    function firstVisibleColumn() {
        const model = panel.db.tableModel
        for (let c = 0; c < model.columns.length; ++c) {
            if (!model.isColumnHidden(c))
                return c
        }
        return 0
    }

    function moveTo(newRow) {
        if (newRow < 0 || newRow >= rows)
            return
        const column = Math.max(firstVisibleColumn(), table.currentColumn)
        table.selectionModel.setCurrentIndex(panel.db.tableModel.index(newRow, column), ItemSelectionModel.ClearAndSelect)
        table.positionViewAtRow(newRow, TableView.Contain)
    }

    function dateHint(name, text) {
        const lower = String(name).toLowerCase()
        if (!["_at", "date", "time", "_ts"].some(s => lower.endsWith(s)))
            return ""
        const value = String(text)
        if (!/^(\d{10}|\d{13})$/.test(value))
            return ""
        const ms = value.length === 10 ? Number(value) * 1000 : Number(value)
        return Qt.formatDateTime(new Date(ms), "dd.MM.yyyy HH:mm:ss")
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            Label {
                id: title
                objectName: "recordTitle"
                Layout.fillWidth: true
                font.bold: true
                color: Theme.textTitle
                elide: Text.ElideRight
                // The whole table's count once it is known, not the rows loaded so far.
                text: panel.row >= 0 ? qsTr("Запись %1 из %2").arg(panel.row + 1)
                                       .arg(panel.db.totalRows >= 0 ? panel.db.totalRows : panel.rows) : qsTr("Запись")
                Accessible.name: text
            }
            ToolButton {
                objectName: "previousRowButton"
                text: "▲"
                enabled: panel.row > 0
                Accessible.name: qsTr("Предыдущая строка")
                ToolTip.visible: hovered
                ToolTip.delay: Theme.toolTipDelay
                ToolTip.text: qsTr("Предыдущая строка")
                onClicked: panel.moveTo(panel.row - 1)
            }
            ToolButton {
                objectName: "nextRowButton"
                text: "▼"
                enabled: panel.row >= 0 && panel.row < panel.rows - 1
                Accessible.name: qsTr("Следующая строка")
                ToolTip.visible: hovered
                ToolTip.delay: Theme.toolTipDelay
                ToolTip.text: qsTr("Следующая строка")
                onClicked: panel.moveTo(panel.row + 1)
            }
        }

        Label {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: panel.row < 0
            Accessible.ignored: !visible
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            color: Theme.textMuted
            text: qsTr("Выберите строку в таблице")
            Accessible.name: text
        }

        ListView {
            id: fields
            objectName: "recordFields"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: panel.row >= 0
            clip: true
            spacing: 8
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            model: panel.row >= 0 ? panel.db.tableModel.columns : []

            delegate: ColumnLayout {
                id: field
                required property int index
                required property string modelData
                readonly property string name: modelData
                readonly property bool hidden: panel.db.tableModel.isColumnHidden(index)
                // Read again whenever the model's revision moves on (it never goes below 0).
                readonly property var cell: panel.db.tableModel.revision >= 0 ? panel.db.tableModel.cell(panel.row, index) : ({})
                readonly property bool isNull: cell.isNull === true
                readonly property bool isEdited: cell.isEdited === true
                readonly property bool isEditable: cell.isEditable === true
                readonly property string modelText: cell.text !== undefined ? cell.text : ""
                // The box shows only the start of a long value, so it must not write back.
                readonly property bool isLong: CellText.isLong(modelText)
                property string initialText: modelText

                width: fields.width - 14
                height: hidden ? 0 : implicitHeight
                visible: !hidden
                spacing: 2

                // Copies the model's text into the box; not typing.
                function pull() {
                    valueBox.pulling = true
                    valueBox.text = CellText.shown(modelText)
                    valueBox.pulling = false
                }

                onModelTextChanged: {
                    if (!valueBox.activeFocus)
                        pull()
                }
                Connections {
                    target: panel
                    function onRowChanged() {
                        field.pull()
                        field.initialText = field.modelText
                    }
                }
                Component.onCompleted: pull()

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Label {
                        Layout.maximumWidth: field.width - 120
                        font.bold: true
                        color: Theme.textTitle
                        elide: Text.ElideRight
                        text: field.name
                        textFormat: Text.PlainText
                        Accessible.name: text
                    }
                    Label {
                        visible: panel.db.tableModel.isKeyColumn(field.index)
                        Accessible.ignored: !visible
                        font.pixelSize: 10
                        color: Theme.textWarning
                        leftPadding: 4
                        rightPadding: 4
                        text: qsTr("ключ")
                        background: Rectangle { color: Theme.noteFill; radius: 3 }
                        Accessible.name: text
                    }
                    Label {
                        Layout.fillWidth: true
                        color: Theme.textDim
                        font.pixelSize: 11
                        elide: Text.ElideRight
                        text: panel.db.tableModel.columnType(field.index).toLowerCase()
                        textFormat: Text.PlainText
                        Accessible.name: text
                    }
                    ToolButton {
                        objectName: "setNullButton"
                        Layout.preferredWidth: 26
                        Layout.preferredHeight: 22
                        text: "∅"
                        visible: field.isEditable && !field.isNull
                        focusPolicy: Qt.NoFocus
                        Accessible.name: qsTr("Установить NULL")
                        ToolTip.visible: hovered
                        ToolTip.delay: Theme.toolTipDelay
                        ToolTip.text: qsTr("Установить NULL")
                        onClicked: panel.db.tableModel.setCell(panel.row, field.index, "NULL")
                    }
                    ToolButton {
                        objectName: "revertButton"
                        Layout.preferredWidth: 26
                        Layout.preferredHeight: 22
                        text: "↺"
                        visible: field.isEdited
                        focusPolicy: Qt.NoFocus
                        Accessible.name: qsTr("Вернуть исходное значение")
                        ToolTip.visible: hovered
                        ToolTip.delay: Theme.toolTipDelay
                        ToolTip.text: qsTr("Вернуть исходное значение")
                        onClicked: panel.db.tableModel.revertCell(panel.row, field.index)
                    }
                }

                TextArea {
                    id: valueBox
                    objectName: "recordValue"
                    property bool pulling: false
                    Layout.fillWidth: true
                    wrapMode: TextEdit.Wrap
                    readOnly: !field.isEditable || field.isLong
                    selectByMouse: true
                    selectionColor: Theme.selectionFill
                    selectedTextColor: Theme.text
                    color: field.isNull && !activeFocus ? Theme.textDim : Theme.text
                    font.italic: field.isNull && !activeFocus
                    Accessible.name: field.name + ": " + text
                    background: Rectangle {
                        radius: 3
                        color: field.cell.error ? Theme.errorFill
                                                : field.isEdited ? Theme.noteFill : valueBox.readOnly ? Theme.readOnlyFill : Theme.surface
                        border.color: valueBox.activeFocus ? Theme.accent : Theme.lineField
                    }
                    onActiveFocusChanged: {
                        if (activeFocus) {
                            field.initialText = field.modelText
                            if (field.isEditable && field.isNull)
                                selectAll()
                        } else {
                            field.pull()
                        }
                    }
                    onTextChanged: {
                        if (!pulling && activeFocus && field.isEditable && !field.isLong)
                            panel.db.tableModel.setCell(panel.row, field.index, text)
                    }
                    Keys.onEscapePressed: {
                        if (field.isEditable && !field.isLong)
                            panel.db.tableModel.setCell(panel.row, field.index, field.initialText)
                        fields.forceActiveFocus()
                    }
                }

                Label {
                    objectName: "recordLongNote"
                    visible: field.isLong
                    Accessible.ignored: !visible
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    color: Theme.textMuted
                    font.pixelSize: 11
                    text: qsTr("Показано начало: %1 символов из %2. Всё значение — в окне (Shift+Enter в таблице).")
                          .arg(CellText.shownLength.toLocaleString(Qt.locale(), "f", 0))
                          .arg(field.modelText.length.toLocaleString(Qt.locale(), "f", 0))
                    Accessible.name: text
                }

                Label {
                    readonly property string hint: panel.dateHint(field.name, field.modelText)
                    visible: hint !== ""
                    Accessible.ignored: !visible
                    color: Theme.textMuted
                    font.pixelSize: 11
                    text: "≈ " + hint
                    Accessible.name: text
                }
            }
        }

        Label {
            Layout.fillWidth: true
            visible: panel.row >= 0
            Accessible.ignored: !visible
            wrapMode: Text.Wrap
            color: Theme.textDim
            font.pixelSize: 11
            text: panel.db.writeMode ? qsTr("NULL — пустое значение. Esc — вернуть, как было до правки поля.")
                                     : qsTr("Только чтение. Включите «Режим записи», чтобы править.")
            Accessible.name: text
        }
    }
}
