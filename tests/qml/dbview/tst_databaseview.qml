import QtQuick
import QtTest
import KordexReceiver

// The view's own logic: the discard question, the value shortening and counting helpers
// and the rule for which cells open in the value window.
TestCase {
    id: testCase
    name: "DatabaseView"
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

    function init() {
        remoteDb.writeMode = false
        view = createTemporaryObject(viewComponent, testCase)
        verify(view)
    }

    function cleanup() {
        remoteDb.tableModel.discardEdits()
        remoteDb.writeMode = false
    }

    function fillEditable() {
        remoteDb.writeMode = true
        tableFixture.fill(["id", "name"], '[[1, "a"], [2, "b"], [3, "c"]]', ["INTEGER", "TEXT"], ["id"], [])
    }

    function test_confirmDiscardWithoutEditsRunsAtOnce() {
        fillEditable()
        let ran = 0
        view.confirmDiscard(function () { ++ran })
        compare(ran, 1)
        verify(!view.discardDialog.opened)
    }

    function test_confirmDiscardAsksFirst_data() {
        return [
            { tag: "discard", accept: true, ran: 1, cancelled: 0, editsAfter: false },
            { tag: "keep", accept: false, ran: 0, cancelled: 1, editsAfter: true }
        ]
    }

    function test_confirmDiscardAsksFirst(data) {
        fillEditable()
        verify(remoteDb.tableModel.setCell(0, 1, "changed"))
        verify(remoteDb.tableModel.setCell(2, 1, "changed too"))
        verify(view.hasEdits)
        let ran = 0
        let cancelled = 0
        view.confirmDiscard(function () { ++ran }, function () { ++cancelled })
        compare(ran, 0, "nothing runs before the answer")
        tryVerify(() => view.discardDialog.opened)
        compare(view.discardDialog.title, "Есть несохранённые изменения")
        compare(view.discardDialog.acceptText, "Не сохранять")
        compare(view.discardDialog.message, "Не сохранено строк: 2. Если продолжить, эти правки пропадут.")
        if (data.accept)
            view.discardDialog.accept()
        else
            view.discardDialog.reject()
        compare(ran, data.ran)
        compare(cancelled, data.cancelled)
        compare(view.hasEdits, data.editsAfter)
    }

    function test_escapeCountsAsReject() {
        fillEditable()
        verify(remoteDb.tableModel.setCell(1, 1, "x"))
        let cancelled = 0
        view.confirmDiscard(function () { fail("must not run") }, function () { ++cancelled })
        tryVerify(() => view.discardDialog.opened)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !view.discardDialog.visible)
        compare(cancelled, 1)
        verify(view.hasEdits)
    }

    function test_declinedWriteModeSwitchStaysOn() {
        fillEditable()
        verify(remoteDb.tableModel.setCell(0, 1, "x"))
        const sw = findChild(view, "writeSwitch")
        verify(sw.checked)
        mouseClick(sw)
        tryVerify(() => view.discardDialog.opened)
        view.discardDialog.reject()
        verify(sw.checked)
        verify(remoteDb.writeMode)
        verify(view.hasEdits)
        // Still bound: the model's state shows through again.
        remoteDb.writeMode = false
        verify(!sw.checked)
    }

    function test_shortValue_data() {
        return [
            { tag: "short", text: "abc", expected: "abc" },
            { tag: "white space runs", text: "a \t\n  b\r\nc", expected: "a b c" },
            { tag: "exactly 28", text: "x".repeat(28), expected: "x".repeat(28) },
            { tag: "29 cut to 27 and an ellipsis", text: "y".repeat(29), expected: "y".repeat(27) + "…" },
            { tag: "cut after collapsing", text: "a  ".repeat(20), expected: "a a a a a a a a a a a a a a…" }
        ]
    }

    function test_shortValue(data) {
        compare(view.shortValue(data.text), data.expected)
    }

    function test_formatCount_data() {
        const sep = Qt.locale().groupSeparator
        return [
            { tag: "zero", n: 0, expected: "0" },
            { tag: "three digits", n: 999, expected: "999" },
            { tag: "grouped", n: 1234567, expected: "1" + sep + "234" + sep + "567" },
            { tag: "no decimals", n: 12.7, expected: "13" }
        ]
    }

    function test_formatCount(data) {
        compare(view.formatCount(data.n), data.expected)
    }

    function test_opensInWindow_data() {
        return [
            { tag: "short text", cell: { text: "hello", isNull: false }, expected: false },
            { tag: "100 characters", cell: { text: "a".repeat(100), isNull: false }, expected: false },
            { tag: "101 characters", cell: { text: "a".repeat(101), isNull: false }, expected: true },
            { tag: "line feed", cell: { text: "a\nb", isNull: false }, expected: true },
            { tag: "carriage return", cell: { text: "a\rb", isNull: false }, expected: true },
            { tag: "json object", cell: { text: " {\"a\":1}", isNull: false }, expected: true },
            { tag: "json array", cell: { text: "[1,2]", isNull: false }, expected: true },
            { tag: "unclosed json still looks like json", cell: { text: "{", isNull: false }, expected: true },
            { tag: "quoted text", cell: { text: "\"{\"", isNull: false }, expected: false },
            { tag: "null", cell: { text: "NULL", isNull: true }, expected: false }
        ]
    }

    function test_opensInWindow(data) {
        compare(view.opensInWindow(data.cell), data.expected)
    }

    function test_firstColumn_data() {
        return [
            { tag: "rowid hidden", columns: ["rowid", "name"], hidden: ["rowid"], expected: 1 },
            { tag: "nothing hidden", columns: ["id", "name"], hidden: [], expected: 0 }
        ]
    }

    function test_firstColumn(data) {
        tableFixture.fill(data.columns, '[[1, "a"]]', ["INTEGER", "TEXT"], [data.columns[0]], data.hidden)
        compare(view.firstColumn(), data.expected)
    }

    function test_activateCell_data() {
        return [
            { tag: "read only opens the window", write: false, text: "short", toWindow: false, inPlace: false },
            { tag: "short text edits in place", write: true, text: "short", toWindow: false, inPlace: true },
            { tag: "json opens the window", write: true, text: "{\"a\": 1}", toWindow: false, inPlace: false },
            { tag: "line break opens the window", write: true, text: "a\nb", toWindow: false, inPlace: false },
            { tag: "long text opens the window", write: true, text: "z".repeat(101), toWindow: false, inPlace: false },
            { tag: "shift always opens the window", write: true, text: "short", toWindow: true, inPlace: false }
        ]
    }

    function test_activateCell(data) {
        remoteDb.writeMode = data.write
        tableFixture.fill(["id", "note"], JSON.stringify([[1, data.text]]), ["INTEGER", "TEXT"], ["id"], [])
        const opened = view.activateCell(0, 1, data.toWindow)
        compare(opened, !data.inPlace)
        compare(view.valueWindow.visible, !data.inPlace)
        view.valueWindow.hide()
    }

    // The sort arrow stays in sight however wide the sorted column is and wherever the
    // grid is scrolled.
    function test_sortArrowStaysInSight_data() {
        return [
            { tag: "narrow column", width: 120, scroll: 0 },
            { tag: "column wider than the view", width: 3000, scroll: 0 },
            { tag: "wide column scrolled into its middle", width: 3000, scroll: 1000 },
        ]
    }

    function test_sortArrowStaysInSight(data) {
        remoteDb.openTable("items") // not connected: only the name and the sort are taken
        tableFixture.fill(["id", "name", "qty"], '[[1, "a", 5], [2, "b", 6]]', ["INTEGER", "TEXT", "INTEGER"], ["id"], [])
        remoteDb.setSort("name", 1)
        const grid = view.grid
        grid.setUserWidth(1, data.width)
        waitForRendering(grid)
        grid.contentX = data.scroll
        waitForRendering(grid)
        const header = findChild(view, "columnHeader")
        const section = header.itemAtCell(Qt.point(1, 0))
        verify(section)
        const arrow = findChild(section, "sortArrow")
        verify(arrow && arrow.visible)
        const at = arrow.mapToItem(header, 0, 0)
        verify(at.x >= 0 && at.x + arrow.width <= header.width, "the arrow at " + at.x + " of " + header.width)
        remoteDb.setSort("", 0)
    }
}
