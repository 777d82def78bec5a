import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import KordexReceiver

// One cell's value in its own window: long texts and JSON cannot be read or corrected
// inside a grid cell. Changes go to the table model like an in-cell edit.
Window {
    id: win
    // remoteDb: the open table, its model and write mode.
    required property QtObject db
    // The window belongs to a record: it follows it when rows above go, and hides, storing
    // nothing, when the record itself goes or a reload replaces the rows.
    readonly property int row: record.row
    property int column: -1
    property bool editable: false
    property bool compactJson: false
    property string initialText: ""
    property bool initialNull: false
    property var json: null
    // A value too long to lay out at once is shown read-only, one piece at a time.
    property var fullText: ""
    property bool pieces: false
    property int piece: 0
    readonly property int pieceCount: pieces ? CellText.pieceCount(fullText) : 1
    readonly property string columnName: column >= 0 && column < win.db.tableModel.columns.length
                                         ? win.db.tableModel.columns[column] : ""
    readonly property bool changed: nullBox.checked !== initialNull || editor.text !== initialText
    readonly property bool looksLikeJson: !pieces && JsonText.looksLikeJson(editor.text)

    property alias text: editor.text
    property alias nullChecked: nullBox.checked
    readonly property alias discardDialog: discardDialog
    readonly property alias brokenJsonDialog: brokenJsonDialog

    title: CellText.fill(qsTr("%1.%2 — строка %3"), [win.db.table, columnName, row + 1])
    flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowSystemMenuHint | Qt.WindowMaximizeButtonHint
           | Qt.WindowCloseButtonHint
    modality: Qt.WindowModal
    width: 760
    height: 560
    minimumWidth: 520
    minimumHeight: 300
    color: Theme.paneFill

    function openCell(row, column) {
        const cell = win.db.tableModel.cell(row, column)
        if (cell.text === undefined)
            return
        record.hold(row)
        win.column = column
        initialNull = cell.isNull === true
        const text = initialNull ? "" : cell.text
        pieces = text.length > CellText.pieceLength
        fullText = pieces ? text : ""
        piece = 0
        editable = cell.isEditable === true && !pieces
        compactJson = !pieces && text.indexOf("\n") < 0 && text.indexOf("\r") < 0 && JsonText.looksLikeJson(text)
                && JsonText.check(text).valid === true
        initialText = pieces ? CellText.piece(text, 0) : compactJson ? JsonText.reformat(text, true) : text
        nullBox.checked = initialNull
        editor.text = initialText
        editor.cursorPosition = 0
        scroll.ScrollBar.vertical.position = 0
        scroll.ScrollBar.horizontal.position = 0
        checkJson()
        if (transientParent) {
            x = transientParent.x + (transientParent.width - width) / 2
            y = transientParent.y + (transientParent.height - height) / 2
        }
        show()
        raise()
        requestActivate()
        editor.forceActiveFocus()
    }

    function checkJson() {
        jsonTimer.stop()
        json = !pieces && JsonText.looksLikeJson(editor.text) ? JsonText.check(editor.text) : null
    }

    function showPiece(index) {
        if (!pieces || index < 0 || index >= pieceCount)
            return
        piece = index
        initialText = CellText.piece(fullText, index)
        editor.text = initialText
        editor.cursorPosition = 0
        scroll.ScrollBar.vertical.position = 0
        scroll.ScrollBar.horizontal.position = 0
    }

    function copyAll() {
        win.db.tableModel.copyCells([win.db.tableModel.index(row, column)])
    }

    function reformat(indented) {
        editor.text = JsonText.reformat(editor.text, indented)
        editor.cursorPosition = 0
    }

    function finish() {
        if (!editable || !changed) {
            hide()
            return
        }
        if (nullBox.checked) {
            save("NULL")
            return
        }
        checkJson()
        if (json && json.valid === false) {
            brokenJsonDialog.open()
            return
        }
        save(compactJson && JsonText.looksLikeJson(editor.text) ? JsonText.reformat(editor.text, false) : editor.text)
    }

    function save(text) {
        win.db.tableModel.setCell(row, column, text)
        hide()
    }

    function cancel() {
        if (editable && changed)
            discardDialog.open()
        else
            hide()
    }

    onVisibleChanged: {
        // A question left from an earlier opening must not act on another cell.
        if (!visible) {
            discardDialog.close()
            brokenJsonDialog.close()
            fullText = ""
            // Without a window manager to do it, the keyboard would stay with no window.
            if (transientParent)
                transientParent.requestActivate()
        }
    }

    onClosing: close => {
        if (editable && changed) {
            close.accepted = false
            discardDialog.open()
        }
    }

    RecordHandle {
        id: record
        model: win.db.tableModel
        onLost: win.hide()
    }

    Timer {
        id: jsonTimer
        interval: 250
        onTriggered: win.checkJson()
    }

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        onActivated: win.finish()
    }
    Shortcut {
        sequence: "Esc"
        enabled: !discardDialog.visible && !brokenJsonDialog.visible
        onActivated: win.cancel()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Label {
                font.bold: true
                font.pixelSize: 15
                color: Theme.textTitle
                text: win.columnName
                textFormat: Text.PlainText
                Accessible.name: text
            }
            Label {
                color: Theme.textDim
                text: win.db.tableModel.columnType(win.column).toLowerCase()
                textFormat: Text.PlainText
                Accessible.name: text
            }
            Label {
                visible: win.db.tableModel.isKeyColumn(win.column)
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
                visible: !win.editable
                Accessible.ignored: !visible
                font.pixelSize: 10
                color: Theme.textHint
                leftPadding: 4
                rightPadding: 4
                text: qsTr("только просмотр")
                background: Rectangle { color: Theme.headerFill; radius: 3 }
                Accessible.name: text
            }
            Item { Layout.fillWidth: true }
            CheckBox {
                id: wrapBox
                objectName: "wrapBox"
                text: qsTr("Перенос строк")
                checked: true
            }
        }

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true

            TextArea {
                id: editor
                objectName: "valueEditor"
                textFormat: TextEdit.PlainText
                font.family: "Consolas"
                font.pixelSize: 13
                selectByMouse: true
                // A piece holds no break opportunity, as a rule: looking for one in vain costs
                // far more than breaking anywhere.
                wrapMode: !wrapBox.checked ? TextEdit.NoWrap : win.pieces ? TextEdit.WrapAnywhere : TextEdit.Wrap
                readOnly: !win.editable || nullBox.checked
                color: nullBox.checked ? Theme.textDim : Theme.text
                selectionColor: Theme.selectionFill
                selectedTextColor: Theme.text
                placeholderText: nullBox.checked ? "NULL" : ""
                Accessible.name: win.columnName + ": " + (nullBox.checked ? "NULL" : text)
                background: Rectangle { color: Theme.surface; border.color: Theme.lineField; radius: 3 }
                onTextChanged: jsonTimer.restart()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Label {
                id: statusLine
                objectName: "valueStatus"
                readonly property bool broken: win.json !== null && win.json.valid === false
                Layout.fillWidth: true
                elide: Text.ElideRight
                color: broken ? Theme.textBroken : Theme.textMuted
                text: broken ? qsTr("Ошибка JSON — строка %1, символ %2: %3").arg(win.json.line).arg(win.json.column).arg(win.json.error)
                             : (win.looksLikeJson ? "JSON · " : "") + qsTr("символов: %1").arg(win.pieces ? win.fullText.length : editor.length)
                textFormat: Text.PlainText
                Accessible.name: text
                ToolTip.visible: broken && errorArea.containsMouse
                ToolTip.delay: Theme.toolTipDelayWarning
                ToolTip.text: qsTr("Щелчок — перейти к ошибке")
                MouseArea {
                    id: errorArea
                    anchors.fill: parent
                    enabled: statusLine.broken
                    hoverEnabled: true
                    cursorShape: statusLine.broken ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: {
                        editor.cursorPosition = win.json.position
                        editor.forceActiveFocus()
                    }
                }
            }
            Button {
                objectName: "previousPieceButton"
                visible: win.pieces
                enabled: win.piece > 0
                text: "◀"
                Accessible.name: qsTr("Предыдущая часть")
                onClicked: win.showPiece(win.piece - 1)
            }
            Label {
                objectName: "pieceLabel"
                visible: win.pieces
                color: Theme.textMuted
                text: qsTr("часть %1 из %2").arg(win.piece + 1).arg(win.pieceCount)
                Accessible.name: text
            }
            Button {
                objectName: "nextPieceButton"
                visible: win.pieces
                enabled: win.piece < win.pieceCount - 1
                text: "▶"
                Accessible.name: qsTr("Следующая часть")
                onClicked: win.showPiece(win.piece + 1)
            }
            Button {
                objectName: "copyAllButton"
                visible: win.pieces
                text: qsTr("Копировать всё")
                onClicked: win.copyAll()
            }
            Button {
                objectName: "formatButton"
                text: qsTr("Форматировать")
                visible: win.looksLikeJson
                enabled: win.json !== null && win.json.valid === true
                onClicked: win.reformat(true)
            }
            Button {
                objectName: "compactButton"
                text: qsTr("В одну строку")
                visible: win.looksLikeJson
                enabled: win.json !== null && win.json.valid === true
                onClicked: win.reformat(false)
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                color: Theme.textDim
                font.pixelSize: 11
                text: win.pieces ? qsTr("Значение слишком длинное, чтобы показать его целиком: оно показано частями по %1 символов и здесь не редактируется.")
                                   .arg(CellText.pieceLength.toLocaleString(Qt.locale(), "f", 0))
                      : !win.editable ? (win.db.writeMode ? qsTr("Это значение не редактируется.")
                                                          : qsTr("Чтобы править, включите «Режим записи»."))
                                    : (win.compactJson ? qsTr("Ctrl+Enter — готово, Esc — закрыть. Правка попадёт в таблицу, на терминал — по «Сохранить». JSON сохранится в одну строку, как был.")
                                                     : qsTr("Ctrl+Enter — готово, Esc — закрыть. Правка попадёт в таблицу, на терминал — по «Сохранить»."))
                Accessible.name: text
            }
            CheckBox {
                id: nullBox
                objectName: "nullBox"
                visible: win.editable
                text: "NULL"
                ToolTip.visible: hovered
                ToolTip.delay: Theme.toolTipDelay
                ToolTip.text: qsTr("Пустое значение (SQL NULL) вместо текста")
            }
            Button {
                objectName: "cancelButton"
                visible: win.editable
                text: qsTr("Отмена")
                onClicked: win.cancel()
            }
            Button {
                objectName: "doneButton"
                visible: win.editable
                highlighted: true
                enabled: win.changed
                text: qsTr("Готово")
                onClicked: win.finish()
            }
            Button {
                objectName: "closeButton"
                visible: !win.editable
                text: qsTr("Закрыть")
                onClicked: win.hide()
            }
        }
    }

    ConfirmDialog {
        id: discardDialog
        title: qsTr("Закрыть без изменений?")
        acceptText: qsTr("Не сохранять")
        message: qsTr("Правка значения не попадёт в таблицу.")
        onAccepted: win.hide()
    }

    ConfirmDialog {
        id: brokenJsonDialog
        title: qsTr("JSON с ошибкой")
        acceptText: qsTr("Сохранить как есть")
        message: win.json && win.json.valid === false
                 ? qsTr("Строка %1, символ %2: %3. Программа на терминале может не прочитать такое значение.")
                   .arg(win.json.line).arg(win.json.column).arg(win.json.error)
                 : ""
        onAccepted: win.save(editor.text)
    }
}
