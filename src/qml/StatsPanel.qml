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
                "Кадров в секунду: " + panel.fixed(panel.stats.picturesPerSecond, 1)
                    + " · " + panel.fixed(panel.stats.kilobytesPerSecond, 1) + " КБ/с",
                "Декодирование: среднее " + panel.fixed(panel.stats.decodeMeanMs, 1)
                    + " мс, худшее " + panel.fixed(panel.stats.decodeWorstMs, 1) + " мс",
                "Задержка до экрана: p50 " + panel.fixed(panel.stats.delayP50Ms, 0)
                    + " мс, p95 " + panel.fixed(panel.stats.delayP95Ms, 0) + " мс",
                "Пропущено перекрытых: " + panel.stats.skippedRects
                    + " · переоткрытий: " + panel.stats.reopenings,
                panel.stats.udp ? "UDP: фрагментов " + panel.stats.fragments + ", потеряно "
                    + panel.stats.lostMessages + ", дублей " + panel.stats.duplicates
                    + ", без подтверждения " + panel.stats.notAcknowledged : "",
                (panel.stats.udp ? "UDP" : "WebSocket") + " · экран "
                    + panel.stats.screenSize.width + " × " + panel.stats.screenSize.height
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
            text: "Кадров/с и задержка за 60 с"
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
