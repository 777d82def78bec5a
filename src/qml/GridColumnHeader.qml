import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import KordexReceiver

// The column header above a grid. The table's header marks key columns and the sort column,
// sorts on a click, opens the column menu on a right click and resizes columns by dragging;
// the console's plain header shows the names only.
HorizontalHeaderView {
    id: columnHeader
    // The model the grid shows, asked about keys and declared types.
    property QtObject tableModel: null
    // remoteDb's sort: the column named by orderBy carries the arrow.
    property string orderBy: ""
    property bool orderDesc: false
    property bool plain: false

    signal sortRequested(int column)
    signal menuRequested(string name)
    signal widthDragged(int column, real width)

    clip: true
    boundsBehavior: Flickable.StopAtBounds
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
        readonly property bool key: !columnHeader.plain && columnHeader.tableModel.isKeyColumn(column)
        implicitWidth: 80
        implicitHeight: columnHeader.plain ? Theme.consoleRowHeight : Theme.columnHeaderHeight
        clip: true
        color: sectionHover.hovered ? Theme.headerHovered : Theme.headerFill
        Accessible.role: Accessible.ColumnHeader
        Accessible.name: name

        Rectangle { anchors.right: parent.right; width: 1; height: parent.height; color: Theme.lineStrong }
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.lineStrong }

        Text {
            visible: columnHeader.plain
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 4
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            font.bold: true
            textFormat: Text.PlainText
            text: section.name
        }

        RowLayout {
            visible: !columnHeader.plain
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6 + (sortArrow.visible ? sortArrow.width + 3 : 0)
            spacing: 3
            Text {
                visible: section.key
                Accessible.ignored: !visible
                text: "⚿"
                color: Theme.keyMark
            }
            Text {
                Layout.fillWidth: true
                text: section.name
                textFormat: Text.PlainText
                font.bold: true
                elide: Text.ElideRight
                color: Theme.text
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
            visible: !columnHeader.plain && columnHeader.orderBy !== "" && columnHeader.orderBy === section.name
            Accessible.ignored: !visible
            x: Math.max(shownLeft + 6, shownRight - width - 6)
            anchors.verticalCenter: parent.verticalCenter
            text: columnHeader.orderDesc ? "▼" : "▲"
            color: Theme.accent
        }

        HoverHandler {
            id: sectionHover
            enabled: !columnHeader.plain
        }
        ToolTip.visible: sectionHover.hovered && !resizer.pressed
        ToolTip.delay: Theme.toolTipDelayHeader
        ToolTip.text: {
            if (columnHeader.plain)
                return ""
            const type = columnHeader.tableModel.columnType(column)
            return section.name + "  ·  " + (type !== "" ? type.toLowerCase() : qsTr("без типа"))
                    + (section.key ? qsTr("  ·  ключ") : "") + qsTr("\nЩелчок — сортировка, правый щелчок — меню")
        }

        MouseArea {
            anchors.fill: parent
            enabled: !columnHeader.plain
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onClicked: mouse => {
                if (mouse.button === Qt.RightButton)
                    columnHeader.menuRequested(section.name)
                else
                    columnHeader.sortRequested(section.column)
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
            enabled: !columnHeader.plain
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
                columnHeader.widthDragged(section.column, Math.max(24, startWidth + x - startX))
            }
        }
    }
}
