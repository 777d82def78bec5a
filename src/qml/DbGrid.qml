import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQml.Models
import KordexReceiver

// The frame of the table's grid: the grid of rows with its column and row headers and
// scroll bars, the rubber band of a drag selection and the message shown over an empty grid.
// What the cells' menus, the value window and the copying do is the view's, reached through
// the signals below.
Rectangle {
    id: gridFrame
    // remoteDb: the grid shows its tableModel.
    required property QtObject db
    readonly property alias table: grid
    readonly property alias columnHeader: columnHeader
    // Asked on Enter, F2 and a double click; true when it took the cell (the value window),
    // false to let the grid edit the cell in place.
    property var activateCell: function (row, column, toWindow) { return false }

    signal cellMenuRequested(int row, int column)
    signal headerMenuRequested(string name)
    signal sortRequested(int column)
    signal valueRequested(int row, int column)
    signal copyRequested()
    // The edited record went while the operator was typing: the keys must go elsewhere.
    signal focusReleased()

    color: Theme.cell
    border.color: Theme.line

    GridLayout {
        anchors.fill: parent
        anchors.margins: 1
        rows: 3
        columns: 3
        rowSpacing: 0
        columnSpacing: 0

        Rectangle {
            Layout.row: 0
            Layout.column: 0
            Layout.preferredWidth: rowHeader.width
            Layout.preferredHeight: columnHeader.height
            color: Theme.headerFill
        }

        GridColumnHeader {
            id: columnHeader
            objectName: "columnHeader"
            Layout.row: 0
            Layout.column: 1
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.columnHeaderHeight
            syncView: grid
            Accessible.role: Accessible.Row
            tableModel: gridFrame.db.tableModel
            orderBy: gridFrame.db.orderBy
            orderDesc: gridFrame.db.orderDesc
            onSortRequested: column => gridFrame.sortRequested(column)
            onMenuRequested: name => gridFrame.headerMenuRequested(name)
            onWidthDragged: (column, width) => grid.setUserWidth(column, width)
        }

        Rectangle {
            Layout.row: 0
            Layout.column: 2
            Layout.preferredWidth: vbar.width
            Layout.preferredHeight: columnHeader.height
            visible: vbar.visible
            color: Theme.headerFill
        }

        GridRowHeader {
            id: rowHeader
            objectName: "rowHeader"
            Layout.row: 1
            Layout.column: 0
            Layout.fillHeight: true
            Layout.preferredWidth: Math.max(44, contentWidth)
            syncView: grid
            tableModel: gridFrame.db.tableModel
            gridCurrentRow: grid.currentRow
            onRowPressed: row => grid.selectRow(row, Math.max(grid.firstColumn(), grid.currentColumn))
            onMenuRequested: row => gridFrame.cellMenuRequested(row, Math.max(grid.firstColumn(), grid.currentColumn))
        }

        TableView {
            id: grid
            objectName: "grid"
            // The frame the rubber band is drawn in.
            readonly property Item frame: gridFrame
            readonly property GridValueCache valueCache: cellValueCache
            // The operator's dragged widths, by column.
            property var userWidths: ({})
            // The editor belongs to a record, not to a row number: it follows the
            // record when rows above it go, and closes, writing nothing more, when
            // the record itself goes or a reload replaces the rows.
            readonly property int editRow: editRecord.row
            property int editColumn: -1
            property string editInitial: ""
            property string editSeed: ""
            // What the editor holds, so that it reopens as it was on the cell its
            // record moved to.
            property string editText: ""
            property int editCursor: -1
            readonly property bool editing: editRow >= 0
            RecordHandle {
                id: editRecord
                model: gridFrame.db.tableModel
                onLost: {
                    const typing = grid.activeFocus || grid.editorHasFocus()
                    grid.closeEditor(false)
                    // Keys typed on would start an edit of whatever row took its place.
                    if (typing)
                        gridFrame.focusReleased()
                }
            }

            function editorHasFocus() {
                const item = Window.activeFocusItem
                return item !== null && item.objectName === "cellEditor"
            }

            // The grid lays its cells out anew when rows go, and the editor then
            // loses the focus for a moment while its cell is made again; only a
            // focus that has really gone elsewhere closes it.
            function editorFocusLost() {
                Qt.callLater(function () {
                    if (editing && !editorHasFocus())
                        closeEditor(false)
                })
            }
            property var anchorIndex: null
            property var dragBase: undefined
            property point dragFrom
            property point dragTo
            property bool dragging: false

            Layout.row: 1
            Layout.column: 1
            Layout.fillWidth: true
            Layout.fillHeight: true
            model: gridFrame.db.tableModel
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            activeFocusOnTab: true
            keyNavigationEnabled: false
            pointerNavigationEnabled: false
            animate: false
            selectionModel: ItemSelectionModel { model: gridFrame.db.tableModel }
            ScrollBar.vertical: vbar
            ScrollBar.horizontal: hbar
            Accessible.role: Accessible.Table
            Accessible.name: gridFrame.db.table

            columnWidthProvider: function (column) {
                if (gridFrame.db.tableModel.isColumnHidden(column))
                    return 0
                const width = userWidths[column]
                return width !== undefined ? width : gridFrame.db.tableModel.columnWidth(column)
            }

            function setUserWidth(column, width) {
                userWidths[column] = width
                forceLayout()
            }

            function cellIndex(row, column) {
                return gridFrame.db.tableModel.index(row, column)
            }

            function makeCurrent(row, column, flags) {
                selectionModel.setCurrentIndex(cellIndex(row, column), flags)
                positionViewAtCell(Qt.point(column, row), TableView.Contain)
            }

            // Mouse press on a cell: plain, Ctrl (toggle) or Shift (block from the anchor).
            function pressCell(row, column, modifiers) {
                forceActiveFocus()
                const index = cellIndex(row, column)
                if ((modifiers & Qt.ShiftModifier) && anchorIndex && anchorIndex.valid) {
                    const base = (modifiers & Qt.ControlModifier) ? GridSelection.snapshot(selectionModel) : undefined
                    GridSelection.select(selectionModel, base, anchorIndex, index)
                    selectionModel.setCurrentIndex(index, ItemSelectionModel.NoUpdate)
                    return
                }
                if (modifiers & Qt.ControlModifier) {
                    selectionModel.setCurrentIndex(index, ItemSelectionModel.Toggle)
                    dragBase = GridSelection.snapshot(selectionModel)
                } else {
                    selectionModel.setCurrentIndex(index, ItemSelectionModel.ClearAndSelect)
                    dragBase = undefined
                }
                anchorIndex = index
            }

            // Rubber band: the block from the pressed cell to the cell under the pointer.
            function dragCell(row, column) {
                if (!anchorIndex || !anchorIndex.valid || row < 0 || column < 0)
                    return
                const index = cellIndex(row, column)
                GridSelection.select(selectionModel, dragBase, anchorIndex, index)
                selectionModel.setCurrentIndex(index, ItemSelectionModel.NoUpdate)
            }

            function selectRow(row, column) {
                const index = cellIndex(row, column)
                selectionModel.select(index, ItemSelectionModel.ClearAndSelect | ItemSelectionModel.Rows)
                selectionModel.setCurrentIndex(index, ItemSelectionModel.NoUpdate)
                anchorIndex = index
                forceActiveFocus()
            }

            function openEditor(row, column, seed) {
                if (!gridFrame.db.writeMode)
                    return false
                const cell = gridFrame.db.tableModel.cell(row, column)
                if (cell.isEditable !== true)
                    return false
                // A text field lays out its whole line, even when the key typed replaces it.
                if (CellText.isLong(cell.text)) {
                    gridFrame.valueRequested(row, column)
                    return true
                }
                positionViewAtCell(Qt.point(column, row), TableView.Contain)
                editInitial = cell.text
                editText = cell.text
                editCursor = -1
                editSeed = seed !== undefined ? seed : ""
                editColumn = column
                editRecord.hold(row)
                return true
            }

            // The edited cell's item went to the pool: the edit ends once its cell has
            // left the view, not when a layout pass lays it out again at once.
            Timer {
                id: editorLeftCheck
                interval: 100
                onTriggered: {
                    if (grid.editRow >= 0 && !grid.itemAtCell(Qt.point(grid.editColumn, grid.editRow)))
                        grid.closeEditor(false)
                }
            }

            // A cell being edited went to the pool; see GridCell.
            function editorPooled() {
                editorLeftCheck.restart()
            }

            function closeEditor(refocus) {
                if (editRow < 0)
                    return
                editRecord.release()
                editColumn = -1
                if (refocus)
                    forceActiveFocus()
            }

            // The key's move, worked out by GridNavigation; true when the key was one of its keys.
            function navigate(key, modifiers) {
                const move = GridNavigation.keyMove(key, modifiers, gridFrame.db.tableModel.rows,
                                                    gridFrame.db.tableModel.columns.length, firstColumn(),
                                                    currentRow, currentColumn, height, Theme.rowHeight)
                if (!move.handled)
                    return false
                if (move.row < 0)
                    return true
                const index = cellIndex(move.row, move.column)
                if (move.extend && anchorIndex && anchorIndex.valid) {
                    GridSelection.select(selectionModel, undefined, anchorIndex, index)
                    selectionModel.setCurrentIndex(index, ItemSelectionModel.NoUpdate)
                } else {
                    selectionModel.setCurrentIndex(index, ItemSelectionModel.ClearAndSelect)
                    anchorIndex = index
                }
                positionViewAtCell(Qt.point(move.column, move.row), TableView.Contain)
                return true
            }

            // The values the cells show, read once per cell and change.
            GridValueCache {
                id: cellValueCache
                model: grid.model
            }

            // 1 when column 0 is the table's hidden rowid, which no cell of it may be current in.
            function firstColumn() {
                return gridFrame.db.tableModel.isColumnHidden(0) ? 1 : 0
            }

            // Qt 6.5 and later bring their own editing and pointer selection; this
            // grid builds both itself so that it behaves the same everywhere. Qt < 6.5
            // has no editTriggers, hence no binding: set it here.
            Component.onCompleted: {
                if (grid.editTriggers !== undefined)
                    grid.editTriggers = 0
            }

            onAtYEndChanged: {
                if (atYEnd && rows > 0)
                    gridFrame.db.loadMore()
            }
            // The next page is asked for a screen before the end, so that it is in before the
            // operator gets there instead of the grid standing at its end until it comes.
            onContentYChanged: {
                if (rows > 0 && contentHeight - contentY - height < height)
                    gridFrame.db.loadMore()
            }

            // A further page is laid out by the grid's own handling of inserted rows;
            // laying the whole grid out again for every page would cost a frame each
            // time and grow with the rows held. A new column set, a reset or a removed
            // row does get the full layout.
            property string laidOutColumns: ""
            property int laidOutRows: 0
            property bool resetSeen: false
            Connections {
                target: gridFrame.db.tableModel
                function onSizeChanged() {
                    const columns = gridFrame.db.tableModel.columns.join("\n")
                    const rows = gridFrame.db.tableModel.rows
                    const appended = !grid.resetSeen && columns === grid.laidOutColumns
                                     && rows > grid.laidOutRows
                    grid.resetSeen = false
                    grid.laidOutColumns = columns
                    grid.laidOutRows = rows
                    if (!appended)
                        grid.forceLayout()
                }
                function onModelReset() {
                    grid.resetSeen = true
                    grid.closeEditor(false)
                    grid.anchorIndex = null
                }
            }

            Keys.onPressed: event => {
                const hasCurrent = currentRow >= 0
                const shift = (event.modifiers & Qt.ShiftModifier) !== 0
                const ctrlAlt = (event.modifiers & (Qt.ControlModifier | Qt.AltModifier)) !== 0
                if (event.matches(StandardKey.Copy)) {
                    gridFrame.copyRequested()
                    event.accepted = true
                    return
                }
                if (event.matches(StandardKey.Undo)) {
                    if (hasCurrent)
                        gridFrame.db.tableModel.revertCell(currentRow, currentColumn)
                    event.accepted = true
                    return
                }
                if (event.key === Qt.Key_Menu && hasCurrent) {
                    gridFrame.cellMenuRequested(currentRow, currentColumn)
                    event.accepted = true
                    return
                }
                if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_F2)
                        && !ctrlAlt && hasCurrent) {
                    if (!gridFrame.activateCell(currentRow, currentColumn, shift))
                        openEditor(currentRow, currentColumn)
                    event.accepted = true
                    return
                }
                if (navigate(event.key, event.modifiers)) {
                    event.accepted = true
                    return
                }
                // Any printable key starts editing, in write mode only.
                if (hasCurrent && !ctrlAlt && event.text.length > 0 && event.text.charCodeAt(0) >= 32
                        && event.text.charCodeAt(0) !== 127) {
                    if (openEditor(currentRow, currentColumn, event.text))
                        event.accepted = true
                }
            }

            delegate: GridCell {
                valueCache: cellValueCache
                tableModel: gridFrame.db.tableModel
                activate: function (row, column) { return gridFrame.activateCell(row, column, false) }
                onMenuRequested: (row, column) => gridFrame.cellMenuRequested(row, column)
                onValueRequested: (row, column) => gridFrame.valueRequested(row, column)
            }
        }

        ScrollBar {
            id: vbar
            objectName: "gridVerticalBar"
            Layout.row: 1
            Layout.column: 2
            Layout.fillHeight: true
            orientation: Qt.Vertical
            policy: ScrollBar.AlwaysOn
            visible: grid.rows > 0 && grid.contentHeight > grid.height
            Accessible.name: qsTr("Прокрутка строк")
        }

        Rectangle {
            Layout.row: 2
            Layout.column: 0
            Layout.preferredWidth: rowHeader.width
            Layout.preferredHeight: hbar.height
            visible: hbar.visible
            color: Theme.rowHeaderFill
        }

        ScrollBar {
            id: hbar
            objectName: "gridHorizontalBar"
            Layout.row: 2
            Layout.column: 1
            Layout.fillWidth: true
            orientation: Qt.Horizontal
            policy: ScrollBar.AlwaysOn
            visible: grid.columns > 0 && grid.contentWidth > grid.width
            Accessible.name: qsTr("Прокрутка колонок")
        }
    }

    // Rubber band of a drag selection.
    Rectangle {
        visible: grid.dragging
        x: Math.min(grid.dragFrom.x, grid.dragTo.x)
        y: Math.min(grid.dragFrom.y, grid.dragTo.y)
        width: Math.abs(grid.dragTo.x - grid.dragFrom.x)
        height: Math.abs(grid.dragTo.y - grid.dragFrom.y)
        color: Theme.accentRubberBand
        border.color: Theme.accent
    }

    Label {
        id: centreMessage
        objectName: "centreMessage"
        anchors.centerIn: parent
        anchors.verticalCenterOffset: columnHeader.height / 2
        width: parent.width - 40
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        color: Theme.textDim
        font.pixelSize: 14
        visible: text !== ""
        Accessible.ignored: !visible
        text: !gridFrame.db.ready ? ""
              : gridFrame.db.table === "" ? qsTr("Выберите таблицу в списке слева")
              : gridFrame.db.tableModel.rows > 0 || gridFrame.db.busy ? ""
              : gridFrame.db.loadFailed ? qsTr("Строки не загружены. Исправьте отбор или обновите таблицу (F5).")
              : gridFrame.db.filtered ? qsTr("Ничего не найдено. Измените или сбросьте отбор.") : qsTr("Таблица пуста")
        Accessible.name: text
    }
}
