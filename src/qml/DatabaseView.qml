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

    readonly property alias grid: grid
    readonly property alias filterBar: filterBar
    readonly property alias valueWindow: valueWindow
    readonly property alias discardDialog: discardDialog
    readonly property alias modifyDialog: modifyDialog
    readonly property alias deleteDialog: deleteDialog
    readonly property alias cellMenu: cellMenu
    readonly property alias headerMenu: headerMenu
    readonly property alias tableSearch: tableSearch
    readonly property alias consoleButton: consoleButton
    readonly property alias cardButton: cardButton

    // The terminal whose rows are on screen, kept after its session ends.
    property string terminalCode: ""
    // The session ended with unsaved edits, which stay on screen until the operator decides.
    property bool editsOutlivedSession: false

    function syncChannel() {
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
        grid.closeEditor(false)
        remoteDb.applyEdits()
    }

    function copySelection() {
        let indexes = grid.selectionModel.selectedIndexes
        if (indexes.length === 0 && grid.currentRow >= 0)
            indexes = [remoteDb.tableModel.index(grid.currentRow, grid.currentColumn)]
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
        if (!grid.selectionModel.isSelected(index))
            grid.selectionModel.clearSelection()
        grid.selectionModel.setCurrentIndex(index, ItemSelectionModel.NoUpdate)
        grid.forceActiveFocus()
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
        grid.closeEditor(false)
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
        return remoteDb.tableModel.isColumnHidden(0) ? 1 : 0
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
            grid.userWidths = ({})
            grid.forceLayout()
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
        color: "#f57c00"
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
            color: handleItem.down ? "#1e88e5" : handleItem.over ? "#90a4ae" : "#dfe3e6"
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 6

        // Tool bar
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Label { text: "БД" }

            ComboBox {
                id: dbBox
                objectName: "dbBox"
                textRole: "text"
                valueRole: "value"
                model: [
                    { text: "point — основная", value: "point" },
                    { text: "logs — журналы", value: "logs" }
                ]
                currentIndex: remoteDb.db === "logs" ? 1 : 0
                // Wide enough for the longer entry whatever the style measures.
                Layout.preferredWidth: Math.max(implicitWidth, dbBoxMetrics.width + leftPadding + rightPadding
                                                + (indicator ? indicator.width : 0) + 12)
                TextMetrics {
                    id: dbBoxMetrics
                    font: dbBox.font
                    text: "point — основная"
                }
                Accessible.name: "БД: " + currentText
                function rebind() {
                    currentIndex = Qt.binding(() => remoteDb.db === "logs" ? 1 : 0)
                }
                onActivated: index => {
                    const value = model[index].value
                    view.confirmDiscard(function () {
                        remoteDb.db = value
                        dbBox.rebind()
                    }, function () {
                        dbBox.rebind()
                    })
                }
            }

            Button {
                objectName: "refreshButton"
                text: "⟳ Обновить"
                enabled: remoteDb.ready
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Перечитать список таблиц и строки (F5)"
                onClicked: view.refresh()
            }

            ToolSeparator {}

            Switch {
                id: writeSwitch
                objectName: "writeSwitch"
                text: "Режим записи"
                checked: remoteDb.writeMode
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: remoteDb.writeMode ? "Правки пишутся прямо в БД терминала"
                                                 : "Разрешить правку значений и удаление строк"
                function rebind() {
                    checked = Qt.binding(() => remoteDb.writeMode)
                }
                onToggled: {
                    if (checked) {
                        remoteDb.writeMode = true
                        rebind()
                        return
                    }
                    view.confirmDiscard(function () {
                        remoteDb.writeMode = false
                        writeSwitch.rebind()
                    }, function () {
                        writeSwitch.rebind()
                    })
                }
            }

            Item { Layout.fillWidth: true }

            BusyIndicator {
                objectName: "busyIndicator"
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                running: remoteDb.busy
                visible: remoteDb.busy
                Accessible.name: "Выполняется запрос"
            }

            ProgressBar {
                objectName: "downloadProgress"
                Layout.preferredWidth: 160
                from: 0
                to: 1
                value: remoteDb.downloader.progress
                visible: remoteDb.downloader.active
                Accessible.name: "Загрузка БД: " + Math.round(value * 100) + "%"
            }
            Button {
                objectName: "cancelDownloadButton"
                text: "Отменить"
                visible: remoteDb.downloader.active
                onClicked: remoteDb.cancelDownload()
            }

            Button {
                objectName: "downloadButton"
                text: "Скачать БД"
                enabled: remoteDb.ready && !remoteDb.downloader.active
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Сохранить копию БД терминала на этот компьютер"
                onClicked: folderDialog.open()
            }

            Button {
                objectName: "sendButton"
                text: "Отправить на сервер"
                enabled: remoteDb.ready
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Терминал отправит свою БД и логи на сервер"
                onClicked: remoteDb.sendToBackend()
            }

            ToolSeparator {}

            Button {
                id: consoleButton
                objectName: "consoleButton"
                text: "SQL-консоль"
                checkable: true
            }
        }

        // Status banner. Its one-line place is kept whether it shows or not, and a longer
        // message lies over the work area: a banner that came and went moved the grid
        // under the pointer, and clicks landed on the neighbouring row.
        Item {
            objectName: "bannerPlace"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.ceil(bannerFont.height) + 12
            z: 2
            FontMetrics {
                id: bannerFont
                font: bannerText.font
            }

            Rectangle {
                id: banner
                objectName: "statusBanner"
                readonly property bool isError: !remoteDb.ready || remoteDb.messageIsError || view.notice !== ""
                readonly property string text: !view.connected ? "Подключитесь к терминалу на вкладке «Экран»"
                                                               : !remoteDb.ready ? remoteDb.channelStatus
                                                               : view.notice !== "" ? view.notice : remoteDb.message
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                visible: text !== ""
                height: Math.max(parent.height, bannerRow.implicitHeight + 12)
                radius: 4
                color: isError ? "#fdecea" : "#e8f4fd"
                border.color: isError ? "#f5c2c0" : "#b6dcf6"

                RowLayout {
                    id: bannerRow
                    anchors.fill: parent
                    anchors.margins: 6
                    anchors.leftMargin: 10
                    Label {
                        id: bannerText
                        objectName: "bannerText"
                        Layout.fillWidth: true
                        text: banner.text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 6
                        elide: Text.ElideRight
                        color: banner.isError ? "#b71c1c" : "#0d47a1"
                        Accessible.role: banner.isError ? Accessible.AlertMessage : Accessible.StaticText
                        Accessible.name: text
                    }
                    ToolButton {
                        id: clearMessageButton
                        objectName: "clearMessageButton"
                        text: "✕"
                        // One line high, so that a one-line banner fits the place kept for it.
                        padding: 0
                        Layout.preferredHeight: Math.ceil(bannerFont.height)
                        Layout.preferredWidth: Math.ceil(bannerFont.height) + 8
                        visible: remoteDb.ready && (remoteDb.message !== "" || view.notice !== "")
                        Accessible.name: "Скрыть сообщение"
                        onClicked: {
                            view.notice = ""
                            remoteDb.clearMessage()
                        }
                    }
                }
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

            ColumnLayout {
                SplitView.preferredWidth: 250
                SplitView.minimumWidth: 160
                spacing: 4

                TextField {
                    id: tableSearch
                    objectName: "tableSearch"
                    Layout.fillWidth: true
                    placeholderText: "Поиск таблицы"
                    Accessible.name: placeholderText
                    enabled: remoteDb.tables.length > 0
                    selectByMouse: true
                }

                ListView {
                    id: tableList
                    objectName: "tableList"
                    readonly property string query: tableSearch.text.trim().toLowerCase()
                    readonly property var shown: query === "" ? remoteDb.tables
                                                              : remoteDb.tables.filter(t => String(t.name).toLowerCase().indexOf(query) >= 0)
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: shown
                    keyNavigationEnabled: true
                    activeFocusOnTab: true
                    Accessible.role: Accessible.List
                    Accessible.name: "Таблицы"
                    ScrollBar.vertical: ScrollBar { id: tableListBar }

                    delegate: ItemDelegate {
                        id: tableEntry
                        required property var modelData
                        required property int index
                        readonly property bool isOpen: modelData.name === remoteDb.table
                        width: tableList.width - (tableListBar.visible && tableListBar.size < 1 ? tableListBar.width : 0)
                        highlighted: isOpen || ListView.isCurrentItem && tableList.activeFocus
                        text: modelData.name
                        Accessible.name: modelData.name + ", " + view.formatCount(modelData.rows)
                        contentItem: RowLayout {
                            spacing: 6
                            Label {
                                Layout.fillWidth: true
                                text: tableEntry.modelData.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.bold: tableEntry.isOpen
                            }
                            Label {
                                text: view.formatCount(tableEntry.modelData.rows)
                                color: "#9e9e9e"
                                font.pixelSize: 11
                            }
                        }
                        function choose() {
                            if (isOpen)
                                return
                            const name = modelData.name
                            view.confirmDiscard(function () { remoteDb.openTable(name) })
                        }
                        onClicked: choose()
                        Keys.onReturnPressed: choose()
                        Keys.onEnterPressed: choose()
                    }
                }

                Label {
                    objectName: "tableCounter"
                    Layout.fillWidth: true
                    color: "#9e9e9e"
                    font.pixelSize: 11
                    text: remoteDb.tables.length > 0
                          ? "Таблиц: " + tableList.shown.length
                            + (tableList.shown.length !== remoteDb.tables.length ? " из " + remoteDb.tables.length : "")
                          : ""
                    Accessible.name: text
                }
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
                        Label {
                            objectName: "tableNote"
                            Layout.fillWidth: true
                            color: "#9e9e9e"
                            elide: Text.ElideRight
                            text: remoteDb.canSync ? "есть uuid — правки можно отправлять в синхронизацию"
                                                   : remoteDb.db === "logs" ? "журналы не синхронизируются"
                                                                            : remoteDb.columns.length > 0 ? "нет uuid — правки останутся только на терминале" : ""
                        }
                        Button {
                            id: cardButton
                            objectName: "cardButton"
                            text: "Карточка записи"
                            checkable: true
                            ToolTip.visible: hovered
                            ToolTip.delay: 600
                            ToolTip.text: "Все поля выбранной строки списком — удобно для широких таблиц"
                        }
                    }

                    DbFilterBar {
                        id: filterBar
                        objectName: "filterBar"
                        Layout.fillWidth: true
                        visible: remoteDb.table !== ""
                        enabled: remoteDb.ready && !remoteDb.saving
                        confirmApply: function (apply, revert) { view.confirmDiscard(apply, revert) }
                    }

                    // Grid frame
                    Rectangle {
                        id: gridFrame
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        color: "white"
                        border.color: "#dfe3e6"

                        GridLayout {
                            anchors.fill: parent
                            anchors.margins: 1
                            rows: 3
                            columns: 3
                            rowSpacing: 0
                            columnSpacing: 0

                            Rectangle {
                                Layout.row: 0
                                Layout.column: 0
                                Layout.preferredWidth: rowHeader.width
                                Layout.preferredHeight: columnHeader.height
                                color: "#eceff1"
                            }

                            HorizontalHeaderView {
                                id: columnHeader
                                objectName: "columnHeader"
                                Layout.row: 0
                                Layout.column: 1
                                Layout.fillWidth: true
                                Layout.preferredHeight: 30
                                syncView: grid
                                clip: true
                                boundsBehavior: Flickable.StopAtBounds
                                Accessible.role: Accessible.Row
                                // Qt 6.5 and later resize columns themselves, past the width rule above.
                                // Qt < 6.5 has no resizableColumns, hence no binding: set it here.
                                Component.onCompleted: {
                                    if (columnHeader.resizableColumns !== undefined)
                                        columnHeader.resizableColumns = false
                                }

                                delegate: Rectangle {
                                    id: section
                                    required property int column
                                    required property var display
                                    readonly property string name: String(display !== undefined ? display : "")
                                    readonly property bool key: remoteDb.tableModel.isKeyColumn(column)
                                    implicitWidth: 80
                                    implicitHeight: 30
                                    clip: true
                                    color: sectionHover.hovered ? "#e1e6e9" : "#eceff1"
                                    Accessible.role: Accessible.ColumnHeader
                                    Accessible.name: name

                                    Rectangle { anchors.right: parent.right; width: 1; height: parent.height; color: "#cfd8dc" }
                                    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: "#cfd8dc" }

                                    RowLayout {
                                        anchors.fill: parent
                                        anchors.leftMargin: 6
                                        anchors.rightMargin: 6 + (sortArrow.visible ? sortArrow.width + 3 : 0)
                                        spacing: 3
                                        Text {
                                            visible: section.key
                                            Accessible.ignored: !visible
                                            text: "⚿"
                                            color: "#b8860b"
                                        }
                                        Text {
                                            Layout.fillWidth: true
                                            text: section.name
                                            textFormat: Text.PlainText
                                            font.bold: true
                                            elide: Text.ElideRight
                                            color: "#212121"
                                        }
                                    }

                                    // Pinned to the part of the section in sight: on a column wider than
                                    // the view the arrow at its far end was out of sight.
                                    Text {
                                        id: sortArrow
                                        objectName: "sortArrow"
                                        readonly property real shownLeft: Math.max(0, columnHeader.contentX - section.x)
                                        readonly property real shownRight: Math.min(section.width,
                                                                                    columnHeader.contentX + columnHeader.width - section.x)
                                        visible: remoteDb.orderBy !== "" && remoteDb.orderBy === section.name
                                        Accessible.ignored: !visible
                                        x: Math.max(shownLeft + 6, shownRight - width - 6)
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: remoteDb.orderDesc ? "▼" : "▲"
                                        color: "#1e88e5"
                                    }

                                    HoverHandler { id: sectionHover }
                                    ToolTip.visible: sectionHover.hovered && !resizer.pressed
                                    ToolTip.delay: 800
                                    ToolTip.text: {
                                        const type = remoteDb.tableModel.columnType(column)
                                        return section.name + "  ·  " + (type !== "" ? type.toLowerCase() : "без типа")
                                                + (section.key ? "  ·  ключ" : "") + "\nЩелчок — сортировка, правый щелчок — меню"
                                    }

                                    MouseArea {
                                        anchors.fill: parent
                                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                                        onClicked: mouse => {
                                            if (mouse.button === Qt.RightButton) {
                                                headerMenu.name = section.name
                                                headerMenu.popup()
                                            } else {
                                                const column = section.column
                                                view.confirmDiscard(function () { remoteDb.sortBy(column) })
                                            }
                                        }
                                    }

                                    // Drag the right edge to set the column's width.
                                    MouseArea {
                                        id: resizer
                                        property real startX: 0
                                        property real startWidth: 0
                                        anchors.right: parent.right
                                        width: 6
                                        height: parent.height
                                        cursorShape: Qt.SizeHorCursor
                                        preventStealing: true
                                        onPressed: mouse => {
                                            startX = mapToItem(columnHeader, mouse.x, 0).x
                                            startWidth = section.width
                                        }
                                        onPositionChanged: mouse => {
                                            if (!pressed)
                                                return
                                            const x = mapToItem(columnHeader, mouse.x, 0).x
                                            grid.setUserWidth(section.column, Math.max(24, startWidth + x - startX))
                                        }
                                    }
                                }
                            }

                            Rectangle {
                                Layout.row: 0
                                Layout.column: 2
                                Layout.preferredWidth: vbar.width
                                Layout.preferredHeight: columnHeader.height
                                visible: vbar.visible
                                color: "#eceff1"
                            }

                            VerticalHeaderView {
                                id: rowHeader
                                objectName: "rowHeader"
                                Layout.row: 1
                                Layout.column: 0
                                Layout.fillHeight: true
                                Layout.preferredWidth: Math.max(44, contentWidth)
                                syncView: grid
                                clip: true
                                boundsBehavior: Flickable.StopAtBounds

                                delegate: Item {
                                    id: rowSection
                                    required property int row
                                    readonly property int rowState: {
                                        remoteDb.tableModel.revision
                                        return remoteDb.tableModel.rowState(row)
                                    }
                                    readonly property color fill: row === grid.currentRow ? "#dbe9f7" : "#f3f5f6"
                                    implicitWidth: Math.max(44, rowNumber.implicitWidth + 18)
                                    implicitHeight: 28
                                    Accessible.role: Accessible.RowHeader
                                    Accessible.name: rowNumber.text

                                    // Fill and lines side by side rather than stacked: the software renderer
                                    // pays for every opaque rectangle that covers another.
                                    Rectangle { width: parent.width - 1; height: parent.height - 1; color: rowSection.fill }
                                    Rectangle { anchors.right: parent.right; width: 1; height: parent.height - 1; color: "#cfd8dc" }
                                    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: "#e3e7ea" }
                                    Rectangle {
                                        width: 3
                                        height: parent.height
                                        visible: rowSection.rowState !== 0
                                        color: rowSection.rowState === 2 ? "#d32f2f" : "#f9a825"
                                    }
                                    Text {
                                        id: rowNumber
                                        anchors.centerIn: parent
                                        text: rowSection.row + 1
                                        color: "#78909c"
                                        font.pixelSize: 11
                                    }
                                    MouseArea {
                                        anchors.fill: parent
                                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                                        onPressed: mouse => {
                                            const column = Math.max(view.firstColumn(), grid.currentColumn)
                                            if (mouse.button === Qt.RightButton) {
                                                view.openCellMenu(rowSection.row, column)
                                                return
                                            }
                                            grid.selectRow(rowSection.row, column)
                                        }
                                    }
                                }
                            }

                            TableView {
                                id: grid
                                objectName: "grid"
                                // The operator's dragged widths, by column.
                                property var userWidths: ({})
                                // The editor belongs to a record, not to a row number: it follows the
                                // record when rows above it go, and closes, writing nothing more, when
                                // the record itself goes or a reload replaces the rows.
                                readonly property int editRow: editRecord.row
                                property int editColumn: -1
                                property string editInitial: ""
                                property string editSeed: ""
                                // What the editor holds, so that it reopens as it was on the cell its
                                // record moved to.
                                property string editText: ""
                                property int editCursor: -1
                                readonly property bool editing: editRow >= 0
                                RecordHandle {
                                    id: editRecord
                                    model: remoteDb.tableModel
                                    onLost: {
                                        const typing = grid.activeFocus || grid.editorHasFocus()
                                        grid.closeEditor(false)
                                        // Keys typed on would start an edit of whatever row took its place.
                                        if (typing)
                                            view.forceActiveFocus()
                                    }
                                }

                                function editorHasFocus() {
                                    const item = Window.activeFocusItem
                                    return item !== null && item.objectName === "cellEditor"
                                }

                                // The grid lays its cells out anew when rows go, and the editor then
                                // loses the focus for a moment while its cell is made again; only a
                                // focus that has really gone elsewhere closes it.
                                function editorFocusLost() {
                                    Qt.callLater(function () {
                                        if (editing && !editorHasFocus())
                                            closeEditor(false)
                                    })
                                }
                                property var anchorIndex: null
                                property var dragBase: undefined
                                property point dragFrom
                                property point dragTo
                                property bool dragging: false

                                Layout.row: 1
                                Layout.column: 1
                                Layout.fillWidth: true
                                Layout.fillHeight: true
                                model: remoteDb.tableModel
                                clip: true
                                boundsBehavior: Flickable.StopAtBounds
                                activeFocusOnTab: true
                                keyNavigationEnabled: false
                                pointerNavigationEnabled: false
                                animate: false
                                selectionModel: ItemSelectionModel { model: remoteDb.tableModel }
                                ScrollBar.vertical: vbar
                                ScrollBar.horizontal: hbar
                                Accessible.role: Accessible.Table
                                Accessible.name: remoteDb.table

                                columnWidthProvider: function (column) {
                                    if (remoteDb.tableModel.isColumnHidden(column))
                                        return 0
                                    const width = userWidths[column]
                                    return width !== undefined ? width : remoteDb.tableModel.columnWidth(column)
                                }

                                function setUserWidth(column, width) {
                                    userWidths[column] = width
                                    forceLayout()
                                }

                                function cellIndex(row, column) {
                                    return remoteDb.tableModel.index(row, column)
                                }

                                function makeCurrent(row, column, flags) {
                                    selectionModel.setCurrentIndex(cellIndex(row, column), flags)
                                    positionViewAtCell(Qt.point(column, row), TableView.Contain)
                                }

                                // Mouse press on a cell: plain, Ctrl (toggle) or Shift (block from the anchor).
                                function pressCell(row, column, modifiers) {
                                    forceActiveFocus()
                                    const index = cellIndex(row, column)
                                    if ((modifiers & Qt.ShiftModifier) && anchorIndex && anchorIndex.valid) {
                                        const base = (modifiers & Qt.ControlModifier) ? GridSelection.snapshot(selectionModel) : undefined
                                        GridSelection.select(selectionModel, base, anchorIndex, index)
                                        selectionModel.setCurrentIndex(index, ItemSelectionModel.NoUpdate)
                                        return
                                    }
                                    if (modifiers & Qt.ControlModifier) {
                                        selectionModel.setCurrentIndex(index, ItemSelectionModel.Toggle)
                                        dragBase = GridSelection.snapshot(selectionModel)
                                    } else {
                                        selectionModel.setCurrentIndex(index, ItemSelectionModel.ClearAndSelect)
                                        dragBase = undefined
                                    }
                                    anchorIndex = index
                                }

                                // Rubber band: the block from the pressed cell to the cell under the pointer.
                                function dragCell(row, column) {
                                    if (!anchorIndex || !anchorIndex.valid || row < 0 || column < 0)
                                        return
                                    const index = cellIndex(row, column)
                                    GridSelection.select(selectionModel, dragBase, anchorIndex, index)
                                    selectionModel.setCurrentIndex(index, ItemSelectionModel.NoUpdate)
                                }

                                function selectRow(row, column) {
                                    const index = cellIndex(row, column)
                                    selectionModel.select(index, ItemSelectionModel.ClearAndSelect | ItemSelectionModel.Rows)
                                    selectionModel.setCurrentIndex(index, ItemSelectionModel.NoUpdate)
                                    anchorIndex = index
                                    forceActiveFocus()
                                }

                                function openEditor(row, column, seed) {
                                    if (!remoteDb.writeMode)
                                        return false
                                    const cell = remoteDb.tableModel.cell(row, column)
                                    if (cell.isEditable !== true)
                                        return false
                                    // A text field lays out its whole line, even when the key typed replaces it.
                                    if (CellText.isLong(cell.text)) {
                                        view.openValue(row, column)
                                        return true
                                    }
                                    positionViewAtCell(Qt.point(column, row), TableView.Contain)
                                    editInitial = cell.text
                                    editText = cell.text
                                    editCursor = -1
                                    editSeed = seed !== undefined ? seed : ""
                                    editColumn = column
                                    editRecord.hold(row)
                                    return true
                                }

                                // The edited cell's item went to the pool: the edit ends once its cell has
                                // left the view, not when a layout pass lays it out again at once.
                                Timer {
                                    id: editorLeftCheck
                                    interval: 100
                                    onTriggered: {
                                        if (grid.editRow >= 0 && !grid.itemAtCell(Qt.point(grid.editColumn, grid.editRow)))
                                            grid.closeEditor(false)
                                    }
                                }

                                function closeEditor(refocus) {
                                    if (editRow < 0)
                                        return
                                    editRecord.release()
                                    editColumn = -1
                                    if (refocus)
                                        forceActiveFocus()
                                }

                                function moveCurrent(dRow, dColumn, extend, toEdge) {
                                    const rows = remoteDb.tableModel.rows
                                    const columns = remoteDb.tableModel.columns.length
                                    if (rows === 0 || columns === 0)
                                        return
                                    const first = view.firstColumn()
                                    let row = currentRow >= 0 ? currentRow : 0
                                    let column = currentColumn >= first ? currentColumn : first
                                    if (currentRow >= 0) {
                                        if (toEdge) {
                                            row = dRow < 0 ? 0 : dRow > 0 ? rows - 1 : row
                                            column = dColumn < 0 ? first : dColumn > 0 ? columns - 1 : column
                                        } else {
                                            row = Math.max(0, Math.min(rows - 1, row + dRow))
                                            column = Math.max(first, Math.min(columns - 1, column + dColumn))
                                        }
                                    }
                                    const index = cellIndex(row, column)
                                    if (extend && anchorIndex && anchorIndex.valid) {
                                        GridSelection.select(selectionModel, undefined, anchorIndex, index)
                                        selectionModel.setCurrentIndex(index, ItemSelectionModel.NoUpdate)
                                    } else {
                                        selectionModel.setCurrentIndex(index, ItemSelectionModel.ClearAndSelect)
                                        anchorIndex = index
                                    }
                                    positionViewAtCell(Qt.point(column, row), TableView.Contain)
                                }

                                // The values the cells show, read from the model once per cell and change.
                                // This Qt lays the visible cells out afresh whenever rows are added below
                                // them (each page loaded at the bottom); cells taking their values as model
                                // roles would then read every role of every visible cell again.
                                readonly property var valueRoles: ({ isNull: Qt.UserRole + 1, isEdited: Qt.UserRole + 2,
                                                                     rowError: Qt.UserRole + 4 })
                                // Values by row and column, and how many rows it holds. Changed in place
                                // only, as the cells' bindings read it; pruned to the rows around the one
                                // asked for when it grows past the limit.
                                readonly property int valuesRowLimit: 512
                                readonly property var valuesCache: ({ rows: {}, count: 0 })
                                property int valuesGeneration: 0

                                function cellValues(row, column) {
                                    const cache = valuesCache
                                    let rowValues = cache.rows[row]
                                    if (rowValues === undefined) {
                                        if (cache.count >= valuesRowLimit)
                                            pruneValues(row)
                                        rowValues = []
                                        cache.rows[row] = rowValues
                                        ++cache.count
                                    }
                                    let values = rowValues[column]
                                    if (values !== undefined)
                                        return values
                                    const index = model.index(row, column)
                                    values = {
                                        display: String(model.data(index, Qt.DisplayRole) ?? ""),
                                        isNull: model.data(index, valueRoles.isNull) === true,
                                        isEdited: model.data(index, valueRoles.isEdited) === true,
                                        rowError: String(model.data(index, valueRoles.rowError) ?? "")
                                    }
                                    rowValues[column] = values
                                    return values
                                }

                                function pruneValues(around) {
                                    const cache = valuesCache
                                    const margin = valuesRowLimit / 4
                                    const kept = {}
                                    let count = 0
                                    for (const key in cache.rows) {
                                        const row = Number(key)
                                        if (Math.abs(row - around) <= margin) {
                                            kept[row] = cache.rows[key]
                                            ++count
                                        }
                                    }
                                    cache.rows = kept
                                    cache.count = count
                                }

                                function forgetValues() {
                                    valuesCache.rows = {}
                                    valuesCache.count = 0
                                    ++valuesGeneration
                                }

                                onModelChanged: forgetValues()
                                Connections {
                                    target: grid.model
                                    function onDataChanged(topLeft, bottomRight, roles) {
                                        if (roles.length > 0 && roles.indexOf(Qt.DisplayRole) < 0
                                                && roles.indexOf(grid.valueRoles.isNull) < 0
                                                && roles.indexOf(grid.valueRoles.isEdited) < 0
                                                && roles.indexOf(grid.valueRoles.rowError) < 0)
                                            return
                                        if (bottomRight.row - topLeft.row + 1 > grid.valuesCache.count) {
                                            grid.forgetValues()
                                            return
                                        }
                                        for (let row = topLeft.row; row <= bottomRight.row; ++row) {
                                            const rowValues = grid.valuesCache.rows[row]
                                            if (rowValues === undefined)
                                                continue
                                            for (let column = topLeft.column; column <= bottomRight.column; ++column)
                                                rowValues[column] = undefined
                                        }
                                        ++grid.valuesGeneration
                                    }
                                    // Rows added after the last keep every cell where it was.
                                    function onRowsInserted(parent, first, last) {
                                        if (last !== grid.model.rowCount() - 1)
                                            grid.forgetValues()
                                    }
                                    function onRowsRemoved() { grid.forgetValues() }
                                    function onRowsMoved() { grid.forgetValues() }
                                    function onColumnsInserted() { grid.forgetValues() }
                                    function onColumnsRemoved() { grid.forgetValues() }
                                    function onColumnsMoved() { grid.forgetValues() }
                                    function onLayoutChanged() { grid.forgetValues() }
                                    function onModelReset() { grid.forgetValues() }
                                }

                                // Qt 6.5 and later bring their own editing and pointer selection; this
                                // grid builds both itself so that it behaves the same everywhere. Qt < 6.5
                                // has no editTriggers, hence no binding: set it here.
                                Component.onCompleted: {
                                    if (grid.editTriggers !== undefined)
                                        grid.editTriggers = 0
                                }

                                onAtYEndChanged: {
                                    if (atYEnd && rows > 0)
                                        remoteDb.loadMore()
                                }

                                // A further page is laid out by the grid's own handling of inserted rows;
                                // laying the whole grid out again for every page would cost a frame each
                                // time and grow with the rows held. A new column set, a reset or a removed
                                // row does get the full layout.
                                property string laidOutColumns: ""
                                property int laidOutRows: 0
                                property bool resetSeen: false
                                Connections {
                                    target: remoteDb.tableModel
                                    function onSizeChanged() {
                                        const columns = remoteDb.tableModel.columns.join("\n")
                                        const rows = remoteDb.tableModel.rows
                                        const appended = !grid.resetSeen && columns === grid.laidOutColumns
                                                         && rows > grid.laidOutRows
                                        grid.resetSeen = false
                                        grid.laidOutColumns = columns
                                        grid.laidOutRows = rows
                                        if (!appended)
                                            grid.forceLayout()
                                    }
                                    function onModelReset() {
                                        grid.resetSeen = true
                                        grid.closeEditor(false)
                                        grid.anchorIndex = null
                                    }
                                }

                                Keys.onPressed: event => {
                                    const hasCurrent = currentRow >= 0
                                    const shift = (event.modifiers & Qt.ShiftModifier) !== 0
                                    const ctrlAlt = (event.modifiers & (Qt.ControlModifier | Qt.AltModifier)) !== 0
                                    if (event.matches(StandardKey.Copy)) {
                                        view.copySelection()
                                        event.accepted = true
                                        return
                                    }
                                    if (event.matches(StandardKey.Undo)) {
                                        if (hasCurrent)
                                            remoteDb.tableModel.revertCell(currentRow, currentColumn)
                                        event.accepted = true
                                        return
                                    }
                                    if (event.key === Qt.Key_Menu && hasCurrent) {
                                        view.openCellMenu(currentRow, currentColumn)
                                        event.accepted = true
                                        return
                                    }
                                    if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_F2)
                                            && !ctrlAlt && hasCurrent) {
                                        if (!view.activateCell(currentRow, currentColumn, shift))
                                            openEditor(currentRow, currentColumn)
                                        event.accepted = true
                                        return
                                    }
                                    const ctrl = (event.modifiers & Qt.ControlModifier) !== 0
                                    const page = Math.max(1, Math.floor(height / 28) - 1)
                                    switch (event.key) {
                                    case Qt.Key_Up: moveCurrent(-1, 0, shift, ctrl); event.accepted = true; return
                                    case Qt.Key_Down: moveCurrent(1, 0, shift, ctrl); event.accepted = true; return
                                    case Qt.Key_Left: moveCurrent(0, -1, shift, ctrl); event.accepted = true; return
                                    case Qt.Key_Right: moveCurrent(0, 1, shift, ctrl); event.accepted = true; return
                                    case Qt.Key_PageUp: moveCurrent(-page, 0, shift, false); event.accepted = true; return
                                    case Qt.Key_PageDown: moveCurrent(page, 0, shift, false); event.accepted = true; return
                                    case Qt.Key_Home: moveCurrent(ctrl ? -1 : 0, -1, shift, true); event.accepted = true; return
                                    case Qt.Key_End: moveCurrent(ctrl ? 1 : 0, 1, shift, true); event.accepted = true; return
                                    }
                                    // Any printable key starts editing, in write mode only.
                                    if (hasCurrent && !ctrlAlt && event.text.length > 0 && event.text.charCodeAt(0) >= 32
                                            && event.text.charCodeAt(0) !== 127) {
                                        if (openEditor(currentRow, currentColumn, event.text))
                                            event.accepted = true
                                    }
                                }

                                delegate: Item {
                                    id: cellItem
                                    required property int row
                                    required property int column
                                    required property bool selected
                                    // Qt 6.8 now and then lays the grid out afresh by itself (seen between
                                    // two keys of an edit) and pools every cell item on the way, which takes
                                    // the focus from an open editor. A cell laid out again afterwards
                                    // continues the edit, so the editor closes only when its cell has really
                                    // left the view.
                                    property bool pooled: false
                                    TableView.onPooled: {
                                        pooled = true
                                        if (editing)
                                            editorLeftCheck.restart()
                                    }
                                    TableView.onReused: pooled = false
                                    // Read once per cell and change (see the grid's cellValues); the bindings
                                    // below read these.
                                    readonly property var values: grid.cellValues(row, column, grid.valuesGeneration)
                                    readonly property string display: values.display
                                    readonly property bool isNull: values.isNull
                                    readonly property bool isEdited: values.isEdited
                                    readonly property string rowError: values.rowError
                                    readonly property bool isCurrent: row === grid.currentRow && column === grid.currentColumn
                                    readonly property bool editing: row === grid.editRow && column === grid.editColumn
                                    readonly property bool failed: rowError !== ""
                                    readonly property bool showValueButton: isCurrent && !editing
                                        && (CellText.isLong(display) || cellText.implicitWidth > width - 12 || /[\r\n]/.test(display)
                                            || JsonText.looksLikeJson(display))

                                    implicitWidth: 80
                                    implicitHeight: 28
                                    readonly property color fill: selected ? "#cfe3f8"
                                                    : failed && isEdited ? "#f8c9c5"
                                                    : failed ? "#fdecea"
                                                    : isEdited ? "#ffe9a8"
                                                    : row === grid.currentRow ? "#eef5fd"
                                                    : row % 2 === 1 ? "#fafbfc" : "white"
                                    Accessible.role: Accessible.Cell
                                    Accessible.name: CellText.shown(display)

                                    // One opaque rectangle draws both the fill and the lines on the right and
                                    // bottom edges: it reaches one pixel past the left and top edges, where its
                                    // border lies on the neighbour's line of the same colour (or outside the
                                    // grid). Two overlapping rectangles per cell cost the renderer far more
                                    // while scrolling.
                                    Rectangle {
                                        x: -1
                                        y: -1
                                        width: parent.width + 1
                                        height: parent.height + 1
                                        color: cellItem.fill
                                        border.color: "#eceff1"
                                        border.width: 1
                                    }

                                    Text {
                                        id: cellText
                                        objectName: "cellText"
                                        anchors.fill: parent
                                        anchors.leftMargin: 6
                                        anchors.rightMargin: cellItem.showValueButton ? 30 : 6
                                        verticalAlignment: Text.AlignVCenter
                                        elide: Text.ElideRight
                                        textFormat: Text.PlainText
                                        readonly property string shown: CellText.shown(cellItem.display)
                                        text: shown.indexOf("\n") < 0 ? shown : shown.replace(/\r?\n/g, " ↵ ")
                                        color: cellItem.isNull ? "#9e9e9e" : "#212121"
                                        font.italic: cellItem.isNull
                                        visible: !cellItem.editing
                                        Accessible.ignored: !visible
                                    }

                                    Rectangle {
                                        anchors.fill: parent
                                        color: "transparent"
                                        border.color: "#1e88e5"
                                        border.width: 2
                                        visible: cellItem.isCurrent && !cellItem.editing
                                    }

                                    MouseArea {
                                        id: cellMouse
                                        anchors.fill: parent
                                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                                        hoverEnabled: cellItem.failed
                                        preventStealing: true
                                        onPressed: mouse => {
                                            if (mouse.button === Qt.RightButton) {
                                                view.openCellMenu(cellItem.row, cellItem.column)
                                                return
                                            }
                                            grid.pressCell(cellItem.row, cellItem.column, mouse.modifiers)
                                            grid.dragFrom = mapToItem(gridFrame, mouse.x, mouse.y)
                                            grid.dragTo = grid.dragFrom
                                        }
                                        onPositionChanged: mouse => {
                                            if (!(pressedButtons & Qt.LeftButton))
                                                return
                                            const p = mapToItem(grid.contentItem, mouse.x, mouse.y)
                                            grid.dragTo = mapToItem(gridFrame, mouse.x, mouse.y)
                                            if (!grid.dragging && Math.abs(grid.dragTo.x - grid.dragFrom.x) + Math.abs(grid.dragTo.y - grid.dragFrom.y) < 6)
                                                return
                                            grid.dragging = true
                                            const under = grid.contentItem.childAt(p.x, p.y)
                                            if (under && under.row !== undefined && under.column !== undefined)
                                                grid.dragCell(under.row, under.column)
                                        }
                                        onReleased: grid.dragging = false
                                        onCanceled: grid.dragging = false
                                        onDoubleClicked: mouse => {
                                            if (mouse.button !== Qt.LeftButton)
                                                return
                                            if (!view.activateCell(cellItem.row, cellItem.column, false))
                                                grid.openEditor(cellItem.row, cellItem.column)
                                        }
                                    }

                                    // Only a cell of a failed row carries the reason, so only such a cell
                                    // makes a tool tip.
                                    Loader {
                                        anchors.fill: parent
                                        active: cellItem.failed && cellMouse.containsMouse
                                        sourceComponent: ToolTip {
                                            id: errorTip
                                            visible: true
                                            delay: 400
                                            text: "Не сохранено: " + cellItem.rowError
                                            // The reason is the terminal's own text: the style's label would
                                            // read markup in it, and fetch its images, before any later change.
                                            contentItem: Text {
                                                text: errorTip.text
                                                textFormat: Text.PlainText
                                                font: errorTip.font
                                                wrapMode: Text.Wrap
                                                color: errorTip.palette.toolTipText
                                            }
                                        }
                                    }

                                    Loader {
                                        active: cellItem.showValueButton
                                        anchors.right: parent.right
                                        anchors.rightMargin: 2
                                        anchors.verticalCenter: parent.verticalCenter
                                        sourceComponent: ToolButton {
                                            objectName: "valueButton"
                                            width: 24
                                            height: 22
                                            text: "…"
                                            focusPolicy: Qt.NoFocus
                                            Accessible.name: "Значение в окне"
                                            ToolTip.visible: hovered
                                            ToolTip.delay: 600
                                            ToolTip.text: "Значение в окне (Shift+Enter)"
                                            onClicked: view.openValue(cellItem.row, cellItem.column)
                                        }
                                    }

                                    Loader {
                                        // Not while the item is pooled or taking its next cell: an editor made
                                        // for a cell the item passes through would take the focus.
                                        active: cellItem.editing && !cellItem.pooled
                                        anchors.fill: parent
                                        sourceComponent: TextField {
                                            objectName: "cellEditor"
                                            leftPadding: 5
                                            rightPadding: 5
                                            topPadding: 0
                                            bottomPadding: 0
                                            verticalAlignment: TextInput.AlignVCenter
                                            selectByMouse: true
                                            Accessible.name: remoteDb.tableModel.columns[cellItem.column] || ""
                                            background: Rectangle {
                                                color: "white"
                                                border.color: "#1e88e5"
                                                border.width: 2
                                            }
                                            Component.onCompleted: {
                                                text = grid.editText
                                                if (grid.editCursor < 0)
                                                    selectAll()
                                                else
                                                    cursorPosition = grid.editCursor
                                                forceActiveFocus()
                                                if (grid.editSeed !== "") {
                                                    remove(selectionStart, selectionEnd)
                                                    insert(cursorPosition, grid.editSeed)
                                                    grid.editSeed = ""
                                                    remoteDb.tableModel.setCell(cellItem.row, cellItem.column, text)
                                                    // Touched: an editor made again continues here instead of selecting all.
                                                    grid.editText = text
                                                    grid.editCursor = cursorPosition
                                                }
                                            }
                                            onTextEdited: {
                                                grid.editText = text
                                                grid.editCursor = cursorPosition
                                                remoteDb.tableModel.setCell(cellItem.row, cellItem.column, text)
                                            }
                                            onActiveFocusChanged: {
                                                if (!activeFocus && cellItem.editing && !cellItem.pooled)
                                                    grid.editorFocusLost()
                                            }
                                            Keys.onEscapePressed: {
                                                remoteDb.tableModel.setCell(cellItem.row, cellItem.column, grid.editInitial)
                                                grid.closeEditor(true)
                                            }
                                            Keys.onReturnPressed: grid.closeEditor(true)
                                            Keys.onEnterPressed: grid.closeEditor(true)
                                            Keys.onTabPressed: grid.closeEditor(true)
                                        }
                                    }
                                }
                            }

                            ScrollBar {
                                id: vbar
                                objectName: "gridVerticalBar"
                                Layout.row: 1
                                Layout.column: 2
                                Layout.fillHeight: true
                                orientation: Qt.Vertical
                                policy: ScrollBar.AlwaysOn
                                visible: grid.rows > 0 && grid.contentHeight > grid.height
                                Accessible.name: "Прокрутка строк"
                            }

                            Rectangle {
                                Layout.row: 2
                                Layout.column: 0
                                Layout.preferredWidth: rowHeader.width
                                Layout.preferredHeight: hbar.height
                                visible: hbar.visible
                                color: "#f3f5f6"
                            }

                            ScrollBar {
                                id: hbar
                                objectName: "gridHorizontalBar"
                                Layout.row: 2
                                Layout.column: 1
                                Layout.fillWidth: true
                                orientation: Qt.Horizontal
                                policy: ScrollBar.AlwaysOn
                                visible: grid.columns > 0 && grid.contentWidth > grid.width
                                Accessible.name: "Прокрутка колонок"
                            }
                        }

                        // Rubber band of a drag selection.
                        Rectangle {
                            visible: grid.dragging
                            x: Math.min(grid.dragFrom.x, grid.dragTo.x)
                            y: Math.min(grid.dragFrom.y, grid.dragTo.y)
                            width: Math.abs(grid.dragTo.x - grid.dragFrom.x)
                            height: Math.abs(grid.dragTo.y - grid.dragFrom.y)
                            color: "#331e88e5"
                            border.color: "#1e88e5"
                        }

                        Label {
                            id: centreMessage
                            objectName: "centreMessage"
                            anchors.centerIn: parent
                            anchors.verticalCenterOffset: columnHeader.height / 2
                            width: parent.width - 40
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            color: "#9e9e9e"
                            font.pixelSize: 14
                            visible: text !== ""
                            Accessible.ignored: !visible
                            text: !remoteDb.ready ? ""
                                  : remoteDb.table === "" ? "Выберите таблицу в списке слева"
                                  : remoteDb.tableModel.rows > 0 || remoteDb.busy ? ""
                                  : remoteDb.loadFailed ? "Строки не загружены. Исправьте отбор или обновите таблицу (F5)."
                                  : remoteDb.filtered ? "Ничего не найдено. Измените или сбросьте отбор." : "Таблица пуста"
                            Accessible.name: text
                        }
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
                                const base = total >= 0 && total !== held ? "Показано " + shown + " из " + view.formatCount(total)
                                                                          : "Строк: " + (total >= 0 ? view.formatCount(total) : shown)
                                return base + (remoteDb.filtered ? " (отбор)" : "")
                            }
                            Accessible.name: text
                        }
                        Label {
                            text: "загрузка…"
                            color: "#9e9e9e"
                            visible: remoteDb.loadingPage
                            Accessible.ignored: !visible
                        }
                        Button {
                            objectName: "loadMoreButton"
                            flat: true
                            text: "Загрузить ещё"
                            visible: remoteDb.hasMore && !remoteDb.loadingPage
                            onClicked: remoteDb.loadMore()
                        }
                        Item { Layout.preferredWidth: 0 }
                        Label {
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignRight
                            // Elided at its start, the hint began in the middle of a word.
                            elide: Text.ElideRight
                            color: "#9e9e9e"
                            font.pixelSize: 11
                            text: remoteDb.writeMode
                                  ? "Двойной щелчок, F2 или ввод — правка (JSON и длинный текст — в окне) · Shift+Enter — в окне · Ctrl+Z — вернуть ячейку · правый щелчок — меню"
                                  : "Двойной щелчок или Enter — значение в окне · правый щелчок — фильтр по значению · Ctrl+C — копировать"
                        }
                        Button {
                            objectName: "deleteRowButton"
                            text: "Удалить строку…"
                            visible: remoteDb.writeMode
                            enabled: grid.currentRow >= 0 && remoteDb.ready && !remoteDb.saving
                            onClicked: deleteDialog.ask(grid.currentRow)
                        }
                    }

                    // Unsaved edits
                    Rectangle {
                        objectName: "editsBar"
                        Layout.fillWidth: true
                        visible: view.hasEdits || remoteDb.saving
                        implicitHeight: editsRow.implicitHeight + 12
                        radius: 4
                        color: "#fff8e1"
                        border.color: "#ffe08a"

                        RowLayout {
                            id: editsRow
                            anchors.fill: parent
                            anchors.margins: 6
                            anchors.leftMargin: 10
                            spacing: 10
                            Label {
                                objectName: "editsLabel"
                                font.bold: true
                                text: remoteDb.saving ? "Сохранение…" : "Не сохранено строк: " + remoteDb.tableModel.editedRowCount
                                Accessible.name: text
                            }
                            CheckBox {
                                objectName: "syncBox"
                                text: "Отправить в синхронизацию"
                                enabled: remoteDb.canSync && !remoteDb.saving
                                checked: remoteDb.canSync && remoteDb.syncEdits
                                onToggled: {
                                    remoteDb.syncEdits = checked
                                    checked = Qt.binding(() => remoteDb.canSync && remoteDb.syncEdits)
                                }
                                ToolTip.visible: hovered
                                ToolTip.delay: 400
                                ToolTip.text: remoteDb.canSync
                                              ? "Изменения уйдут на сервер и на другие устройства через журнал синхронизации.\nБез галки — только на этом терминале."
                                              : remoteDb.db === "logs" ? "Журналы не синхронизируются"
                                                                       : "У таблицы нет колонки uuid — правка останется только на этом терминале"
                            }
                            Label {
                                Layout.fillWidth: true
                                color: "#8d6e00"
                                elide: Text.ElideRight
                                text: remoteDb.canSync && remoteDb.syncEdits ? "" : "изменения останутся только на этом терминале"
                            }
                            Button {
                                objectName: "discardEditsButton"
                                text: "Отменить изменения"
                                enabled: !remoteDb.saving
                                onClicked: remoteDb.tableModel.discardEdits()
                            }
                            Button {
                                objectName: "saveButton"
                                text: "Сохранить  (Ctrl+S)"
                                highlighted: true
                                enabled: view.hasEdits && remoteDb.ready && !remoteDb.saving
                                onClicked: view.save()
                            }
                        }
                    }
                }

                // Console panel
                ColumnLayout {
                    id: consolePanel
                    objectName: "consolePanel"
                    SplitView.preferredHeight: 260
                    SplitView.minimumHeight: 140
                    visible: consoleButton.checked
                    spacing: 4

                    RowLayout {
                        Layout.fillWidth: true
                        ScrollView {
                            Layout.fillWidth: true
                            // A width taken from the wrapping text would feed back into the layout.
                            Layout.preferredWidth: 100
                            Layout.preferredHeight: 70
                            TextArea {
                                id: sqlEditor
                                objectName: "sqlEditor"
                                font.family: "Consolas"
                                wrapMode: TextEdit.WordWrap
                                selectByMouse: true
                                background: Rectangle { color: "white"; border.color: sqlEditor.activeFocus ? "#1e88e5" : "#d5dadd"; radius: 3 }
                                placeholderText: remoteDb.writeMode ? "SELECT … — просмотр; иное — изменение без синхронизации"
                                                                    : "SELECT … (только чтение)"
                                Accessible.name: "SQL: " + (text !== "" ? text : placeholderText)
                            }
                        }
                        Button {
                            objectName: "runSqlButton"
                            text: "Выполнить"
                            enabled: remoteDb.ready && sqlEditor.text.trim() !== ""
                            onClicked: view.runConsole()
                        }
                        Button {
                            objectName: "clearSqlButton"
                            text: "Очистить"
                            onClicked: {
                                sqlEditor.text = ""
                                remoteDb.clearConsole()
                            }
                        }
                    }

                    GridLayout {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        columns: 2
                        rowSpacing: 0
                        columnSpacing: 0

                        HorizontalHeaderView {
                            id: consoleHeader
                            objectName: "consoleHeader"
                            Layout.row: 0
                            Layout.column: 0
                            Layout.fillWidth: true
                            Layout.preferredHeight: 24
                            syncView: consoleGrid
                            clip: true
                            boundsBehavior: Flickable.StopAtBounds
                            delegate: Rectangle {
                                required property var display
                                implicitWidth: 80
                                implicitHeight: 24
                                color: "#eceff1"
                                clip: true
                                Accessible.role: Accessible.ColumnHeader
                                Accessible.name: headerText.text
                                Rectangle { anchors.right: parent.right; width: 1; height: parent.height; color: "#cfd8dc" }
                                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: "#cfd8dc" }
                                Text {
                                    id: headerText
                                    anchors.fill: parent
                                    anchors.leftMargin: 4
                                    anchors.rightMargin: 4
                                    verticalAlignment: Text.AlignVCenter
                                    elide: Text.ElideRight
                                    font.bold: true
                                    textFormat: Text.PlainText
                                    text: String(parent.display !== undefined ? parent.display : "")
                                }
                            }
                        }

                        TableView {
                            id: consoleGrid
                            objectName: "consoleGrid"
                            Layout.row: 1
                            Layout.column: 0
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            model: remoteDb.consoleModel
                            clip: true
                            boundsBehavior: Flickable.StopAtBounds
                            ScrollBar.vertical: consoleVbar
                            ScrollBar.horizontal: consoleHbar
                            Accessible.role: Accessible.Table
                            Accessible.name: "Результат запроса"
                            columnWidthProvider: function (column) { return remoteDb.consoleModel.columnWidth(column) }

                            Connections {
                                target: remoteDb.consoleModel
                                function onSizeChanged() { consoleGrid.forceLayout() }
                            }

                            delegate: Rectangle {
                                required property int row
                                required property string display
                                required property bool isNull
                                implicitWidth: 80
                                implicitHeight: 24
                                color: row % 2 === 1 ? "#fafafa" : "white"
                                border.color: "#eeeeee"
                                Accessible.role: Accessible.Cell
                                Accessible.name: CellText.shown(display)
                                Text {
                                    objectName: "consoleCellText"
                                    anchors.fill: parent
                                    anchors.margins: 4
                                    verticalAlignment: Text.AlignVCenter
                                    elide: Text.ElideRight
                                    textFormat: Text.PlainText
                                    text: CellText.shown(parent.display)
                                    color: parent.isNull ? "#9e9e9e" : "#212121"
                                    font.italic: parent.isNull
                                }
                            }
                        }

                        ScrollBar {
                            id: consoleVbar
                            Accessible.name: "Прокрутка строк результата"
                            Layout.row: 1
                            Layout.column: 1
                            Layout.fillHeight: true
                            orientation: Qt.Vertical
                            policy: ScrollBar.AlwaysOn
                            visible: consoleGrid.rows > 0 && consoleGrid.contentHeight > consoleGrid.height
                        }

                        ScrollBar {
                            id: consoleHbar
                            Accessible.name: "Прокрутка колонок результата"
                            Layout.row: 2
                            Layout.column: 0
                            Layout.fillWidth: true
                            orientation: Qt.Horizontal
                            policy: ScrollBar.AlwaysOn
                            visible: consoleGrid.columns > 0 && consoleGrid.contentWidth > consoleGrid.width
                        }
                    }
                }
            }

            DbRecordPanel {
                id: recordPanel
                objectName: "recordPanel"
                table: grid
                SplitView.preferredWidth: 340
                SplitView.minimumWidth: 220
                visible: cardButton.checked && remoteDb.table !== ""
            }
        }
    }

    function runConsole() {
        const text = sqlEditor.text
        if (remoteDb.writeMode && !remoteDb.isReadSql(text)) {
            modifyDialog.sql = text
            modifyDialog.open()
            return
        }
        remoteDb.runSql(text)
    }

    // Cell menu
    Menu {
        id: cellMenu
        objectName: "cellMenu"
        property int row: -1
        property int column: -1
        property string name: ""
        property var cell: ({})
        readonly property bool isNull: cell.isNull === true
        readonly property string text: cell.text !== undefined ? cell.text : ""

        MenuItem {
            text: "Копировать"
            onTriggered: view.copySelection()
        }
        MenuItem {
            text: "Копировать строку"
            onTriggered: view.copyRow(cellMenu.row)
        }
        MenuItem {
            text: cellMenu.cell.isEditable === true ? "Изменить в окне…" : "Открыть в окне…"
            onTriggered: view.openValue(cellMenu.row, cellMenu.column)
        }
        MenuSeparator {}
        PlainMenuItem {
            text: cellMenu.isNull ? "Отбор: «" + cellMenu.name + "» пусто"
                                  : "Отбор: «" + cellMenu.name + "» = " + view.shortValue(cellMenu.text)
            onTriggered: cellMenu.isNull ? filterBar.addCondition(cellMenu.name, "empty")
                                         : filterBar.addCondition(cellMenu.name, "eq", cellMenu.text)
        }
        PlainMenuItem {
            text: cellMenu.isNull ? "Отбор: «" + cellMenu.name + "» не пусто"
                                  : "Отбор: «" + cellMenu.name + "» ≠ " + view.shortValue(cellMenu.text)
            onTriggered: cellMenu.isNull ? filterBar.addCondition(cellMenu.name, "notEmpty")
                                         : filterBar.addCondition(cellMenu.name, "ne", cellMenu.text)
        }
        MenuSeparator {
            visible: remoteDb.writeMode
            height: visible ? implicitHeight : 0
        }
        MenuItem {
            text: "Установить NULL"
            visible: remoteDb.writeMode
            height: visible ? implicitHeight : 0
            enabled: cellMenu.cell.isEditable === true && !cellMenu.isNull
            onTriggered: remoteDb.tableModel.setCell(cellMenu.row, cellMenu.column, "NULL")
        }
        MenuItem {
            text: "Вернуть исходное значение"
            visible: remoteDb.writeMode
            height: visible ? implicitHeight : 0
            enabled: cellMenu.cell.isEdited === true
            onTriggered: remoteDb.tableModel.revertCell(cellMenu.row, cellMenu.column)
        }
        MenuItem {
            text: "Удалить строку…"
            visible: remoteDb.writeMode
            height: visible ? implicitHeight : 0
            enabled: remoteDb.ready && !remoteDb.saving
            onTriggered: deleteDialog.ask(cellMenu.row)
        }
    }

    // Column-header menu
    Menu {
        id: headerMenu
        objectName: "headerMenu"
        property string name: ""

        MenuItem {
            text: "Сортировать по возрастанию"
            onTriggered: {
                const name = headerMenu.name
                view.confirmDiscard(function () { remoteDb.setSort(name, 1) })
            }
        }
        MenuItem {
            text: "Сортировать по убыванию"
            onTriggered: {
                const name = headerMenu.name
                view.confirmDiscard(function () { remoteDb.setSort(name, 2) })
            }
        }
        MenuItem {
            text: "Без сортировки"
            enabled: remoteDb.orderBy !== ""
            onTriggered: view.confirmDiscard(function () { remoteDb.setSort("", 0) })
        }
        MenuSeparator {}
        PlainMenuItem {
            text: "Добавить отбор по «" + headerMenu.name + "»"
            onTriggered: filterBar.addCondition(headerMenu.name)
        }
    }

    ConfirmDialog {
        id: discardDialog
        objectName: "discardDialog"
        property var action: null
        property var cancelAction: null
        title: "Есть несохранённые изменения"
        acceptText: "Не сохранять"
        message: "Не сохранено строк: " + remoteDb.tableModel.editedRowCount + ". Если продолжить, эти правки пропадут."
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
        title: "Выполнить запрос на изменение?"
        acceptText: "Выполнить"
        message: "Запрос выполнится в БД терминала «" + remoteDb.db + "» без синхронизации с сервером."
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
                view.notice = "Строки, о которой был вопрос, в таблице больше нет — ничего не удалено."
            }
        }
        function ask(row) {
            record.hold(row)
            if (record.row >= 0)
                open()
        }
        title: "Удалить строку?"
        acceptText: "Удалить"
        message: "Строка " + (row + 1) + " таблицы «" + remoteDb.table + "» будет удалена только на этом терминале, без синхронизации."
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
        title: "Папка для сохранения БД"
        onAccepted: remoteDb.download(selectedFolder)
    }

    DbValueWindow {
        id: valueWindow
        objectName: "valueWindow"
        transientParent: view.Window.window
    }
}
