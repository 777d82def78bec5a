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
    readonly property alias recorder: recorder
    readonly property alias replay: replay
    property bool statsVisible: false

    // "fit" shows the whole picture as it always did; "zoom" shows it at zoom with scroll bars.
    property string viewMode: "fit"
    property real zoom: 1
    readonly property bool zoomed: viewMode === "zoom"
    readonly property var zoomSteps: [0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 2.5, 3, 4]
    // The mode of every code seen this run, so that going back to a terminal keeps its view.
    property var modesByCode: ({})

    // In item coordinates; while zoomed it reaches past the item's edges.
    readonly property rect imageRect: Qt.rect(picture.x - flick.contentX + (picture.width - picture.paintedWidth) / 2,
                                              picture.y - flick.contentY + (picture.height - picture.paintedHeight) / 2,
                                              picture.paintedWidth, picture.paintedHeight)

    Rectangle {
        anchors.fill: parent
        color: Theme.screenBackground
    }

    Flickable {
        id: flick
        objectName: "pictureFlick"
        anchors.fill: parent
        // Panning is the scroll bars', the wheel's and the middle button's: a left drag
        // belongs to the terminal.
        interactive: false
        contentWidth: view.zoomed ? Math.max(width, picture.implicitWidth * view.zoom) : width
        contentHeight: view.zoomed ? Math.max(height, picture.implicitHeight * view.zoom) : height
        ScrollBar.horizontal: horizontalBar
        ScrollBar.vertical: verticalBar

        Image {
            id: picture
            objectName: "picture"
            x: view.zoomed ? (flick.contentWidth - width) / 2 : 0
            y: view.zoomed ? (flick.contentHeight - height) / 2 : 0
            width: view.zoomed ? implicitWidth * view.zoom : flick.width
            height: view.zoomed ? implicitHeight * view.zoom : flick.height
            fillMode: Image.PreserveAspectFit
            cache: false
            smooth: !view.zoomed || view.zoom < 1
            // The code is percent-encoded so that a "/" or "%" in it reaches the provider whole.
            // A replay's picture has an id no percent-encoded code can have.
            source: replay.loaded ? (replay.frameNo > 0 ? "image://remoteimage/:replay/" + replay.frameNo : "")
                    : receiver.code !== "" && receiver.frameNo > 0
                    ? "image://remoteimage/" + encodeURIComponent(receiver.code) + "/" + receiver.frameNo : ""
        }
    }

    Label {
        objectName: "placeholder"
        anchors.centerIn: parent
        color: Theme.textOnDark
        visible: picture.status !== Image.Ready
        text: receiver.isConnected ? qsTr("Ожидание изображения") : qsTr("Нет подключения")
    }

    RemoteView {
        id: remoteView
        objectName: "remoteView"
        anchors.fill: parent
        imageRect: view.imageRect
        // A replay sends nothing to any terminal.
        active: receiver.controlEnabled && !replay.loaded
        videoReceiver: receiver

        // On the input item itself, which the view fills: a hover it takes goes to no item
        // below, while its own handlers see it first and leave it to the item.
        HoverHandler {
            id: pointerHover
        }
    }

    // Over the input item, but it takes only what is the viewer's: the middle button while
    // zoomed, and the wheel while control is off. Everything else passes through.
    MouseArea {
        id: panArea
        objectName: "panArea"
        property point last
        anchors.fill: parent
        acceptedButtons: view.zoomed ? Qt.MiddleButton : Qt.NoButton
        cursorShape: pressed ? Qt.ClosedHandCursor : Qt.ArrowCursor
        onPressed: mouse => last = Qt.point(mouse.x, mouse.y)
        onPositionChanged: mouse => {
            view.panBy(last.x - mouse.x, last.y - mouse.y)
            last = Qt.point(mouse.x, mouse.y)
        }
        onWheel: wheel => {
            if (receiver.controlEnabled) {
                wheel.accepted = false
            } else if (wheel.modifiers & Qt.ControlModifier) {
                if (wheel.angleDelta.y !== 0)
                    view.zoomAt(view.nextZoom(wheel.angleDelta.y > 0 ? 1 : -1), wheel.x, wheel.y)
            } else if (view.zoomed) {
                view.panBy(-wheel.angleDelta.x, -wheel.angleDelta.y)
            } else {
                wheel.accepted = false
            }
        }
    }

    ScrollBar {
        id: horizontalBar
        objectName: "horizontalBar"
        parent: view
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: verticalBar.visible ? verticalBar.width : 0
        orientation: Qt.Horizontal
        policy: ScrollBar.AlwaysOn
        visible: view.zoomed && flick.contentWidth > flick.width
    }
    ScrollBar {
        id: verticalBar
        objectName: "verticalBar"
        parent: view
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        orientation: Qt.Vertical
        policy: ScrollBar.AlwaysOn
        visible: view.zoomed && flick.contentHeight > flick.height
    }

    SessionStats {
        id: sessionStats
        objectName: "sessionStats"
        videoReceiver: receiver
        window: view.Window.window
        running: view.statsVisible
    }

    StatsPanel {
        objectName: "statsPanel"
        stats: sessionStats
        visible: view.statsVisible
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 8
        anchors.rightMargin: verticalBar.visible ? verticalBar.width + 8 : 8
    }

    Shortcut {
        sequence: "F12"
        enabled: view.visible
        onActivated: view.statsVisible = !view.statsVisible
    }

    Rectangle {
        objectName: "cashierMarker"
        readonly property bool pressed: replay.loaded ? replay.pointerPressed : receiver.pointerPressed
        readonly property point at: replay.loaded ? replay.pointer : receiver.pointer
        readonly property real diameter: pressed ? 18 : 12
        visible: (replay.loaded ? replay.pointerVisible : receiver.pointerVisible) && picture.status === Image.Ready
        width: diameter
        height: diameter
        radius: width / 2
        color: pressed ? Theme.recording : Theme.amber
        border.color: Theme.surface
        border.width: 2
        opacity: 0.85
        x: view.imageRect.x + at.x * view.imageRect.width - width / 2
        y: view.imageRect.y + at.y * view.imageRect.height - height / 2
    }

    ScreenCapture {
        id: capture
        objectName: "screenCapture"
        videoReceiver: receiver
        onMessageChanged: view.showToolMessage(message, messageIsError)
    }

    SessionRecorder {
        id: recorder
        objectName: "sessionRecorder"
        videoReceiver: receiver
        onMessageChanged: view.showToolMessage(message, messageIsError)
    }

    // Like the screenshots' folder, asked for once.
    function toggleRecording() {
        if (recorder.recording)
            recorder.stop()
        else if (settings.recordingFolder === "")
            recordingFolderDialog.open()
        else
            recorder.start(settings.recordingFolder)
    }

    FolderDialog {
        id: recordingFolderDialog
        objectName: "recordingFolderDialog"
        title: qsTr("Папка для записей сеансов")
        onAccepted: {
            settings.recordingFolder = selectedFolder.toString()
            recorder.start(selectedFolder)
        }
    }

    Shortcut {
        sequence: "Ctrl+Shift+R"
        enabled: view.visible && (receiver.isConnected || recorder.recording)
        onActivated: view.toggleRecording()
    }

    SessionReplay {
        id: replay
        objectName: "sessionReplay"
        videoReceiver: receiver
        onMessageChanged: if (message !== "") view.showToolMessage(message, true)
    }

    function openRecording() {
        recordingFileDialog.open()
    }

    FileDialog {
        id: recordingFileDialog
        objectName: "recordingFileDialog"
        title: qsTr("Открыть запись сеанса")
        nameFilters: [qsTr("Записи сеансов (*.kdxrec)")]
        onAccepted: {
            if (replay.open(selectedFile))
                replay.play()
        }
    }

    // A live session takes the screen back from a replay.
    Connections {
        target: receiver
        function onConnectionChanged() {
            if (receiver.isConnected)
                replay.close()
        }
    }

    ReplayBar {
        objectName: "replayBar"
        replay: replay
        visible: replay.loaded
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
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

    function clampedContent(x, y) {
        flick.contentX = Math.max(0, Math.min(Math.round(x), flick.contentWidth - flick.width))
        flick.contentY = Math.max(0, Math.min(Math.round(y), flick.contentHeight - flick.height))
    }

    function panBy(dx, dy) {
        if (zoomed)
            clampedContent(flick.contentX + dx, flick.contentY + dy)
    }

    // The current scale of the picture, the fit included.
    function currentScale() {
        return picture.implicitWidth > 0 ? imageRect.width / picture.implicitWidth : 1
    }

    // The zoom step after the current scale in direction (+1 larger, −1 smaller).
    function nextZoom(direction) {
        const current = currentScale()
        if (direction > 0) {
            for (let i = 0; i < zoomSteps.length; ++i) {
                if (zoomSteps[i] > current + 0.001)
                    return zoomSteps[i]
            }
            return zoomSteps[zoomSteps.length - 1]
        }
        for (let i = zoomSteps.length - 1; i >= 0; --i) {
            if (zoomSteps[i] < current - 0.001)
                return zoomSteps[i]
        }
        return zoomSteps[0]
    }

    // Zooms so that the picture's pixel under (px, py) stays under it.
    function zoomAt(newZoom, px, py) {
        if (picture.implicitWidth <= 0 || picture.implicitHeight <= 0)
            return
        const rect = imageRect
        const u = (px - rect.x) / rect.width * picture.implicitWidth
        const v = (py - rect.y) / rect.height * picture.implicitHeight
        zoom = Math.max(zoomSteps[0], Math.min(newZoom, zoomSteps[zoomSteps.length - 1]))
        viewMode = "zoom"
        clampedContent(picture.x + u * zoom - px, picture.y + v * zoom - py)
        rememberMode()
    }

    // Around the pointer while it is over the picture, as the wheel does; otherwise around
    // the middle, since a pointer beside the picture or away from the view points at nothing.
    function zoomBy(direction) {
        const p = pointerHover.point.position
        const r = imageRect
        if (pointerHover.hovered && p.x >= Math.max(0, r.x) && p.x < Math.min(width, r.x + r.width)
                && p.y >= Math.max(0, r.y) && p.y < Math.min(height, r.y + r.height))
            zoomAt(nextZoom(direction), p.x, p.y)
        else
            zoomAt(nextZoom(direction), width / 2, height / 2)
    }

    function actualSize() {
        zoomAt(1, width / 2, height / 2)
    }

    function fitToWindow() {
        viewMode = "fit"
        flick.contentX = 0
        flick.contentY = 0
        rememberMode()
    }

    // Scrolls so that the picture's pixel (px, py) is in the middle, as far as the edges allow.
    function centreOn(px, py) {
        if (zoomed)
            clampedContent(picture.x + px * zoom - flick.width / 2, picture.y + py * zoom - flick.height / 2)
    }

    function rememberMode() {
        if (receiver.code !== "")
            modesByCode[receiver.code] = { mode: viewMode, zoom: zoom }
    }

    Connections {
        target: receiver
        function onCodeChanged() {
            const kept = view.modesByCode[receiver.code]
            view.zoom = kept ? kept.zoom : 1
            view.viewMode = kept ? kept.mode : "fit"
            flick.contentX = 0
            flick.contentY = 0
        }
    }

    Shortcut {
        sequences: ["Ctrl+=", "Ctrl++"]
        enabled: view.visible
        onActivated: view.zoomBy(1)
    }
    Shortcut {
        sequence: "Ctrl+-"
        enabled: view.visible
        onActivated: view.zoomBy(-1)
    }
    Shortcut {
        sequence: "Ctrl+1"
        enabled: view.visible
        onActivated: view.actualSize()
    }
    Shortcut {
        sequence: "Ctrl+0"
        enabled: view.visible
        onActivated: view.fitToWindow()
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
            showToolMessage(qsTr("В буфере обмена нет текста для ввода"), true)
        } else if (length > remoteView.typingMaxLength) {
            showToolMessage(qsTr("Текст длиннее %1 символов не вводится").arg(remoteView.typingMaxLength), true)
        } else if (length > remoteView.typingConfirmLength) {
            typingConfirm.pendingText = text
            typingConfirm.message = qsTr("Ввести на терминале %1 символов из буфера обмена?").arg(length)
            typingConfirm.open()
        } else {
            remoteView.typeText(text)
        }
    }

    ConfirmDialog {
        id: typingConfirm
        objectName: "typingConfirm"
        property string pendingText: ""
        title: qsTr("Вставить как ввод")
        acceptText: qsTr("Ввести")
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
        title: qsTr("Папка для снимков экрана")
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
        color: isError ? Theme.toastErrorFill : Theme.surface
        background: Rectangle {
            color: Theme.toastShadow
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
