import QtQuick
import QtTest
import KordexReceiver

// The SQL console's helpers on a live session: stepping through the history of the
// database in use, the history list with its search, highlighting on the editor's own
// document, and completion of names from Ctrl+Space.
TestCase {
    id: testCase
    name: "Console"
    width: 1280
    height: 800
    visible: true
    when: windowShown

    readonly property int network: 15000
    property var panel: findChild(view, "consolePanel")

    DatabaseView {
        id: view
        width: 1280
        height: 800
    }

    function initTestCase() {
        verify(simStarted)
        view.active = true
        tools.connectSession()
        tryVerify(() => remoteDb.ready && remoteDb.tables.length > 0, network, "the table list arrives")
        view.consoleButton.checked = true
    }

    function init() {
        remoteDb.writeMode = false
        remoteDb.db = "point"
        tryVerify(() => remoteDb.tables.length > 0 && !remoteDb.busy, network)
        testCase.panel.historyPopup.close()
        testCase.panel.completionPopup.close()
    }

    function child(name) {
        const item = findChild(view, name)
        verify(item, name)
        return item
    }

    function runInConsole(sql) {
        const editor = child("sqlEditor")
        editor.text = sql
        mouseClick(child("runSqlButton"))
        tryVerify(() => !remoteDb.busy && remoteDb.consoleModel.columns.length > 0, network, sql)
    }

    function test_1_historyStepsPerDatabase() {
        testCase.panel.history.clear()
        runInConsole("SELECT 1")
        runInConsole("SELECT 2")
        const editor = child("sqlEditor")
        editor.text = "SELECT 3 -- typing"
        editor.forceActiveFocus()
        keyClick(Qt.Key_Up, Qt.ControlModifier)
        compare(editor.text, "SELECT 2")
        keyClick(Qt.Key_Up, Qt.ControlModifier)
        compare(editor.text, "SELECT 1")
        keyClick(Qt.Key_Up, Qt.ControlModifier)
        compare(editor.text, "SELECT 1", "nothing older")
        keyClick(Qt.Key_Down, Qt.ControlModifier)
        compare(editor.text, "SELECT 2")
        keyClick(Qt.Key_Down, Qt.ControlModifier)
        compare(editor.text, "SELECT 3 -- typing", "back to the text being typed")

        // The journals keep a history of their own.
        remoteDb.db = "logs"
        tryVerify(() => remoteDb.db === "logs" && !remoteDb.busy, network)
        testCase.panel.history.clear()
        editor.text = ""
        editor.forceActiveFocus()
        keyClick(Qt.Key_Up, Qt.ControlModifier)
        compare(editor.text, "")
        remoteDb.db = "point"
        tryVerify(() => testCase.panel.history.entries.length === 2, network)
    }

    function test_2_historyListSearchAndPick() {
        testCase.panel.history.clear()
        runInConsole("SELECT name FROM goods WHERE id = 7")
        runInConsole("SELECT count(*) FROM receipts")
        mouseClick(child("historyButton"))
        const popup = testCase.panel.historyPopup
        tryVerify(() => popup.opened)
        const list = child("historyList")
        compare(list.count, 2)
        const search = child("historySearch")
        verify(search.activeFocus, "the search field takes the keyboard")
        keyClick("G")
        keyClick("O")
        keyClick("O")
        tryCompare(list, "count", 1)
        waitForRendering(list)
        mouseClick(list.itemAtIndex(0))
        tryVerify(() => !popup.visible)
        compare(child("sqlEditor").text, "SELECT name FROM goods WHERE id = 7")

        search.text = ""
        popup.open()
        search.text = "nothing like it"
        compare(list.count, 0)
        compare(child("historyEmpty").text, "Ничего не найдено")
        popup.close()
    }

    function test_3_highlightingOnTheEditorsDocument() {
        const editor = child("sqlEditor")
        editor.text = "SELECT 'milk' FROM goods -- note"
        waitForRendering(editor)
        const doc = editor.textDocument
        const h = testCase.panel.highlighter
        compare(tools.colorAt(doc, 0), h.keywordColor)
        compare(tools.colorAt(doc, 8), h.stringColor)
        compare(tools.colorAt(doc, 28), h.commentColor)
    }

    function test_4_completion_data() {
        return [
            { tag: "table", text: "SELECT * FROM goo", expected: "SELECT * FROM goods" },
            { tag: "column after the table's name", text: "SELECT goods.bar", expected: "SELECT goods.barcode" },
        ]
    }

    function test_4_completion(data) {
        // Columns are offered from schemas already read: open the table once.
        remoteDb.openTable("goods")
        tryVerify(() => remoteDb.table === "goods" && !remoteDb.busy, network)
        const editor = child("sqlEditor")
        editor.text = data.text
        editor.cursorPosition = data.text.length
        editor.forceActiveFocus()
        keyClick(Qt.Key_Space, Qt.ControlModifier)
        const popup = testCase.panel.completionPopup
        tryVerify(() => popup.opened, 5000, "offers names")
        verify(editor.activeFocus, "the editor keeps the keyboard")
        keyClick(Qt.Key_Return)
        tryVerify(() => !popup.visible)
        compare(editor.text, data.expected)
    }

    function test_5_completionByClickAndNothingToOffer() {
        const editor = child("sqlEditor")
        editor.text = "SELECT * FROM rece"
        editor.cursorPosition = editor.text.length
        editor.forceActiveFocus()
        keyClick(Qt.Key_Space, Qt.ControlModifier)
        const popup = testCase.panel.completionPopup
        tryVerify(() => popup.opened)
        const list = child("completionList")
        verify(list.count >= 2, "receipts and receipt_lines")
        waitForRendering(list)
        let index = -1
        for (let i = 0; i < list.count; ++i) {
            if (list.model[i] === "receipt_lines")
                index = i
        }
        verify(index >= 0)
        mouseClick(list.itemAtIndex(index))
        tryVerify(() => !popup.visible)
        compare(editor.text, "SELECT * FROM receipt_lines")

        // Inside a string nothing is offered and no list opens.
        editor.text = "SELECT 'goo"
        editor.cursorPosition = editor.text.length
        keyClick(Qt.Key_Space, Qt.ControlModifier)
        wait(100)
        verify(!popup.visible)
        compare(editor.text, "SELECT 'goo")
    }
}
