import QtQuick
import QtTest
import KordexReceiver

// The database tab on a live session with the simulator's terminal: browsing, filtering,
// editing and saving, a failed save, the value window, the console and the snapshot.
TestCase {
    id: testCase
    name: "DatabaseSession"
    width: 1280
    height: 800
    visible: true
    when: windowShown

    readonly property int network: testWaitTimeout
    // A terminal on a poor link: long enough for a click or two before the reply.
    readonly property int slowReply: 1500

    DatabaseView {
        id: view
        width: 1280
        height: 800
    }

    function initTestCase() {
        verify(simStarted)
        view.active = true
        terminal.connectSession()
        tryVerify(() => remoteDb.ready, network, "the terminal attaches to the data channel")
        tryVerify(() => remoteDb.tables.length > 0, network, "the table list arrives")
    }

    function init() {
        terminal.setReplyDelay(0)
        terminal.setMoveRowEvery(0)
        remoteDb.clearMessage() // a case waiting for a message must not find the last one's
        remoteDb.tableModel.discardEdits()
        remoteDb.writeMode = false
        remoteDb.db = "point"
        view.active = true
        tryVerify(() => remoteDb.tables.length > 0, network)
    }

    function child(name) {
        const item = findChild(view, name)
        verify(item, name)
        return item
    }

    function column(name) {
        return remoteDb.tableModel.columns.indexOf(name)
    }

    function openTable(name) {
        const list = child("tableList")
        child("tableSearch").text = ""
        let index = -1
        for (let i = 0; i < list.count; ++i) {
            if (list.model[i].name === name)
                index = i
        }
        verify(index >= 0, name)
        list.positionViewAtIndex(index, ListView.Contain)
        const entry = list.itemAtIndex(index)
        verify(entry, "entry of " + name)
        mouseClick(entry)
        tryCompare(remoteDb, "table", name)
        tryVerify(() => remoteDb.tableModel.rows > 0 && !remoteDb.busy, network, "the first page of " + name)
        waitForRendering(view.grid)
    }

    // Puts the grid's current cell on (row, column) from the keyboard's point of view.
    function goTo(row, col) {
        view.grid.forceActiveFocus()
        view.grid.makeCurrent(row, col, 3 /* ClearAndSelect */)
        waitForRendering(view.grid)
    }

    function typeInCell(row, col, text) {
        goTo(row, col)
        keyClick(Qt.Key_F2)
        const editor = findChild(view.grid, "cellEditor")
        verify(editor, "in-cell editor")
        editor.selectAll()
        keyClick(Qt.Key_Delete)
        for (const ch of text)
            keyClick(ch)
        keyClick(Qt.Key_Return)
    }

    function test_1_tableSearchIgnoresCase() {
        const total = remoteDb.tables.length
        verify(total > 1)
        child("tableSearch").text = "GOOD"
        compare(child("tableList").count, 1)
        compare(child("tableCounter").text, "Таблиц: 1 из " + total)
        child("tableSearch").text = ""
        compare(child("tableCounter").text, "Таблиц: " + total)
    }

    function test_2_filterEditTwoCellsAndSave() {
        openTable("goods")
        compare(child("tableTitle").text, "goods")
        compare(child("tableNote").text, "есть uuid — правки можно отправлять в синхронизацию")

        view.filterBar.addCondition("id", "le", "5")
        tryVerify(() => remoteDb.filtered && remoteDb.tableModel.rows === 5 && remoteDb.totalRows === 5, network)
        compare(child("footerCounts").text, "Строк: 5 (отбор)")

        remoteDb.writeMode = true
        const name = column("name")
        const unit = column("unit")
        typeInCell(0, name, "Milk A")
        typeInCell(2, unit, "pack")
        compare(remoteDb.tableModel.editedRowCount, 2)
        compare(child("editsLabel").text, "Не сохранено строк: 2")
        compare(view.grid.itemAtCell(Qt.point(name, 0)).fill, Qt.color("#ffe9a8"))

        keyClick(Qt.Key_S, Qt.ControlModifier)
        tryCompare(remoteDb, "message", "Сохранено строк: 2 (только на терминале, без синхронизации)", network)
        verify(!remoteDb.messageIsError)
        verify(!view.hasEdits)
        compare(child("bannerText").text, remoteDb.message)
        compare(terminal.scalar("point", "SELECT name FROM goods WHERE id = 1"), "Milk A")
        compare(terminal.scalar("point", "SELECT unit FROM goods WHERE id = 3"), "pack")

        view.filterBar.clear()
        tryVerify(() => !remoteDb.filtered && remoteDb.tableModel.rows > 5, network)
    }

    function test_3_failedSaveMarksTheRow() {
        openTable("goods")
        remoteDb.writeMode = true
        terminal.setMoveRowEvery(1)
        const name = column("name")
        const price = column("price")
        typeInCell(1, name, "Kefir B")
        keyClick(Qt.Key_S, Qt.ControlModifier)
        tryVerify(() => !remoteDb.saving && remoteDb.messageIsError, network)
        compare(remoteDb.message, "Сохранено строк: 0, не сохранено: 1\nСтрока 2: строка не найдена — возможно, её уже изменили или удалили на терминале")
        compare(remoteDb.tableModel.rowState(1), 2)
        verify(view.hasEdits, "the edit stays, marked failed")
        goTo(4, price) // off the failed row, so its cells show their own fill
        compare(view.grid.itemAtCell(Qt.point(name, 1)).fill, Qt.color("#f8c9c5"))
        compare(view.grid.itemAtCell(Qt.point(price, 1)).fill, Qt.color("#fdecea"))
        const banner = child("statusBanner")
        compare(banner.color, Qt.color("#fdecea"))
        compare(child("bannerText").color, Qt.color("#b71c1c"))
    }

    function test_4_jsonCellInTheValueWindow() {
        openTable("goods")
        remoteDb.writeMode = true
        const attributes = column("attributes")
        verify(attributes >= 0)
        let row = -1
        for (let r = 0; r < remoteDb.tableModel.rows && row < 0; ++r) {
            const text = remoteDb.tableModel.cell(r, attributes).text
            if (JsonText.looksLikeJson(text) && text.indexOf("\n") < 0)
                row = r
        }
        verify(row >= 0, "a row with compact JSON")
        const before = remoteDb.tableModel.cell(row, attributes).text
        goTo(row, attributes)
        keyClick(Qt.Key_Return) // JSON goes to the window even in write mode
        const win = view.valueWindow
        verify(win.visible)
        verify(win.compactJson)
        verify(win.text.indexOf("\n  ") > 0, "shown indented")
        win.text = win.text.replace(/\{\n/, '{\n  "checked": true,\n')
        win.finish()
        verify(!win.visible)
        const expected = before.replace(/^\{/, '{"checked":true,')
        compare(remoteDb.tableModel.cell(row, attributes).text, expected, "stored compact again")
        view.save()
        tryVerify(() => !remoteDb.saving && !view.hasEdits, network)
        const id = remoteDb.tableModel.cell(row, column("id")).text
        compare(terminal.scalar("point", "SELECT attributes FROM goods WHERE id = " + id), expected)
    }

    function test_5_consoleSelectAndConfirmedUpdate() {
        openTable("goods")
        view.consoleButton.checked = true
        const editor = child("sqlEditor")
        editor.text = "SELECT id, name FROM goods ORDER BY id LIMIT 3"
        mouseClick(child("runSqlButton"))
        tryCompare(remoteDb, "message", "Строк: 3", network)
        compare(remoteDb.consoleModel.rows, 3)
        compare(remoteDb.consoleModel.columns, ["id", "name"])
        const consoleGrid = child("consoleGrid")
        waitForRendering(consoleGrid)
        compare(consoleGrid.columns, 2)

        remoteDb.writeMode = true
        typeInCell(0, column("name"), "pending")
        editor.text = "UPDATE goods SET unit = 'box' WHERE id = 7"
        mouseClick(child("runSqlButton"))
        tryVerify(() => view.modifyDialog.opened)
        compare(view.modifyDialog.message, "Запрос выполнится в БД терминала «point» без синхронизации с сервером.")
        view.modifyDialog.accept()
        tryVerify(() => view.discardDialog.opened, 3000, "unsaved edits are asked about too")
        view.discardDialog.accept()
        tryCompare(remoteDb, "message", "Изменено строк: 1", network)
        compare(terminal.scalar("point", "SELECT unit FROM goods WHERE id = 7"), "box")
        verify(!view.hasEdits)
        view.consoleButton.checked = false
    }

    function test_6_selectInWriteModeRunsAtOnce() {
        remoteDb.writeMode = true
        view.consoleButton.checked = true
        child("sqlEditor").text = "-- look\nselect count(*) from goods"
        mouseClick(child("runSqlButton"))
        verify(!view.modifyDialog.opened)
        tryCompare(remoteDb, "message", "Строк: 1", network)
        view.consoleButton.checked = false
    }

    function test_7_downloadBothDatabases() {
        const dialog = findChild(view, "folderDialog")
        verify(dialog)
        compare(dialog.title, "Папка для сохранения БД")
        // The picker is the platform's dialog (or Qt's own): this case starts where it ends.
        remoteDb.download(terminal.folder())
        compare(remoteDb.message, "Создание снимка БД на терминале…")
        tryVerify(() => remoteDb.downloader.active, network, "the progress bar's source")
        verify(child("downloadProgress").visible)
        verify(child("cancelDownloadButton").visible)
        verify(!child("downloadButton").enabled)
        tryVerify(() => remoteDb.message.startsWith("Сохранено:\n"), network, remoteDb.message + " " + dialog.selectedFolder)
        verify(!remoteDb.messageIsError)
        const files = terminal.files()
        compare(files.length, 2)
        verify(files.some(f => f.startsWith("1234-") && f.endsWith("point.db")), files)
        verify(files.some(f => f.startsWith("1234-") && f.endsWith("logs.db")), files)
    }

    function test_8_shortcutsFollowTheTab() {
        openTable("goods")
        remoteDb.writeMode = true
        typeInCell(3, column("name"), "later")
        view.active = false
        keyClick(Qt.Key_S, Qt.ControlModifier)
        keyClick(Qt.Key_F5)
        wait(0) // let any queued reply in; nothing was sent
        verify(view.hasEdits, "Ctrl+S does nothing while the tab is not current")
        verify(!view.discardDialog.opened, "neither does F5")
        view.active = true
        keyClick(Qt.Key_F5)
        tryVerify(() => view.discardDialog.opened, 3000, "F5 asks before unsaved edits go")
        view.discardDialog.reject()
        verify(view.hasEdits)
        view.filterBar.searchText = "abc"
        view.grid.forceActiveFocus()
        keyClick(Qt.Key_F, Qt.ControlModifier)
        const search = findChild(view.filterBar, "filterSearchField")
        verify(search.activeFocus)
        compare(search.selectedText, "abc")
        search.text = ""
        keyClick(Qt.Key_S, Qt.ControlModifier)
        tryVerify(() => !view.hasEdits && !remoteDb.saving, network)
        const id = remoteDb.tableModel.cell(3, column("id")).text
        compare(terminal.scalar("point", "SELECT name FROM goods WHERE id = " + id), "later")
    }

    function test_9_switchingDatabaseAsksAndCanBeDeclined() {
        openTable("goods")
        remoteDb.writeMode = true
        typeInCell(0, column("name"), "kept")
        const box = child("dbBox")
        box.activated(1)
        tryVerify(() => view.discardDialog.opened)
        view.discardDialog.reject()
        compare(remoteDb.db, "point")
        compare(box.currentText, "point — основная")
        verify(view.hasEdits)
        box.activated(1)
        tryVerify(() => view.discardDialog.opened)
        view.discardDialog.accept()
        compare(remoteDb.db, "logs")
        compare(box.currentText, "logs — журналы")
        tryVerify(() => remoteDb.tables.length > 0, network)
        verify(!view.hasEdits)
    }

    function test_x_failedFilterShowsNoOldRows() {
        openTable("goods")
        tryVerify(() => remoteDb.hasMore && child("loadMoreButton").visible, network)
        const bar = view.filterBar
        findChild(bar, "sqlButton").checked = true
        findChild(bar, "rawWhereField").text = "id >"
        bar.applyNow()
        tryVerify(() => remoteDb.filtered && !remoteDb.busy && remoteDb.messageIsError, network)
        compare(remoteDb.tableModel.rows, 0, "the unfiltered rows do not pass for filtered ones")
        compare(child("footerCounts").text, "Строк: 0 (отбор)")
        verify(!child("loadMoreButton").visible, "nothing reads more of a view that failed")
        compare(child("centreMessage").text, "Строки не загружены. Исправьте отбор или обновите таблицу (F5).")
        compare(child("statusBanner").color, Qt.color("#fdecea"))

        findChild(bar, "rawWhereField").text = "id > 230"
        bar.applyNow()
        tryVerify(() => remoteDb.tableModel.rows > 0 && !remoteDb.busy, network)
        compare(remoteDb.message, "", "the old error goes with the view read well")
        verify(!remoteDb.loadFailed)
        verify(!child("statusBanner").visible)
        bar.clear()
        tryVerify(() => !remoteDb.filtered && !remoteDb.busy, network)
    }

    SignalSpy {
        id: pageSpy
        target: remoteDb
        signalName: "hasMoreChanged"
    }

    function test_x_shortFilteredPageAsksForNoMore() {
        openTable("goods")
        tryVerify(() => remoteDb.hasMore, network)
        // The grid, left at its end by the short page, asks for more at once; no second
        // page may go out for the few rows (earlier cases may have moved some away).
        verify(pageSpy.valid)
        pageSpy.clear()
        view.filterBar.addCondition("id", "le", "3")
        const done = () => remoteDb.filtered && !remoteDb.busy && remoteDb.totalRows > 0
                           && remoteDb.tableModel.rows === remoteDb.totalRows && remoteDb.totalRows <= 3
        tryVerify(done, network)
        wait(300)
        compare(pageSpy.count, 1)
        verify(!remoteDb.hasMore)
        view.filterBar.clear()
        tryVerify(() => !remoteDb.filtered && !remoteDb.busy, network)
    }

    function rowidCount(rowid) {
        return terminal.scalar("point", "SELECT COUNT(*) FROM cash_moves WHERE rowid = " + rowid)
    }

    // The delete dialog stays on the record it named while an earlier deletion (or a
    // reload) lands before the operator answers.
    function test_a_deleteDialogKeepsItsRecord_data() {
        return [
            { tag: "record below the deleted one moves up", first: 2, second: 5, reload: false, shownAt: 4 },
            { tag: "record above the deleted one stays", first: 5, second: 2, reload: false, shownAt: 2 },
            { tag: "record itself deleted meanwhile", first: 2, second: 2, reload: false, shownAt: -1 },
            { tag: "rows replaced by a reload", first: -1, second: 3, reload: true, shownAt: -1 },
        ]
    }

    function test_a_deleteDialogKeepsItsRecord(data) {
        openTable("cash_moves")
        remoteDb.writeMode = true
        const amount = column("amount")
        const dialog = view.deleteDialog
        terminal.setReplyDelay(slowReply)
        let firstRowid = ""
        if (data.first >= 0) {
            goTo(data.first, amount)
            firstRowid = remoteDb.tableModel.cell(data.first, 0).text
            mouseClick(child("deleteRowButton"))
            tryVerify(() => dialog.opened)
            dialog.accept()
            tryVerify(() => !dialog.visible)
        }
        goTo(data.second, amount)
        const named = remoteDb.tableModel.cell(data.second, 0).text
        const after = remoteDb.tableModel.cell(data.second + 1, 0).text
        mouseClick(child("deleteRowButton"))
        tryVerify(() => dialog.opened)
        compare(dialog.message, "Строка " + (data.second + 1)
                + " таблицы «cash_moves» будет удалена только на этом терминале, без синхронизации.")
        if (data.reload)
            remoteDb.reload()
        tryVerify(() => !remoteDb.busy, network, "the earlier reply arrives while the dialog is open")
        if (data.first >= 0)
            compare(rowidCount(firstRowid), 0)
        if (data.shownAt < 0) {
            tryVerify(() => !dialog.visible, 3000, "the dialog closes when its record goes")
            compare(child("bannerText").text, "Строки, о которой был вопрос, в таблице больше нет — ничего не удалено.")
            compare(rowidCount(after), 1, "nothing else is deleted")
            if (data.reload)
                compare(rowidCount(named), 1)
            return
        }
        verify(dialog.opened)
        compare(dialog.row, data.shownAt)
        compare(remoteDb.tableModel.cell(dialog.row, 0).text, named)
        compare(dialog.message, "Строка " + (data.shownAt + 1)
                + " таблицы «cash_moves» будет удалена только на этом терминале, без синхронизации.")
        dialog.accept()
        tryCompare(remoteDb, "message", "Строка удалена (только на терминале, без синхронизации)", network)
        tryVerify(() => !remoteDb.busy, network)
        compare(rowidCount(named), 0, "the record the dialog named is deleted")
        compare(rowidCount(after), 1, "its neighbour stays")
    }

    // An in-cell editor stays with its record while an earlier deletion lands, and closes,
    // writing nothing, when its own record goes.
    function test_b_editorKeepsItsRecord_data() {
        return [
            { tag: "record below the deleted one", deleted: 1, edited: 7, follows: true },
            { tag: "record above the deleted one", deleted: 7, edited: 3, follows: true },
            { tag: "the edited record deleted", deleted: 5, edited: 5, follows: false },
        ]
    }

    function test_b_editorKeepsItsRecord(data) {
        openTable("cash_moves")
        remoteDb.writeMode = true
        const amount = column("amount")
        const comment = column("comment")
        terminal.setReplyDelay(slowReply)
        goTo(data.deleted, amount)
        mouseClick(child("deleteRowButton"))
        tryVerify(() => view.deleteDialog.opened)
        view.deleteDialog.accept()
        tryVerify(() => !view.deleteDialog.visible)

        const edited = remoteDb.tableModel.cell(data.edited, 0).text
        const next = remoteDb.tableModel.cell(data.edited + 1, 0).text
        const nextComment = terminal.scalar("point", "SELECT comment FROM cash_moves WHERE rowid = " + next)
        const cell = view.grid.itemAtCell(Qt.point(comment, data.edited))
        verify(cell, "the comment cell")
        mouseDoubleClickSequence(cell)
        let editor = findChild(view.grid, "cellEditor")
        verify(editor, "in-cell editor")
        editor.selectAll()
        keyClick(Qt.Key_Delete)
        for (const ch of "AAA")
            keyClick(ch)
        tryVerify(() => !remoteDb.busy, network, "the deletion's reply")
        waitForRendering(view.grid)
        if (!data.follows) {
            compare(view.grid.editRow, -1, "the editor closed")
            verify(!findChild(view.grid, "cellEditor"))
            verify(!view.hasEdits, "nothing typed stays behind")
            for (const ch of "BBB")
                keyClick(ch)
            verify(!view.hasEdits, "nor goes to another record")
            return
        }
        compare(remoteDb.tableModel.cell(view.grid.editRow, 0).text, edited)
        editor = findChild(view.grid, "cellEditor")
        verify(editor, "the editor is open on its record")
        verify(editor.activeFocus)
        compare(editor.text, "AAA")
        for (const ch of "BBB")
            keyClick(ch)
        keyClick(Qt.Key_Return)
        compare(remoteDb.tableModel.editedRowCount, 1)
        view.save()
        tryVerify(() => !remoteDb.saving && !view.hasEdits, network)
        compare(terminal.scalar("point", "SELECT comment FROM cash_moves WHERE rowid = " + edited), "AAABBB")
        compare(terminal.scalar("point", "SELECT comment FROM cash_moves WHERE rowid = " + next), nextComment)
    }

    // The record card and the value window belong to their record too: a deletion landing
    // above moves them along, and one of their own record takes them off it, storing nothing.
    function test_c_cardAndWindowKeepTheirRecord_data() {
        return [
            { tag: "card, row above deleted", target: "card", deleted: 1, shown: 6, follows: true },
            { tag: "card, its record deleted", target: "card", deleted: 6, shown: 6, follows: false },
            { tag: "card, rows replaced by a reload", target: "card", deleted: -1, shown: 6, follows: false },
            { tag: "window, rows replaced by a reload", target: "window", deleted: -1, shown: 6, follows: false },
            { tag: "window, row above deleted", target: "window", deleted: 1, shown: 6, follows: true },
            { tag: "window, row below deleted", target: "window", deleted: 9, shown: 6, follows: true },
            { tag: "window, its record deleted", target: "window", deleted: 6, shown: 6, follows: false },
        ]
    }

    function test_c_cardAndWindowKeepTheirRecord(data) {
        openTable("cash_moves")
        remoteDb.writeMode = true
        const amount = column("amount")
        const comment = column("comment")
        view.cardButton.checked = true
        const card = child("recordPanel")
        const win = view.valueWindow
        const shown = remoteDb.tableModel.cell(data.shown, 0).text
        const neighbour = remoteDb.tableModel.cell(data.shown + 1, 0).text
        const commentOf = rowid => terminal.scalar("point", "SELECT comment FROM cash_moves WHERE rowid = " + rowid)
        const neighbourComment = commentOf(neighbour)
        terminal.setReplyDelay(slowReply)
        if (data.deleted >= 0) {
            goTo(data.deleted, amount)
            mouseClick(child("deleteRowButton"))
            tryVerify(() => view.deleteDialog.opened)
            view.deleteDialog.accept()
            tryVerify(() => !view.deleteDialog.visible)
        } else {
            remoteDb.reload() // a refresh asked for earlier, its page still on the way
        }

        goTo(data.shown, comment)
        let box = null
        if (data.target === "card") {
            const fields = findChild(card, "recordFields")
            tryVerify(() => fields.itemAtIndex(comment) !== null)
            box = findChild(fields.itemAtIndex(comment), "recordValue")
            verify(box)
            box.forceActiveFocus()
            box.selectAll()
            keyClick(Qt.Key_Delete)
            for (const ch of "AAA")
                keyClick(ch)
            compare(card.row, data.shown)
        } else {
            view.openValue(data.shown, comment)
            verify(win.visible)
            win.nullChecked = false
            win.text = "AAA"
        }
        tryVerify(() => !remoteDb.busy, network, "the deletion's or the page's reply")
        const now = data.deleted >= 0 && data.deleted < data.shown ? data.shown - 1 : data.shown
        if (data.target === "card") {
            compare(view.grid.currentRow, card.row, "the card shows the grid's current row")
            if (data.follows) {
                compare(card.row, now)
                compare(remoteDb.tableModel.cell(card.row, 0).text, shown)
                verify(box.activeFocus, "typing goes on")
                compare(findChild(card, "recordTitle").text, "Запись " + (now + 1) + " из " + remoteDb.totalRows)
            } else {
                verify(!box.activeFocus, "the field lets go of the record that went")
                verify(!view.hasEdits)
            }
            for (const ch of "BBB")
                keyClick(ch)
        } else {
            compare(win.visible, data.follows)
            if (data.follows) {
                compare(win.row, now)
                compare(win.title, "cash_moves.comment — строка " + (now + 1))
                win.text = "AAABBB"
                win.finish()
            }
            verify(!win.visible)
        }
        if (data.follows) {
            compare(remoteDb.tableModel.editedRowCount, 1)
            view.save()
            tryVerify(() => !remoteDb.saving && !view.hasEdits, network)
            compare(commentOf(shown), "AAABBB")
        } else {
            verify(!view.hasEdits, "nothing typed reaches another record")
        }
        compare(commentOf(neighbour), neighbourComment)
        view.cardButton.checked = false
    }

    // One question about unsaved edits at a time: what the box, the search field and the
    // rows show always agrees with what the answer did.
    function test_d_oneQuestionAtATime_data() {
        return [
            { tag: "database first, then a search, discarded", boxFirst: true, accept: true, db: "logs", search: "" },
            { tag: "database first, then a search, kept", boxFirst: true, accept: false, db: "point", search: "" },
            { tag: "search first, then the database, discarded", boxFirst: false, accept: true, db: "point", search: "q" },
        ]
    }

    function test_d_oneQuestionAtATime(data) {
        openTable("goods")
        remoteDb.writeMode = true
        typeInCell(0, column("name"), "unsaved")
        verify(view.hasEdits)
        terminal.setReplyDelay(300)
        const box = child("dbBox")
        const search = findChild(view.filterBar, "filterSearchField")
        const dialog = view.discardDialog
        if (data.boxFirst) {
            box.currentIndex = 1 // as the operator's choice shows it
            box.activated(1)
            tryVerify(() => dialog.opened)
            search.forceActiveFocus()
            keyClick(Qt.Key_Q)
            wait(600) // past the search's pause: it asks while the question is open
        } else {
            search.forceActiveFocus()
            keyClick(Qt.Key_Q)
            tryVerify(() => dialog.opened, 3000, "the search asks first")
            box.currentIndex = 1
            box.activated(1)
            compare(box.currentText, "point — основная", "the box is put back at once")
        }
        verify(dialog.opened)
        if (data.accept)
            dialog.accept()
        else
            dialog.reject()
        tryVerify(() => !dialog.visible)
        tryVerify(() => !remoteDb.busy, network)
        compare(remoteDb.db, data.db)
        compare(box.currentText, data.db === "logs" ? "logs — журналы" : "point — основная")
        compare(search.text, data.search)
        compare(view.hasEdits, !data.accept)
        if (data.db === "logs") {
            tryVerify(() => remoteDb.tables.length > 0 && remoteDb.table === "", network, "the tables of logs")
            compare(remoteDb.tableModel.rows, 0, "no rows of point stay on screen")
        } else {
            compare(remoteDb.table, "goods")
            compare(remoteDb.filtered, data.search !== "")
        }
        search.text = ""
        view.filterBar.clear()
        remoteDb.db = "point"
        tryVerify(() => !remoteDb.busy && remoteDb.tables.some(t => t.name === "goods"), network)
    }

    // The card counts the whole table once its count is known, not the page loaded so far.
    function test_e_cardCountsTheWholeTable() {
        remoteDb.db = "logs"
        tryVerify(() => !remoteDb.busy && remoteDb.tables.some(t => t.name === "events"), network)
        openTable("events")
        tryVerify(() => remoteDb.totalRows === 500, network)
        compare(remoteDb.tableModel.rows, 200)
        view.cardButton.checked = true
        goTo(0, 1)
        compare(findChild(child("recordPanel"), "recordTitle").text, "Запись 1 из 500")
        view.cardButton.checked = false
        remoteDb.db = "point"
        tryVerify(() => !remoteDb.busy && remoteDb.tables.some(t => t.name === "goods"), network)
    }

    // Scrolling down asks for the next page a screen before the end, so that it is in before
    // the operator gets there; the first page alone asks for nothing more.
    function test_f_nextPageComesBeforeTheEnd() {
        remoteDb.db = "logs"
        tryVerify(() => !remoteDb.busy && remoteDb.tables.some(t => t.name === "events"), network)
        openTable("events")
        const grid = view.grid
        wait(100)
        compare(remoteDb.tableModel.rows, 200, "nothing more while the top is shown")
        try {
            grid.contentY = grid.contentHeight - grid.height * 1.5
            verify(!grid.atYEnd)
            tryVerify(() => remoteDb.tableModel.rows === 400, network, "the next page before the end")
            verify(!grid.atYEnd)
        } finally {
            remoteDb.db = "point"
            tryVerify(() => !remoteDb.busy && remoteDb.tables.some(t => t.name === "goods"), network)
        }
    }

    function test_y_sortFromTheHeaderAndDeleteARow() {
        openTable("cash_moves") // no primary key: the hidden rowid is the key
        compare(view.firstColumn(), 1)
        const header = child("columnHeader")
        const amount = column("amount")
        const section = header.itemAtCell(Qt.point(amount, 0))
        verify(section)
        mouseClick(section)
        tryVerify(() => remoteDb.orderBy === "amount" && !remoteDb.orderDesc && !remoteDb.busy, network)
        view.headerMenu.name = "amount"
        view.headerMenu.itemAt(1).triggered()
        tryVerify(() => remoteDb.orderDesc && !remoteDb.busy, network)
        const top = Number(remoteDb.tableModel.cell(0, amount).text)
        const next = Number(remoteDb.tableModel.cell(1, amount).text)
        verify(top >= next, "descending")

        remoteDb.writeMode = true
        const before = remoteDb.totalRows
        goTo(2, amount)
        const rowid = remoteDb.tableModel.cell(2, 0).text
        mouseClick(child("deleteRowButton"))
        tryVerify(() => view.deleteDialog.opened)
        compare(view.deleteDialog.message,
                "Строка 3 таблицы «cash_moves» будет удалена только на этом терминале, без синхронизации.")
        goTo(5, amount) // the dialog keeps the row it was asked about
        view.deleteDialog.accept()
        tryCompare(remoteDb, "message", "Строка удалена (только на терминале, без синхронизации)", network)
        compare(remoteDb.totalRows, before - 1)
        compare(terminal.scalar("point", "SELECT COUNT(*) FROM cash_moves WHERE rowid = " + rowid), 0)
    }

    function test_z_channelFollowsTheTabAndTheSession() {
        view.active = false
        verify(remoteDb.ready, "leaving the tab leaves the channel open")
        terminal.disconnectSession()
        tryVerify(() => !remoteDb.ready && remoteDb.tables.length === 0, network, "the session's end closes it")
        compare(child("bannerText").text, "Подключитесь к терминалу на вкладке «Экран»")
        compare(child("statusBanner").color, Qt.color("#fdecea"))
        terminal.connectSession()
        tryVerify(() => String(receiver.dataUrl) !== "", network)
        verify(!remoteDb.ready, "not opened while the tab is not current")
        view.active = true
        tryVerify(() => remoteDb.ready && remoteDb.tables.length > 0, network, "opened with the tab")
    }
}
