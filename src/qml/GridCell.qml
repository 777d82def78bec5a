import QtQuick
import QtQuick.Controls
import KordexReceiver

// One cell of a grid. The table's grid (DbGrid) edits, selects and opens values from it;
// the console's result grid shows it plain, without any of that.
Item {
    id: cellItem
    required property int row
    required property int column
    required property bool selected
    // The TableView the cell belongs to, and where its values come from.
    property TableView grid: TableView.view
    property GridValueCache valueCache: null
    // Plain: the console's look (its own height, fills and lines) and no interaction.
    property bool plain: false
    // The table model, written to by the in-cell editor.
    property QtObject tableModel: null
    // Asked on a double click; true when it took the cell (the value window), false to edit in place.
    property var activate: function (row, column) { return false }

    signal menuRequested(int row, int column)
    signal valueRequested(int row, int column)

    // Qt 6.8 now and then lays the grid out afresh by itself (seen between
    // two keys of an edit) and pools every cell item on the way, which takes
    // the focus from an open editor. A cell laid out again afterwards
    // continues the edit, so the editor closes only when its cell has really
    // left the view.
    property bool pooled: false
    TableView.onPooled: {
        pooled = true
        if (editing)
            grid.editorPooled()
    }
    TableView.onReused: pooled = false
    // Read once per cell and change (see GridValueCache); the bindings below read these.
    readonly property var values: valueCache.values(row, column, valueCache.generation)
    readonly property string display: values.display
    readonly property bool isNull: values.isNull
    readonly property bool isEdited: values.isEdited
    readonly property string rowError: values.rowError
    readonly property bool isCurrent: !plain && row === grid.currentRow && column === grid.currentColumn
    readonly property bool editing: !plain && row === grid.editRow && column === grid.editColumn
    readonly property bool failed: rowError !== ""
    readonly property bool showValueButton: isCurrent && !editing
        && (CellText.isLong(display) || cellText.implicitWidth > width - 12 || /[\r\n]/.test(display)
            || JsonText.looksLikeJson(display))

    implicitWidth: 80
    implicitHeight: plain ? Theme.consoleRowHeight : Theme.rowHeight
    readonly property color fill: plain ? (row % 2 === 1 ? Theme.consoleCellOdd : Theme.cell)
                    : selected ? Theme.cellSelected
                    : failed && isEdited ? Theme.cellFailedEdited
                    : failed ? Theme.cellFailed
                    : isEdited ? Theme.cellEdited
                    : row === grid.currentRow ? Theme.cellCurrentRow
                    : row % 2 === 1 ? Theme.cellOdd : Theme.cell
    Accessible.role: Accessible.Cell
    Accessible.name: CellText.shown(display)

    // One opaque rectangle draws both the fill and the lines on the right and
    // bottom edges: it reaches one pixel past the left and top edges, where its
    // border lies on the neighbour's line of the same colour (or outside the
    // grid). Two overlapping rectangles per cell cost the renderer far more
    // while scrolling. The console's cells keep a frame of their own.
    Rectangle {
        x: cellItem.plain ? 0 : -1
        y: cellItem.plain ? 0 : -1
        width: parent.width + (cellItem.plain ? 0 : 1)
        height: parent.height + (cellItem.plain ? 0 : 1)
        color: cellItem.fill
        border.color: cellItem.plain ? Theme.consoleCellLine : Theme.cellLine
        border.width: 1
    }

    Text {
        id: cellText
        objectName: cellItem.plain ? "consoleCellText" : "cellText"
        anchors.fill: parent
        anchors.leftMargin: cellItem.plain ? 4 : 6
        anchors.rightMargin: cellItem.plain ? 4 : cellItem.showValueButton ? 30 : 6
        anchors.topMargin: cellItem.plain ? 4 : 0
        anchors.bottomMargin: cellItem.plain ? 4 : 0
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        textFormat: Text.PlainText
        readonly property string shown: CellText.shown(cellItem.display)
        text: cellItem.plain || shown.indexOf("\n") < 0 ? shown : shown.replace(/\r?\n/g, " ↵ ")
        color: cellItem.isNull ? Theme.textDim : Theme.text
        font.italic: cellItem.isNull
        visible: !cellItem.editing
        Accessible.ignored: !visible
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.color: Theme.accent
        border.width: 2
        visible: cellItem.isCurrent && !cellItem.editing
    }

    MouseArea {
        id: cellMouse
        anchors.fill: parent
        enabled: !cellItem.plain
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        hoverEnabled: cellItem.failed || (!cellItem.plain && cellItem.display.startsWith("<BLOB "))
        preventStealing: true
        onPressed: mouse => {
            if (mouse.button === Qt.RightButton) {
                cellItem.menuRequested(cellItem.row, cellItem.column)
                return
            }
            const grid = cellItem.grid
            grid.pressCell(cellItem.row, cellItem.column, mouse.modifiers)
            grid.dragFrom = mapToItem(grid.frame, mouse.x, mouse.y)
            grid.dragTo = grid.dragFrom
        }
        onPositionChanged: mouse => {
            if (!(pressedButtons & Qt.LeftButton))
                return
            const grid = cellItem.grid
            const p = mapToItem(grid.contentItem, mouse.x, mouse.y)
            grid.dragTo = mapToItem(grid.frame, mouse.x, mouse.y)
            if (!grid.dragging && Math.abs(grid.dragTo.x - grid.dragFrom.x) + Math.abs(grid.dragTo.y - grid.dragFrom.y) < 6)
                return
            grid.dragging = true
            const under = grid.contentItem.childAt(p.x, p.y)
            if (under && under.row !== undefined && under.column !== undefined)
                grid.dragCell(under.row, under.column)
        }
        onReleased: cellItem.grid.dragging = false
        onCanceled: cellItem.grid.dragging = false
        onDoubleClicked: mouse => {
            if (mouse.button !== Qt.LeftButton)
                return
            if (!cellItem.activate(cellItem.row, cellItem.column))
                cellItem.grid.openEditor(cellItem.row, cellItem.column)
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
            delay: Theme.toolTipDelayWarning
            text: qsTr("Не сохранено: %1").arg(cellItem.rowError)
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

    // A picture held in the cell, shown small while the pointer rests on it; only BLOBs
    // that came with the page are shown (a large one would be a read from the terminal).
    Loader {
        objectName: "thumbnailLoader"
        anchors.fill: parent
        active: !cellItem.plain && cellItem.tableModel !== null && cellMouse.containsMouse && !cellItem.editing
                && cellItem.display.startsWith("<BLOB ") && BlobCells.isBlob(cellItem.tableModel, cellItem.row, cellItem.column)
        sourceComponent: ToolTip {
            id: thumbnailTip
            objectName: "thumbnailTip"
            delay: Theme.toolTipDelay
            visible: thumbnailView.isPicture
            BlobView { id: thumbnailView }
            Component.onCompleted: BlobCells.showCurrent(thumbnailView, cellItem.tableModel, cellItem.row, cellItem.column)
            contentItem: Column {
                spacing: 4
                Image {
                    objectName: "thumbnail"
                    source: thumbnailView.isPicture ? thumbnailView.imageSource : ""
                    sourceSize.width: Math.min(128, thumbnailView.pictureSize.width)
                    sourceSize.height: Math.min(128, thumbnailView.pictureSize.height)
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    cache: false
                    Accessible.role: Accessible.Graphic
                    Accessible.name: thumbnailLabel.text
                }
                Text {
                    id: thumbnailLabel
                    textFormat: Text.PlainText
                    font: thumbnailTip.font
                    color: thumbnailTip.palette.toolTipText
                    text: thumbnailView.pictureKind.toUpperCase() + " · "
                          + thumbnailView.pictureSize.width + " × " + thumbnailView.pictureSize.height
                }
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
            Accessible.name: qsTr("Значение в окне")
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            ToolTip.text: qsTr("Значение в окне (Shift+Enter)")
            onClicked: cellItem.valueRequested(cellItem.row, cellItem.column)
        }
    }

    Loader {
        // Not while the item is pooled or taking its next cell: an editor made
        // for a cell the item passes through would take the focus.
        active: cellItem.editing && !cellItem.pooled
        anchors.fill: parent
        sourceComponent: TextField {
            objectName: "cellEditor"
            readonly property TableView grid: cellItem.grid
            leftPadding: 5
            rightPadding: 5
            topPadding: 0
            bottomPadding: 0
            verticalAlignment: TextInput.AlignVCenter
            selectByMouse: true
            Accessible.name: cellItem.tableModel.columns[cellItem.column] || ""
            background: Rectangle {
                color: Theme.surface
                border.color: Theme.accent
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
                    cellItem.tableModel.setCell(cellItem.row, cellItem.column, text)
                    // Touched: an editor made again continues here instead of selecting all.
                    grid.editText = text
                    grid.editCursor = cursorPosition
                }
            }
            onTextEdited: {
                grid.editText = text
                grid.editCursor = cursorPosition
                cellItem.tableModel.setCell(cellItem.row, cellItem.column, text)
            }
            onActiveFocusChanged: {
                if (!activeFocus && cellItem.editing && !cellItem.pooled)
                    grid.editorFocusLost()
            }
            Keys.onEscapePressed: {
                cellItem.tableModel.setCell(cellItem.row, cellItem.column, grid.editInitial)
                grid.closeEditor(true)
            }
            Keys.onReturnPressed: grid.closeEditor(true)
            Keys.onEnterPressed: grid.closeEditor(true)
            Keys.onTabPressed: grid.closeEditor(true)
        }
    }
}
