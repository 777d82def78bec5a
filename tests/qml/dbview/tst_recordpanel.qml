import QtQuick
import QtQuick.Controls
import QtTest
import KordexReceiver

// The record card's date hint and its way of following the grid.
TestCase {
    id: testCase
    name: "DbRecordPanel"
    width: 400
    height: 600
    visible: true
    when: windowShown

    TableView {
        id: grid
        width: 10
        height: 10
        model: remoteDb.tableModel
        selectionModel: ItemSelectionModel { model: remoteDb.tableModel }
        delegate: Item { implicitWidth: 10; implicitHeight: 10 }
    }

    Component {
        id: panelComponent
        DbRecordPanel {
            width: 400
            height: 600
            table: grid
            db: remoteDb
        }
    }

    property var panel: null

    function init() {
        panel = createTemporaryObject(panelComponent, testCase)
        verify(panel)
    }

    function localText(ms) {
        return Qt.formatDateTime(new Date(ms), "dd.MM.yyyy HH:mm:ss")
    }

    function test_dateHint_data() {
        const moment = 1767225600 // 2026-01-01 00:00:00 UTC
        return [
            { tag: "seconds in created_at", name: "created_at", text: String(moment), expected: localText(moment * 1000) },
            { tag: "milliseconds give the same moment", name: "created_at", text: String(moment) + "000", expected: localText(moment * 1000) },
            { tag: "any case of the ending", name: "UpdateDATE", text: String(moment), expected: localText(moment * 1000) },
            { tag: "time", name: "open_time", text: "1767225600123", expected: localText(1767225600123) },
            { tag: "_ts", name: "sync_ts", text: String(moment), expected: localText(moment * 1000) },
            { tag: "other column", name: "amount", text: String(moment), expected: "" },
            { tag: "eleven digits", name: "created_at", text: "17672256001", expected: "" },
            { tag: "not only digits", name: "created_at", text: "176722560a", expected: "" },
            { tag: "signed", name: "created_at", text: "-176722560", expected: "" },
            { tag: "surrounding space", name: "created_at", text: " 1767225600", expected: "" }
        ]
    }

    function test_dateHint(data) {
        compare(panel.dateHint(data.name, data.text), data.expected)
    }

    function test_followsTheCurrentRow() {
        tableFixture.fill(["id", "name"], '[[1, "a"], [2, "b"], [3, "c"]]', ["INTEGER", "TEXT"], ["id"], [])
        compare(panel.row, -1)
        compare(findChild(panel, "recordTitle").text, "Запись")
        panel.moveTo(1)
        compare(grid.currentRow, 1)
        compare(findChild(panel, "recordTitle").text, "Запись 2 из 3")
        panel.moveTo(3)
        compare(grid.currentRow, 1, "a row outside the model is ignored")
        panel.moveTo(-1)
        compare(grid.currentRow, 1)
    }
}
