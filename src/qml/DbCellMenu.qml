import QtQuick
import QtQuick.Controls
import KordexReceiver

// The menu of a grid cell: copying, the value window, filters by the cell's value and, in
// write mode, NULL, revert and deletion. The view fills row, column, name and cell before
// it pops the menu up.
Menu {
    id: cellMenu
    // remoteDb: write mode, readiness and the table model the cell belongs to.
    required property QtObject db
    // Shortens a value for an entry's text; the filter itself takes the whole value.
    property var shortValue: function (text) { return text }
    property int row: -1
    property int column: -1
    property string name: ""
    property var cell: ({})
    readonly property bool isNull: cell.isNull === true
    readonly property string text: cell.text !== undefined ? cell.text : ""

    signal copyRequested()
    signal copyRowRequested(int row)
    signal valueRequested(int row, int column)
    // op and value as the filter bar's addCondition takes them; value undefined for none.
    signal filterRequested(string name, string op, var value)
    signal deleteRequested(int row)

    MenuItem {
        text: qsTr("Копировать")
        onTriggered: cellMenu.copyRequested()
    }
    MenuItem {
        text: qsTr("Копировать строку")
        onTriggered: cellMenu.copyRowRequested(cellMenu.row)
    }
    MenuItem {
        text: cellMenu.cell.isEditable === true ? qsTr("Изменить в окне…") : qsTr("Открыть в окне…")
        onTriggered: cellMenu.valueRequested(cellMenu.row, cellMenu.column)
    }
    MenuSeparator {}
    PlainMenuItem {
        text: cellMenu.isNull ? qsTr("Отбор: «%1» пусто").arg(cellMenu.name)
                              : CellText.fill(qsTr("Отбор: «%1» = %2"), [cellMenu.name, cellMenu.shortValue(cellMenu.text)])
        onTriggered: cellMenu.isNull ? cellMenu.filterRequested(cellMenu.name, "empty", undefined)
                                     : cellMenu.filterRequested(cellMenu.name, "eq", cellMenu.text)
    }
    PlainMenuItem {
        text: cellMenu.isNull ? qsTr("Отбор: «%1» не пусто").arg(cellMenu.name)
                              : CellText.fill(qsTr("Отбор: «%1» ≠ %2"), [cellMenu.name, cellMenu.shortValue(cellMenu.text)])
        onTriggered: cellMenu.isNull ? cellMenu.filterRequested(cellMenu.name, "notEmpty", undefined)
                                     : cellMenu.filterRequested(cellMenu.name, "ne", cellMenu.text)
    }
    MenuSeparator {
        visible: cellMenu.db.writeMode
        height: visible ? implicitHeight : 0
    }
    MenuItem {
        text: qsTr("Установить NULL")
        visible: cellMenu.db.writeMode
        height: visible ? implicitHeight : 0
        enabled: cellMenu.cell.isEditable === true && !cellMenu.isNull
        onTriggered: cellMenu.db.tableModel.setCell(cellMenu.row, cellMenu.column, "NULL")
    }
    MenuItem {
        text: qsTr("Вернуть исходное значение")
        visible: cellMenu.db.writeMode
        height: visible ? implicitHeight : 0
        enabled: cellMenu.cell.isEdited === true
        onTriggered: cellMenu.db.tableModel.revertCell(cellMenu.row, cellMenu.column)
    }
    MenuItem {
        text: qsTr("Удалить строку…")
        visible: cellMenu.db.writeMode
        height: visible ? implicitHeight : 0
        enabled: cellMenu.db.ready && !cellMenu.db.saving
        onTriggered: cellMenu.deleteRequested(cellMenu.row)
    }
}
