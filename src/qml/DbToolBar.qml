import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import KordexReceiver

// The database tab's tool bar: the database box, refresh, write mode, the busy mark, the
// snapshot download, the backend send and the console switch.
RowLayout {
    id: toolBar
    // remoteDb: the database in use, write mode, the download and the readiness.
    required property QtObject db
    readonly property alias consoleButton: consoleButton
    // Runs an action that would lose unsaved edits, or the cancel action when the operator declines.
    property var confirmDiscard: function (action, onCancel) { action() }

    signal refreshRequested()
    signal downloadRequested()
    signal openFileRequested()

    spacing: 8

    Label { text: qsTr("БД") }

    ComboBox {
        id: dbBox
        objectName: "dbBox"
        textRole: "text"
        valueRole: "value"
        model: [
            { text: qsTr("point — основная"), value: "point" },
            { text: qsTr("logs — журналы"), value: "logs" }
        ]
        currentIndex: toolBar.db.db === "logs" ? 1 : 0
        // Wide enough for the longer entry whatever the style measures.
        Layout.preferredWidth: Math.max(implicitWidth, dbBoxMetrics.width + leftPadding + rightPadding
                                        + (indicator ? indicator.width : 0) + 12)
        TextMetrics {
            id: dbBoxMetrics
            font: dbBox.font
            text: qsTr("point — основная")
        }
        Accessible.name: qsTr("БД: %1").arg(currentText)
        function rebind() {
            currentIndex = Qt.binding(() => toolBar.db.db === "logs" ? 1 : 0)
        }
        onActivated: index => {
            const value = model[index].value
            toolBar.confirmDiscard(function () {
                toolBar.db.db = value
                dbBox.rebind()
            }, function () {
                dbBox.rebind()
            })
        }
    }

    Button {
        objectName: "refreshButton"
        text: qsTr("⟳ Обновить")
        enabled: toolBar.db.ready
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: qsTr("Перечитать список таблиц и строки (F5)")
        onClicked: toolBar.refreshRequested()
    }

    ToolSeparator {}

    Switch {
        id: writeSwitch
        objectName: "writeSwitch"
        text: qsTr("Режим записи")
        checked: toolBar.db.writeMode
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: toolBar.db.writeMode ? qsTr("Правки пишутся прямо в БД терминала")
                                         : qsTr("Разрешить правку значений и удаление строк")
        function rebind() {
            checked = Qt.binding(() => toolBar.db.writeMode)
        }
        onToggled: {
            if (checked) {
                toolBar.db.writeMode = true
                rebind()
                return
            }
            toolBar.confirmDiscard(function () {
                toolBar.db.writeMode = false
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
        running: toolBar.db.busy
        visible: toolBar.db.busy
        Accessible.name: qsTr("Выполняется запрос")
    }

    ProgressBar {
        objectName: "downloadProgress"
        Layout.preferredWidth: 160
        from: 0
        to: 1
        value: toolBar.db.downloader.progress
        visible: toolBar.db.downloader.active
        Accessible.name: qsTr("Загрузка БД: %1%").arg(Math.round(value * 100))
    }
    Button {
        objectName: "cancelDownloadButton"
        text: qsTr("Отменить")
        visible: toolBar.db.downloader.active
        onClicked: toolBar.db.cancelDownload()
    }

    Button {
        objectName: "downloadButton"
        text: qsTr("Скачать БД")
        enabled: toolBar.db.ready && !toolBar.db.downloader.active
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: qsTr("Сохранить копию БД терминала на этот компьютер")
        onClicked: toolBar.downloadRequested()
    }

    Button {
        objectName: "sendButton"
        text: qsTr("Отправить на сервер")
        enabled: toolBar.db.ready
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: qsTr("Терминал отправит свою БД и логи на сервер")
        onClicked: toolBar.db.sendToBackend()
    }

    Button {
        objectName: "openFileButton"
        text: qsTr("Открыть файл БД…")
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelay
        ToolTip.text: qsTr("Открыть скачанную копию или любой файл SQLite на этом компьютере")
        Accessible.name: qsTr("Открыть файл БД")
        onClicked: toolBar.openFileRequested()
    }

    ToolSeparator {}

    Button {
        id: consoleButton
        objectName: "consoleButton"
        text: qsTr("SQL-консоль")
        checkable: true
    }
}
