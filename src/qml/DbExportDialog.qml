import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import KordexReceiver

// Writes the open table (as filtered, searched and sorted) or the console's last result to
// a CSV or JSON Lines file. The rows arrive page by page, so the dialog stays open with a
// progress bar and «Отмена» until the file is whole.
Dialog {
    id: exportDialog
    // remoteDb: the workspace whose view or console result is written.
    required property QtObject db
    // true: the console's last result; false: the open table.
    property bool fromConsole: false
    // The chosen file, as a URL; the field shows its local path.
    property url fileUrl: ""
    // The last export's outcome, shown under the settings.
    property string outcome: ""
    property bool resultIsError: false
    readonly property alias exporter: exporter
    readonly property alias overwriteDialog: overwriteDialog
    readonly property alias fileDialog: fileDialog

    objectName: "exportDialog"
    title: fromConsole ? qsTr("Экспорт результата запроса") : qsTr("Экспорт таблицы «%1»").arg(db.table)
    modal: true
    // The title holds the terminal's table name: shown as plain text, never as markup.
    header: Label {
        text: exportDialog.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.bold: true
        padding: 12
        bottomPadding: 0
        Accessible.role: Accessible.TitleBar
        Accessible.name: text
    }
    anchors.centerIn: Overlay.overlay
    closePolicy: exporter.running ? Popup.NoAutoClose : Popup.CloseOnEscape
    contentWidth: 460

    // Opens the dialog for the open table or the console's result.
    function ask(consoleResult) {
        fromConsole = consoleResult
        outcome = ""
        resultIsError = false
        open()
    }

    function pathOf(url) {
        const text = url.toString()
        if (!text.startsWith("file://"))
            return text
        const path = decodeURIComponent(text.substring(7))
        // "file:///C:/x" names "C:/x" on Windows.
        return /^\/[A-Za-z]:/.test(path) ? path.substring(1) : path
    }

    function suggestedName() {
        const base = fromConsole ? "query" : (db.table !== "" ? db.table : "table")
        return base + (formatBox.currentIndex === 1 ? ".jsonl" : ".csv")
    }

    // Starts the export; an existing file is replaced only after the operator says so.
    function start(overwrite) {
        if (fileField.text.trim() === "") {
            outcome = qsTr("Выберите файл")
            resultIsError = true
            return
        }
        if (!overwrite && exporter.fileExists(fileUrl)) {
            overwriteDialog.open()
            return
        }
        outcome = ""
        resultIsError = false
        if (fromConsole)
            exporter.exportConsole(fileUrl, overwrite)
        else
            exporter.exportView(fileUrl, overwrite)
    }

    TableExporter {
        id: exporter
        workspace: exportDialog.db
        format: formatBox.currentIndex
        separator: separatorBox.model[separatorBox.currentIndex].value
        bom: bomBox.checked
        blobsAsBase64: blobBox.currentIndex === 0
        onFinished: (ok, message) => {
            exportDialog.resultIsError = !ok
            exportDialog.outcome = ok ? message + " — " + exportDialog.pathOf(exportDialog.fileUrl) : message
        }
    }

    GridLayout {
        width: 460
        columns: 2
        columnSpacing: 10
        rowSpacing: 8
        enabled: !exporter.running

        Label { text: qsTr("Формат") }
        ComboBox {
            id: formatBox
            objectName: "exportFormat"
            Layout.fillWidth: true
            model: ["CSV", "JSON Lines"]
            Accessible.name: qsTr("Формат: ") + currentText
            onActivated: {
                // The suggested extension follows the format while the name is the suggested one.
                if (fileField.text !== "") {
                    const path = fileField.text.replace(/\.(csv|jsonl)$/, formatBox.currentIndex === 1 ? ".jsonl" : ".csv")
                    if (path !== fileField.text)
                        fileField.setPath(path)
                }
            }
        }

        Label { text: qsTr("Разделитель"); visible: formatBox.currentIndex === 0 }
        ComboBox {
            id: separatorBox
            objectName: "exportSeparator"
            visible: formatBox.currentIndex === 0
            Layout.fillWidth: true
            textRole: "text"
            model: [
                { text: qsTr("«;» точка с запятой"), value: ";" },
                { text: qsTr("«,» запятая"), value: "," },
                { text: qsTr("табуляция"), value: "\t" }
            ]
            Accessible.name: qsTr("Разделитель: ") + currentText
        }

        Item { width: 1; height: 1; visible: formatBox.currentIndex === 0 }
        CheckBox {
            id: bomBox
            objectName: "exportBom"
            visible: formatBox.currentIndex === 0
            checked: true
            text: qsTr("BOM в начале файла (для Excel)")
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            ToolTip.text: qsTr("Без BOM Excel может показать русский текст неверно")
        }

        Label { text: qsTr("BLOB") }
        ComboBox {
            id: blobBox
            objectName: "exportBlobs"
            Layout.fillWidth: true
            model: [qsTr("текстом Base64"), qsTr("не выгружать")]
            Accessible.name: qsTr("BLOB: ") + currentText
        }

        Label { text: qsTr("Файл") }
        RowLayout {
            Layout.fillWidth: true
            TextField {
                id: fileField
                objectName: "exportFile"
                Layout.fillWidth: true
                selectByMouse: true
                placeholderText: qsTr("Путь к файлу")
                Accessible.name: qsTr("Файл: ") + text
                function setPath(path) {
                    text = path
                }
                onTextChanged: {
                    const path = text.trim()
                    // Each part encoded, so that "#", "?" and "%" in a name stay part of the path.
                    exportDialog.fileUrl = path === "" ? "" : "file://" + (path.startsWith("/") ? "" : "/")
                                                              + path.split("/").map(encodeURIComponent).join("/")
                }
            }
            Button {
                objectName: "exportBrowse"
                text: qsTr("Обзор…")
                ToolTip.visible: hovered
                ToolTip.delay: Theme.toolTipDelay
                ToolTip.text: qsTr("Выбрать файл для выгрузки")
                onClicked: {
                    fileDialog.selectedFile = fileField.text !== "" ? exportDialog.fileUrl : exportDialog.suggestedName()
                    fileDialog.open()
                }
            }
        }

        ProgressBar {
            objectName: "exportProgress"
            Layout.columnSpan: 2
            Layout.fillWidth: true
            visible: exporter.running
            from: 0
            to: exporter.totalRows > 0 ? exporter.totalRows : 1
            indeterminate: exporter.totalRows < 0
            value: exporter.rowsWritten
            Accessible.name: progressText.text
        }

        Label {
            id: progressText
            objectName: "exportProgressText"
            Layout.columnSpan: 2
            Layout.fillWidth: true
            visible: exporter.running
            text: exporter.totalRows >= 0 ? qsTr("Записано строк: %1 из %2").arg(exporter.rowsWritten).arg(exporter.totalRows)
                                          : qsTr("Записано строк: %1").arg(exporter.rowsWritten)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Label {
            objectName: "exportResult"
            Layout.columnSpan: 2
            Layout.fillWidth: true
            visible: text !== "" && !exporter.running
            text: exportDialog.outcome
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: exportDialog.resultIsError ? Theme.errorText : Theme.infoText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "exportStart"
            text: qsTr("Выгрузить")
            enabled: !exporter.running && fileField.text.trim() !== ""
            onClicked: exportDialog.start(false)
        }
        Button {
            objectName: "exportCancel"
            text: qsTr("Отмена")
            visible: exporter.running
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelay
            ToolTip.text: qsTr("Прервать выгрузку; недописанный файл не появится")
            onClicked: exporter.cancel()
        }
        Button {
            objectName: "exportClose"
            text: qsTr("Закрыть")
            visible: !exporter.running
            onClicked: exportDialog.close()
        }
    }

    FileDialog {
        id: fileDialog
        objectName: "exportFileDialog"
        title: qsTr("Файл для выгрузки")
        fileMode: FileDialog.SaveFile
        nameFilters: formatBox.currentIndex === 1 ? [qsTr("JSON Lines (*.jsonl)")] : [qsTr("CSV (*.csv)")]
        onAccepted: fileField.setPath(exportDialog.pathOf(selectedFile))
    }

    ConfirmDialog {
        id: overwriteDialog
        objectName: "exportOverwriteDialog"
        title: qsTr("Заменить файл?")
        acceptText: qsTr("Заменить")
        message: qsTr("Файл %1 уже существует. Заменить его выгрузкой?").arg(fileField.text)
        onAccepted: exportDialog.start(true)
    }
}
