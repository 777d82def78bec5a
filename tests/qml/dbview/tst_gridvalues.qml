import QtQuick
import QtTest
import KordexReceiver

// The grid's cells keep the values they read until the model changes them: a further page
// leaves the shown cells as they were, and every other change reaches the cells it touches.
TestCase {
    id: testCase
    name: "GridValues"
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
        remoteDb.writeMode = true
        tableFixture.fill(["rowid", "name", "qty"], JSON.stringify([[1, "apple", 5], [2, "pear", null], [3, "plum", 7]]),
                          ["INTEGER", "TEXT", "INTEGER"], ["rowid"], ["rowid"])
        view = createTemporaryObject(viewComponent, testCase)
        verify(view)
        grid = view.grid
        waitForRendering(grid)
    }

    function cleanup() {
        remoteDb.tableModel.discardEdits()
        remoteDb.writeMode = false
    }

    function shown(row, column) {
        const item = grid.itemAtCell(Qt.point(column, row))
        verify(item, "cell " + row + "," + column)
        return item
    }

    function texts(column) {
        const result = []
        for (let row = 0; row < grid.rows; ++row)
            result.push(shown(row, column).display)
        return result
    }

    function test_furtherPageAddsRowsBelow() {
        tableFixture.appendRows(JSON.stringify([[4, "fig", 1], [5, "lime", null]]))
        tryCompare(grid, "rows", 5)
        waitForRendering(grid)
        compare(texts(1), ["apple", "pear", "plum", "fig", "lime"])
        verify(shown(4, 2).isNull)
        verify(shown(1, 2).isNull)
        verify(!shown(0, 2).isNull)
    }

    function test_changesReachTheCells() {
        verify(remoteDb.tableModel.setCell(0, 1, "apricot"))
        compare(shown(0, 1).display, "apricot")
        verify(shown(0, 1).isEdited)
        verify(Qt.colorEqual(shown(0, 1).fill, "#ffe9a8"))
        verify(!shown(0, 2).isEdited, "the rest of the row is untouched")

        tableFixture.setRowError(0, "conflict")
        compare(shown(0, 2).rowError, "conflict")
        verify(Qt.colorEqual(shown(0, 1).fill, "#f8c9c5"))
        verify(Qt.colorEqual(shown(0, 2).fill, "#fdecea"))

        remoteDb.tableModel.discardEdits()
        compare(shown(0, 1).display, "apple")
        verify(!shown(0, 1).isEdited)
        compare(shown(0, 2).rowError, "")

        tableFixture.removeRow(0)
        tryCompare(grid, "rows", 2)
        waitForRendering(grid)
        compare(texts(1), ["pear", "plum"], "the rows below move up with their values")
        verify(shown(0, 2).isNull)

        tableFixture.fill(["id", "title"], JSON.stringify([[9, "other"]]), ["INTEGER", "TEXT"], ["id"], [])
        tryCompare(grid, "rows", 1)
        waitForRendering(grid)
        compare(shown(0, 1).display, "other")
        compare(shown(0, 0).display, "9")
    }
}
