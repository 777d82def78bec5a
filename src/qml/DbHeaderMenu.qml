import QtQuick
import QtQuick.Controls
import KordexReceiver

// The menu of a column header: sorting by that column and a filter condition on it. It
// remembers the column name it was opened for.
Menu {
    id: headerMenu
    // remoteDb: whether a sort is in force.
    required property QtObject db
    property string name: ""

    // direction as remoteDb.setSort takes it; an empty name with Theme.sortNone drops the sort.
    signal sortRequested(string name, int direction)
    signal filterRequested(string name)

    MenuItem {
        text: qsTr("Сортировать по возрастанию")
        onTriggered: headerMenu.sortRequested(headerMenu.name, Theme.sortAscending)
    }
    MenuItem {
        text: qsTr("Сортировать по убыванию")
        onTriggered: headerMenu.sortRequested(headerMenu.name, Theme.sortDescending)
    }
    MenuItem {
        text: qsTr("Без сортировки")
        enabled: headerMenu.db.orderBy !== ""
        onTriggered: headerMenu.sortRequested("", Theme.sortNone)
    }
    MenuSeparator {}
    PlainMenuItem {
        text: qsTr("Добавить отбор по «%1»").arg(headerMenu.name)
        onTriggered: headerMenu.filterRequested(headerMenu.name)
    }
}
