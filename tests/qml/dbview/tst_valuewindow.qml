import QtQuick
import QtTest
import KordexReceiver

// The value window on cells of the real table model: NULL, JSON kept compact, broken JSON.
TestCase {
    id: testCase
    name: "DbValueWindow"
    width: 400
    height: 300
    visible: true
    when: windowShown

    Component {
        id: windowComponent
        DbValueWindow {
            db: remoteDb
        }
    }

    property var win: null

    // Columns: id, note (TEXT), doc (TEXT), qty (INTEGER).
    function init() {
        remoteDb.writeMode = true
        tableFixture.fill(["id", "note", "doc", "qty"],
                          JSON.stringify([[1, null, '{"a":1,"b":[1,2]}', 5],
                                          [2, "plain", '{\n  "a": 1\n}', 7],
                                          [3, "x", '{"a":', 9]]),
                          ["INTEGER", "TEXT", "TEXT", "INTEGER"], ["id"], [])
        win = createTemporaryObject(windowComponent, testCase)
        verify(win)
    }

    function cleanup() {
        if (win)
            win.hide()
        remoteDb.tableModel.discardEdits()
        remoteDb.writeMode = false
    }

    function cell(row, column) {
        return remoteDb.tableModel.cell(row, column)
    }

    function test_nullCellOpensEmptyWithTheSwitchOn() {
        win.openCell(0, 1)
        verify(win.visible)
        verify(win.editable)
        verify(win.initialNull)
        verify(win.nullChecked)
        compare(win.text, "")
        compare(findChild(win.contentItem, "valueEditor").placeholderText, "NULL")
        compare(win.title, ".note — строка 1")
        verify(!win.changed)
        win.finish()
        verify(!win.visible, "nothing changed: Готово just hides")
        verify(cell(0, 1).isNull)
        verify(!cell(0, 1).isEdited)
    }

    function test_nullSwitchOffAndTypingStoresText() {
        win.openCell(0, 1)
        win.nullChecked = false
        win.text = "hello"
        verify(win.changed)
        win.finish()
        verify(!win.visible)
        compare(cell(0, 1).text, "hello")
        verify(cell(0, 1).isEdited)
    }

    function test_nullSwitchOnStoresNull() {
        win.openCell(1, 1)
        verify(!win.nullChecked)
        win.nullChecked = true
        win.finish()
        verify(cell(1, 1).isNull)
    }

    function test_typedNullIsSqlNull() {
        win.openCell(1, 1)
        win.text = "NULL"
        win.finish()
        verify(cell(1, 1).isNull)
    }

    function test_compactJsonOpensIndentedAndIsStoredCompact() {
        win.openCell(0, 2)
        verify(win.compactJson)
        compare(win.text, '{\n  "a": 1,\n  "b": [\n    1,\n    2\n  ]\n}')
        verify(win.json.valid)
        win.text = win.text.replace('"a": 1', '"a": 2')
        win.finish()
        verify(!win.visible)
        compare(cell(0, 2).text, '{"a":2,"b":[1,2]}')
    }

    function test_indentedJsonIsStoredAsEdited() {
        win.openCell(1, 2)
        verify(!win.compactJson)
        compare(win.text, '{\n  "a": 1\n}')
        win.text = '{\n  "a": 3\n}'
        win.finish()
        compare(cell(1, 2).text, '{\n  "a": 3\n}')
    }

    function test_invalidJsonAsksBeforeSaving_data() {
        return [
            { tag: "save as is", accept: true },
            { tag: "keep editing", accept: false }
        ]
    }

    function test_invalidJsonAsksBeforeSaving(data) {
        win.openCell(2, 2)
        verify(!win.compactJson, "invalid JSON is not taken for compact JSON")
        win.text = '{"a": 1,'
        win.finish()
        verify(win.brokenJsonDialog.visible || win.brokenJsonDialog.opened)
        verify(win.visible)
        compare(win.brokenJsonDialog.title, "JSON с ошибкой")
        compare(win.brokenJsonDialog.acceptText, "Сохранить как есть")
        verify(win.brokenJsonDialog.message.startsWith("Строка 1, символ "))
        verify(win.brokenJsonDialog.message.endsWith(". Программа на терминале может не прочитать такое значение."))
        compare(findChild(win.contentItem, "valueStatus").text.indexOf("Ошибка JSON — строка 1, символ "), 0)
        if (data.accept) {
            win.brokenJsonDialog.accept()
            verify(!win.visible)
            compare(cell(2, 2).text, '{"a": 1,')
        } else {
            win.brokenJsonDialog.reject()
            verify(win.visible)
            compare(cell(2, 2).text, '{"a":')
        }
    }

    function test_plainTextShowsOnlyTheCount() {
        win.openCell(1, 1)
        compare(win.json, null)
        compare(findChild(win.contentItem, "valueStatus").text, "символов: 5")
        verify(!findChild(win.contentItem, "formatButton").visible)
        win.text = "  [1, 2]"
        win.checkJson()
        compare(findChild(win.contentItem, "valueStatus").text, "JSON · символов: 8")
        verify(findChild(win.contentItem, "formatButton").visible)
    }

    function test_cancelAsksOnlyWithChanges() {
        win.openCell(1, 1)
        win.cancel()
        verify(!win.visible)
        win.openCell(1, 1)
        win.text = "changed"
        win.cancel()
        verify(win.visible)
        verify(win.discardDialog.visible || win.discardDialog.opened)
        compare(win.discardDialog.title, "Закрыть без изменений?")
        win.discardDialog.accept()
        verify(!win.visible)
        compare(cell(1, 1).text, "plain", "nothing stored")
    }

    function test_readOnlyCellOnlyCloses() {
        remoteDb.writeMode = false
        win.openCell(1, 1)
        verify(!win.editable)
        verify(findChild(win.contentItem, "closeButton").visible)
        verify(!findChild(win.contentItem, "doneButton").visible)
        verify(findChild(win.contentItem, "valueEditor").readOnly)
        win.text = "x"
        win.finish()
        verify(!win.visible)
        compare(cell(1, 1).text, "plain")
    }

    function test_resetHidesWithoutStoring() {
        win.openCell(1, 1)
        win.text = "typed"
        tableFixture.fill(["id"], "[[1]]", ["INTEGER"], ["id"], [])
        verify(!win.visible)
        verify(!remoteDb.tableModel.hasEdits)
    }

    function test_cellOutsideTheModelDoesNothing() {
        win.openCell(10, 1)
        verify(!win.visible)
        compare(win.row, -1)
    }
}
