import QtQuick
import QtTest
import KordexReceiver

// The grid worked from the keyboard alone: moving, editing in place, restoring, copying,
// reverting, the value window and the cell menu.
TestCase {
    id: testCase
    name: "GridKeys"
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

    TextEdit {
        id: pasteTarget
        visible: false
    }

    property var view: null
    property var grid: null

    function init() {
        remoteDb.writeMode = true
        remoteDb.openTable("items") // not connected: only the name is taken
        tableFixture.fill(["rowid", "name", "doc", "qty"],
                          JSON.stringify([[11, "apple", '{"k":1}', 5], [12, "pear", "x", 6], [13, "plum", null, 7]]),
                          ["INTEGER", "TEXT", "TEXT", "INTEGER"], ["rowid"], ["rowid"])
        view = createTemporaryObject(viewComponent, testCase)
        verify(view)
        grid = view.grid
        waitForRendering(grid)
        grid.forceActiveFocus()
        verify(grid.activeFocus)
    }

    function cleanup() {
        view.valueWindow.hide()
        remoteDb.tableModel.discardEdits()
        remoteDb.writeMode = false
    }

    function cell(row, column) {
        return remoteDb.tableModel.cell(row, column)
    }

    function editor() {
        return findChild(grid, "cellEditor")
    }

    function clipboardText() {
        pasteTarget.text = ""
        pasteTarget.paste()
        return pasteTarget.text
    }

    function test_arrowsSkipTheHiddenRowid() {
        keyClick(Qt.Key_Down)
        compare(grid.currentRow, 0)
        compare(grid.currentColumn, 1)
        keyClick(Qt.Key_Left)
        compare(grid.currentColumn, 1, "column 0 is the hidden rowid")
        keyClick(Qt.Key_Right)
        keyClick(Qt.Key_Down)
        compare(grid.currentRow, 1)
        compare(grid.currentColumn, 2)
        keyClick(Qt.Key_Down, Qt.ShiftModifier)
        compare(grid.selectionModel.selectedIndexes.length, 2, "Shift extends the selection")
    }

    function test_editKeysEditInPlace_data() {
        return [
            { tag: "Enter", key: Qt.Key_Return },
            { tag: "keypad Enter", key: Qt.Key_Enter },
            { tag: "F2", key: Qt.Key_F2 }
        ]
    }

    function test_editKeysEditInPlace(data) {
        keyClick(Qt.Key_Down) // (0, 1) "apple"
        keyClick(data.key)
        verify(editor(), "the in-cell editor is open")
        verify(editor().activeFocus)
        compare(editor().text, "apple")
        compare(editor().selectedText, "apple")
        keyClick("k")
        keyClick("i")
        compare(cell(0, 1).text, "ki", "every keystroke reaches the model")
        verify(cell(0, 1).isEdited)
        keyClick(Qt.Key_Return)
        verify(!editor(), "Enter closes the editor")
        verify(grid.activeFocus)
        compare(cell(0, 1).text, "ki", "and keeps what was typed")
        // A newer Qt may lay the cells out again between two keys and give the cell
        // another item: ask for the cell's item each time.
        verify(Qt.colorEqual(grid.itemAtCell(Qt.point(1, 0)).fill, "#cfe3f8"), "the selected cell")
        keyClick(Qt.Key_Down)
        verify(Qt.colorEqual(grid.itemAtCell(Qt.point(1, 0)).fill, "#ffe9a8"), "an edited cell off the selection")
    }

    // The grid's own layout passes in the frames after a key (Qt 6.8 makes them) must leave
    // the edit open, focused and showing what was typed, not close it or show the value
    // at opening again.
    function test_editorOutlivesTheFollowingFrames_data() {
        return [
            { tag: "F2", key: Qt.Key_F2, typed: "ki", shown: "ki" },
            { tag: "printable key", key: Qt.Key_K, typed: "i", shown: "ki" }
        ]
    }

    function test_editorOutlivesTheFollowingFrames(data) {
        keyClick(Qt.Key_Down) // (0, 1) "apple"
        wait(50)
        keyClick(data.key)
        verify(editor(), "the in-cell editor is open")
        for (const c of data.typed)
            keyClick(c)
        wait(100)
        verify(editor(), "the editor is still open")
        verify(editor().activeFocus)
        compare(editor().text, data.shown)
        compare(cell(0, 1).text, data.shown)
        keyClick("s")
        compare(editor().text, data.shown + "s", "typing goes on at the end")
        keyClick(Qt.Key_Return)
        verify(!editor())
        verify(grid.activeFocus)
        keyClick(Qt.Key_Down)
        wait(100)
        compare(cell(0, 1).text, data.shown + "s")
        verify(Qt.colorEqual(grid.itemAtCell(Qt.point(1, 0)).fill, "#ffe9a8"), "an edited cell off the selection")
    }

    function test_escapeRestoresTheValueAtOpening() {
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_F2)
        keyClick("a")
        keyClick(Qt.Key_Return)
        compare(cell(0, 1).text, "a")
        // Open again over an unsaved edit: Esc goes back to that edit, not to the loaded value.
        keyClick(Qt.Key_F2)
        keyClick("b")
        compare(cell(0, 1).text, "b")
        keyClick(Qt.Key_Escape)
        verify(!editor())
        compare(cell(0, 1).text, "a")
        verify(grid.activeFocus)
    }

    function test_printableKeyStartsEditing() {
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Right)
        keyClick(Qt.Key_Right) // (0, 3) qty 5
        keyClick("4")
        verify(editor())
        compare(editor().text, "4")
        keyClick("2")
        compare(cell(0, 3).text, "42")
        verify(cell(0, 3).isEdited)
    }

    function test_readOnlyGridNeverEdits() {
        remoteDb.writeMode = false
        keyClick(Qt.Key_Down)
        keyClick("z")
        verify(!editor())
        keyClick(Qt.Key_Return)
        verify(!editor())
        verify(view.valueWindow.visible, "Enter opens the value window outside write mode")
        verify(!view.valueWindow.editable)
    }

    function test_jsonAndShiftEnterGoToTheWindow_data() {
        return [
            { tag: "json cell with Enter", right: 1, shift: false, row: 0, column: 2 },
            { tag: "short text with Shift+Enter", right: 0, shift: true, row: 0, column: 1 }
        ]
    }

    function test_jsonAndShiftEnterGoToTheWindow(data) {
        keyClick(Qt.Key_Down)
        for (let i = 0; i < data.right; ++i)
            keyClick(Qt.Key_Right)
        keyClick(Qt.Key_Return, data.shift ? Qt.ShiftModifier : Qt.NoModifier)
        verify(!editor())
        verify(view.valueWindow.visible)
        compare(view.valueWindow.row, data.row)
        compare(view.valueWindow.column, data.column)
        verify(view.valueWindow.editable)
    }

    function test_undoRevertsTheCurrentCell() {
        keyClick(Qt.Key_Down)
        keyClick("n")
        keyClick(Qt.Key_Return)
        verify(cell(0, 1).isEdited)
        keyClick(Qt.Key_Z, Qt.ControlModifier)
        verify(!cell(0, 1).isEdited)
        compare(cell(0, 1).text, "apple")
        // On an unedited cell nothing changes, and the key is still taken.
        keyClick(Qt.Key_Z, Qt.ControlModifier)
        compare(cell(0, 1).text, "apple")
        verify(grid.activeFocus)
    }

    function test_copy() {
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_C, Qt.ControlModifier)
        compare(clipboardText(), "apple")
        keyClick(Qt.Key_Right, Qt.ShiftModifier)
        keyClick(Qt.Key_Down, Qt.ShiftModifier)
        keyClick(Qt.Key_C, Qt.ControlModifier)
        compare(clipboardText(), "apple\t{\"k\":1}\npear\tx")
    }

    function test_menuKeyOpensTheCellMenu() {
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Menu)
        tryVerify(() => view.cellMenu.opened)
        compare(view.cellMenu.row, 0)
        compare(view.cellMenu.column, 1)
        compare(view.cellMenu.name, "name")
        compare(view.cellMenu.itemAt(4).text, "Отбор: «name» = apple")
        keyClick(Qt.Key_Escape)
        tryVerify(() => !view.cellMenu.visible)
    }

    function test_findNeedsAnOpenTable() {
        view.active = true // not connected: the channel is closed and the table forgotten
        compare(remoteDb.table, "")
        keyClick(Qt.Key_F, Qt.ControlModifier)
        verify(!findChild(view.filterBar, "filterSearchField").activeFocus)
        verify(grid.activeFocus)
    }

    function test_shortcutsWaitForTheirTab() {
        view.active = false
        keyClick(Qt.Key_F, Qt.ControlModifier)
        verify(!findChild(view.filterBar, "filterSearchField").activeFocus)
        verify(grid.activeFocus)
    }
}
