import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The screen tab's tools in the main tool bar; they act on the given ScreenView.
RowLayout {
    id: tools
    required property Item screen
    spacing: 4

    ToolButton {
        id: screenshotButton
        objectName: "screenshotButton"
        text: "Снимок экрана"
        enabled: receiver.isConnected
        ToolTip.visible: hovered
        ToolTip.delay: 500
        ToolTip.text: "Копировать (Ctrl+Shift+C) или сохранить в PNG (Ctrl+Shift+S) снимок экрана терминала"
        Accessible.name: text
        onClicked: screenshotMenu.open()

        Menu {
            id: screenshotMenu
            objectName: "screenshotMenu"
            y: screenshotButton.height
            MenuItem {
                text: "Копировать в буфер обмена\tCtrl+Shift+C"
                onTriggered: tools.screen.copyScreenshot()
            }
            MenuItem {
                text: "Сохранить в PNG\tCtrl+Shift+S"
                onTriggered: tools.screen.saveScreenshot()
            }
            MenuItem {
                text: "Папка для снимков…"
                onTriggered: tools.screen.chooseScreenshotFolder()
            }
        }
    }
}
