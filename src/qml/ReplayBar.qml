import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import KordexReceiver

// Controls of a recording's replay along the bottom of the picture.
Rectangle {
    id: bar
    required property SessionReplay replay
    height: row.implicitHeight + 8
    color: Theme.overlayFill

    function clock(ms) {
        const seconds = Math.floor(ms / 1000)
        const s = seconds % 60
        return Math.floor(seconds / 60) + ":" + (s < 10 ? "0" : "") + s
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 4
        spacing: 6

        Button {
            objectName: "replayPlayButton"
            text: bar.replay.playing ? qsTr("Пауза") : qsTr("Воспроизвести")
            ToolTip.visible: hovered
            ToolTip.delay: Theme.toolTipDelayScreen
            ToolTip.text: qsTr("Воспроизведение и пауза (Пробел)")
            Accessible.name: text
            onClicked: bar.replay.playing ? bar.replay.pause() : bar.replay.play()
        }
        Repeater {
            model: [1, 2, 4]
            delegate: Button {
                required property int modelData
                text: modelData + "×"
                checkable: true
                checked: bar.replay.speed === modelData
                ToolTip.visible: hovered
                ToolTip.delay: Theme.toolTipDelayScreen
                ToolTip.text: qsTr("Скорость %1×").arg(modelData)
                Accessible.name: qsTr("Скорость %1×").arg(modelData)
                onClicked: bar.replay.speed = modelData
            }
        }
        Slider {
            objectName: "replaySlider"
            Layout.fillWidth: true
            from: 0
            to: Math.max(1, bar.replay.duration)
            value: bar.replay.position
            Accessible.name: qsTr("Позиция записи")
            onMoved: bar.replay.seek(value)
        }
        Label {
            objectName: "replayTime"
            text: bar.clock(bar.replay.position) + " / " + bar.clock(bar.replay.duration)
            color: Theme.surface
            textFormat: Text.PlainText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Label {
            text: bar.replay.code + " · " + bar.replay.fileName
            color: Theme.textOnDark
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            Layout.maximumWidth: 260
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Button {
            objectName: "replayCloseButton"
            text: qsTr("Закрыть запись")
            Accessible.name: text
            onClicked: bar.replay.close()
        }
    }

    Shortcut {
        sequence: "Space"
        enabled: bar.visible
        onActivated: bar.replay.playing ? bar.replay.pause() : bar.replay.play()
    }
}
