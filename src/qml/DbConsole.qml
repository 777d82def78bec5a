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

    // The operator ran the editor's text.
    signal runRequested(string sql)
    // The operator asked to write the last result to a file.
    signal exportRequested()
    spacing: 4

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
                placeholderText: consolePanel.db.writeMode ? "SELECT … — просмотр; иное — изменение без синхронизации"
                                                    : "SELECT … (только чтение)"
                Accessible.name: "SQL: " + (text !== "" ? text : placeholderText)
            }
        }
        Button {
            objectName: "runSqlButton"
            text: "Выполнить"
            enabled: consolePanel.db.ready && sqlEditor.text.trim() !== ""
            onClicked: consolePanel.runRequested(sqlEditor.text)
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
            text: "Очистить"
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
            Accessible.name: "Результат запроса"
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
            Accessible.name: "Прокрутка строк результата"
            Layout.row: 1
            Layout.column: 1
            Layout.fillHeight: true
            orientation: Qt.Vertical
            policy: ScrollBar.AlwaysOn
            visible: consoleGrid.rows > 0 && consoleGrid.contentHeight > consoleGrid.height
        }

        ScrollBar {
            id: consoleHbar
            Accessible.name: "Прокрутка колонок результата"
            Layout.row: 2
            Layout.column: 0
            Layout.fillWidth: true
            orientation: Qt.Horizontal
            policy: ScrollBar.AlwaysOn
            visible: consoleGrid.columns > 0 && consoleGrid.contentWidth > consoleGrid.width
        }
    }
}
