import QtQuick
import QtQuick.Controls
import KordexReceiver

// The row numbers beside the table's grid, with the stripe of each row's state.
VerticalHeaderView {
    id: rowHeader
    // The model the grid shows, asked for each row's state.
    property QtObject tableModel: null
    // The grid's current row, shown in its own fill.
    property int gridCurrentRow: -1

    signal rowPressed(int row)
    signal menuRequested(int row)

    clip: true
    boundsBehavior: Flickable.StopAtBounds

    delegate: Item {
        id: rowSection
        required property int row
        // Read again whenever the model's revision moves on (it never goes below 0).
        readonly property int rowState: rowHeader.tableModel.revision >= 0 ? rowHeader.tableModel.rowState(row)
                                                                           : Theme.rowClean
        readonly property color fill: row === rowHeader.gridCurrentRow ? Theme.rowHeaderCurrent : Theme.rowHeaderFill
        implicitWidth: Math.max(44, rowNumber.implicitWidth + 18)
        implicitHeight: Theme.rowHeight
        Accessible.role: Accessible.RowHeader
        Accessible.name: rowNumber.text

        // Fill and lines side by side rather than stacked: the software renderer
        // pays for every opaque rectangle that covers another.
        Rectangle { width: parent.width - 1; height: parent.height - 1; color: rowSection.fill }
        Rectangle { anchors.right: parent.right; width: 1; height: parent.height - 1; color: Theme.lineStrong }
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.lineLight }
        Rectangle {
            width: 3
            height: parent.height
            visible: rowSection.rowState !== Theme.rowClean
            color: rowSection.rowState === Theme.rowFailed ? Theme.stripeFailed : Theme.stripeEdited
        }
        Text {
            id: rowNumber
            anchors.centerIn: parent
            text: rowSection.row + 1
            color: Theme.rowNumber
            font.pixelSize: 11
        }
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onPressed: mouse => {
                if (mouse.button === Qt.RightButton)
                    rowHeader.menuRequested(rowSection.row)
                else
                    rowHeader.rowPressed(rowSection.row)
            }
        }
    }
}
