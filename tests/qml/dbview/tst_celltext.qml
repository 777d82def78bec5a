import QtQuick
import QtTest
import KordexReceiver

// Texts with arguments filled from peers' names and values: a "%2" inside a column name
// or a device type stays as the peer wrote it.
TestCase {
    name: "CellTextFill"

    function test_fill_data() {
        return [
            { tag: "plain", template: "Отбор: «%1» = %2", values: ["name", "7"], expected: "Отбор: «name» = 7" },
            { tag: "name holds %2", template: "Отбор: «%1» = %2", values: ["a%2b", "7"], expected: "Отбор: «a%2b» = 7" },
            { tag: "value holds %1", template: "%1, версия %2", values: ["pos", "%1"], expected: "pos, версия %1" },
            { tag: "number", template: "%1.%2 — строка %3", values: ["goods", "name", 12], expected: "goods.name — строка 12" },
            { tag: "no value for %3", template: "%1 %3", values: ["x"], expected: "x %3" }
        ]
    }

    function test_fill(data) {
        compare(CellText.fill(data.template, data.values), data.expected)
    }
}
