import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import KordexReceiver

// The table list beside the grid: a search field, the tables with their row counts and a
// counter of what is shown.

ColumnLayout {
    id: tableListPane
    // remoteDb: its tables and the open one.
    required property QtObject db
    readonly property alias tableSearch: tableSearch
    // Writes a row count for the list.
    property var formatCount: function (n) { return String(n) }

    // The operator chose a table other than the open one.
    signal tableChosen(string name)

    spacing: 4

    TextField {
        id: tableSearch
        objectName: "tableSearch"
        Layout.fillWidth: true
        placeholderText: qsTr("Поиск таблицы")
        Accessible.name: placeholderText
        enabled: tableListPane.db.tables.length > 0
        selectByMouse: true
    }

    ListView {
        id: tableList
        objectName: "tableList"
        readonly property string query: tableSearch.text.trim().toLowerCase()
        readonly property var shown: query === "" ? tableListPane.db.tables
                                                  : tableListPane.db.tables.filter(t => String(t.name).toLowerCase().indexOf(query) >= 0)
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: shown
        keyNavigationEnabled: true
        activeFocusOnTab: true
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Таблицы")
        ScrollBar.vertical: ScrollBar { id: tableListBar }

        delegate: ItemDelegate {
            id: tableEntry
            required property var modelData
            required property int index
            readonly property bool isOpen: modelData.name === tableListPane.db.table
            width: tableList.width - (tableListBar.visible && tableListBar.size < 1 ? tableListBar.width : 0)
            highlighted: isOpen || ListView.isCurrentItem && tableList.activeFocus
            text: modelData.name
            Accessible.name: modelData.name + ", " + tableListPane.formatCount(modelData.rows)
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
                    text: tableListPane.formatCount(tableEntry.modelData.rows)
                    color: Theme.textDim
                    font.pixelSize: 11
                }
            }
            function choose() {
                if (isOpen)
                    return
                tableListPane.tableChosen(modelData.name)
            }
            onClicked: choose()
            Keys.onReturnPressed: choose()
            Keys.onEnterPressed: choose()
        }
    }

    Label {
        objectName: "tableCounter"
        Layout.fillWidth: true
        color: Theme.textDim
        font.pixelSize: 11
        text: tableListPane.db.tables.length > 0
              ? (tableList.shown.length !== tableListPane.db.tables.length
                 ? qsTr("Таблиц: %1 из %2").arg(tableList.shown.length).arg(tableListPane.db.tables.length)
                 : qsTr("Таблиц: %1").arg(tableList.shown.length))
              : ""
        Accessible.name: text
    }
}
