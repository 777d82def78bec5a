import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import KordexReceiver

Item {
    id: view
    clip: true

    /// The tool bar's screen tools act through these.
    readonly property alias capture: capture
    readonly property alias remoteView: remoteView

    readonly property rect imageRect: Qt.rect((picture.width - picture.paintedWidth) / 2,
                                              (picture.height - picture.paintedHeight) / 2,
                                              picture.paintedWidth, picture.paintedHeight)

    Rectangle {
        anchors.fill: parent
        color: "#202020"
    }

    Image {
        id: picture
        objectName: "picture"
        anchors.fill: parent
        fillMode: Image.PreserveAspectFit
        cache: false
        // The code is percent-encoded so that a "/" or "%" in it reaches the provider whole.
        source: receiver.code !== "" && receiver.frameNo > 0
                ? "image://remoteimage/" + encodeURIComponent(receiver.code) + "/" + receiver.frameNo : ""
    }

    Label {
        objectName: "placeholder"
        anchors.centerIn: parent
        color: "#bdbdbd"
        visible: picture.status !== Image.Ready
        text: receiver.isConnected ? "Ожидание изображения" : "Нет подключения"
    }

    RemoteView {
        id: remoteView
        objectName: "remoteView"
        anchors.fill: parent
        imageRect: view.imageRect
        active: receiver.controlEnabled
        videoReceiver: receiver
    }

    Rectangle {
        objectName: "cashierMarker"
        readonly property real diameter: receiver.pointerPressed ? 18 : 12
        visible: receiver.pointerVisible && picture.status === Image.Ready
        width: diameter
        height: diameter
        radius: width / 2
        color: receiver.pointerPressed ? "#e53935" : "#ffb300"
        border.color: "white"
        border.width: 2
        opacity: 0.85
        x: view.imageRect.x + receiver.pointer.x * view.imageRect.width - width / 2
        y: view.imageRect.y + receiver.pointer.y * view.imageRect.height - height / 2
    }

    ScreenCapture {
        id: capture
        objectName: "screenCapture"
        videoReceiver: receiver
        onMessageChanged: view.showToolMessage(message, messageIsError)
    }

    function copyScreenshot() {
        capture.copyToClipboard()
    }

    // The folder is asked for once; after that every save goes straight into it.
    function saveScreenshot() {
        if (settings.screenshotFolder === "")
            screenshotFolderDialog.open()
        else
            capture.saveTo(settings.screenshotFolder)
    }

    function chooseScreenshotFolder() {
        screenshotFolderDialog.open()
    }

    function sendKeys(name) {
        remoteView.sendKeys(name)
    }

    // The clipboard's text is never shown: it is often a password.
    function pasteAsInput() {
        if (!receiver.controlEnabled || remoteView.typing)
            return
        const text = remoteView.clipboardText()
        const length = remoteView.typedLength(text)
        if (length === 0) {
            showToolMessage("В буфере обмена нет текста для ввода", true)
        } else if (length > remoteView.typingMaxLength) {
            showToolMessage("Текст длиннее " + remoteView.typingMaxLength + " символов не вводится", true)
        } else if (length > remoteView.typingConfirmLength) {
            typingConfirm.pendingText = text
            typingConfirm.message = "Ввести на терминале " + length + " символов из буфера обмена?"
            typingConfirm.open()
        } else {
            remoteView.typeText(text)
        }
    }

    ConfirmDialog {
        id: typingConfirm
        objectName: "typingConfirm"
        property string pendingText: ""
        title: "Вставить как ввод"
        acceptText: "Ввести"
        onAccepted: {
            remoteView.typeText(pendingText)
            pendingText = ""
        }
        onRejected: pendingText = ""
    }

    Shortcut {
        sequence: "Ctrl+Shift+V"
        enabled: view.visible && receiver.controlEnabled
        onActivated: view.pasteAsInput()
    }
    // Only while typing: otherwise Esc belongs to the terminal.
    Shortcut {
        sequence: "Esc"
        enabled: remoteView.typing
        onActivated: remoteView.stopTyping()
    }

    function showToolMessage(text, isError) {
        toolMessage.text = text
        toolMessage.isError = isError
        toolMessageTimer.restart()
    }

    FolderDialog {
        id: screenshotFolderDialog
        objectName: "screenshotFolderDialog"
        title: "Папка для снимков экрана"
        onAccepted: {
            settings.screenshotFolder = selectedFolder.toString()
            capture.saveTo(selectedFolder)
        }
    }

    Shortcut {
        sequence: "Ctrl+Shift+C"
        enabled: view.visible
        onActivated: view.copyScreenshot()
    }
    Shortcut {
        sequence: "Ctrl+Shift+S"
        enabled: view.visible
        onActivated: view.saveScreenshot()
    }

    // Outcomes of the screen tools; it passes every click through to the picture.
    Label {
        id: toolMessage
        objectName: "toolMessage"
        property bool isError: false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        width: Math.min(implicitWidth, parent.width - 24)
        visible: text !== "" && toolMessageTimer.running
        textFormat: Text.PlainText
        elide: Text.ElideMiddle
        padding: 6
        color: isError ? "#ffcdd2" : "white"
        background: Rectangle {
            color: "#cc000000"
            radius: 4
        }
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Timer {
        id: toolMessageTimer
        interval: 5000
    }
}
