/*
 * Acts as the terminal side of one room: it repaints a simulated screen, sends its changed cells
 * to the receivers, and exchanges pointer events with them. On each frame tick the WebSocket and
 * the UDP path ask their own tracker for the due cells, build messages from them and record what
 * was sent. Both paths share the frame counter and the cache of encoded cells. Each channel holds
 * one socket at a time, and every way of losing it ends in detachChannel(). Most switches of the
 * configuration are read at the moment of use, so it must outlive the room.
 */
#include "simroom.h"

#include "framewire.h"
#include "simlogging.h"

#include <QBuffer>
#include <QDateTime>
#include <QJsonDocument>
#include <QWebSocket>

#include <algorithm>
#include <utility>

namespace {

// A receiver that cannot keep up gets no new frame until its socket drains; the cell
// comparison then sends the accumulated change in one frame.
constexpr qint64 MaxQueuedVideoBytes = 4 * 1024 * 1024;
// Small UDP frames so that a frame under loss still has a fair chance to arrive whole
// and be acknowledged.
constexpr int UdpFrameBudget = 4 * FragmentPayloadSize;
constexpr int DropDelayMs = 200;
constexpr int GestureStepMs = 100;
constexpr int MaxEventMessage = 64 * 1024;

QString compactJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

// The frame timer is only set up here; updateFrameTimer() starts it once somebody can receive
// frames. lastFrameId counts as already used, so a value of 41 makes the first frame 42.
SimRoom::SimRoom(const QString &code, const QString &transport, const QByteArray &udpToken, const SimConfig *config,
    UdpSender sendUdp, quint32 lastFrameId, QObject *parent)
    : QObject(parent)
    , m_code(code)
    , m_transport(transport)
    , m_udpToken(udpToken)
    , m_config(config)
    , m_sendUdp(std::move(sendUdp))
    , m_screen(config->screenSize, config->shopName)
    , m_lastFrameId(lastFrameId)
    , m_data(code, config)
{
    connect(&m_data, &SimDataChannel::logLine, this, &SimRoom::logLine);
    m_clock.start();
    m_frameTimer.setInterval(frameIntervalMs());
    m_summaryTimer.setInterval(1000);
    m_gestureTimer.setInterval(GestureStepMs);
    connect(&m_frameTimer, &QTimer::timeout, this, &SimRoom::onFrameTick);
    connect(&m_summaryTimer, &QTimer::timeout, this, &SimRoom::onSummaryTick);
    connect(&m_gestureTimer, &QTimer::timeout, this, &SimRoom::onGestureTick);
    connect(&m_periodicGestureTimer, &QTimer::timeout, this, &SimRoom::onPeriodicGesture);
    m_summaryTimer.start();
    updateGestureSchedule();
    m_screen.update(QDateTime::currentDateTime());
}

// The sockets may outlive the room, so their signals are cut before its members go away.
SimRoom::~SimRoom()
{
    for (QPointer<QWebSocket> &socket : m_channels) {
        if (socket)
            socket->disconnect(this);
    }
}

QString SimRoom::channelName(SimChannel channel)
{
    switch (channel) {
    case SimChannel::Video:
        return QStringLiteral("video");
    case SimChannel::Events:
        return QStringLiteral("events");
    case SimChannel::Data:
        return QStringLiteral("data");
    }
    return {};
}

// Compares with the output of channelName(), so the two directions can't drift apart. The match is
// exact, including case.
std::optional<SimChannel> SimRoom::channelFromName(const QString &name)
{
    for (const SimChannel channel : { SimChannel::Video, SimChannel::Events, SimChannel::Data }) {
        if (channelName(channel) == name)
            return channel;
    }
    return std::nullopt;
}

// A peer that never answers the closing handshake would keep the socket open, so it is cut after 3
// seconds. The socket is the timer's context, and the call is dropped if the socket is deleted
// earlier.
void SimRoom::closeSocket(QWebSocket *socket, int closeCode, const QString &reason)
{
    if (!socket)
        return;
    socket->close(QWebSocketProtocol::CloseCode(closeCode), reason);
    QTimer::singleShot(3000, socket, [socket] { socket->abort(); });
}

QWebSocket *SimRoom::channel(SimChannel channel) const
{
    return m_channels[size_t(channel)].data();
}

void SimRoom::attachChannel(SimChannel channel, QWebSocket *socket)
{
    const QString name = channelName(channel);
    // The newest receiver wins. The old socket is detached before it is closed, so its
    // disconnected signal can't reach the room and clear the place that the new socket takes
    // below.
    if (QWebSocket *held = this->channel(channel)) {
        detachChannel(channel);
        emit logLine(QStringLiteral("channel replaced code=%1 channel=%2 close=4409").arg(simLogValue(m_code), name));
        closeSocket(held, 4409, QStringLiteral("another receiver connected"));
    }
    m_channels[size_t(channel)] = socket;
    emit logLine(QStringLiteral("channel open code=%1 channel=%2 peer=%3")
                     .arg(simLogValue(m_code), name, simEndpoint(socket->peerAddress(), socket->peerPort())));
    connect(
        socket, &QWebSocket::disconnected, this, [this, channel, socket] { onChannelDisconnected(channel, socket); });

    switch (channel) {
    case SimChannel::Video:
        // These values belong to one connection. A new receiver holds no picture yet, so the
        // record of what its predecessor was sent must not carry over.
        m_wsTracker.reset();
        restartNumbering();
        m_wsFramesOnConnection = 0;
        m_videoDropping = false;
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &message) {
            emit logLine(
                QStringLiteral("video message ignored code=%1 bytes=%2").arg(simLogValue(m_code)).arg(message.size()));
        });
        // A configured close code ends every new video connection right after it opens.
        // closeChannel() has already detached the socket and updated the frame timer, hence the
        // return.
        if (m_config->closeCode > 0) {
            closeChannel(SimChannel::Video, m_config->closeCode, QStringLiteral("fault"));
            return;
        }
        break;
    case SimChannel::Events:
        m_eventsOnConnection = 0;
        m_eventsDropping = false;
        socket->setMaxAllowedIncomingMessageSize(MaxEventMessage);
        connect(socket, &QWebSocket::binaryMessageReceived, this, &SimRoom::onEventMessage);
        connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &message) {
            emit logLine(QStringLiteral("event ignored code=%1 kind=text chars=%2")
                             .arg(simLogValue(m_code))
                             .arg(message.size()));
        });
        break;
    case SimChannel::Data:
        m_data.attach(socket);
        break;
    }
    updateFrameTimer();
}

// Leaves the socket itself open; closing it is the caller's task. The room's connections to it are
// cut first, so nothing more arrives from a socket that has lost its place.
void SimRoom::detachChannel(SimChannel channel)
{
    if (QWebSocket *socket = this->channel(channel))
        socket->disconnect(this);
    m_channels[size_t(channel)] = nullptr;
    if (channel == SimChannel::Data)
        m_data.detach();
    if (channel == SimChannel::Video) {
        m_wsTracker.reset();
        m_videoDropping = false;
    }
    updateFrameTimer();
}

void SimRoom::onChannelDisconnected(SimChannel channel, QWebSocket *socket)
{
    // Only the socket that still holds the place may clear it.
    if (this->channel(channel) != socket)
        return;
    emit logLine(QStringLiteral("channel closed code=%1 channel=%2 close=%3")
                     .arg(simLogValue(m_code), channelName(channel))
                     .arg(int(socket->closeCode())));
    detachChannel(channel);
}

bool SimRoom::closeChannel(SimChannel channel, int closeCode, const QString &reason)
{
    QWebSocket *socket = this->channel(channel);
    if (!socket)
        return false;
    // Detaching first keeps onChannelDisconnected() from logging the same closing a second time.
    // The socket pointer was fetched before, since the place is empty afterwards.
    detachChannel(channel);
    emit logLine(QStringLiteral("channel close code=%1 channel=%2 close=%3")
                     .arg(simLogValue(m_code), channelName(channel))
                     .arg(closeCode));
    closeSocket(socket, closeCode, reason);
    return true;
}

// The socket stays attached during the 200 ms delay, while m_videoDropping holds back new frames
// and refuses a second drop. The abort then raises disconnected, and the normal path through
// onChannelDisconnected() detaches the socket and clears the flag.
bool SimRoom::dropVideo()
{
    QWebSocket *socket = channel(SimChannel::Video);
    if (!socket || m_videoDropping)
        return false;
    emit logLine(QStringLiteral("channel drop code=%1 channel=video frames=%2")
                     .arg(simLogValue(m_code))
                     .arg(m_wsFramesOnConnection));
    // Give the frames already written a moment to leave, then cut the connection
    // without a closing handshake.
    m_videoDropping = true;
    socket->flush();
    QTimer::singleShot(DropDelayMs, socket, [socket] { socket->abort(); });
    return true;
}

bool SimRoom::dropEvents()
{
    QWebSocket *socket = channel(SimChannel::Events);
    if (!socket || m_eventsDropping)
        return false;
    emit logLine(QStringLiteral("channel drop code=%1 channel=events events=%2")
                     .arg(simLogValue(m_code))
                     .arg(m_eventsOnConnection));
    // Events that still arrive during the delay are handled as usual; the flag only prevents a
    // second drop. It is cleared when the next events socket attaches.
    m_eventsDropping = true;
    socket->flush();
    QTimer::singleShot(DropDelayMs, socket, [socket] { socket->abort(); });
    return true;
}

void SimRoom::shutdown()
{
    for (const SimChannel channel : { SimChannel::Video, SimChannel::Events, SimChannel::Data })
        closeChannel(channel, 4404, QStringLiteral("room closed"));
    if (m_udpRegistered)
        unregisterUdpReceiver(QStringLiteral("room-closed"));
    m_gestureTimer.stop();
    m_periodicGestureTimer.stop();
    m_frameTimer.stop();
}

// Frames are produced while either transport has a receiver. A running timer is left alone,
// because starting it again would begin its interval anew and delay the receiver already served.
void SimRoom::updateFrameTimer()
{
    const bool wanted = channel(SimChannel::Video) != nullptr || m_udpRegistered;
    if (wanted && !m_frameTimer.isActive())
        m_frameTimer.start();
    else if (!wanted)
        m_frameTimer.stop();
}

QRect SimRoom::cellRect(int index) const
{
    return CellTracker::cellRect(m_screen.size(), m_config->cellSize, index);
}

// The clamp avoids a division by zero and keeps the interval between 16 ms (60 fps) and 1000 ms (1
// fps); 25 fps gives 40 ms.
int SimRoom::frameIntervalMs() const
{
    return 1000 / std::clamp(m_config->fps, 1, 60);
}

// Each cell of a picture is encoded once, whichever transports and frames carry it.
const QByteArray &SimRoom::cellJpeg(int index)
{
    // A new screen version discards all encoded cells. Within one tick the version stays the same,
    // so the UDP path reuses what the WebSocket path has encoded. The returned reference must not
    // be kept beyond that, as the next version replaces the whole vector.
    if (m_jpegVersion != m_screen.version() || m_jpegCache.isEmpty()) {
        m_jpegCache = QVector<QByteArray>(CellTracker::cellCount(m_screen.size(), m_config->cellSize));
        m_jpegVersion = m_screen.version();
    }
    QByteArray &jpeg = m_jpegCache[index];
    // An empty entry means not encoded yet. The buffer writes straight into the cache entry.
    if (jpeg.isEmpty()) {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        m_screen.image().copy(cellRect(index)).save(&buffer, "JPEG", m_config->jpegQuality);
    }
    return jpeg;
}

// Splits one frame into exactly partCount messages with the same frame id. Ten cells in three
// parts give the ranges 0 to 3, 3 to 6 and 6 to 10, each without its end. With fewer cells than
// parts some messages carry no rectangle, yet they are sent, so that the number of messages agrees
// with the header.
QVector<QByteArray> SimRoom::buildMessages(quint32 frameId, const QVector<int> &cells)
{
    const int partCount = std::clamp(m_config->parts, 1, 1000);
    QVector<QByteArray> messages;
    messages.reserve(partCount);
    for (int part = 0; part < partCount; ++part) {
        // The product is taken in 64 bits so that it can't overflow. Each part begins where the
        // previous one ended, so no cell is lost or sent twice.
        const int first = int(qint64(cells.size()) * part / partCount);
        const int end = int(qint64(cells.size()) * (part + 1) / partCount);
        FrameHeader header;
        header.frameId = frameId;
        header.partIndex = quint16(part);
        header.partCount = quint16(partCount);
        header.screenWidth = quint16(m_screen.size().width());
        header.screenHeight = quint16(m_screen.size().height());
        header.cellSize = quint16(m_config->cellSize);
        header.rectCount = quint16(end - first);
        QByteArray message = buildFrameHeader(header);
        for (int i = first; i < end; ++i) {
            const QRect rect = cellRect(cells.at(i));
            message += buildRectRecord(quint16(rect.x()), quint16(rect.y()), cellJpeg(cells.at(i)));
        }
        messages << message;
    }
    return messages;
}

void SimRoom::onFrameTick()
{
    // Set only on a change, because setInterval() restarts a running timer.
    if (m_frameTimer.interval() != frameIntervalMs()) // fps may change at run time
        m_frameTimer.setInterval(frameIntervalMs());
    m_screen.update(QDateTime::currentDateTime());
    const qint64 now = m_clock.elapsed();
    sendWebSocketFrame(now);
    sendUdpFrames(now);
}

// Every check that can hold a frame back comes before the tracker is asked, so a skipped tick
// marks nothing as sent. A frame id is taken only when there are cells to send, so quiet ticks
// leave no gaps in the numbering.
void SimRoom::sendWebSocketFrame(qint64 nowMs)
{
    QWebSocket *socket = channel(SimChannel::Video);
    if (!socket || m_videoDropping || socket->state() != QAbstractSocket::ConnectedState
        || socket->bytesToWrite() > MaxQueuedVideoBytes)
        return;
    const QVector<int> cells = m_wsTracker.dueCells(m_screen.image(), m_config->cellSize, nowMs, 0);
    if (cells.isEmpty())
        return;
    const quint32 frameId = ++m_lastFrameId;
    const QVector<QByteArray> messages = buildMessages(frameId, cells);
    for (const QByteArray &message : messages) {
        socket->sendBinaryMessage(message);
        m_wsStats.bytes += message.size();
    }
    m_wsTracker.markSent(cells, m_screen.image(), frameId, nowMs);
    ++m_wsStats.frames;
    m_wsStats.rects += cells.size();
    m_wsStats.last = frameId;
    ++m_wsFramesOnConnection;
    // The frame just sent is included in the count: with a limit of 3 the connection is dropped
    // after its third frame.
    if (m_config->dropVideoAfter > 0 && m_wsFramesOnConnection >= m_config->dropVideoAfter)
        dropVideo();
}

void SimRoom::sendUdpFrames(qint64 nowMs)
{
    if (!m_udpRegistered || !m_sendUdp)
        return;
    // UDP has no disconnect, so silence is the only sign that a receiver has left. A registration
    // or an acknowledgement renews the time.
    if (nowMs - m_udpLastSeen > m_config->udpIdleTimeoutMs) {
        unregisterUdpReceiver(QStringLiteral("idle"));
        return;
    }
    // The resend time is kept at 1 ms or more, which sets it apart from the 0 that the WebSocket
    // path passes.
    const QVector<int> due
        = m_udpTracker.dueCells(m_screen.image(), m_config->cellSize, nowMs, std::max(1, m_config->resendAfterMs));
    // Group the due cells into frames of bounded size.
    int start = 0;
    while (start < due.size()) {
        // The first cell is taken without looking at the budget. A cell larger than the budget
        // therefore goes out in a frame of its own, and the loop always moves on.
        int bytes = cellJpeg(due.at(start)).size() + RectHeaderSize;
        int end = start + 1;
        for (; end < due.size(); ++end) {
            const int size = cellJpeg(due.at(end)).size();
            if (bytes + size > UdpFrameBudget)
                break;
            bytes += size + RectHeaderSize;
        }
        const QVector<int> cells = due.mid(start, end - start);
        // Each group gets its own id, so the receiver can acknowledge it independently of the
        // other groups of the same tick.
        const quint32 frameId = ++m_lastFrameId;
        for (const QByteArray &message : buildMessages(frameId, cells)) {
            m_sendUdp(m_udpAddress, m_udpPort, message);
            m_udpStats.bytes += message.size();
        }
        m_udpTracker.markSent(cells, m_screen.image(), frameId, nowMs);
        ++m_udpStats.frames;
        m_udpStats.rects += cells.size();
        m_udpStats.last = frameId;
        start = end;
    }
}

// Called every second by onSummaryTick(), so a timer that already has the right interval must not
// be restarted; otherwise an interval of 10 seconds would never run out. Zero or a negative number
// of seconds turns the gestures off.
void SimRoom::updateGestureSchedule()
{
    const int interval = m_config->cashierGestureEverySec * 1000;
    if (interval <= 0) {
        m_periodicGestureTimer.stop();
    } else if (!m_periodicGestureTimer.isActive() || m_periodicGestureTimer.interval() != interval) {
        m_periodicGestureTimer.setInterval(interval);
        m_periodicGestureTimer.start();
    }
}

void SimRoom::onSummaryTick()
{
    updateGestureSchedule(); // follows run-time changes of the configuration
    // Counters start again after each report, so a line covers only what was sent since the last
    // one; a transport without frames writes nothing.
    const auto report = [this](SinkStats &stats, const QString &via) {
        if (stats.frames == 0)
            return;
        emit logLine(QStringLiteral("frames code=%1 via=%2 count=%3 rects=%4 bytes=%5 last=%6")
                         .arg(simLogValue(m_code), via)
                         .arg(stats.frames)
                         .arg(stats.rects)
                         .arg(stats.bytes)
                         .arg(stats.last));
        stats = SinkStats();
    };
    report(m_wsStats, QStringLiteral("websocket"));
    report(m_udpStats, QStringLiteral("udp"));
}

bool SimRoom::isUdpReceiver(const QHostAddress &address, quint16 port) const
{
    return m_udpRegistered && m_udpAddress.isEqual(address, QHostAddress::TolerantConversion) && m_udpPort == port;
}

// A repeated registration from the same peer only renews its time. Another address or port takes
// over as the single receiver and starts with a fresh tracker.
void SimRoom::registerUdpReceiver(const QHostAddress &address, quint16 port)
{
    if (!isUdpReceiver(address, port)) {
        m_udpRegistered = true;
        m_udpAddress = address;
        m_udpPort = port;
        m_udpTracker.reset();
        restartNumbering();
    }
    touchUdpReceiver();
    updateFrameTimer();
}

void SimRoom::restartNumbering()
{
    // A terminal restarted between sessions counts from its start value again.
    if (m_config->restartNumberingFrom > 0)
        m_lastFrameId = quint32(m_config->restartNumberingFrom) - 1;
}

void SimRoom::touchUdpReceiver()
{
    m_udpLastSeen = m_clock.elapsed();
}

void SimRoom::unregisterUdpReceiver(const QString &reason)
{
    if (!m_udpRegistered)
        return;
    // Logged before the address is cleared, as the line names the peer.
    emit logLine(QStringLiteral("udp unregister code=%1 peer=%2 reason=%3")
                     .arg(simLogValue(m_code), simEndpoint(m_udpAddress, m_udpPort), reason));
    m_udpRegistered = false;
    m_udpAddress = QHostAddress();
    m_udpPort = 0;
    m_udpTracker.reset();
    updateFrameTimer();
}

// Any acknowledgement keeps the receiver registered, whatever frame it names.
int SimRoom::acknowledge(quint32 frameId)
{
    touchUdpReceiver();
    return m_udpTracker.acknowledge(frameId);
}

// Only a valid JSON object reaches the screen and counts towards dropEventsAfter. Of anything else
// only the size is logged.
void SimRoom::onEventMessage(const QByteArray &message)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(message, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        emit logLine(QStringLiteral("event invalid code=%1 bytes=%2").arg(simLogValue(m_code)).arg(message.size()));
        return;
    }
    const QJsonObject event = document.object();
    emit logLine(QStringLiteral("event code=%1 json=%2").arg(simLogValue(m_code), compactJson(event)));
    m_screen.applyEvent(event, true);
    ++m_eventsOnConnection;
    if (m_config->dropEventsAfter > 0 && m_eventsOnConnection >= m_config->dropEventsAfter)
        dropEvents();
}

// Prepares seven steps: a press, five moves and a release at the last position. On a screen 1024
// wide a step is 10, so the moves go from 10 right and 5 down to 50 right and 25 down. If the
// screen has no such button, the gesture starts in the middle. The first step is sent at once and
// the other six follow at 100 ms, about 600 ms in all. A call during a running gesture replaces
// its remaining steps.
bool SimRoom::playCashierGesture()
{
    QWebSocket *socket = channel(SimChannel::Events);
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
        emit logLine(QStringLiteral("gesture skipped code=%1 reason=no-events-channel").arg(simLogValue(m_code)));
        return false;
    }
    // The cashier touches "Скидка" and drags a little to the right and down.
    const QRect target = m_screen.buttonRect(QStringLiteral("Скидка"));
    const QPoint start
        = target.isEmpty() ? QPoint(m_screen.size().width() / 2, m_screen.size().height() / 2) : target.center();
    const int step = std::max(2, m_screen.size().width() / 100);
    auto pointer = [this](int type, int button, int buttons, QPoint pixel) {
        const QPoint wire = m_screen.toWire(pixel);
        return QJsonObject { { QStringLiteral("type"), type }, { QStringLiteral("button"), button },
            { QStringLiteral("buttons"), buttons }, { QStringLiteral("x"), wire.x() },
            { QStringLiteral("y"), wire.y() }, { QStringLiteral("modifiers"), 0 } };
    };
    m_gestureSteps.clear();
    m_gestureSteps << pointer(2, 1, 1, start);
    for (int i = 1; i <= 5; ++i)
        m_gestureSteps << pointer(5, 0, 1, start + QPoint(i * step, i * step / 2));
    m_gestureSteps << pointer(3, 1, 0, start + QPoint(5 * step, 5 * step / 2));
    m_gestureStep = 0;
    emit logLine(QStringLiteral("gesture start code=%1 steps=%2").arg(simLogValue(m_code)).arg(m_gestureSteps.size()));
    onGestureTick();
    m_gestureTimer.start();
    return true;
}

void SimRoom::onGestureTick()
{
    if (m_gestureStep >= m_gestureSteps.size()) {
        m_gestureTimer.stop();
        return;
    }
    sendCashierEvent(m_gestureSteps.at(m_gestureStep++));
    // Stopping with the last step, not one tick later, makes the timer's active state tell exactly
    // whether steps remain; onPeriodicGesture() relies on this.
    if (m_gestureStep >= m_gestureSteps.size()) {
        m_gestureTimer.stop();
        emit logLine(QStringLiteral("gesture done code=%1").arg(simLogValue(m_code)));
    }
}

// The channel can close in the middle of a gesture. The remaining steps are then logged as lost
// and leave the terminal's own screen unchanged too, so it shows only what the receiver was sent.
void SimRoom::sendCashierEvent(const QJsonObject &event)
{
    QWebSocket *socket = channel(SimChannel::Events);
    const QString json = compactJson(event);
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
        emit logLine(QStringLiteral("gesture lost code=%1 json=%2").arg(simLogValue(m_code), json));
        return;
    }
    socket->sendBinaryMessage(json.toUtf8());
    emit logLine(QStringLiteral("gesture code=%1 json=%2").arg(simLogValue(m_code), json));
    // The cashier's touch acts on the terminal's own screen too.
    m_screen.applyEvent(event, false);
}

// Checks the channel itself, so that a room without a receiver does not log a skipped gesture at
// every interval. A gesture still running is left to finish.
void SimRoom::onPeriodicGesture()
{
    QWebSocket *socket = channel(SimChannel::Events);
    if (socket && socket->state() == QAbstractSocket::ConnectedState && !m_gestureTimer.isActive())
        playCashierGesture();
}
