import QtQuick
import QtTest
import KordexReceiver

// «Структура» beside the table's title on a live session: columns with key order, NOT NULL
// and default, indexes with their columns, and the CREATE statement, which «Копировать»
// puts on the clipboard.
TestCase {
    id: testCase
    name: "Structure"
    width: 1280
    height: 800
    visible: true
    when: windowShown

    readonly property int network: 15000

    DatabaseView {
        id: view
        width: 1280
        height: 800
    }

    TextEdit { id: pasteTarget }

    function initTestCase() {
        verify(simStarted)
        view.active = true
        tools.connectSession()
        tryVerify(() => remoteDb.ready && remoteDb.tables.length > 0, network, "the table list arrives")
    }

    function cleanup() {
        view.structureDialog.close()
    }

    function child(parent, name) {
        const item = findChild(parent, name)
        verify(item, name)
        return item
    }

    function columnTexts(dialog, name) {
        for (const c of dialog.structure.columns) {
            if (c.name === name)
                return c
        }
        return null
    }

    function test_1_columnsIndexesAndCreate_data() {
        return [
            { tag: "goods", table: "goods", column: "unit", key: 0, notNull: true, defaultValue: "'шт'" },
            { tag: "composite key", table: "receipt_lines", column: "line_no", key: 2, notNull: true, defaultValue: "" },
        ]
    }

    function test_1_columnsIndexesAndCreate(data) {
        remoteDb.openTable(data.table)
        tryVerify(() => remoteDb.table === data.table && !remoteDb.busy, network)
        mouseClick(child(view, "structureButton"))
        const dialog = view.structureDialog
        tryVerify(() => dialog.opened)
        tryVerify(() => !dialog.structure.loading && dialog.structure.createSql !== "", network)
        compare(dialog.title, "Структура «" + data.table + "»")
        compare(child(dialog.contentItem, "structureError").visible, false)
        const column = columnTexts(dialog, data.column)
        verify(column, data.column)
        compare(column.keyOrder, data.key)
        compare(column.notNull, data.notNull)
        compare(column.hasDefault ? column.defaultValue : "", data.defaultValue)
        compare(child(dialog.contentItem, "structureColumns").count, dialog.structure.columns.length)
        compare(child(dialog.contentItem, "structureIndexes").count, dialog.structure.indexes.length)
        const create = child(dialog.contentItem, "createSql")
        verify(create.text.startsWith("CREATE TABLE " + data.table), create.text)
        verify(create.readOnly)

        mouseClick(child(dialog.contentItem, "copyCreateButton"))
        pasteTarget.text = ""
        pasteTarget.paste()
        compare(pasteTarget.text, create.text)
    }
}
