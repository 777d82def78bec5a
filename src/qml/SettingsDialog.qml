import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Dialog {
    id: dialog
    title: qsTr("Настройки")
    modal: true
    anchors.centerIn: Overlay.overlay
    standardButtons: Dialog.Save | Dialog.Cancel

    // The program's diagnostics, where start-up publishes them.
    readonly property var about: typeof diagnostics !== "undefined" ? diagnostics : null

    onAboutToShow: {
        serverField.text = settings.serverUrl
        udpPortField.text = settings.udpPort
        tokenField.text = settings.token
        mqttHostField.text = settings.mqttHost
        mqttPortField.text = settings.mqttPort
        mqttLoginField.text = settings.mqttLogin
        mqttPasswordField.text = settings.mqttPassword
        sslBox.checked = settings.mqttSsl
        languageBox.currentIndex = Math.max(0, languageBox.indexOfValue(settings.uiLanguage))
    }

    onAccepted: {
        settings.serverUrl = serverField.text
        // Qt 6.4: NaN reaches an int property as INT_MIN (newer Qt gives 0), so say 0 here.
        const udpPort = parseInt(udpPortField.text)
        settings.udpPort = isNaN(udpPort) ? 0 : udpPort
        settings.token = tokenField.text
        settings.mqttHost = mqttHostField.text
        settings.mqttPort = parseInt(mqttPortField.text) || 1883
        settings.mqttLogin = mqttLoginField.text
        settings.mqttPassword = mqttPasswordField.text
        settings.mqttSsl = sslBox.checked
        // Only a changed choice is written, so that saving leaves the other settings' writes as they were.
        if (languageBox.currentValue !== settings.uiLanguage)
            settings.uiLanguage = languageBox.currentValue
    }

    GridLayout {
        columns: 2
        columnSpacing: 12
        rowSpacing: 8

        Label { text: qsTr("Сервер") }
        TextField {
            id: serverField
            objectName: "serverField"
            Layout.preferredWidth: 340
            placeholderText: "http://host:3000"
        }

        Label { text: qsTr("UDP-порт") }
        TextField {
            id: udpPortField
            objectName: "udpPortField"
            Layout.preferredWidth: 120
            validator: IntValidator { bottom: 1; top: 65535 }
        }

        Label { text: qsTr("Токен") }
        TextField {
            id: tokenField
            objectName: "tokenField"
            Layout.preferredWidth: 340
            echoMode: TextInput.Password
        }

        Label { text: qsTr("Язык интерфейса") }
        ComboBox {
            id: languageBox
            objectName: "languageBox"
            Layout.preferredWidth: 200
            textRole: "text"
            valueRole: "value"
            // Each language named in itself, so that an operator who cannot read the
            // current one still finds his own.
            model: [
                { text: qsTr("Системный"), value: "system" },
                { text: "Русский", value: "ru" },
                { text: "English", value: "en" }
            ]
            Accessible.name: qsTr("Язык интерфейса")
        }
        // The texts are read once at start-up.
        Item { Layout.preferredWidth: 1 }
        Label {
            objectName: "languageNotice"
            text: qsTr("Язык сменится при следующем запуске")
            font.pixelSize: dialog.font.pixelSize - 1
            opacity: 0.7
        }

        Label {
            text: qsTr("MQTT-брокер точек")
            font.bold: true
            Layout.columnSpan: 2
            Layout.topMargin: 8
        }

        Label { text: qsTr("Хост") }
        TextField {
            id: mqttHostField
            objectName: "mqttHostField"
            Layout.preferredWidth: 340
        }

        Label { text: qsTr("Порт") }
        TextField {
            id: mqttPortField
            objectName: "mqttPortField"
            Layout.preferredWidth: 120
            validator: IntValidator { bottom: 1; top: 65535 }
        }

        Label { text: qsTr("Логин") }
        TextField {
            id: mqttLoginField
            objectName: "mqttLoginField"
            Layout.preferredWidth: 340
        }

        Label { text: qsTr("Пароль") }
        TextField {
            id: mqttPasswordField
            objectName: "mqttPasswordField"
            Layout.preferredWidth: 340
            echoMode: TextInput.Password
        }

        Item { Layout.preferredWidth: 1 }
        CheckBox {
            id: sslBox
            objectName: "sslBox"
            text: "SSL"
        }

        // Without the protected store the credentials live only in memory: say so
        // before the operator relies on them being kept.
        Label {
            objectName: "secretStoreNotice"
            Layout.columnSpan: 2
            Layout.topMargin: 8
            Layout.maximumWidth: 472
            visible: !settings.secretStoreAvailable
            wrapMode: Text.WordWrap
            text: qsTr("Хранилище паролей недоступно: токен и пароль сохранятся только до закрытия программы")
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        // What support asks for first. Shown where start-up publishes the diagnostics.
        Label {
            text: qsTr("О программе")
            font.bold: true
            Layout.columnSpan: 2
            Layout.topMargin: 8
            visible: dialog.about !== null
        }

        Label { text: qsTr("Версия"); visible: dialog.about !== null }
        Label {
            objectName: "aboutVersion"
            visible: dialog.about !== null
            text: dialog.about ? dialog.about.version : ""
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Label { text: "Qt"; visible: dialog.about !== null }
        Label {
            objectName: "aboutQt"
            visible: dialog.about !== null
            text: dialog.about ? dialog.about.qtVersion : ""
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Label { text: qsTr("Декодер JPEG"); visible: dialog.about !== null }
        Label {
            objectName: "aboutJpeg"
            visible: dialog.about !== null
            text: dialog.about ? dialog.about.jpegDecoder : ""
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Label { text: qsTr("Настройки"); visible: dialog.about !== null }
        Label {
            objectName: "aboutSettingsPath"
            visible: dialog.about !== null
            Layout.maximumWidth: 340
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: dialog.about ? dialog.about.settingsPath : ""
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Label { text: qsTr("Журнал"); visible: dialog.about !== null }
        Label {
            objectName: "aboutLogPath"
            visible: dialog.about !== null
            Layout.maximumWidth: 340
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: dialog.about ? (dialog.about.logPath !== "" ? dialog.about.logPath : qsTr("не ведётся")) : ""
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Item { Layout.preferredWidth: 1; visible: dialog.about !== null }
        RowLayout {
            visible: dialog.about !== null
            spacing: 8
            Button {
                objectName: "copyDiagnosticsButton"
                text: qsTr("Скопировать диагностику")
                onClicked: {
                    dialog.about.copyToClipboard()
                    copiedTimer.restart()
                }
            }
            Label {
                objectName: "diagnosticsCopied"
                visible: copiedTimer.running
                text: qsTr("Скопировано")
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Timer {
                id: copiedTimer
                interval: 3000
            }
        }
    }
}
