import QtQuick
import QtTest
import KordexReceiver

// The filter bar's state handling: what it hands over, how it returns to the filter in
// force, and that typing is debounced.
TestCase {
    id: testCase
    name: "DbFilterBar"
    width: 900
    height: 300
    visible: true
    when: windowShown

    Component {
        id: barComponent
        DbFilterBar {
            width: 900
            db: remoteDb
        }
    }

    property var bar: null
    property var approvals: []
    property bool approve: true

    function init() {
        approvals = []
        approve = true
        bar = createTemporaryObject(barComponent, testCase)
        verify(bar)
        bar.confirmApply = function (apply, revert) {
            approvals.push(bar.currentState())
            if (approve)
                apply()
            else
                revert()
        }
    }

    function sampleState() {
        return {
            conditions: [
                { column: "qty", op: "gt", value: "5", active: true },
                { column: "name", op: "empty", value: "", active: false }
            ],
            matchAll: false,
            search: "  milk ",
            sqlChecked: true,
            raw: "is_sync = 0"
        }
    }

    function test_emptyState() {
        compare(bar.emptyState(), { conditions: [], matchAll: true, search: "", sqlChecked: false, raw: "" })
        compare(bar.currentState(), bar.emptyState())
        verify(!bar.hasFilters)
    }

    function test_restoreAndCurrentStateRoundTrip() {
        bar.restore(sampleState())
        const state = bar.currentState()
        compare(state, sampleState())
        verify(bar.hasFilters)
        compare(approvals.length, 0, "restoring applies nothing")
        // Plain maps of exactly the four keys, not the list model's own objects.
        compare(Object.keys(state.conditions[0]).sort(), ["active", "column", "op", "value"])
        state.conditions[0].value = "changed"
        compare(bar.currentState().conditions[0].value, "5")
        // The match box follows the state.
        compare(findChild(bar, "matchBox").currentIndex, 1)
        verify(findChild(bar, "rawWhereField").visible)
    }

    function test_hasFilters_data() {
        return [
            { tag: "blank search", state: { conditions: [], matchAll: true, search: "   ", sqlChecked: false, raw: "" }, expected: false },
            { tag: "search", state: { conditions: [], matchAll: true, search: "x", sqlChecked: false, raw: "" }, expected: true },
            { tag: "own condition while off", state: { conditions: [], matchAll: true, search: "", sqlChecked: false, raw: "a = 1" }, expected: false },
            { tag: "own condition while on", state: { conditions: [], matchAll: true, search: "", sqlChecked: true, raw: "a = 1" }, expected: true },
            { tag: "inactive condition", state: { conditions: [{ column: "a", op: "empty", value: "", active: false }], matchAll: true, search: "", sqlChecked: false, raw: "" }, expected: true }
        ]
    }

    function test_hasFilters(data) {
        bar.restore(data.state)
        compare(bar.hasFilters, data.expected)
    }

    function test_addCondition_data() {
        return [
            { tag: "value given applies", column: "name", op: "eq", value: "a  b", applied: true, expectedOp: "eq", expectedValue: "a  b" },
            { tag: "operation without value applies", column: "name", op: "empty", value: undefined, applied: true, expectedOp: "empty", expectedValue: "" },
            { tag: "column only waits for a value", column: "name", op: undefined, value: undefined, applied: false, expectedOp: "contains", expectedValue: "" }
        ]
    }

    function test_addCondition(data) {
        bar.addCondition(data.column, data.op, data.value)
        compare(bar.conditions.count, 1)
        const state = bar.currentState()
        compare(state.conditions[0], { column: data.column, op: data.expectedOp, value: data.expectedValue, active: true })
        compare(approvals.length, data.applied ? 1 : 0)
        if (data.applied)
            compare(bar.applied.conditions, state.conditions)
        else
            tryVerify(() => findChild(bar, "conditionValue").activeFocus, 2000, "the new row's value field has the focus")
    }

    function test_addConditionWithoutColumnsDoesNothing() {
        compare(bar.columnNames.length, 0)
        bar.addCondition()
        compare(bar.conditions.count, 0)
        compare(approvals.length, 0)
    }

    function test_declinedApplyRestoresTheFilterInForce() {
        bar.restore(sampleState())
        bar.applyNow()
        compare(approvals.length, 1)
        compare(bar.applied, sampleState())
        approve = false
        bar.addCondition("other", "eq", "1")
        compare(approvals.length, 2)
        compare(bar.currentState(), sampleState(), "the bar is back at the filter in force")
        compare(bar.applied, sampleState())
    }

    function test_ownConditionOnlyWhileSqlIsOn() {
        bar.restore({ conditions: [], matchAll: true, search: "", sqlChecked: false, raw: "a = 1" })
        const sql = findChild(bar, "sqlButton")
        mouseClick(sql)
        verify(sql.checked)
        compare(approvals.length, 1, "turning SQL on with an own condition applies")
        verify(findChild(bar, "rawWhereField").activeFocus)
        mouseClick(sql)
        compare(approvals.length, 2, "turning it off applies without it")
        compare(approvals[1].sqlChecked, false)
    }

    function test_listSeparatorNamedInTheTooltip_data() {
        return [
            { tag: "decimal commas beside a semicolon", op: "in", value: "89,90; 64,90", hint: "точкой с запятой" },
            { tag: "one text closed by a semicolon", op: "in", value: "Молоко 3,2% 1 л;", hint: "точкой с запятой" },
            { tag: "commas only", op: "in", value: "1, 2, 3", hint: "запятыми" },
            { tag: "nothing typed yet", op: "in", value: "", hint: "запятыми" },
            { tag: "not a list", op: "eq", value: "1;2", hint: "" }
        ]
    }

    function test_listSeparatorNamedInTheTooltip(data) {
        bar.restore({ conditions: [{ column: "name", op: data.op, value: data.value, active: true }],
                      matchAll: true, search: "", sqlChecked: false, raw: "" })
        const field = findChild(bar, "conditionValue")
        verify(field)
        if (data.hint === "")
            compare(field.separatorHint, "")
        else
            verify(field.separatorHint.startsWith("Значения разделены " + data.hint), field.separatorHint)
    }

    function test_typingIsDebounced() {
        const field = findChild(bar, "filterSearchField")
        field.forceActiveFocus()
        keyClick("m")
        keyClick("i")
        keyClick("l")
        verify(bar.debouncing)
        compare(approvals.length, 0, "nothing is applied per key")
        tryVerify(() => approvals.length === 1, 3000, "one filter after the last key")
        compare(approvals[0].search, "mil")
        verify(!bar.debouncing)
        keyClick("k")
        verify(bar.debouncing)
        keyClick(Qt.Key_Return)
        verify(!bar.debouncing, "Enter cancels the pending timer")
        compare(approvals.length, 2)
        compare(approvals[1].search, "milk")
        keyClick(Qt.Key_Escape)
        compare(field.text, "")
        compare(approvals.length, 3)
    }

    function test_removeAndClearApply() {
        bar.restore(sampleState())
        bar.removeCondition(0)
        compare(approvals.length, 1)
        compare(bar.applied.conditions, [{ column: "name", op: "empty", value: "", active: false }])
        bar.clear()
        compare(approvals.length, 2)
        compare(bar.applied.conditions, [])
        compare(bar.applied.search, "")
        compare(bar.applied.sqlChecked, false)
        compare(bar.applied.raw, "")
        verify(!bar.hasFilters)
    }

    function test_operators_data() {
        return [
            { tag: "contains", op: "contains", index: 0, needs: true },
            { tag: "in", op: "in", index: 10, needs: true },
            { tag: "empty", op: "empty", index: 11, needs: false },
            { tag: "notEmpty", op: "notEmpty", index: 12, needs: false },
            { tag: "unknown", op: "like", index: -1, needs: true },
            { tag: "missing", op: undefined, index: -1, needs: true }
        ]
    }

    function test_operators(data) {
        compare(bar.operatorIndex(data.op), data.index)
        compare(bar.needsValue(data.op), data.needs)
    }
}
