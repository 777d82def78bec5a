import QtQuick
import QtTest
import KordexReceiver

// BLOB cells in the value window on a live session: a picture with its pixel and byte
// size (inline, and one read from the terminal in pieces), saving the bytes to a file
// without replacing one unasked, and in write mode a file's bytes staged as an edit and
// shown as a hex dump.
TestCase {
    id: testCase
    name: "BlobCell"
    width: 1280
    height: 800
    visible: true
    when: windowShown

    readonly property int network: 15000
    property var win: findChild(view, "valueWindow")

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

    function init() {
        remoteDb.tableModel.discardEdits()
        remoteDb.writeMode = false
        remoteDb.openTable("goods")
        tryVerify(() => remoteDb.table === "goods" && remoteDb.tableModel.rows > 0 && !remoteDb.busy, network)
    }

    function cleanup() {
        win.blobOverwriteDialog.close()
        win.hide()
    }

    function child(parent, name) {
        const item = findChild(parent, name)
        verify(item, name)
        return item
    }

    function pictureColumn() {
        return remoteDb.tableModel.columns.indexOf("picture")
    }

    function test_1_picture_data() {
        return [
            { tag: "read in pieces", row: 0, edge: 48 },
            { tag: "inline", row: 4, edge: 16 },
        ]
    }

    function test_1_picture(data) {
        view.openValue(data.row, pictureColumn())
        tryVerify(() => win.visible && win.blob)
        tryVerify(() => win.blobView.complete, network, "all bytes arrive")
        const info = child(win.contentItem, "blobInfo")
        verify(info.text.startsWith("PNG · " + data.edge + " × " + data.edge + " пикс. · "), info.text)
        verify(info.text.endsWith(" байт"), info.text)
        const picture = child(win.contentItem, "blobPicture")
        tryCompare(picture, "status", Image.Ready, network)
        compare(picture.implicitWidth, data.edge, "never scaled up")
        verify(!child(win.contentItem, "blobLoadButton").visible, "no loading outside write mode")

        const file = "picture-" + data.row + ".png"
        tools.remove(file)
        win.saveBlob(tools.url(file), false)
        compare(tools.size(file), win.blobView.byteSize)
        compare(child(win.contentItem, "blobNote").text.indexOf("Сохранено в файл"), 0)

        // A second save asks before replacing the file.
        tools.write(file, "keep")
        win.saveBlob(tools.url(file), false)
        tryVerify(() => win.blobOverwriteDialog.opened)
        compare(tools.readUtf8(file), "keep")
        mouseClick(child(win.blobOverwriteDialog.footer, "acceptButton"))
        tryVerify(() => tools.size(file) === win.blobView.byteSize, 5000, "replaced after the answer")
    }

    function test_2_fileStagedAsAnEditInWriteModeShowsHex() {
        remoteDb.writeMode = true
        tools.write("bytes.bin", "hello, BLOB")
        view.openValue(8, pictureColumn())
        tryVerify(() => win.visible && win.blob)
        const load = child(win.contentItem, "blobLoadButton")
        verify(load.visible)
        win.loadBlob(tools.url("bytes.bin"))
        compare(remoteDb.tableModel.editedRowCount, 1)
        compare(win.blobView.byteSize, 11)
        verify(!win.blobView.isPicture)
        const hex = child(win.contentItem, "blobHex")
        verify(hex.visible)
        verify(hex.text.indexOf("68 65 6c 6c 6f") >= 0 || hex.text.indexOf("68 65 6C 6C 6F") >= 0, hex.text)
        verify(hex.text.indexOf("hello, BLOB") >= 0, "the ASCII column")
        compare(remoteDb.tableModel.cell(8, pictureColumn()).text, "<BLOB 11 байт>")

        // Opened again, the window shows the staged bytes, not the terminal's.
        win.hide()
        view.openValue(8, pictureColumn())
        tryVerify(() => win.visible)
        compare(win.blobView.byteSize, 11)
        remoteDb.tableModel.discardEdits()
    }

    function test_3_thumbnailOnHover_data() {
        return [
            { tag: "inline picture", row: 4, shown: true },
            { tag: "NULL", row: 1, shown: false },
        ]
    }

    function test_3_thumbnailOnHover(data) {
        const col = pictureColumn()
        view.grid.positionViewAtCell(Qt.point(col, data.row), TableView.Contain)
        waitForRendering(view.grid)
        const cell = view.grid.itemAtCell(Qt.point(col, data.row))
        verify(cell, "cell on screen")
        mouseMove(cell, cell.width / 2, cell.height / 2)
        const loader = findChild(cell, "thumbnailLoader")
        verify(loader)
        if (!data.shown) {
            wait(Theme.toolTipDelay + 200)
            verify(!loader.active || !loader.item.visible)
            return
        }
        tryVerify(() => loader.item && loader.item.visible, 5000, "the thumbnail shows")
        const thumbnail = findChild(loader.item.contentItem, "thumbnail")
        tryCompare(thumbnail, "status", Image.Ready, 5000)
        compare(thumbnail.implicitWidth, 16)
        mouseMove(view, 5, 5)
        tryVerify(() => !loader.active)
    }
}
