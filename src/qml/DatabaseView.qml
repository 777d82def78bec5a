import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQml.Models
import KordexReceiver

// The "База данных" tab: the terminal's database through remoteDb. Everything shown comes
// from remoteDb and receiver; the view keeps only its own view state.
Item {
    id: view
    property bool active: false
    property string shownTable: ""
    readonly property bool hasEdits: remoteDb.tableModel.hasEdits
    readonly property bool connected: String(receiver.dataUrl) !== ""
    // A word of the view's own for the banner (a question it had to drop); the next
    // message of remoteDb replaces it.
    property string notice: ""

    readonly property alias grid: gridPane.table
    readonly property alias filterBar: filterBar
    readonly property alias valueWindow: valueWindow
    readonly property alias discardDialog: discardDialog
    readonly property alias modifyDialog: modifyDialog
    readonly property alias deleteDialog: deleteDialog
    readonly property alias exportDialog: exportDialog
    readonly property alias snapshot: snapshot
    readonly property QtObject workspace: remoteDb
    readonly property alias localWriteDialog: localWriteDialog
    // The workspace shows a file on this computer, not the terminal.
    readonly property bool localFile: snapshot.attached
    readonly property string localPath: remoteDb.db === "logs" ? snapshot.logsFile : snapshot.pointFile
    readonly property alias structureDialog: structureDialog
    readonly property alias cellMenu: cellMenu
    readonly property alias headerMenu: headerMenu
    readonly property alias tableSearch: tableListPane.tableSearch
    readonly property alias consoleButton: toolBar.consoleButton
    readonly property alias cardButton: cardButton

    // Whether saved edits can reach the sync journal, and if not why: the title line and the
    // sync box say it in their own words, from the one table below.
    readonly property string syncReason: remoteDb.canSync ? "sync" : remoteDb.db === "logs" ? "logs" : "noUuid"
    readonly property var syncNotes: ({
        sync: {
            note: qsTr("есть uuid — правки можно отправлять в синхронизацию"),
            tip: qsTr("Изменения уйдут на сервер и на другие устройства через журнал синхронизации.\nБез галки — только на этом терминале.")
        },
        logs: {
            note: qsTr("журналы не синхронизируются"),
            tip: qsTr("Журналы не синхронизируются")
        },
        noUuid: {
            note: qsTr("нет uuid — правки останутся только на терминале"),
            tip: qsTr("У таблицы нет колонки uuid — правка останется только на этом терминале")
        }
    })

    // The terminal whose rows are on screen, kept after its session ends.
    property string terminalCode: ""
    // The session ended with unsaved edits, which stay on screen until the operator decides.
    property bool editsOutlivedSession: false

    function syncChannel() {
        // A local file stays in view whatever the session does: closing the channel would
        // empty the table list it shows. Closing the file comes back here.
        if (localFile)
            return
        editsOutlivedSession = !connected && hasEdits
        if (editsOutlivedSession)
            return
        if (!connected)
            remoteDb.close()
        else if (active)
            remoteDb.open(receiver.dataUrl, receiver.code)
    }

    function confirmDiscard(action, onCancel) {
        // One question at a time: a second request replaced the first one's action, so the
        // answer then did something else than what the screen showed. A request made while
        // the question is open is refused, and the control that made it is put back.
        if (discardDialog.visible) {
            if (onCancel !== undefined && onCancel !== null)
                onCancel()
            return
        }
        if (!hasEdits) {
            action()
            return
        }
        discardDialog.action = action
        discardDialog.cancelAction = onCancel !== undefined ? onCancel : null
        discardDialog.open()
    }

    function refresh() {
        confirmDiscard(function () {
            remoteDb.refreshTables()
            remoteDb.reload()
        })
    }

    function save() {
        if (!hasEdits || !remoteDb.ready || remoteDb.saving)
            return
        // The editor hands every keystroke to the model, so closing it loses nothing.
        view.grid.closeEditor(false)
        remoteDb.applyEdits()
    }

    function copySelection() {
        let indexes = view.grid.selectionModel.selectedIndexes
        if (indexes.length === 0 && view.grid.currentRow >= 0)
            indexes = [remoteDb.tableModel.index(view.grid.currentRow, view.grid.currentColumn)]
        return remoteDb.tableModel.copyCells(indexes)
    }

    function copyRow(row) {
        const indexes = []
        for (let c = 0; c < remoteDb.tableModel.columns.length; ++c)
            indexes.push(remoteDb.tableModel.index(row, c))
        return remoteDb.tableModel.copyCells(indexes)
    }

    function openCellMenu(row, column) {
        const index = remoteDb.tableModel.index(row, column)
        if (!view.grid.selectionModel.isSelected(index))
            view.grid.selectionModel.clearSelection()
        view.grid.selectionModel.setCurrentIndex(index, ItemSelectionModel.NoUpdate)
        view.grid.forceActiveFocus()
        cellMenu.row = row
        cellMenu.column = column
        cellMenu.name = remoteDb.tableModel.columns[column] || ""
        cellMenu.cell = remoteDb.tableModel.cell(row, column)
        cellMenu.popup()
    }

    function opensInWindow(cell) {
        if (!cell || cell.isNull === true)
            return false
        const text = String(cell.text !== undefined ? cell.text : "")
        return text.length > 100 || /[\r\n]/.test(text) || JsonText.looksLikeJson(text)
    }

    function openValue(row, column) {
        view.grid.closeEditor(false)
        valueWindow.openCell(row, column)
    }

    function activateCell(row, column, toWindow) {
        const cell = remoteDb.tableModel.cell(row, column)
        if (!toWindow && cell.isEditable === true && !opensInWindow(cell))
            return false
        openValue(row, column)
        return true
    }

    function firstColumn() {
        return view.grid.firstColumn()
    }

    function shortValue(text) {
        const flat = String(text).replace(/\s+/g, " ")
        return flat.length > 28 ? flat.substring(0, 27) + "…" : flat
    }

    function formatCount(n) {
        return Number(n).toLocaleString(Qt.locale(), "f", 0)
    }

    onActiveChanged: syncChannel()
    onHasEditsChanged: {
        // Later: closing empties the model, whose edits this very change is about.
        if (!hasEdits && editsOutlivedSession)
            Qt.callLater(syncChannel)
    }

    Connections {
        target: receiver
        function onDataUrlChanged() {
            // Messages of an earlier session no longer apply: a new one starts with a clean banner.
            if (view.connected)
                remoteDb.clearMessage()
            view.syncChannel()
        }
        function onCodeChanged() {
            if (receiver.code === "")
                return
            // Write permission was given for one terminal, not for the next one.
            if (view.terminalCode !== "" && receiver.code !== view.terminalCode)
                remoteDb.writeMode = false
            view.terminalCode = receiver.code
        }
    }

    Connections {
        target: remoteDb
        function onMessageChanged() { view.notice = "" }
        function onTableChanged() {
            if (remoteDb.table === view.shownTable)
                return
            // The operator's widths belong to the table they were dragged on.
            view.shownTable = remoteDb.table
            view.grid.userWidths = ({})
            view.grid.forceLayout()
        }
    }

    Shortcut {
        objectName: "saveShortcut"
        sequence: StandardKey.Save
        enabled: view.active && remoteDb.writeMode
        onActivated: view.save()
    }
    Shortcut {
        objectName: "refreshShortcut"
        sequence: StandardKey.Refresh
        enabled: view.active && remoteDb.ready
        onActivated: view.refresh()
    }
    Shortcut {
        objectName: "exportShortcut"
        sequence: "Ctrl+E"
        enabled: view.active && remoteDb.table !== "" && !exportDialog.visible
        onActivated: exportDialog.ask(false)
    }
    Shortcut {
        objectName: "findShortcut"
        sequence: StandardKey.Find
        enabled: view.active && remoteDb.table !== ""
        onActivated: filterBar.focusSearch()
    }

    // Write mode seen from afar.
    Rectangle {
        objectName: "writeStripe"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: 3
        z: 1
        color: Theme.writeMode
        visible: remoteDb.writeMode
    }

    // The 13 pixels of a split handle double as the gap between panes.
    component HandleLine: Rectangle {
        id: handleItem
        readonly property bool beside: height > width
        readonly property bool lit: SplitHandle.hovered || SplitHandle.pressed
        readonly property bool down: SplitHandle.pressed
        readonly property bool over: SplitHandle.hovered
        implicitWidth: 13
        implicitHeight: 13
        color: "transparent"
        Rectangle {
            anchors.centerIn: parent
            width: handleItem.beside ? (handleItem.lit ? 3 : 1) : handleItem.width
            height: handleItem.beside ? handleItem.height : (handleItem.lit ? 3 : 1)
            radius: 1
            color: handleItem.down ? Theme.accent : handleItem.over ? Theme.handleHovered : Theme.line
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 6

        DbToolBar {
            id: toolBar
            objectName: "toolBar"
            Layout.fillWidth: true
            db: remoteDb
            confirmDiscard: view.confirmDiscard
            onRefreshRequested: view.refresh()
            onDownloadRequested: folderDialog.open()
            onOpenFileRequested: openFileDialog.open()
        }

        // Which source the tab shows, beyond doubt, while it is a local file.
        Rectangle {
            objectName: "localFileBanner"
            Layout.fillWidth: true
            visible: view.localFile
            implicitHeight: localRow.implicitHeight + 12
            radius: 4
            color: Theme.noteFill
            border.color: Theme.editsBorder
            RowLayout {
                id: localRow
                anchors.fill: parent
                anchors.margins: 6
                anchors.leftMargin: 10
                spacing: 10
                Label {
                    objectName: "localFileText"
                    Layout.fillWidth: true
                    elide: Text.ElideMiddle
                    textFormat: Text.PlainText
                    font.bold: true
                    color: Theme.textWarning
                    text: qsTr("Файл: %1 — %2").arg(view.fileName(view.localPath)).arg(view.localPath)
                          + (snapshot.writable ? qsTr(" (правки пишутся в этот файл)") : "")
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Button {
                    objectName: "closeFileButton"
                    text: qsTr("Закрыть файл")
                    ToolTip.visible: hovered
                    ToolTip.delay: Theme.toolTipDelay
                    ToolTip.text: view.connected ? qsTr("Вернуться к БД терминала") : qsTr("Закрыть файл БД")
                    Accessible.name: qsTr("Закрыть файл БД")
                    onClicked: view.closeLocalFile()
                }
            }
        }

        DbStatusBanner {
            Layout.fillWidth: true
            db: remoteDb
            connected: view.connected || view.localFile
            notice: view.notice
            onOpenSavedRequested: files => view.openSaved(files)
            onCleared: {
                view.notice = ""
                remoteDb.clearMessage()
            }
        }

        // Work area
        SplitView {
            id: workArea
            objectName: "workArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            orientation: Qt.Horizontal
            handle: HandleLine {}

            DbTableList {
                id: tableListPane
                SplitView.preferredWidth: 250
                SplitView.minimumWidth: 160
                db: remoteDb
                formatCount: view.formatCount
                onTableChosen: name => view.confirmDiscard(function () { remoteDb.openTable(name) })
            }

            SplitView {
                id: middle
                orientation: Qt.Vertical
                SplitView.fillWidth: true
                SplitView.minimumWidth: 300
                handle: HandleLine {}

                // Table pane
                ColumnLayout {
                    id: tablePane
                    objectName: "tablePane"
                    SplitView.fillHeight: true
                    SplitView.minimumHeight: 200
                    spacing: 6

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        visible: remoteDb.table !== ""
                        Label {
                            objectName: "tableTitle"
                            text: remoteDb.table
                            textFormat: Text.PlainText
                            font.pixelSize: 16
                            font.bold: true
                        }
                        Button {
                            objectName: "structureButton"
                            text: qsTr("Структура")
                            flat: true
                            ToolTip.visible: hovered
                            ToolTip.delay: Theme.toolTipDelay
                            ToolTip.text: qsTr("Колонки, индексы и оператор CREATE этой таблицы")
                            Accessible.name: qsTr("Структура таблицы")
                            onClicked: structureDialog.ask()
                        }
                        Label {
                            objectName: "tableNote"
                            Layout.fillWidth: true
                            color: Theme.textDim
                            elide: Text.ElideRight
                            text: view.syncReason !== "noUuid" || remoteDb.columns.length > 0 ? view.syncNotes[view.syncReason].note : ""
                        }
                        Button {
                            objectName: "exportButton"
                            text: qsTr("Экспорт…")
                            ToolTip.visible: hovered
                            ToolTip.delay: Theme.toolTipDelay
                            ToolTip.text: qsTr("Выгрузить таблицу с отбором и сортировкой в CSV или JSON Lines (Ctrl+E)")
                            Accessible.name: qsTr("Экспорт таблицы")
                            onClicked: exportDialog.ask(false)
                        }
                        Button {
                            id: cardButton
                            objectName: "cardButton"
                            text: qsTr("Карточка записи")
                            checkable: true
                            ToolTip.visible: hovered
                            ToolTip.delay: Theme.toolTipDelay
                            ToolTip.text: qsTr("Все поля выбранной строки списком — удобно для широких таблиц")
                        }
                    }

                    DbFilterBar {
                        id: filterBar
                        objectName: "filterBar"
                        db: remoteDb
                        Layout.fillWidth: true
                        visible: remoteDb.table !== ""
                        enabled: remoteDb.ready && !remoteDb.saving
                        confirmApply: function (apply, revert) { view.confirmDiscard(apply, revert) }
                    }

                    DbGrid {
                        id: gridPane
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        db: remoteDb
                        activateCell: view.activateCell
                        onCellMenuRequested: (row, column) => view.openCellMenu(row, column)
                        onHeaderMenuRequested: name => {
                            headerMenu.name = name
                            headerMenu.popup()
                        }
                        onSortRequested: column => view.confirmDiscard(function () { remoteDb.sortBy(column) })
                        onValueRequested: (row, column) => view.openValue(row, column)
                        onCopyRequested: view.copySelection()
                        onFocusReleased: view.forceActiveFocus()
                    }

                    // Footer
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        visible: remoteDb.table !== ""

                        Label {
                            objectName: "footerCounts"
                            text: {
                                const held = remoteDb.tableModel.rows
                                const shown = view.formatCount(held)
                                const total = remoteDb.totalRows
                                const base = total >= 0 && total !== held ? qsTr("Показано %1 из %2").arg(shown).arg(view.formatCount(total))
                                                                          : qsTr("Строк: %1").arg(total >= 0 ? view.formatCount(total) : shown)
                                return remoteDb.filtered ? qsTr("%1 (отбор)").arg(base) : base
                            }
                            Accessible.name: text
                        }
                        Label {
                            text: qsTr("загрузка…")
                            color: Theme.textDim
                            visible: remoteDb.loadingPage
                            Accessible.ignored: !visible
                        }
                        Button {
                            objectName: "loadMoreButton"
                            flat: true
                            text: qsTr("Загрузить ещё")
                            visible: remoteDb.hasMore && !remoteDb.loadingPage
                            onClicked: remoteDb.loadMore()
                        }
                        Item { Layout.preferredWidth: 0 }
                        Label {
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignRight
                            // Elided at its start, the hint began in the middle of a word.
                            elide: Text.ElideRight
                            color: Theme.textDim
                            font.pixelSize: 11
                            text: remoteDb.writeMode
                                  ? qsTr("Двойной щелчок, F2 или ввод — правка (JSON и длинный текст — в окне) · Shift+Enter — в окне · Ctrl+Z — вернуть ячейку · правый щелчок — меню")
                                  : qsTr("Двойной щелчок или Enter — значение в окне · правый щелчок — фильтр по значению · Ctrl+C — копировать")
                        }
                        Button {
                            objectName: "deleteRowButton"
                            text: qsTr("Удалить строку…")
                            visible: remoteDb.writeMode
                            enabled: view.grid.currentRow >= 0 && remoteDb.ready && !remoteDb.saving
                            onClicked: deleteDialog.ask(view.grid.currentRow)
                        }
                    }

                    // Unsaved edits
                    Rectangle {
                        objectName: "editsBar"
                        Layout.fillWidth: true
                        visible: view.hasEdits || remoteDb.saving
                        implicitHeight: editsRow.implicitHeight + 12
                        radius: 4
                        color: Theme.editsFill
                        border.color: Theme.editsBorder

                        RowLayout {
                            id: editsRow
                            anchors.fill: parent
                            anchors.margins: 6
                            anchors.leftMargin: 10
                            spacing: 10
                            Label {
                                objectName: "editsLabel"
                                font.bold: true
                                text: remoteDb.saving ? qsTr("Сохранение…") : qsTr("Не сохранено строк: %1").arg(remoteDb.tableModel.editedRowCount)
                                Accessible.name: text
                            }
                            CheckBox {
                                objectName: "syncBox"
                                text: qsTr("Отправить в синхронизацию")
                                enabled: remoteDb.canSync && !remoteDb.saving
                                checked: remoteDb.canSync && remoteDb.syncEdits
                                onToggled: {
                                    remoteDb.syncEdits = checked
                                    checked = Qt.binding(() => remoteDb.canSync && remoteDb.syncEdits)
                                }
                                ToolTip.visible: hovered
                                ToolTip.delay: Theme.toolTipDelayWarning
                                ToolTip.text: view.syncNotes[view.syncReason].tip
                            }
                            Label {
                                Layout.fillWidth: true
                                color: Theme.textWarning
                                elide: Text.ElideRight
                                text: remoteDb.canSync && remoteDb.syncEdits ? "" : qsTr("изменения останутся только на этом терминале")
                            }
                            Button {
                                objectName: "discardEditsButton"
                                text: qsTr("Отменить изменения")
                                enabled: !remoteDb.saving
                                onClicked: remoteDb.tableModel.discardEdits()
                            }
                            Button {
                                objectName: "saveButton"
                                text: qsTr("Сохранить  (Ctrl+S)")
                                highlighted: true
                                enabled: view.hasEdits && remoteDb.ready && !remoteDb.saving
                                onClicked: view.save()
                            }
                        }
                    }
                }

                DbConsole {
                    id: consolePanel
                    objectName: "consolePanel"
                    SplitView.preferredHeight: 260
                    SplitView.minimumHeight: 140
                    visible: view.consoleButton.checked
                    db: remoteDb
                    onRunRequested: sql => view.runConsole(sql)
                    onExportRequested: exportDialog.ask(true)
                }
            }

            DbRecordPanel {
                id: recordPanel
                objectName: "recordPanel"
                db: remoteDb
                table: view.grid
                SplitView.preferredWidth: 340
                SplitView.minimumWidth: 220
                visible: cardButton.checked && remoteDb.table !== ""
            }
        }
    }

    function fileName(path) {
        const parts = path.split(/[\\/]/)
        return parts[parts.length - 1]
    }

    function localPathOf(url) {
        const text = url.toString()
        if (!text.startsWith("file://"))
            return text
        const path = decodeURIComponent(text.substring(7))
        return /^\/[A-Za-z]:/.test(path) ? path.substring(1) : path
    }

    function urlOf(path) {
        return "file://" + (path.startsWith("/") ? "" : "/") + path.split("/").map(encodeURIComponent).join("/")
    }

    // Opens local files in the tab instead of the terminal: point and logs, either may be empty.
    function openLocal(pointUrl, logsUrl) {
        view.confirmDiscard(function () {
            if (snapshot.attached)
                snapshot.detach()
            if (!snapshot.open(pointUrl, logsUrl)) {
                view.notice = snapshot.error
                return
            }
            remoteDb.db = pointUrl.toString() !== "" ? "point" : "logs"
            snapshot.attach()
            // The «Сохранено:» message and its offer are answered.
            remoteDb.clearMessage()
        })
    }

    // A downloaded "logs" file opens as the journals, anything else as the main database.
    function openFile(url) {
        const name = fileName(localPathOf(url)).toLowerCase()
        if (name.indexOf("logs") >= 0 && name.indexOf("point") < 0)
            openLocal("", url)
        else
            openLocal(url, "")
    }

    // The two files the «Сохранено:» message names.
    function openSaved(paths) {
        let point = ""
        let logs = ""
        for (const path of paths) {
            const name = fileName(path).toLowerCase()
            if (name.indexOf("logs") >= 0 && logs === "")
                logs = path
            else if (point === "")
                point = path
        }
        openLocal(point !== "" ? urlOf(point) : "", logs !== "" ? urlOf(logs) : "")
    }

    function closeLocalFile() {
        view.confirmDiscard(function () {
            snapshot.detach()
            snapshot.close()
            view.syncChannel()
        })
    }

    function runConsole(text) {
        if (remoteDb.writeMode && !remoteDb.isReadSql(text)) {
            modifyDialog.sql = text
            modifyDialog.open()
            return
        }
        remoteDb.runSql(text)
    }

    DbCellMenu {
        id: cellMenu
        objectName: "cellMenu"
        db: remoteDb
        shortValue: view.shortValue
        onCopyRequested: view.copySelection()
        onCopyRowRequested: row => view.copyRow(row)
        onValueRequested: (row, column) => view.openValue(row, column)
        onFilterRequested: (name, op, value) => {
            if (value === undefined || value === null)
                filterBar.addCondition(name, op)
            else
                filterBar.addCondition(name, op, value)
        }
        onDeleteRequested: row => deleteDialog.ask(row)
    }

    DbHeaderMenu {
        id: headerMenu
        objectName: "headerMenu"
        db: remoteDb
        onSortRequested: (name, direction) => view.confirmDiscard(function () { remoteDb.setSort(name, direction) })
        onFilterRequested: name => filterBar.addCondition(name)
    }

    ConfirmDialog {
        id: discardDialog
        objectName: "discardDialog"
        property var action: null
        property var cancelAction: null
        title: qsTr("Есть несохранённые изменения")
        acceptText: qsTr("Не сохранять")
        message: qsTr("Не сохранено строк: %1. Если продолжить, эти правки пропадут.").arg(remoteDb.tableModel.editedRowCount)
        onAccepted: {
            const action = discardDialog.action
            discardDialog.action = null
            discardDialog.cancelAction = null
            remoteDb.tableModel.discardEdits()
            if (action)
                action()
        }
        onRejected: {
            const cancel = discardDialog.cancelAction
            discardDialog.action = null
            discardDialog.cancelAction = null
            if (cancel)
                cancel()
        }
    }

    ConfirmDialog {
        id: modifyDialog
        objectName: "modifyDialog"
        property string sql: ""
        title: qsTr("Выполнить запрос на изменение?")
        acceptText: qsTr("Выполнить")
        message: qsTr("Запрос выполнится в БД терминала «%1» без синхронизации с сервером.").arg(remoteDb.db)
        onAccepted: {
            const sql = modifyDialog.sql
            view.confirmDiscard(function () { remoteDb.runSql(sql) })
        }
    }

    ConfirmDialog {
        id: deleteDialog
        objectName: "deleteDialog"
        // The record asked about, wherever earlier deletions or a reload move it meanwhile.
        readonly property int row: record.row
        RecordHandle {
            id: record
            model: remoteDb.tableModel
            onLost: {
                if (!deleteDialog.opened && !deleteDialog.visible)
                    return
                deleteDialog.close()
                view.notice = qsTr("Строки, о которой был вопрос, в таблице больше нет — ничего не удалено.")
            }
        }
        function ask(row) {
            record.hold(row)
            if (record.row >= 0)
                open()
        }
        title: qsTr("Удалить строку?")
        acceptText: qsTr("Удалить")
        message: qsTr("Строка %1 таблицы «%2» будет удалена только на этом терминале, без синхронизации.").arg(row + 1).arg(remoteDb.table)
        onAccepted: {
            const row = record.row
            record.release()
            if (row >= 0)
                remoteDb.deleteRow(row)
        }
        onRejected: record.release()
    }

    FolderDialog {
        id: folderDialog
        objectName: "folderDialog"
        title: qsTr("Папка для сохранения БД")
        onAccepted: remoteDb.download(selectedFolder)
    }

    SnapshotDb {
        id: snapshot
        // Inside the element its own property would hide the context's object.
        workspace: view.workspace
    }

    // Write mode on a local file asks once whether to change the file itself.
    Connections {
        target: remoteDb
        function onWriteModeChanged() {
            if (remoteDb.writeMode && snapshot.attached && !snapshot.writable)
                localWriteDialog.open()
        }
    }

    ConfirmDialog {
        id: localWriteDialog
        objectName: "localWriteDialog"
        title: qsTr("Править файл?")
        acceptText: qsTr("Править файл")
        message: qsTr("Правки будут записаны в файл %1. На терминал они не попадут.").arg(view.localPath)
        onAccepted: {
            if (!snapshot.setWritable(true)) {
                remoteDb.writeMode = false
                view.notice = snapshot.error
            }
        }
        onRejected: remoteDb.writeMode = false
    }

    FileDialog {
        id: openFileDialog
        objectName: "openFileDialog"
        title: qsTr("Файл БД")
        fileMode: FileDialog.OpenFile
        nameFilters: [qsTr("Файлы БД (*.db *.sqlite *.sqlite3 *.db3)"), qsTr("Все файлы (*)")]
        onAccepted: view.openFile(selectedFile)
    }

    DbExportDialog {
        id: exportDialog
        db: remoteDb
    }

    DbStructureDialog {
        id: structureDialog
        db: remoteDb
    }

    DbValueWindow {
        id: valueWindow
        objectName: "valueWindow"
        db: remoteDb
        transientParent: view.Window.window
    }
}
