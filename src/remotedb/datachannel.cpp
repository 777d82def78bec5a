#include "datachannel.h"

#include "channelclock.h"
#include "datawire.h"
#include "receiversettings.h"
#include "remotedblog.h"

#include <QNetworkRequest>

#include <limits>

namespace {

constexpr int ReconnectDelayMs = 2000;

const QString NotAttachedText = QStringLiteral("Терминал не подключён к каналу данных");
const QString ConnectingText = QStringLiteral("Подключение к каналу данных…");
const QString ConnectedText = QStringLiteral("Подключено");
const QString RetryingText = QStringLiteral("Связь с каналом данных потеряна, переподключение…");

// Set on a socket once its end has been handled, so that an error report and the
// disconnection of the same connection count once.
const char *const EndedProperty = "kordexEnded";

} // namespace

DataChannel::DataChannel(ReceiverSettings *settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_clock(&ChannelClock::system())
{
}

DataChannel::~DataChannel()
{
    // The socket may report its disconnection while it is destroyed; nothing here may react.
    // Pending requests are dropped without their callbacks; their timers go with the channel.
    if (m_socket)
        m_socket->disconnect(this);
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
    retireSocket();
    m_connected = false;
    m_senderConnected = false;
    failAll(NotAttachedText);
    setStatus(QString());
    emit readyChanged();
}

void DataChannel::connectSocket()
{
    if (!m_active)
        return;
    if (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState)
        return;
    retireSocket();
    setStatus(ConnectingText);

    m_socket = std::make_unique<QWebSocket>(QString(), QWebSocketProtocol::Version13);
    QWebSocket *socket = m_socket.get();
    connect(socket, &QWebSocket::connected, this, [this, socket] {
        if (socket == m_socket.get())
            onConnected();
    });
    const auto ended = [this, socket] {
        if (socket != m_socket.get() || socket->property(EndedProperty).toBool())
            return;
        socket->setProperty(EndedProperty, true);
        onDisconnected();
    };
    connect(socket, &QWebSocket::disconnected, this, ended);
    // A refused or unreachable server may end the attempt with an error alone.
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    const auto errorSignal = &QWebSocket::errorOccurred;
#else
    const auto errorSignal = qOverload<QAbstractSocket::SocketError>(&QWebSocket::error);
#endif
    connect(socket, errorSignal, this, [socket, ended] {
        if (socket->state() == QAbstractSocket::UnconnectedState)
            ended();
    });
    connect(socket, &QWebSocket::textMessageReceived, this, &DataChannel::onTextMessage);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &DataChannel::chunkReceived);

    QNetworkRequest request(m_url);
    const QString token = m_settings ? m_settings->token() : QString();
    request.setRawHeader("Authorization", QByteArrayLiteral("Bearer ") + token.toUtf8());
    qCDebug(lcRemoteDb) << "data channel connecting to" << m_url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    socket->open(request);
}

void DataChannel::retireSocket()
{
    if (!m_socket)
        return;
    QWebSocket *socket = m_socket.release();
    socket->disconnect(this);
    socket->abort();
    // It may be the sender of the signal being handled.
    socket->deleteLater();
}

void DataChannel::onConnected()
{
    m_connected = true;
    setStatus(NotAttachedText);
    emit readyChanged();
}

void DataChannel::onDisconnected()
{
    QWebSocket *ended = m_socket.get();
    const int closeCode = ended ? int(ended->closeCode()) : 0;
    m_connected = false;
    m_senderConnected = false;
    failAll(NotAttachedText);
    emit readyChanged();
    // A callback or listener may have closed or reopened the channel meanwhile; then
    // this connection's end no longer decides anything.
    if (!m_active || m_socket.get() != ended)
        return;
    qCDebug(lcRemoteDb) << "data channel ended, close code" << closeCode;
    const QString refusal = dataCloseCodeText(closeCode);
    if (!refusal.isEmpty()) {
        m_active = false;
        setStatus(refusal);
        return;
    }
    setStatus(RetryingText);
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
    const QJsonObject frame = parseDataFrame(message.toUtf8());
    switch (classifyDataFrame(frame)) {
    case DataFrameKind::SenderConnected:
        m_senderConnected = true;
        setStatus(ConnectedText);
        emit readyChanged();
        break;
    case DataFrameKind::SenderDisconnected: {
        const QWebSocket *socket = m_socket.get();
        m_senderConnected = false;
        failAll(NotAttachedText);
        if (m_socket.get() != socket || !m_connected)
            break; // a callback closed or reopened the channel, which said so itself
        setStatus(NotAttachedText);
        emit readyChanged();
        break;
    }
    case DataFrameKind::Event:
        emit eventReceived(frame);
        break;
    case DataFrameKind::Reply: {
        // Only ids the channel can give name a request; a larger or negative number must
        // not wrap onto one of them.
        const qint64 id = frame.value(QLatin1String("id")).toInteger(-1);
        if (id < 0 || id > qint64(std::numeric_limits<quint32>::max()))
            break;
        if (frame.value(QLatin1String("ok")).toBool())
            setStatus(ConnectedText);
        resolve(int(quint32(id)), frame);
        break;
    }
    case DataFrameKind::Ignored:
        break;
    }
}

void DataChannel::request(const QString &op, QJsonObject payload, ReplyCallback callback, int timeoutMs)
{
    if (!isReady()) {
        if (callback)
            callback(dataErrorReply(NotAttachedText));
        return;
    }
    const quint32 id = m_nextId++;
    const int key = int(id);
    QObject *timer = m_clock->startTimer(this, timeoutMs, [this, key, timeoutMs] { onRequestTimeout(key, timeoutMs); });
    m_pending.insert(key, PendingRequest { std::move(callback), timer });
    m_socket->sendTextMessage(QString::fromUtf8(buildDataRequest(op, std::move(payload), id)));
}

void DataChannel::send(const QString &op, QJsonObject payload)
{
    if (!isReady())
        return;
    m_socket->sendTextMessage(QString::fromUtf8(buildDataMessage(op, std::move(payload))));
}

void DataChannel::onRequestTimeout(int id, int timeoutMs)
{
    if (!m_pending.contains(id))
        return;
    const QString text = dataTimeoutText(timeoutMs);
    if (timeoutMs <= 10000)
        setStatus(text);
    resolve(id, dataErrorReply(text));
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
