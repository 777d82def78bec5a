import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import KordexReceiver

// The SQL console under the table: the editor, its two buttons and the result grid, which
// shows its cells as the table's grid does, without selection, editing or menus.
ColumnLayout {
    id: consolePanel
    // remoteDb: write mode, readiness and the console's model.
    required property QtObject db
    readonly property alias sqlEditor: sqlEditor
    readonly property alias history: history
    readonly property alias historyPopup: historyPopup
    readonly property alias completionPopup: completionPopup
    readonly property alias highlighter: highlighter

    // The operator ran the editor's text.
    signal runRequested(string sql)
    // The operator asked to write the last result to a file.
    signal exportRequested()
    spacing: 4

    // The statements run on this database, newest first, kept between runs of the program.
    SqlHistory {
        id: history
        db: consolePanel.db.db
    }

    SqlCompleter {
        id: completer
        workspace: consolePanel.db
    }

    // Runs the editor's text and keeps it in the history.
    function run() {
        history.add(sqlEditor.text)
        consolePanel.runRequested(sqlEditor.text)
    }

    // Puts a statement in the editor without the history taking it for the operator's typing.
    function putText(text) {
        sqlEditor.settingText = true
        sqlEditor.text = text
        sqlEditor.cursorPosition = text.length
        sqlEditor.settingText = false
    }

    function offerCompletion() {
        const offer = completer.complete(sqlEditor.text, sqlEditor.cursorPosition)
        if (!offer.items || offer.items.length === 0) {
            completionPopup.close()
            return
        }
        completionPopup.start = offer.start
        completionList.model = offer.items
        completionList.currentIndex = 0
        const rect = sqlEditor.cursorRectangle
        const at = sqlEditor.mapToItem(consolePanel, rect.x, rect.y + rect.height)
        completionPopup.x = Math.min(at.x, Math.max(0, consolePanel.width - completionPopup.width))
        completionPopup.y = at.y
        completionPopup.open()
    }

    function insertCompletion(item) {
        const start = completionPopup.start
        const cursor = sqlEditor.cursorPosition
        completionPopup.close()
        sqlEditor.remove(start, cursor)
        sqlEditor.insert(start, item)
        sqlEditor.cursorPosition = start + item.length
        sqlEditor.forceActiveFocus()
    }

    RowLayout {
        Layout.fillWidth: true
        ScrollView {
            Layout.fillWidth: true
            // A width taken from the wrapping text would feed back into the layout.
            Layout.preferredWidth: 100
            Layout.preferredHeight: 70
            TextArea {
                id: sqlEditor
                objectName: "sqlEditor"
                font.family: "Consolas"
                wrapMode: TextEdit.WordWrap
                selectByMouse: true
                background: Rectangle { color: Theme.surface; border.color: sqlEditor.activeFocus ? Theme.accent : Theme.lineField; radius: 3 }
                placeholderText: consolePanel.db.writeMode ? qsTr("SELECT … — просмотр; иное — изменение без синхронизации")
                                                    : qsTr("SELECT … (только чтение)")
                Accessible.name: "SQL: " + (text !== "" ? text : placeholderText)
                // Set while the text comes from the history, so that stepping goes on.
                property bool settingText: false
                onTextChanged: {
                    if (!settingText)
                        history.resetStepping()
                }
                Keys.onPressed: event => {
                    const ctrl = (event.modifiers & Qt.ControlModifier) !== 0
                    if (completionPopup.opened) {
                        if (event.key === Qt.Key_Up || event.key === Qt.Key_Down) {
                            const step = event.key === Qt.Key_Up ? -1 : 1
                            const count = completionList.count
                            completionList.currentIndex = (completionList.currentIndex + step + count) % count
                            event.accepted = true
                            return
                        }
                        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Tab) {
                            consolePanel.insertCompletion(completionList.model[completionList.currentIndex])
                            event.accepted = true
                            return
                        }
                        if (event.key === Qt.Key_Escape) {
                            completionPopup.close()
                            event.accepted = true
                            return
                        }
                    }
                    if (ctrl && event.key === Qt.Key_Space) {
                        consolePanel.offerCompletion()
                        event.accepted = true
                    } else if (ctrl && event.key === Qt.Key_Up) {
                        consolePanel.putText(history.stepBack(sqlEditor.text))
                        event.accepted = true
                    } else if (ctrl && event.key === Qt.Key_Down) {
                        consolePanel.putText(history.stepForward(sqlEditor.text))
                        event.accepted = true
                    }
                }
            }
        }
        SqlHighlighter {
            id: highlighter
            document: sqlEditor.textDocument
        }
        Button {
            objectName: "runSqlButton"
            text: qsTr("Выполнить")
            enabled: consolePanel.db.ready && sqlEditor.text.trim() !== ""
            onClicked: consolePanel.run()
        }
        Button {
            id: historyButton
            objectName: "historyButton"
            text: qsTr("История")
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            ToolTip.text: qsTr("Запросы к этой БД, выполненные раньше (Ctrl+↑ / Ctrl+↓ — по очереди в редакторе)")
            Accessible.name: qsTr("История запросов")
            onClicked: historyPopup.opened ? historyPopup.close() : historyPopup.open()
        }
        Button {
            objectName: "exportResultButton"
            text: qsTr("Экспорт…")
            enabled: consolePanel.db.consoleModel.columns.length > 0
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            ToolTip.text: qsTr("Выгрузить результат запроса в CSV или JSON Lines")
            Accessible.name: qsTr("Экспорт результата")
            onClicked: consolePanel.exportRequested()
        }
        Button {
            objectName: "clearSqlButton"
            text: qsTr("Очистить")
            onClicked: {
                sqlEditor.text = ""
                consolePanel.db.clearConsole()
            }
        }
    }

    GridLayout {
        Layout.fillWidth: true
        Layout.fillHeight: true
        columns: 2
        rowSpacing: 0
        columnSpacing: 0

        GridColumnHeader {
            id: consoleHeader
            objectName: "consoleHeader"
            Layout.row: 0
            Layout.column: 0
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.consoleRowHeight
            syncView: consoleGrid
            plain: true
        }

        TableView {
            id: consoleGrid
            objectName: "consoleGrid"
            Layout.row: 1
            Layout.column: 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            model: consolePanel.db.consoleModel
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: consoleVbar
            ScrollBar.horizontal: consoleHbar
            Accessible.role: Accessible.Table
            Accessible.name: qsTr("Результат запроса")
            columnWidthProvider: function (column) { return consolePanel.db.consoleModel.columnWidth(column) }

            Connections {
                target: consolePanel.db.consoleModel
                function onSizeChanged() { consoleGrid.forceLayout() }
            }

            // The console's cells read their values as the table's do.
            readonly property GridValueCache valueCache: GridValueCache {
                model: consolePanel.db.consoleModel
            }

            delegate: GridCell {
                plain: true
                valueCache: consoleGrid.valueCache
            }
        }

        ScrollBar {
            id: consoleVbar
            Accessible.name: qsTr("Прокрутка строк результата")
            Layout.row: 1
            Layout.column: 1
            Layout.fillHeight: true
            orientation: Qt.Vertical
            policy: ScrollBar.AlwaysOn
            visible: consoleGrid.rows > 0 && consoleGrid.contentHeight > consoleGrid.height
        }

        ScrollBar {
            id: consoleHbar
            Accessible.name: qsTr("Прокрутка колонок результата")
            Layout.row: 2
            Layout.column: 0
            Layout.fillWidth: true
            orientation: Qt.Horizontal
            policy: ScrollBar.AlwaysOn
            visible: consoleGrid.columns > 0 && consoleGrid.contentWidth > consoleGrid.width
        }
    }
    Popup {
        id: historyPopup
        objectName: "historyPopup"
        x: Math.max(0, consolePanel.width - width)
        y: 74
        width: Math.min(560, consolePanel.width)
        height: 260
        padding: 6
        onOpened: {
            historySearch.text = ""
            historySearch.forceActiveFocus()
        }
        ColumnLayout {
            anchors.fill: parent
            spacing: 4
            TextField {
                id: historySearch
                objectName: "historySearch"
                Layout.fillWidth: true
                selectByMouse: true
                placeholderText: qsTr("Поиск в истории")
                Accessible.name: qsTr("Поиск в истории: ") + text
            }
            ListView {
                id: historyList
                objectName: "historyList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: historyPopup.visible ? history.filtered(historySearch.text) : []
                ScrollBar.vertical: ScrollBar {}
                Accessible.role: Accessible.List
                Accessible.name: qsTr("История запросов")
                delegate: ItemDelegate {
                    required property string modelData
                    required property int index
                    width: historyList.width
                    text: modelData.replace(/\s+/g, " ")
                    font.family: "Consolas"
                    Accessible.name: modelData
                    ToolTip.visible: hovered
                    ToolTip.delay: Theme.toolTipDelay
                    ToolTip.text: modelData
                    // Closing drops the list's model and with it this delegate: act first.
                    onClicked: {
                        const panel = consolePanel
                        panel.putText(modelData)
                        panel.sqlEditor.forceActiveFocus()
                        panel.historyPopup.close()
                    }
                }
            }
            Label {
                objectName: "historyEmpty"
                visible: historyList.count === 0
                color: Theme.textDim
                text: history.entries.length === 0 ? qsTr("Здесь появятся выполненные запросы") : qsTr("Ничего не найдено")
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    // Names offered at the cursor; the editor keeps the keyboard and steers the list.
    Popup {
        id: completionPopup
        objectName: "completionPopup"
        property int start: 0
        width: 260
        height: Math.min(completionList.contentHeight, 200) + 2 * padding
        padding: 2
        focus: false
        closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
        ListView {
            id: completionList
            objectName: "completionList"
            anchors.fill: parent
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            highlightMoveDuration: 0
            ScrollBar.vertical: ScrollBar {}
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Подсказки имён")
            delegate: ItemDelegate {
                required property string modelData
                required property int index
                width: completionList.width
                height: 24
                text: modelData
                font.family: "Consolas"
                highlighted: ListView.isCurrentItem
                Accessible.name: modelData
                onClicked: consolePanel.insertCompletion(modelData)
            }
        }
    }
}
