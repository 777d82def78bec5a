import QtQuick
import QtTest
import KordexReceiver

// Cells far longer than a grid cell or the record card can show, as a hostile terminal
// sends them, without a single break opportunity: the grid and the card show a bounded
// start, the value window shows the value in pieces, and nothing of it is lost, cut when
// copied or written back cut.
TestCase {
    id: testCase
    name: "LongCell"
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

    function letters(count) {
        return "abcdefghijklmnopqrstuvwxyz".repeat(Math.ceil(count / 26)).substring(0, count)
    }

    // Columns: id (the key), value (TEXT); the long value in row 1, a short one in row 2.
    function openTable(value) {
        remoteDb.writeMode = true
        remoteDb.openTable("items") // not connected: only the name is taken
        tableFixture.fill(["id", "value"], JSON.stringify([[1, value], [2, "short"]]), ["INTEGER", "TEXT"], ["id"], [])
        view = createTemporaryObject(viewComponent, testCase)
        verify(view)
        grid = view.grid
        waitForRendering(grid)
        grid.forceActiveFocus()
        keyClick(Qt.Key_Down) // row 1, the first column
        keyClick(Qt.Key_Right) // the value
        compare(grid.currentColumn, 1)
    }

    function cleanup() {
        if (view)
            view.valueWindow.hide()
        remoteDb.tableModel.discardEdits()
        remoteDb.writeMode = false
    }

    function clipboardText() {
        pasteTarget.text = ""
        pasteTarget.paste()
        return pasteTarget.text
    }

    function recordValue(column) {
        const fields = findChild(view, "recordFields")
        tryVerify(() => fields.itemAtIndex(column) !== null)
        return findChild(fields.itemAtIndex(column), "recordValue")
    }

    function test_gridAndCardShowABoundedStart_data() {
        const pair = "\ud83d\ude00"
        return [
            { tag: "at the bound", value: letters(CellText.shownLength), start: "" },
            { tag: "one over", value: letters(CellText.shownLength + 1), start: letters(CellText.shownLength) },
            { tag: "a megabyte", value: letters(1 << 20), start: letters(CellText.shownLength) },
            // The cut falls inside the pair: the pair goes, not half of it.
            { tag: "a surrogate pair across the bound", value: letters(CellText.shownLength - 1) + pair + "tail",
              start: letters(CellText.shownLength - 1) }
        ]
    }

    function test_gridAndCardShowABoundedStart(data) {
        openTable(data.value)
        const cut = data.start !== ""
        const expected = cut ? data.start + "…" : data.value
        const cell = grid.itemAtCell(Qt.point(1, 0))
        compare(findChild(cell, "cellText").text, expected)
        verify(findChild(cell, "valueButton"), "the whole value is one click away")

        findChild(view, "cardButton").checked = true
        const box = recordValue(1)
        compare(box.text, expected)
        compare(box.readOnly, cut)
        const note = findChild(box.parent, "recordLongNote")
        compare(note.visible, cut)

        // A box showing only the start must not write it back; one showing all is edited as ever.
        box.forceActiveFocus()
        keyClick(Qt.Key_X)
        box.focus = false
        compare(remoteDb.tableModel.cell(0, 1).text.length, data.value.length + (cut ? 0 : 1))
        compare(remoteDb.tableModel.cell(0, 1).isEdited, !cut)
        remoteDb.tableModel.discardEdits()

        if (data.value.length < 10000) {
            grid.forceActiveFocus()
            view.copySelection()
            compare(clipboardText(), data.value, "the cell is copied whole")
        }
    }

    function test_consoleShowsABoundedStart() {
        const value = letters(1 << 20)
        openTable("short")
        tableFixture.fillConsole(["id", "value"], JSON.stringify([[1, value]]))
        view.consoleButton.checked = true
        const consoleGrid = findChild(view, "consoleGrid")
        tryVerify(() => consoleGrid.itemAtCell(Qt.point(1, 0)) !== null)
        compare(findChild(consoleGrid.itemAtCell(Qt.point(1, 0)), "consoleCellText").text,
                value.substring(0, CellText.shownLength) + "…")
    }

    function test_typingOnALongCellOpensTheWindow() {
        const value = letters(CellText.shownLength + 1)
        openTable(value)
        keyClick(Qt.Key_Z)
        verify(!findChild(grid, "cellEditor"))
        verify(view.valueWindow.visible)
        compare(remoteDb.tableModel.cell(0, 1).text, value)
        verify(!remoteDb.tableModel.cell(0, 1).isEdited)
    }

    function test_valueWindowShowsPieces_data() {
        const pair = "\ud83d\ude00"
        return [
            { tag: "one piece", value: letters(CellText.pieceLength), pieces: 1 },
            { tag: "one over a piece", value: letters(CellText.pieceLength + 1), pieces: 2 },
            { tag: "a megabyte", value: letters(1 << 20), pieces: Math.ceil((1 << 20) / CellText.pieceLength) },
            { tag: "a surrogate pair across a piece's end", value: letters(CellText.pieceLength - 1) + pair + "tail",
              pieces: 2 }
        ]
    }

    function test_valueWindowShowsPieces(data) {
        openTable(data.value)
        view.openValue(0, 1)
        const win = view.valueWindow
        verify(win.visible)
        const inPieces = data.pieces > 1
        compare(win.pieces, inPieces)
        compare(win.editable, !inPieces, "only a value shown whole can be edited")
        compare(win.pieceCount, data.pieces)
        compare(findChild(win.contentItem, "valueStatus").text, "символов: " + data.value.length)
        if (!inPieces) {
            compare(win.text, data.value)
            return
        }
        compare(findChild(win.contentItem, "pieceLabel").text, "часть 1 из " + data.pieces)
        const previous = findChild(win.contentItem, "previousPieceButton")
        const next = findChild(win.contentItem, "nextPieceButton")
        verify(!previous.enabled)
        let joined = ""
        for (let piece = 0; piece < data.pieces; ++piece) {
            compare(win.piece, piece)
            verify(win.text.length <= CellText.pieceLength)
            joined += win.text
            compare(next.enabled, piece < data.pieces - 1)
            next.clicked()
        }
        verify(joined === data.value, "the pieces make up the value: " + joined.length + " of " + data.value.length)
        previous.clicked()
        compare(win.piece, data.pieces - 2)
        compare(findChild(win.contentItem, "pieceLabel").text, "часть " + (data.pieces - 1) + " из " + data.pieces)
        verify(!win.changed)
        win.finish()
        verify(!win.visible)
        verify(!remoteDb.tableModel.cell(0, 1).isEdited)
    }

    function test_copyAllCopiesTheWholeValue() {
        const value = letters(CellText.pieceLength * 2 + 7)
        openTable(value)
        view.openValue(0, 1)
        findChild(view.valueWindow.contentItem, "copyAllButton").clicked()
        verify(clipboardText() === value, "the whole value, not the piece shown")
    }
}
