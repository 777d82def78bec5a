import QtQuick
import QtQuick.Controls
import KordexReceiver

// The session's live figures over a corner of the picture. It takes no input: clicks,
// wheel and keys reach the picture beneath as if it were not there.
Rectangle {
    id: panel
    required property SessionStats stats
    width: 400
    height: column.implicitHeight + 16
    radius: 4
    color: Theme.overlayFill
    border.color: Theme.overlayBorder

    function fixed(value, digits) {
        return Number(value).toFixed(digits)
    }

    Column {
        id: column
        x: 8
        y: 8
        width: parent.width - 16
        spacing: 2

        Repeater {
            model: [
                qsTr("Кадров в секунду: %1 · %2 КБ/с").arg(panel.fixed(panel.stats.picturesPerSecond, 1))
                    .arg(panel.fixed(panel.stats.kilobytesPerSecond, 1)),
                qsTr("Декодирование: среднее %1 мс, худшее %2 мс").arg(panel.fixed(panel.stats.decodeMeanMs, 1))
                    .arg(panel.fixed(panel.stats.decodeWorstMs, 1)),
                qsTr("Задержка до экрана: p50 %1 мс, p95 %2 мс").arg(panel.fixed(panel.stats.delayP50Ms, 0))
                    .arg(panel.fixed(panel.stats.delayP95Ms, 0)),
                qsTr("Пропущено перекрытых: %1 · переоткрытий: %2").arg(panel.stats.skippedRects)
                    .arg(panel.stats.reopenings),
                panel.stats.udp ? qsTr("UDP: фрагментов %1, потеряно %2, дублей %3, без подтверждения %4")
                    .arg(panel.stats.fragments).arg(panel.stats.lostMessages).arg(panel.stats.duplicates)
                    .arg(panel.stats.notAcknowledged) : "",
                qsTr("%1 · экран %2 × %3").arg(panel.stats.udp ? "UDP" : "WebSocket")
                    .arg(panel.stats.screenSize.width).arg(panel.stats.screenSize.height)
            ]
            delegate: Label {
                required property string modelData
                visible: modelData !== ""
                width: column.width
                text: modelData
                textFormat: Text.PlainText
                color: Theme.surface
                font.pixelSize: 12
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        Label {
            text: qsTr("Кадров/с и задержка за 60 с")
            color: Theme.textOnDark
            font.pixelSize: 11
        }
        Canvas {
            id: sparkline
            objectName: "statsSparkline"
            width: column.width
            height: 40
            property var pictures: panel.stats.picturesHistory
            property var delays: panel.stats.delayHistory
            onPicturesChanged: requestPaint()
            onDelaysChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.clearRect(0, 0, width, height)
                function line(values, colour) {
                    if (values.length < 2)
                        return
                    let top = 1
                    for (let i = 0; i < values.length; ++i)
                        top = Math.max(top, values[i])
                    ctx.strokeStyle = colour
                    ctx.lineWidth = 1.5
                    ctx.beginPath()
                    for (let i = 0; i < values.length; ++i) {
                        const x = width - (values.length - 1 - i) * width / 59
                        const y = height - 2 - values[i] / top * (height - 4)
                        if (i === 0)
                            ctx.moveTo(x, y)
                        else
                            ctx.lineTo(x, y)
                    }
                    ctx.stroke()
                }
                line(pictures, Theme.chartPictures)
                line(delays, Theme.amber)
            }
        }
    }
}
