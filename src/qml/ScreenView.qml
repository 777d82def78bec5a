import QtQuick
import QtQuick.Controls
import KordexReceiver

Item {
    id: view
    clip: true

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
}
