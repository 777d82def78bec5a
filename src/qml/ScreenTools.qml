import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import KordexReceiver

// The screen tab's tools, in a row under the tabs; they act on the given ScreenView.
RowLayout {
    id: tools
    required property Item screen
    spacing: 4

    ToolButton {
        id: screenshotButton
        objectName: "screenshotButton"
        text: qsTr("Снимок экрана")
        enabled: receiver.isConnected
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelayScreen
        ToolTip.text: qsTr("Копировать (Ctrl+Shift+C) или сохранить в PNG (Ctrl+Shift+S) снимок экрана терминала")
        Accessible.name: text
        onClicked: screenshotMenu.open()

        Menu {
            id: screenshotMenu
            objectName: "screenshotMenu"
            y: screenshotButton.height
            width: 340
            MenuItem {
                text: qsTr("Копировать в буфер обмена (Ctrl+Shift+C)")
                onTriggered: tools.screen.copyScreenshot()
            }
            MenuItem {
                text: qsTr("Сохранить в PNG (Ctrl+Shift+S)")
                onTriggered: tools.screen.saveScreenshot()
            }
            MenuItem {
                text: qsTr("Папка для снимков…")
                onTriggered: tools.screen.chooseScreenshotFolder()
            }
        }
    }

    ToolButton {
        id: keysButton
        objectName: "keysButton"
        text: qsTr("Отправить клавиши")
        enabled: receiver.controlEnabled
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelayScreen
        ToolTip.text: qsTr("Сочетания, которые перехватывает этот компьютер (Ctrl+Shift+K)")
        Accessible.name: text
        onClicked: keysMenu.open()

        Menu {
            id: keysMenu
            objectName: "keysMenu"
            y: keysButton.height
            Instantiator {
                model: tools.screen.remoteView.keyCombinationNames().filter(name => !/^F[0-9]+$/.test(name))
                delegate: MenuItem {
                    text: modelData
                    onTriggered: tools.screen.sendKeys(modelData)
                }
                onObjectAdded: (index, object) => keysMenu.insertItem(index, object)
                onObjectRemoved: (index, object) => keysMenu.removeItem(object)
            }
            Menu {
                id: functionKeysMenu
                title: "F1–F12"
                Instantiator {
                    model: tools.screen.remoteView.keyCombinationNames().filter(name => /^F[0-9]+$/.test(name))
                    delegate: MenuItem {
                        text: modelData
                        onTriggered: tools.screen.sendKeys(modelData)
                    }
                    onObjectAdded: (index, object) => functionKeysMenu.insertItem(index, object)
                    onObjectRemoved: (index, object) => functionKeysMenu.removeItem(object)
                }
            }
        }
        Shortcut {
            sequence: "Ctrl+Shift+K"
            enabled: tools.visible && keysButton.enabled
            onActivated: keysMenu.open()
        }
    }

    ToolButton {
        objectName: "pasteAsInputButton"
        text: qsTr("Вставить как ввод")
        enabled: receiver.controlEnabled
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelayScreen
        ToolTip.text: qsTr("Набрать текст из буфера обмена на клавиатуре терминала (Ctrl+Shift+V); Esc останавливает")
        Accessible.name: text
        onClicked: tools.screen.pasteAsInput()
    }

    ToolButton {
        id: zoomButton
        objectName: "zoomButton"
        text: tools.screen.zoomed ? qsTr("Масштаб %1 %").arg(Math.round(tools.screen.zoom * 100)) : qsTr("Масштаб: вписать")
        enabled: receiver.isConnected
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelayScreen
        ToolTip.text: qsTr("Вписать (Ctrl+0), 1:1 (Ctrl+1), крупнее и мельче (Ctrl+= и Ctrl+−, Ctrl+колесо без управления)")
        Accessible.name: text
        onClicked: zoomMenu.open()

        Menu {
            id: zoomMenu
            objectName: "zoomMenu"
            y: zoomButton.height
            width: 260
            MenuItem {
                text: qsTr("Вписать в окно (Ctrl+0)")
                onTriggered: tools.screen.fitToWindow()
            }
            MenuItem {
                text: "1:1 (Ctrl+1)"
                onTriggered: tools.screen.actualSize()
            }
            MenuItem {
                text: qsTr("Крупнее (Ctrl+=)")
                onTriggered: tools.screen.zoomBy(1)
            }
            MenuItem {
                text: qsTr("Мельче (Ctrl+−)")
                onTriggered: tools.screen.zoomBy(-1)
            }
        }
    }

    ToolButton {
        objectName: "statsButton"
        text: qsTr("Статистика")
        checkable: true
        checked: tools.screen.statsVisible
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelayScreen
        ToolTip.text: qsTr("Кадры, поток, декодирование, задержка и потери сеанса (F12)")
        Accessible.name: text
        onToggled: tools.screen.statsVisible = checked
    }

    ToolButton {
        id: recordButton
        objectName: "recordButton"
        text: qsTr("Запись")
        checkable: true
        checked: tools.screen.recorder.recording
        enabled: receiver.isConnected || checked
        leftPadding: recordDot.width + 14
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelayScreen
        ToolTip.text: tools.screen.recorder.recording
                      ? qsTr("Идёт запись в %1 (Ctrl+Shift+R — остановить)").arg(tools.screen.recorder.filePath)
                      : qsTr("Записывать сеанс в файл для проверки (Ctrl+Shift+R)")
        Accessible.name: tools.screen.recorder.recording ? qsTr("Запись идёт") : text
        onToggled: {
            tools.screen.toggleRecording()
            checked = Qt.binding(() => tools.screen.recorder.recording)
        }

        Rectangle {
            id: recordDot
            objectName: "recordDot"
            width: 10
            height: 10
            radius: 5
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            color: tools.screen.recorder.recording ? Theme.recording : Theme.textDim
        }
    }

    ToolButton {
        objectName: "openRecordingButton"
        text: qsTr("Открыть запись…")
        enabled: !receiver.isConnected
        ToolTip.visible: hovered
        ToolTip.delay: Theme.toolTipDelayScreen
        ToolTip.text: qsTr("Воспроизвести записанный сеанс, без подключения (Ctrl+O)")
        Accessible.name: text
        onClicked: tools.screen.openRecording()
        Shortcut {
            sequence: "Ctrl+O"
            enabled: tools.visible && !receiver.isConnected
            onActivated: tools.screen.openRecording()
        }
    }
}
