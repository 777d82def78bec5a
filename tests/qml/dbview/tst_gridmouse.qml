import QtQuick
import QtTest
import KordexReceiver

// Selecting with the mouse as this Qt's grid does not offer it: Ctrl toggles, Shift takes
// the block from the anchor, a drag draws a rubber band, a row number takes the row.
TestCase {
    id: testCase
    name: "GridMouse"
    width: 1200
    height: 800
    visible: true
    when: windowShown

    Component {
        id: viewComponent
        DatabaseView {
            width: 1200
            height: 800
        }
    }

    property var view: null
    property var grid: null

    function init() {
        remoteDb.writeMode = false
        const rows = []
        for (let i = 0; i < 8; ++i)
            rows.push([i + 100, "n" + i, i, "t" + i])
        tableFixture.fill(["rowid", "a", "b", "c"], JSON.stringify(rows), ["INTEGER", "TEXT", "INTEGER", "TEXT"],
                          ["rowid"], ["rowid"])
        view = createTemporaryObject(viewComponent, testCase)
        grid = view.grid
        waitForRendering(grid)
    }

    function cellItem(row, column) {
        const item = grid.itemAtCell(Qt.point(column, row))
        verify(item, "cell " + row + "," + column)
        return item
    }

    function selected() {
        return grid.selectionModel.selectedIndexes.map(i => i.row + ":" + i.column).sort()
    }

    function test_clickCtrlAndShift() {
        mouseClick(cellItem(1, 1))
        compare(grid.currentRow, 1)
        compare(grid.currentColumn, 1)
        compare(selected(), ["1:1"])
        mouseClick(cellItem(3, 2), 10, 10, Qt.LeftButton, Qt.ControlModifier)
        compare(selected(), ["1:1", "3:2"])
        mouseClick(cellItem(1, 1), 10, 10, Qt.LeftButton, Qt.ControlModifier)
        compare(selected(), ["3:2"], "Ctrl toggles")
        mouseClick(cellItem(3, 2))
        mouseClick(cellItem(4, 3), 10, 10, Qt.LeftButton, Qt.ShiftModifier)
        compare(selected(), ["3:2", "3:3", "4:2", "4:3"], "Shift takes the block from the anchor")
        compare(grid.currentRow, 4)
        mouseClick(cellItem(0, 1), 10, 10, Qt.LeftButton, Qt.ControlModifier | Qt.ShiftModifier)
        compare(selected(), ["0:1", "0:2", "1:1", "1:2", "2:1", "2:2", "3:1", "3:2", "3:3", "4:2", "4:3"],
                "Ctrl+Shift adds a block and keeps the rest")
    }

    function test_rubberBand() {
        const from = cellItem(1, 1)
        const to = cellItem(3, 2)
        mousePress(from, 5, 5)
        const p = to.mapToItem(from, 5, 5)
        mouseMove(from, p.x / 2, p.y / 2)
        mouseMove(from, p.x, p.y)
        mouseRelease(from, p.x, p.y)
        compare(selected(), ["1:1", "1:2", "2:1", "2:2", "3:1", "3:2"])
        compare(grid.currentRow, 3)
        compare(grid.currentColumn, 2)
    }

    function test_rowNumberSelectsTheRow() {
        const header = findChild(view, "rowHeader")
        waitForRendering(header)
        // Column 0 is the hidden rowid: the row's current cell lands in column 1.
        const section = header.itemAtCell(Qt.point(0, 2))
        verify(section)
        mouseClick(section)
        compare(grid.currentRow, 2)
        compare(grid.currentColumn, 1)
        verify(grid.activeFocus)
        compare(selected().filter(s => s.startsWith("2:")).length, 4)
        compare(selected().length, 4)
    }

    function test_doubleClickOpensTheValueWindowWhenReadOnly() {
        mouseDoubleClickSequence(cellItem(2, 3))
        verify(view.valueWindow.visible)
        compare(view.valueWindow.row, 2)
        compare(view.valueWindow.column, 3)
        view.valueWindow.hide()
    }

    function test_rightClickOpensTheCellMenu() {
        mouseClick(cellItem(2, 1))
        mouseClick(cellItem(5, 2), 5, 5, Qt.RightButton)
        tryVerify(() => view.cellMenu.opened)
        compare(view.cellMenu.row, 5)
        compare(grid.currentRow, 5)
        compare(selected(), [], "a cell outside the selection clears it")
        compare(view.cellMenu.itemAt(4).text, "Отбор: «b» = 5")
        compare(view.cellMenu.itemAt(5).text, "Отбор: «b» ≠ 5")
        verify(!view.cellMenu.itemAt(7).visible, "write-mode items are hidden")
        compare(view.cellMenu.itemAt(7).height, 0)
        view.cellMenu.close()
    }

    function test_columnWidthsFollowTheDragUntilAnotherTable() {
        const header = findChild(view, "columnHeader")
        const before = grid.columnWidth(2)
        const section = header.itemAtCell(Qt.point(2, 0))
        verify(section)
        mousePress(section, section.width - 2, 10)
        mouseMove(section, section.width + 40, 10)
        mouseRelease(section, section.width + 40, 10)
        tryVerify(() => Math.abs(grid.columnWidth(2) - (before + 42)) < 2, 2000, "the dragged width")
        remoteDb.openTable("other") // another table: the operator's widths go
        tableFixture.fill(["rowid", "a", "b", "c"], JSON.stringify([[1, "x", 1, "y"]]), ["INTEGER", "TEXT", "INTEGER", "TEXT"],
                          ["rowid"], ["rowid"])
        waitForRendering(grid)
        compare(grid.columnWidth(2), remoteDb.tableModel.columnWidth(2))
        verify(grid.columnWidth(0) <= 0, "the hidden rowid takes no room")
    }
}
