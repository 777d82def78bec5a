import QtQuick
import QtTest
import KordexReceiver

// Export from the table pane and from the console on a live session: the file holds the
// view as filtered and sorted, an existing file is replaced only when the operator agrees,
// and «Отмена» on a slow terminal leaves no file behind.
TestCase {
    id: testCase
    name: "Export"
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

    function initTestCase() {
        verify(simStarted)
        view.active = true
        tools.connectSession()
        tryVerify(() => remoteDb.ready, network, "the terminal attaches to the data channel")
        tryVerify(() => remoteDb.tables.length > 0, network, "the table list arrives")
    }

    function init() {
        tools.setReplyDelay(0)
        remoteDb.writeMode = false
        view.exportDialog.close()
        view.exportDialog.overwriteDialog.close()
        tryVerify(() => !view.exportDialog.exporter.running, network)
    }

    function child(parent, name) {
        const item = findChild(parent, name)
        verify(item, name)
        return item
    }

    function openTable(name) {
        const list = child(view, "tableList")
        child(view, "tableSearch").text = ""
        let index = -1
        for (let i = 0; i < list.count; ++i) {
            if (list.model[i].name === name)
                index = i
        }
        verify(index >= 0, name)
        list.positionViewAtIndex(index, ListView.Contain)
        mouseClick(list.itemAtIndex(index))
        tryCompare(remoteDb, "table", name)
        tryVerify(() => remoteDb.tableModel.rows > 0 && !remoteDb.busy, network, "the first page of " + name)
    }

    function lines(text) {
        return text.split("\r\n").join("\n").split("\n").filter(line => line !== "")
    }

    // Fills the dialog's fields and starts it; the file dialog is the platform's and stays closed.
    function runExport(dialog, file, format, separator, bom) {
        const formatBox = child(dialog.contentItem, "exportFormat")
        formatBox.currentIndex = format
        if (format === 0) {
            child(dialog.contentItem, "exportSeparator").currentIndex = separator
            child(dialog.contentItem, "exportBom").checked = bom
        }
        child(dialog.contentItem, "exportFile").text = tools.path(file)
        mouseClick(child(dialog.footer, "exportStart"))
    }

    function test_1_tableAsFilteredAndSorted_data() {
        return [
            { tag: "CSV ; with BOM", format: 0, separator: 0, bom: true, file: "goods.csv",
              header: "\u00ef\u00bb\u00bfid;uuid;name;price;", first: "3;" },
            { tag: "CSV , without BOM", format: 0, separator: 1, bom: false, file: "goods-comma.csv",
              header: "id,uuid,name,price,", first: "3," },
            { tag: "CSV tab", format: 0, separator: 2, bom: false, file: "goods-tab.csv",
              header: "id\tuuid\tname\tprice\t", first: "3\t" },
            { tag: "JSON Lines", format: 1, separator: 0, bom: false, file: "goods.jsonl", header: "", first: "{" },
        ]
    }

    function test_1_tableAsFilteredAndSorted(data) {
        openTable("goods")
        view.filterBar.clear()
        view.filterBar.addCondition("id", "le", "3")
        tryVerify(() => remoteDb.filtered && remoteDb.totalRows === 3 && !remoteDb.busy, network)
        remoteDb.setSort("id", 2)
        tryVerify(() => remoteDb.orderBy === "id" && !remoteDb.busy, network)

        // Ctrl+E opens the dialog on the open table.
        view.grid.forceActiveFocus()
        keyClick(Qt.Key_E, Qt.ControlModifier)
        const dialog = view.exportDialog
        tryVerify(() => dialog.opened)
        compare(dialog.title, "Экспорт таблицы «goods»")
        tools.remove(data.file)
        const done = signalSpy.createObject(testCase, { target: dialog.exporter, signalName: "finished" })
        runExport(dialog, data.file, data.format, data.separator, data.bom)
        done.wait(network)
        compare(done.signalArguments[0][0], true, done.signalArguments[0][1])
        // A picture too large to travel in a page is named in the outcome, not hidden.
        const outcome = child(dialog.contentItem, "exportResult").text
        verify(outcome.startsWith("Выгружено строк: 3"), outcome)
        verify(outcome.endsWith(" — " + tools.path(data.file)), outcome)

        const written = data.format === 0 ? tools.readLatin1(data.file) : tools.readUtf8(data.file)
        const rows = lines(written)
        if (data.format === 0) {
            compare(rows.length, 4, written)
            verify(rows[0].startsWith(data.header), rows[0])
            verify(rows[1].startsWith(data.first), rows[1])
            verify(rows[3].startsWith(data.first.replace("3", "1")), rows[3])
        } else {
            compare(rows.length, 3, written)
            compare(JSON.parse(rows[0]).id, 3)
            compare(JSON.parse(rows[2]).id, 1)
        }
        dialog.close()
        view.filterBar.clear()
        remoteDb.setSort("", 0)
        tryVerify(() => !remoteDb.filtered && !remoteDb.busy, network)
    }

    function test_2_existingFileIsReplacedOnlyWhenAsked() {
        openTable("goods")
        tools.write("taken.csv", "keep me")
        const dialog = view.exportDialog
        dialog.ask(false)
        tryVerify(() => dialog.opened)
        runExport(dialog, "taken.csv", 0, 0, true)
        const overwrite = dialog.overwriteDialog
        tryVerify(() => overwrite.opened, 5000, "asks before replacing")
        verify(!dialog.exporter.running)
        mouseClick(child(overwrite.footer, "rejectButton"))
        tryVerify(() => !overwrite.visible)
        compare(tools.readUtf8("taken.csv"), "keep me")

        const done = signalSpy.createObject(testCase, { target: dialog.exporter, signalName: "finished" })
        mouseClick(child(dialog.footer, "exportStart"))
        tryVerify(() => overwrite.opened)
        mouseClick(child(overwrite.footer, "acceptButton"))
        done.wait(network)
        verify(done.signalArguments[0][0], done.signalArguments[0][1])
        verify(tools.readLatin1("taken.csv").startsWith("\u00ef\u00bb\u00bfid;"))
    }

    function test_3_consoleResult() {
        view.consoleButton.checked = true
        const editor = child(view, "sqlEditor")
        editor.text = "SELECT id, name FROM goods WHERE id <= 2 ORDER BY id"
        mouseClick(child(view, "runSqlButton"))
        tryVerify(() => remoteDb.consoleModel.rows === 2 && !remoteDb.busy, network)
        const button = child(view, "exportResultButton")
        verify(button.enabled)
        mouseClick(button)
        const dialog = view.exportDialog
        tryVerify(() => dialog.opened)
        compare(dialog.title, "Экспорт результата запроса")
        tools.remove("result.jsonl")
        const done = signalSpy.createObject(testCase, { target: dialog.exporter, signalName: "finished" })
        runExport(dialog, "result.jsonl", 1)
        done.wait(network)
        verify(done.signalArguments[0][0], done.signalArguments[0][1])
        const rows = lines(tools.readUtf8("result.jsonl"))
        compare(rows.length, 2)
        compare(Object.keys(JSON.parse(rows[0])), ["id", "name"])
        dialog.close()
        view.consoleButton.checked = false
    }

    function test_4_cancelOnASlowTerminalLeavesNoFile() {
        openTable("goods")
        tools.setReplyDelay(3000)
        tools.remove("slow.csv")
        const dialog = view.exportDialog
        dialog.ask(false)
        tryVerify(() => dialog.opened)
        runExport(dialog, "slow.csv", 0, 0, true)
        tryVerify(() => dialog.exporter.running)
        const progress = child(dialog.contentItem, "exportProgressText")
        verify(progress.visible)
        verify(progress.text.startsWith("Записано строк: 0"), progress.text)
        const cancel = child(dialog.footer, "exportCancel")
        verify(cancel.visible)
        mouseClick(cancel)
        tryVerify(() => !dialog.exporter.running)
        compare(child(dialog.contentItem, "exportResult").text, "Выгрузка отменена")
        verify(!tools.exists("slow.csv"))
        tools.setReplyDelay(0)
        wait(3500) // the late replies of the cancelled export arrive and are dropped
        verify(!tools.exists("slow.csv"))
    }

    Component {
        id: signalSpy
        SignalSpy {}
    }
}
