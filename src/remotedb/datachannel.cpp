#include "datachannel.h"

#include "channelclock.h"
#include "datawire.h"
#include "receiversettings.h"
#include "remotedblog.h"

#include <QCoreApplication>
#include <QNetworkRequest>

#include <limits>
#include <utility>

namespace {

constexpr int ReconnectDelayMs = 2000;

QString NotAttachedText()
{
    return QCoreApplication::translate("DataChannel", "Терминал не подключён к каналу данных");
}
QString ConnectingText()
{
    return QCoreApplication::translate("DataChannel", "Подключение к каналу данных…");
}
QString ConnectedText()
{
    return QCoreApplication::translate("DataChannel", "Подключено");
}
QString RetryingText()
{
    return QCoreApplication::translate("DataChannel", "Связь с каналом данных потеряна, переподключение…");
}

} // namespace

DataChannel::DataChannel(ReceiverSettings *settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_clock(&ChannelClock::system())
{
    connect(&m_socket, &ChannelSocket::socketReplaced, this, [](QWebSocket *socket) {
        // The frame bound too: Qt reads a whole frame into memory before it counts it
        // towards the message.
        socket->setMaxAllowedIncomingFrameSize(quint64(MaxIncomingMessageSize));
        socket->setMaxAllowedIncomingMessageSize(quint64(MaxIncomingMessageSize));
    });
    connect(&m_socket, &ChannelSocket::connected, this, &DataChannel::onConnected);
    connect(&m_socket, &ChannelSocket::disconnected, this, &DataChannel::onDisconnected);
    connect(&m_socket, &ChannelSocket::textMessageReceived, this, &DataChannel::onTextMessage);
    connect(&m_socket, &ChannelSocket::binaryMessageReceived, this, &DataChannel::chunkReceived);
}

DataChannel::~DataChannel()
{
    // The socket may report its disconnection while it is destroyed; nothing here may react.
    // Pending requests are dropped without their callbacks; their timers go with the channel.
    m_socket.disconnect(this);
}

void DataChannel::setClock(ChannelClock *clock)
{
    m_clock = clock ? clock : &ChannelClock::system();
}

void DataChannel::open(const QUrl &url)
{
    if (m_active && url == m_url)
        return;
    close();
    m_url = url;
    m_active = !url.isEmpty();
    connectSocket();
}

void DataChannel::close()
{
    m_active = false;
    stopReconnectTimer();
    m_socket.reset();
    m_connected = false;
    m_senderConnected = false;
    failAll(NotAttachedText());
    forgetHeldPresence();
    setStatus(QString());
    emit readyChanged();
}

void DataChannel::connectSocket()
{
    if (!m_active)
        return;
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        return;
    setStatus(ConnectingText());

    QNetworkRequest request(m_url);
    const QString token = m_settings ? m_settings->token() : QString();
    request.setRawHeader("Authorization", QByteArrayLiteral("Bearer ") + token.toUtf8());
    qCDebug(lcRemoteDb) << "data channel connecting to" << m_url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    m_socket.open(request);
}

void DataChannel::onConnected()
{
    m_connected = true;
    forgetHeldPresence();
    setStatus(NotAttachedText());
    emit readyChanged();
}

void DataChannel::onDisconnected()
{
    const QWebSocket *ended = m_socket.socket();
    const int closeCode = int(m_socket.peerCloseCode());
    m_connected = false;
    m_senderConnected = false;
    failAll(NotAttachedText());
    forgetHeldPresence();
    emit readyChanged();
    // A callback or listener may have closed or reopened the channel meanwhile; then
    // this connection's end no longer decides anything.
    if (!m_active || m_socket.socket() != ended)
        return;
    qCDebug(lcRemoteDb) << "data channel ended, close code" << closeCode;
    const QString refusal = channelCloseCodeText(closeCode);
    if (!refusal.isEmpty()) {
        m_active = false;
        setStatus(refusal);
        return;
    }
    setStatus(RetryingText());
    startReconnectTimer();
}

void DataChannel::startReconnectTimer()
{
    stopReconnectTimer();
    m_reconnectTimer = m_clock->startTimer(this, ReconnectDelayMs, [this] {
        QObject *timer = m_reconnectTimer.data();
        m_reconnectTimer.clear();
        if (timer)
            timer->deleteLater();
        connectSocket();
    });
}

void DataChannel::stopReconnectTimer()
{
    delete m_reconnectTimer.data();
    m_reconnectTimer.clear();
}

void DataChannel::onTextMessage(const QString &message)
{
    const QJsonObject frame = parseDataFrame(QStringView(message));
    switch (classifyDataFrame(frame)) {
    case DataFrameKind::SenderConnected:
        m_senderConnected = true;
        if (holdPresence())
            break;
        setStatus(ConnectedText());
        emit readyChanged();
        break;
    case DataFrameKind::SenderDisconnected: {
        const QWebSocket *socket = m_socket.socket();
        m_senderConnected = false;
        failAll(NotAttachedText());
        if (m_socket.socket() != socket || !m_connected)
            break; // a callback closed or reopened the channel, which said so itself
        m_detachedSinceNotice = true;
        if (holdPresence())
            break;
        setStatus(NotAttachedText());
        emit readyChanged();
        break;
    }
    case DataFrameKind::Event:
        emit eventReceived(frame);
        break;
    case DataFrameKind::Reply: {
        if (frame.value(QLatin1String("ok")).toBool())
            setStatus(ConnectedText());
        // Ids are unsigned 32-bit: a larger or fractional number names no request, and
        // must not be cut down to the id of one that is pending.
        const qint64 id = frame.value(QLatin1String("id")).toInteger(-1);
        if (id >= 0 && id <= qint64(std::numeric_limits<quint32>::max()))
            resolve(int(quint32(id)), frame);
        break;
    }
    case DataFrameKind::Ignored:
        break;
    }
}

bool DataChannel::holdPresence()
{
    // The first change of a turn of the event loop is told at once, as a polite terminal
    // expects; the ones that follow in the same turn are only recorded and told once,
    // with the state they ended in, when the loop comes round. A flood of attaching and
    // leaving then costs the listeners (the view, the table-list request) one notice a
    // turn instead of one each. Readiness itself and the failing of pending requests
    // always follow each event at once.
    if (m_presenceSettling) {
        m_presenceHeld = true;
        return true;
    }
    m_presenceSettling = true;
    m_noticedSenderConnected = m_senderConnected;
    m_detachedSinceNotice = false;
    QMetaObject::invokeMethod(this, &DataChannel::releasePresence, Qt::QueuedConnection);
    return false;
}

void DataChannel::releasePresence()
{
    m_presenceSettling = false;
    if (!std::exchange(m_presenceHeld, false) || !m_connected)
        return;
    // Attaching again without having left in between is the same attachment: nothing new to tell.
    if (m_senderConnected == m_noticedSenderConnected && !m_detachedSinceNotice)
        return;
    setStatus(m_senderConnected ? ConnectedText() : NotAttachedText());
    emit readyChanged();
}

void DataChannel::forgetHeldPresence()
{
    // The caller tells the listeners the state as it is now, which later changes in this
    // turn are then measured against.
    m_presenceHeld = false;
    m_noticedSenderConnected = m_senderConnected;
    m_detachedSinceNotice = false;
}

void DataChannel::request(const QString &op, QJsonObject payload, ReplyCallback callback, int timeoutMs)
{
    if (!isReady()) {
        if (callback)
            callback(dataErrorReply(NotAttachedText()));
        return;
    }
    const quint32 id = m_nextId++;
    const int key = int(id);
    QObject *timer = m_clock->startTimer(this, timeoutMs, [this, key, timeoutMs] { onRequestTimeout(key, timeoutMs); });
    m_pending.insert(key, PendingRequest { std::move(callback), timer });
    m_socket.sendTextMessage(QString::fromUtf8(buildDataRequest(op, std::move(payload), id)));
}

void DataChannel::send(const QString &op, QJsonObject payload)
{
    if (!isReady())
        return;
    m_socket.sendTextMessage(QString::fromUtf8(buildDataMessage(op, std::move(payload))));
    // An acknowledgement frees the terminal to send the next chunk; leaving it in the
    // buffer until the event loop runs again would have the terminal wait while the
    // received chunks are being written.
    m_socket.flush();
}

void DataChannel::onRequestTimeout(int id, int timeoutMs)
{
    if (!m_pending.contains(id))
        return;
    const QString text = dataTimeoutText(timeoutMs);
    if (timeoutMs <= 10000)
        setStatus(text);
    resolve(id, dataTimeoutReply(timeoutMs));
}

void DataChannel::resolve(int id, const QJsonObject &reply)
{
    auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    const PendingRequest entry = std::move(it.value());
    m_pending.erase(it);
    if (entry.timer)
        entry.timer->deleteLater();
    if (entry.callback)
        entry.callback(reply);
}

void DataChannel::failAll(const QString &text)
{
    const QList<int> ids = m_pending.keys();
    for (const int id : ids)
        resolve(id, dataErrorReply(text));
}

void DataChannel::setStatus(const QString &text)
{
    if (text == m_status)
        return;
    m_status = text;
    emit statusChanged();
}
