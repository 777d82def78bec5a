import QtQuick
import QtTest
import KordexReceiver

// A downloaded snapshot opened in the same tab: offered in the «Сохранено:» message, the
// banner names the file, write mode asks once and then writes to the file only, and
// «Закрыть файл» returns to the live terminal.
TestCase {
    id: testCase
    name: "LocalFile"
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
        tryVerify(() => remoteDb.ready && remoteDb.tables.length > 0, network, "the table list arrives")
    }

    function child(name) {
        const item = findChild(view, name)
        verify(item, name)
        return item
    }

    function column(name) {
        return remoteDb.tableModel.columns.indexOf(name)
    }

    function test_1_downloadedSnapshotOpensEditsAndCloses() {
        remoteDb.download(tools.folder())
        tryVerify(() => remoteDb.message.startsWith("Сохранено:\n"), 60000, "the snapshot arrives")
        const offer = child("openSavedButton")
        tryVerify(() => offer.visible)
        mouseClick(offer)
        tryVerify(() => view.localFile && remoteDb.ready && remoteDb.tables.length > 0, network)
        compare(remoteDb.db, "point")
        const banner = child("localFileBanner")
        verify(banner.visible)
        const path = view.snapshot.pointFile
        verify(path !== "")
        compare(child("localFileText").text, "Файл: " + view.fileName(path) + " — " + path)

        // Write mode asks once, then edits go to the file and not to the terminal.
        remoteDb.openTable("goods")
        tryVerify(() => remoteDb.table === "goods" && remoteDb.tableModel.rows > 0 && !remoteDb.busy, network)
        remoteDb.writeMode = true
        const ask = view.localWriteDialog
        tryVerify(() => ask.opened)
        mouseClick(findChild(ask.footer, "acceptButton"))
        tryVerify(() => view.snapshot.writable)
        verify(remoteDb.writeMode)
        const before = tools.scalar("point", "SELECT name FROM goods WHERE id = 1")
        remoteDb.tableModel.setCell(0, column("name"), "Local milk")
        view.save()
        tryVerify(() => !remoteDb.saving && !view.hasEdits, network)
        verify(!remoteDb.messageIsError, remoteDb.message)
        remoteDb.writeMode = false
        remoteDb.writeMode = true
        wait(50)
        verify(!ask.visible, "asked once only")
        remoteDb.writeMode = false
        compare(tools.scalar("point", "SELECT name FROM goods WHERE id = 1"), before)

        // Back to the live terminal; the file kept the edit.
        mouseClick(child("closeFileButton"))
        tryVerify(() => !view.localFile && remoteDb.ready && remoteDb.tables.length > 0, network)
        verify(!banner.visible)
        remoteDb.openTable("goods")
        tryVerify(() => remoteDb.table === "goods" && remoteDb.tableModel.rows > 0 && !remoteDb.busy, network)
        compare(remoteDb.tableModel.cell(0, column("name")).text, before)

        view.openFile(tools.url(view.fileName(path)))
        tryVerify(() => view.localFile && remoteDb.tables.length > 0, network)
        remoteDb.openTable("goods")
        tryVerify(() => remoteDb.table === "goods" && remoteDb.tableModel.rows > 0 && !remoteDb.busy, network)
        compare(remoteDb.tableModel.cell(0, column("name")).text, "Local milk")
        view.closeLocalFile()
        tryVerify(() => !view.localFile && remoteDb.ready, network)
    }

    function test_2_logsFileOpensAsTheJournals() {
        const logs = tools.files().filter(name => name.indexOf("logs") >= 0)
        compare(logs.length, 1, tools.files().join(", "))
        view.openFile(tools.url(logs[0]))
        tryVerify(() => view.localFile && remoteDb.ready && remoteDb.tables.length > 0, network)
        compare(remoteDb.db, "logs")
        compare(child("localFileText").text.indexOf("Файл: " + logs[0] + " — "), 0)
        view.closeLocalFile()
        tryVerify(() => !view.localFile && remoteDb.ready && remoteDb.tables.length > 0, network)
    }

    function test_3_notADatabaseIsReported() {
        tools.write("note.txt", "not a database at all, just some words in a text file")
        view.openFile(tools.url("note.txt"))
        wait(100)
        verify(!view.localFile)
        verify(child("bannerText").text !== "", "the reason is shown")
        view.notice = ""
    }
}
