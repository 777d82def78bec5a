import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import KordexReceiver

// Collects the filter of the open table; remoteDb turns it into SQL. Every applied filter
// is a request to the terminal, so typing is debounced.
ColumnLayout {
    id: bar
    // remoteDb: the open table's columns, and where the filter goes.
    required property QtObject db
    spacing: 4

    readonly property var operators: [
        { code: "contains", label: qsTr("содержит"), takesValue: true },
        { code: "eq", label: qsTr("равно"), takesValue: true },
        { code: "ne", label: qsTr("не равно"), takesValue: true },
        { code: "notContains", label: qsTr("не содержит"), takesValue: true },
        { code: "startsWith", label: qsTr("начинается с"), takesValue: true },
        { code: "endsWith", label: qsTr("заканчивается на"), takesValue: true },
        { code: "gt", label: qsTr("больше"), takesValue: true },
        { code: "ge", label: qsTr("больше или равно"), takesValue: true },
        { code: "lt", label: qsTr("меньше"), takesValue: true },
        { code: "le", label: qsTr("меньше или равно"), takesValue: true },
        { code: "in", label: qsTr("одно из списка"), takesValue: true },
        { code: "empty", label: qsTr("пусто"), takesValue: false },
        { code: "notEmpty", label: qsTr("не пусто"), takesValue: false }
    ]
    readonly property var columnNames: bar.db.columns.map(c => c.name)
    readonly property bool hasFilters: searchField.text.trim() !== "" || conditionModel.count > 0
                                       || (sqlButton.checked && rawField.text.trim() !== "")
    property string boundTable: ""
    // How the owner approves a new filter; the table pane asks before unsaved edits go.
    property var confirmApply: function (apply, revert) { apply() }
    property var applied: emptyState()

    property alias conditions: conditionModel
    property alias searchText: searchField.text
    readonly property alias debouncing: debounce.running

    function emptyState() {
        return { conditions: [], matchAll: true, search: "", sqlChecked: false, raw: "" }
    }

    function currentState() {
        const list = []
        for (let i = 0; i < conditionModel.count; ++i) {
            // The list model's own item objects reach C++ as objects that convert to empty
            // maps, and the condition would silently vanish: copy the four keys.
            const c = conditionModel.get(i)
            list.push({ column: c.column, op: c.op, value: c.value, active: c.active })
        }
        return { conditions: list, matchAll: matchBox.currentIndex !== 1, search: searchField.text,
                 sqlChecked: sqlButton.checked, raw: rawField.text }
    }

    function restore(state) {
        debounce.stop()
        conditionModel.clear()
        for (const c of state.conditions)
            conditionModel.append({ column: c.column, op: c.op, value: c.value, active: c.active })
        matchBox.currentIndex = state.matchAll ? 0 : 1
        searchField.text = state.search
        sqlButton.checked = state.sqlChecked
        rawField.text = state.raw
    }

    function operatorIndex(op) {
        for (let i = 0; i < operators.length; ++i) {
            if (operators[i].code === op)
                return i
        }
        return -1
    }

    function needsValue(op) {
        const i = operatorIndex(op)
        return i < 0 || operators[i].takesValue
    }

    function isNumericColumn(name) {
        let type = ""
        for (const c of bar.db.columns) {
            if (c.name === name) {
                type = String(c.type || "")
                break
            }
        }
        return ColumnTypes.isNumeric(type)
    }

    function addCondition(column, op, value) {
        const name = column !== undefined && column !== "" ? column : (columnNames.length > 0 ? columnNames[0] : "")
        if (name === "")
            return
        const hasValue = value !== undefined
        const code = op !== undefined && op !== "" ? op : (isNumericColumn(name) ? "eq" : "contains")
        conditionModel.append({ column: name, op: code, value: hasValue ? String(value) : "", active: true })
        if (hasValue || !needsValue(code)) {
            applyNow()
        } else {
            const row = conditionRows.itemAt(conditionModel.count - 1)
            if (row)
                row.focusValue()
        }
    }

    function applyNow() {
        debounce.stop()
        const state = currentState()
        confirmApply(function () {
            bar.applied = state
            bar.db.setFilters(state.conditions, state.matchAll, state.search, state.sqlChecked ? state.raw : "")
        }, function () {
            bar.restore(bar.applied)
        })
    }

    function scheduleApply() {
        debounce.restart()
    }

    function removeCondition(index) {
        conditionModel.remove(index)
        applyNow()
    }

    function clear() {
        conditionModel.clear()
        searchField.text = ""
        rawField.text = ""
        sqlButton.checked = false
        applyNow()
    }

    function focusSearch() {
        searchField.forceActiveFocus()
        searchField.selectAll()
    }

    Timer {
        id: debounce
        interval: 400
        onTriggered: bar.applyNow()
    }

    ListModel {
        id: conditionModel
    }

    Connections {
        target: bar.db
        function onTableChanged() {
            if (bar.db.table === bar.boundTable)
                return
            // remoteDb dropped its filter together with the table: nothing to send.
            bar.boundTable = bar.db.table
            bar.applied = bar.emptyState()
            bar.restore(bar.applied)
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 6

        TextField {
            id: searchField
            objectName: "filterSearchField"
            Layout.fillWidth: true
            Layout.minimumWidth: 160
            placeholderText: qsTr("Поиск по всем колонкам  (Ctrl+F)")
            Accessible.name: placeholderText
            rightPadding: clearSearch.visible ? clearSearch.width + 4 : leftPadding
            selectByMouse: true
            onTextEdited: bar.scheduleApply()
            onAccepted: bar.applyNow()
            Keys.onEscapePressed: event => {
                if (text === "") {
                    event.accepted = false
                    return
                }
                text = ""
                bar.applyNow()
            }

            ToolButton {
                id: clearSearch
                objectName: "clearSearchButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                height: parent.height - 4
                flat: true
                focusPolicy: Qt.NoFocus
                text: "✕"
                Accessible.name: qsTr("Очистить поиск")
                visible: searchField.text !== ""
                onClicked: {
                    searchField.text = ""
                    bar.applyNow()
                }
            }
        }

        Button {
            objectName: "addConditionButton"
            text: qsTr("＋ Условие")
            enabled: bar.db.columns.length > 0
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            ToolTip.text: qsTr("Отбор по значению одной колонки: равно, содержит, больше, пусто…")
            onClicked: bar.addCondition()
        }

        ComboBox {
            id: matchBox
            objectName: "matchBox"
            model: [qsTr("все условия"), qsTr("любое условие")]
            visible: conditionModel.count >= 2
            Accessible.name: currentText
            onActivated: bar.applyNow()
        }

        Button {
            id: sqlButton
            objectName: "sqlButton"
            text: "SQL"
            checkable: true
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            ToolTip.text: qsTr("Своё условие WHERE на SQL")
            onToggled: {
                if (checked)
                    rawField.forceActiveFocus()
                if (rawField.text.trim() !== "")
                    bar.applyNow()
            }
        }

        Button {
            objectName: "resetFilterButton"
            text: qsTr("Сбросить")
            visible: bar.hasFilters
            onClicked: bar.clear()
        }
    }

    Repeater {
        id: conditionRows
        model: conditionModel

        delegate: RowLayout {
            id: conditionRow
            required property int index
            required property string column
            required property string op
            required property string value
            required property bool active

            function focusValue() {
                valueField.forceActiveFocus()
            }

            Layout.fillWidth: true
            spacing: 6
            opacity: active ? 1 : 0.55

            CheckBox {
                objectName: "conditionActive"
                checked: conditionRow.active
                Accessible.name: qsTr("Условие включено")
                ToolTip.visible: hovered
                ToolTip.delay: Theme.toolTipDelay
                ToolTip.text: checked ? qsTr("Временно отключить условие") : qsTr("Включить условие")
                onToggled: {
                    conditionModel.setProperty(conditionRow.index, "active", checked)
                    bar.applyNow()
                }
            }

            ComboBox {
                id: columnBox
                objectName: "conditionColumn"
                Layout.preferredWidth: 210
                model: bar.columnNames
                // Column names come from the terminal: the style's list entries would read
                // markup in them.
                delegate: ItemDelegate {
                    id: columnEntry
                    required property int index
                    required property string modelData
                    width: ListView.view.width
                    highlighted: columnBox.highlightedIndex === index
                    font.weight: columnBox.currentIndex === index ? Font.DemiBold : Font.Normal
                    contentItem: Label {
                        text: columnEntry.modelData
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignVCenter
                        font: columnEntry.font
                    }
                }
                currentIndex: bar.columnNames.indexOf(conditionRow.column)
                Accessible.name: qsTr("Колонка: %1").arg(currentText)
                onActivated: index => {
                    conditionModel.setProperty(conditionRow.index, "column", bar.columnNames[index])
                    bar.applyNow()
                }
            }

            ComboBox {
                objectName: "conditionOp"
                Layout.preferredWidth: 180
                model: bar.operators.map(o => o.label)
                currentIndex: bar.operatorIndex(conditionRow.op)
                Accessible.name: qsTr("Условие: %1").arg(currentText)
                onActivated: index => {
                    const code = bar.operators[index].code
                    conditionModel.setProperty(conditionRow.index, "op", code)
                    if (bar.needsValue(code))
                        valueField.forceActiveFocus()
                    bar.applyNow()
                }
            }

            TextField {
                id: valueField
                objectName: "conditionValue"
                Layout.fillWidth: true
                visible: bar.needsValue(conditionRow.op)
                text: conditionRow.value
                placeholderText: conditionRow.op === "in" ? qsTr("значения через запятую") : qsTr("значение")
                Accessible.name: placeholderText
                selectByMouse: true
                // The list is split at ";" once the text holds one, else at commas.
                readonly property string separatorHint: conditionRow.op !== "in" ? ""
                    : text.indexOf(";") >= 0
                      ? qsTr("Значения разделены точкой с запятой «;»: запятые остаются внутри значений")
                      : qsTr("Значения разделены запятыми; чтобы запятая осталась внутри значения (89,90 или 3,2%), разделяйте значения «;»")
                ToolTip.visible: hovered && separatorHint !== ""
                ToolTip.delay: Theme.toolTipDelay
                ToolTip.text: separatorHint
                onTextEdited: {
                    conditionModel.setProperty(conditionRow.index, "value", text)
                    bar.scheduleApply()
                }
                onAccepted: bar.applyNow()
            }

            Item {
                Layout.fillWidth: true
                visible: !valueField.visible
            }

            ToolButton {
                objectName: "removeConditionButton"
                text: "✕"
                Accessible.name: qsTr("Убрать условие")
                ToolTip.visible: hovered
                ToolTip.delay: Theme.toolTipDelay
                ToolTip.text: qsTr("Убрать условие")
                onClicked: bar.removeCondition(conditionRow.index)
            }
        }
    }

    TextField {
        id: rawField
        objectName: "rawWhereField"
        Layout.fillWidth: true
        visible: sqlButton.checked
        font.family: "Consolas"
        placeholderText: qsTr("Условие SQL, например  is_sync = 0 AND created_at > '2026-01-01'")
        Accessible.name: placeholderText
        selectByMouse: true
        onAccepted: bar.applyNow()
    }
}
