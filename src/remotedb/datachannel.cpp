#include "datachannel.h"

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
    , m_clock(&MonotonicClock::system())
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

void DataChannel::setClock(MonotonicClock *clock)
{
    m_clock = clock ? clock : &MonotonicClock::system();
}

void DataChannel::open(const QUrl &url)
{
    if (isActive() && url == m_url)
        return;
    close();
    m_url = url;
    if (!url.isEmpty())
        connectSocket();
}

void DataChannel::close()
{
    setState(State::Closed, Tell::Later);
    stopReconnectTimer();
    m_socket.reset();
    failAll(NotAttachedText());
    forgetHeldPresence();
    setState(m_state); // closed, unless a failed request's callback opened it anew
    emit readyChanged();
}

void DataChannel::connectSocket()
{
    // Called from open() and from the retry delay, which runs only while retrying.
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        return;
    setState(State::Connecting);

    QNetworkRequest request(m_url);
    const QString token = m_settings ? m_settings->token() : QString();
    request.setRawHeader("Authorization", QByteArrayLiteral("Bearer ") + token.toUtf8());
    qCInfo(lcRemoteDb) << "data channel connecting to" << m_url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    m_socket.open(request);
}

void DataChannel::onConnected()
{
    setState(State::Unattached);
    forgetHeldPresence();
    emit readyChanged();
}

void DataChannel::onDisconnected()
{
    const QWebSocket *ended = m_socket.socket();
    const int closeCode = int(m_socket.peerCloseCode());
    if (isActive())
        setState(State::Retrying, Tell::Later);
    failAll(NotAttachedText());
    forgetHeldPresence();
    emit readyChanged();
    // A callback or listener may have closed or reopened the channel meanwhile; then
    // this connection's end no longer decides anything.
    if (!isActive() || m_socket.socket() != ended)
        return;
    qCInfo(lcRemoteDb) << "data channel ended, close code" << closeCode;
    const QString refusal = channelCloseCodeText(closeCode);
    if (!refusal.isEmpty()) {
        setState(State::Refused, Tell::Now, refusal);
        return;
    }
    setState(State::Retrying);
    startReconnectTimer();
}

void DataChannel::startReconnectTimer()
{
    stopReconnectTimer();
    m_reconnectTimer = m_clock->createTimer(
        [this] {
            // This timer is running its own callback: it goes later, never under itself.
            MonotonicClock::deleteLater(this, std::move(m_reconnectTimer));
            connectSocket();
        },
        false);
    m_reconnectTimer->start(ReconnectDelayMs);
}

void DataChannel::stopReconnectTimer()
{
    m_reconnectTimer.reset();
}

void DataChannel::onTextMessage(const QString &message)
{
    const QJsonObject frame = parseDataFrame(QStringView(message));
    switch (classifyDataFrame(frame)) {
    case DataFrameKind::SenderConnected:
        setState(State::Ready, Tell::Later);
        if (holdPresence())
            break;
        setState(State::Ready);
        emit readyChanged();
        break;
    case DataFrameKind::SenderDisconnected: {
        const QWebSocket *socket = m_socket.socket();
        if (m_state == State::Ready)
            setState(State::Unattached, Tell::Later);
        failAll(NotAttachedText());
        if (m_socket.socket() != socket || !isConnected())
            break; // a callback closed or reopened the channel, which said so itself
        m_detachedSinceNotice = true;
        if (holdPresence())
            break;
        setState(State::Unattached);
        emit readyChanged();
        break;
    }
    case DataFrameKind::Event:
        emit eventReceived(frame);
        break;
    case DataFrameKind::Reply: {
        // A good reply clears a time-out notice; one that comes late, after the terminal
        // has left, must not say it is there.
        if (frame.value(QLatin1String("ok")).toBool() && m_state == State::Ready)
            setState(State::Ready);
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
    m_noticedSenderConnected = isReady();
    m_detachedSinceNotice = false;
    QMetaObject::invokeMethod(this, &DataChannel::releasePresence, Qt::QueuedConnection);
    return false;
}

void DataChannel::releasePresence()
{
    m_presenceSettling = false;
    if (!std::exchange(m_presenceHeld, false) || !isConnected())
        return;
    // Attaching again without having left in between is the same attachment: nothing new to tell.
    if (isReady() == m_noticedSenderConnected && !m_detachedSinceNotice)
        return;
    setState(m_state);
    emit readyChanged();
}

void DataChannel::forgetHeldPresence()
{
    // The caller tells the listeners the state as it is now, which later changes in this
    // turn are then measured against.
    m_presenceHeld = false;
    m_noticedSenderConnected = isReady();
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
    auto timer = m_clock->createTimer([this, key, timeoutMs] { onRequestTimeout(key, timeoutMs); }, false);
    timer->start(timeoutMs);
    m_pending.insert(key, PendingRequest { std::move(callback), std::move(timer) });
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
        setState(m_state, Tell::Now, text);
    resolve(id, dataTimeoutReply(timeoutMs));
}

void DataChannel::resolve(int id, const QJsonObject &reply)
{
    auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    PendingRequest entry = std::move(it.value());
    m_pending.erase(it);
    // The time-out may be what resolves it, from inside this very timer.
    MonotonicClock::deleteLater(this, std::move(entry.timer));
    if (entry.callback)
        entry.callback(reply);
}

void DataChannel::failAll(const QString &text)
{
    const QList<int> ids = m_pending.keys();
    for (const int id : ids)
        resolve(id, dataErrorReply(text));
}

bool DataChannel::isActive() const
{
    switch (m_state) {
    case State::Connecting:
    case State::Unattached:
    case State::Ready:
    case State::Retrying:
        return true;
    case State::Closed:
    case State::Refused:
        break;
    }
    return false;
}

QString DataChannel::status() const
{
    if (!m_statusNote.isEmpty())
        return m_statusNote;
    switch (m_toldState) {
    case State::Connecting:
        return ConnectingText();
    case State::Unattached:
        return NotAttachedText();
    case State::Ready:
        return ConnectedText();
    case State::Retrying:
        return RetryingText();
    case State::Closed:
    case State::Refused: // told with its refusal as the note
        break;
    }
    return QString();
}

void DataChannel::setState(State next, Tell tell, const QString &note)
{
    if (next != m_state)
        qCDebug(lcRemoteDb) << "data channel" << m_state << "->" << next;
    m_state = next;
    if (tell == Tell::Later)
        return;
    const QString before = status();
    m_toldState = next;
    m_statusNote = note;
    if (status() != before) {
        qCInfo(lcRemoteDb).noquote() << "data channel status:" << status();
        emit statusChanged();
    }
}
