#include "videoreceiver.h"

#include "pointercoordinates.h"
#include "receiversettings.h"
#include "remoteimageprovider.h"
#include "sessionlog.h"
#include "udpcontrolwire.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <utility>

namespace {

constexpr int ReconnectIntervalMs = 2000;
constexpr int RegistrationIntervalMs = 10000;
constexpr int WatchdogIntervalMs = 1000;
constexpr int StallThresholdMs = 3000;
constexpr int PointerHideMs = 3000;
constexpr int UdpBufferBytes = 1048576;
// A room reply is a few hundred bytes; anything near this is not one, and reading it
// whole would let a server fill the memory.
constexpr qint64 MaxLookupBodyBytes = qint64(1024) * 1024;
// How much the network stack may hold unread for us while the event loop is busy.
constexpr qint64 LookupReadBufferBytes = qint64(64) * 1024;

using State = VideoReceiver::State;

bool pictureSeen(State state)
{
    return state == State::Live || state == State::OverloadClosingLive || state == State::OverloadReopeningLive;
}

// The same stage of the session, with or without a picture seen lately.
State withPicture(State state, bool seen)
{
    switch (state) {
    case State::Waiting:
    case State::Live:
        return seen ? State::Live : State::Waiting;
    case State::OverloadClosingWaiting:
    case State::OverloadClosingLive:
        return seen ? State::OverloadClosingLive : State::OverloadClosingWaiting;
    case State::OverloadReopeningWaiting:
    case State::OverloadReopeningLive:
        return seen ? State::OverloadReopeningLive : State::OverloadReopeningWaiting;
    case State::Idle:
    case State::Connecting:
    case State::Ending:
        break;
    }
    return state;
}

// Where the session goes on once the video channel is open again after an overload.
State settled(State state)
{
    switch (state) {
    case State::OverloadClosingWaiting:
    case State::OverloadReopeningWaiting:
        return State::Waiting;
    case State::OverloadClosingLive:
    case State::OverloadReopeningLive:
        return State::Live;
    default:
        return state;
    }
}

} // namespace

VideoReceiver::VideoReceiver(ReceiverSettings *settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_ownedProvider(std::make_unique<RemoteImageProvider>())
    , m_imageProvider(m_ownedProvider.get())
{
    m_videoReconnectTimer.setSingleShot(true);
    m_videoReconnectTimer.setInterval(ReconnectIntervalMs);
    m_controlReconnectTimer.setSingleShot(true);
    m_controlReconnectTimer.setInterval(ReconnectIntervalMs);
    m_registrationTimer.setInterval(RegistrationIntervalMs);
    m_videoWatchdog.setInterval(WatchdogIntervalMs);
    m_pointerHideTimer.setSingleShot(true);
    m_pointerHideTimer.setInterval(PointerHideMs);

    // Every session opens its video channel on a fresh socket, which the provider must read from.
    // Beyond these bounds Qt closes the connection itself, which then counts as a drop.
    // The frame bound too: Qt reads a whole frame into memory before it counts it
    // towards the message.
    connect(&m_videoSocket, &ChannelSocket::socketReplaced, this, [this](QWebSocket *socket) {
        socket->setMaxAllowedIncomingFrameSize(quint64(MaxVideoMessageSize));
        socket->setMaxAllowedIncomingMessageSize(quint64(MaxVideoMessageSize));
        if (m_imageProvider)
            m_imageProvider->attachWebSocket(m_code, socket);
    });
    connect(&m_videoSocket, &ChannelSocket::connected, this, [this] {
        if (m_state == State::OverloadReopeningWaiting || m_state == State::OverloadReopeningLive) {
            setState(settled(m_state)); // reopened after an overload: the session carries on as it was
            return;
        }
        // A reconnection after a short drop would otherwise keep saying it waits for
        // video while the picture is live: the next frame must restore "Подключено".
        setState(State::Waiting, QCoreApplication::translate("VideoReceiver", "Подключено, ожидание видео"));
    });
    connect(&m_videoSocket, &ChannelSocket::disconnected, this, &VideoReceiver::onVideoSocketDisconnected);
    connect(&m_eventSocket, &ChannelSocket::socketReplaced, this, [](QWebSocket *socket) {
        socket->setMaxAllowedIncomingFrameSize(quint64(MaxEventMessageSize));
        socket->setMaxAllowedIncomingMessageSize(quint64(MaxEventMessageSize));
    });
    connect(&m_eventSocket, &ChannelSocket::connected, this, &VideoReceiver::controlEnabledChanged);
    connect(&m_eventSocket, &ChannelSocket::disconnected, this, &VideoReceiver::onEventSocketDisconnected);
    connect(&m_eventSocket, &ChannelSocket::binaryMessageReceived, this, &VideoReceiver::onEventReceived);
    connect(m_imageProvider.data(), &RemoteImageProvider::changeImage, this, &VideoReceiver::onFrame);
    connect(m_imageProvider.data(), &RemoteImageProvider::udpControl, this, &VideoReceiver::onUdpControl);
    connect(m_imageProvider.data(), &RemoteImageProvider::frameComplete, this, &VideoReceiver::onFrameComplete);
    connect(m_imageProvider.data(), &RemoteImageProvider::videoOverloaded, this, &VideoReceiver::onVideoOverloaded);

    connect(&m_videoReconnectTimer, &QTimer::timeout, this, &VideoReceiver::openVideoSocket);
    connect(&m_controlReconnectTimer, &QTimer::timeout, this, &VideoReceiver::openEventSocket);
    connect(&m_registrationTimer, &QTimer::timeout, this, [this] { sendUdpControl("RREG", QByteArray()); });
    connect(&m_videoWatchdog, &QTimer::timeout, this, &VideoReceiver::checkVideo);
    connect(&m_pointerHideTimer, &QTimer::timeout, this, [this] {
        m_pointerVisible = false;
        emit pointerChanged();
    });

    setStatus(QCoreApplication::translate("VideoReceiver", "Не подключено"));
}

VideoReceiver::~VideoReceiver()
{
    // The sockets are members and go with us; the provider may outlive us inside the
    // engine, so it must not keep pointers to them.
    if (m_imageProvider && !m_code.isEmpty())
        m_imageProvider->detach(m_code);
    // Closing sockets report "disconnected" while they are destroyed, after this body
    // has run: no handler may reach a half-destroyed receiver.
    m_videoSocket.disconnect(this);
    m_eventSocket.disconnect(this);
    if (m_lookupReply)
        m_lookupReply->disconnect(this);
}

bool VideoReceiver::controlEnabled() const
{
    return m_eventSocket.isConnected();
}

int VideoReceiver::udpBufferSize(QAbstractSocket::SocketOption option)
{
    return m_udpSocket.state() == QAbstractSocket::BoundState ? m_udpSocket.socketOption(option).toInt() : 0;
}

QByteArray VideoReceiver::bearer() const
{
    return QByteArrayLiteral("Bearer ") + m_settings->token().toUtf8();
}

void VideoReceiver::connectVideo(const QString &rawCode)
{
    const QString code = rawCode.trimmed();
    if (code.isEmpty()) {
        setStatus(QCoreApplication::translate("VideoReceiver", "Введите код"));
        return;
    }
    if (m_settings->token().isEmpty()) {
        setStatus(QCoreApplication::translate("VideoReceiver", "Укажите токен в настройках"));
        return;
    }
    disconnectFromServer();
    setStatus(QCoreApplication::translate("VideoReceiver", "Поиск комнаты…"));

    // The code is one path segment: "/", "?" or "#" typed into it must not change
    // which resource is asked for. A code of "." or ".." (a device can report any
    // code) cannot be one: URLs read it as this or the parent path however it is
    // encoded, so no room can have it.
    if (code == QLatin1String(".") || code == QLatin1String("..")) {
        setStatus(QCoreApplication::translate("VideoReceiver", "Комната не найдена"));
        return;
    }
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(code));
    const QUrl url(m_settings->serverUrl() + QStringLiteral("/rooms/") + encoded, QUrl::TolerantMode);
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", bearer());
    // The bearer token is for the session server only: a redirect elsewhere fails
    // instead of carrying it to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    qCInfo(lcSession) << "room lookup" << url.toString(QUrl::RemoveUserInfo);
    QNetworkReply *reply = m_network.get(request);
    reply->setReadBufferSize(LookupReadBufferBytes);
    m_lookupReply = reply;
    m_lookupBody.clear();
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onRoomData(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply, code] { onRoomReply(reply, code); });
}

bool VideoReceiver::dropPendingLookup()
{
    QNetworkReply *reply = m_lookupReply.data();
    m_lookupReply = nullptr;
    m_lookupBody.clear();
    if (!reply)
        return false;
    // Unread: neither its data nor the finished signal that abort() sends reach us.
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    return true;
}

void VideoReceiver::onRoomData(QNetworkReply *reply)
{
    if (reply != m_lookupReply)
        return;
    m_lookupBody += reply->readAll();
    if (m_lookupBody.size() > MaxLookupBodyBytes) {
        qCDebug(lcSession) << "room reply larger than" << MaxLookupBodyBytes << "bytes";
        dropPendingLookup();
        setStatus(QCoreApplication::translate("VideoReceiver", "Неподдерживаемый ответ сервера"));
    }
}

void VideoReceiver::onRoomReply(QNetworkReply *reply, const QString &code)
{
    reply->deleteLater();
    if (reply != m_lookupReply)
        return;
    onRoomData(reply);
    if (reply != m_lookupReply) // too large
        return;
    m_lookupReply = nullptr;
    const QByteArray body = std::exchange(m_lookupBody, QByteArray());
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCInfo(lcSession) << "room reply" << code << httpStatus << reply->error();
    if (httpStatus == 404) {
        setStatus(QCoreApplication::translate("VideoReceiver", "Комната не найдена"));
        return;
    }
    if (httpStatus == 401) {
        setStatus(QCoreApplication::translate("VideoReceiver", "Неверный токен"));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        // Qt names the URL in its error text, with a password the server address may hold.
        QString error = reply->errorString();
        const QUrl url = reply->url();
        for (const QString &password : { url.password(QUrl::FullyDecoded), url.password(QUrl::FullyEncoded) }) {
            if (!password.isEmpty())
                error.replace(QLatin1Char(':') + password + QLatin1Char('@'), QStringLiteral(":***@"));
        }
        setStatus(QCoreApplication::translate("VideoReceiver", "Ошибка сервера: %1").arg(error));
        return;
    }

    const QJsonObject room = QJsonDocument::fromJson(body).object();
    const QString wsVideo = room.value(QLatin1String("ws_video")).toString();
    const QString wsEvents = room.value(QLatin1String("ws_events")).toString();
    const QString wsData = room.value(QLatin1String("ws_data")).toString();
    m_udpToken = room.value(QLatin1String("udp_token")).toString().toUtf8();
    m_transport = room.value(QLatin1String("type_connection")).toString();
    // An address that is no ws/wss URL would leave its socket failing before it ever
    // connects, with nothing reported.
    const QUrl videoUrl = channelUrl(wsVideo);
    const QUrl eventsUrl = channelUrl(wsEvents);
    const QUrl dataUrl = channelUrl(wsData);
    if (videoUrl.isEmpty() || eventsUrl.isEmpty() || dataUrl.isEmpty() || m_udpToken.isEmpty()) {
        setStatus(QCoreApplication::translate("VideoReceiver", "Неподдерживаемый ответ сервера"));
        return;
    }

    m_code = code;
    emit codeChanged();
    m_videoUrl = videoUrl;
    m_eventsUrl = eventsUrl;
    m_dataUrl = dataUrl;
    emit dataUrlChanged();

    setState(State::Connecting);
    m_lastFrameAt.invalidate();
    m_sessionStartedAt.start();
    m_videoWatchdog.start();

    if (m_transport == QLatin1String("websocket")) {
        // A new session starts on a fresh socket, so no close code of the last one lingers.
        requestVideo(true);
    } else {
        if (m_imageProvider)
            m_imageProvider->attachUdp(code, &m_udpSocket);
        startUdp();
        setState(State::Waiting, QCoreApplication::translate("VideoReceiver", "Регистрация…"));
    }
}

void VideoReceiver::openVideoSocket()
{
    // Reconnections within a session keep the socket the provider reads from. Every
    // close code with a text ends the session, so one left from an earlier connection
    // of this session can only be one that means nothing.
    requestVideo(false);
}

void VideoReceiver::requestVideo(bool freshSocket)
{
    if (!isActive())
        return;
    QNetworkRequest request(m_videoUrl);
    request.setRawHeader("Authorization", bearer());
    if (freshSocket)
        m_videoSocket.open(request);
    else
        m_videoSocket.reconnect(request);
}

QUrl VideoReceiver::channelUrl(const QString &address)
{
    if (address.isEmpty())
        return {};
    QUrl url(address + QStringLiteral("/receiver"), QUrl::TolerantMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("ws") && scheme != QLatin1String("wss")) || url.host().isEmpty())
        return {};
    return url;
}

void VideoReceiver::onVideoOverloaded(const QString &code)
{
    if (!isActive() || code != m_code || m_transport != QLatin1String("websocket"))
        return;
    // The backlog was dropped, so cells are missing. A newly connected receiver gets the
    // whole screen from the sender, so a new connection at once mends the picture.
    const bool seen = pictureSeen(m_state);
    if (isConnected())
        setState(seen ? State::OverloadClosingLive : State::OverloadClosingWaiting);
    m_videoSocket.abort();
}

void VideoReceiver::onVideoSocketDisconnected()
{
    if (!isActive())
        return;
    // Only the first connection after an overload opens at once and silently; if that
    // one fails, the usual drop handling takes over.
    if (m_state == State::OverloadClosingWaiting || m_state == State::OverloadClosingLive) {
        setState(
            m_state == State::OverloadClosingLive ? State::OverloadReopeningLive : State::OverloadReopeningWaiting);
        QMetaObject::invokeMethod(this, &VideoReceiver::openVideoSocket, Qt::QueuedConnection);
        return;
    }
    setState(settled(m_state));
    const QString reason = channelCloseCodeText(int(m_videoSocket.peerCloseCode()));
    qCInfo(lcSession) << "video socket closed" << m_videoSocket.peerCloseCode() << m_videoSocket.peerCloseReason();
    if (!reason.isEmpty()) {
        teardown();
        setStatus(reason);
        return;
    }
    setStatus(QCoreApplication::translate("VideoReceiver", "Связь потеряна, переподключение…"));
    m_videoReconnectTimer.start();
}

void VideoReceiver::onFrame()
{
    ++m_frameNo;
    m_lastFrameAt.start();
    if (!pictureSeen(m_state))
        setState(withPicture(m_state, true), QCoreApplication::translate("VideoReceiver", "Подключено"));
    emit frameUpdated();
}

void VideoReceiver::checkVideo()
{
    const qint64 silent = m_lastFrameAt.isValid() ? m_lastFrameAt.elapsed() : m_sessionStartedAt.elapsed();
    if (isConnected() && silent > StallThresholdMs)
        setState(withPicture(m_state, false),
            QCoreApplication::translate("VideoReceiver", "Нет видео %1 с").arg(silent / 1000));
}

void VideoReceiver::disconnectFromServer()
{
    // A lookup still on its way counts as something running: its reply must not
    // set up a session the operator has just left.
    const bool lookupDropped = dropPendingLookup();
    if (m_code.isEmpty() && !isActive() && !lookupDropped)
        return;
    teardown();
    setStatus(QCoreApplication::translate("VideoReceiver", "Отключено"));
}

void VideoReceiver::teardown()
{
    // The sockets' reports are ignored from here on; the session counts as connected until
    // everything it showed has been cleared.
    setState(isConnected() ? State::Ending : State::Idle);
    m_controlWanted = false;
    dropPendingLookup();

    m_videoReconnectTimer.stop();
    m_controlReconnectTimer.stop();
    m_registrationTimer.stop();
    m_videoWatchdog.stop();
    m_pointerHideTimer.stop();

    if (!m_code.isEmpty() && m_transport != QLatin1String("websocket") && !m_udpToken.isEmpty())
        sendUdpControl("RFINISH", QByteArray());
    m_udpSocket.close();
    m_udpBuffersApplied = false;

    m_videoSocket.close(QWebSocketProtocol::CloseCodeNormal);
    closeEventSocket();

    if (m_imageProvider)
        m_imageProvider->detach(m_code);

    m_frameNo = 0;
    emit frameUpdated();
    m_code.clear();
    emit codeChanged();
    m_dataUrl.clear();
    emit dataUrlChanged();
    m_udpToken.clear();
    m_serverAddress.clear();
    m_pointerVisible = false;
    emit pointerChanged();
    setState(State::Idle);
    emit controlEnabledChanged();
}

// --- UDP transport -------------------------------------------------------------------

void VideoReceiver::startUdp()
{
    const QString host = QUrl(m_settings->serverUrl(), QUrl::TolerantMode).host(QUrl::FullyDecoded);
    const QString code = m_code;
    QHostInfo::lookupHost(host, this, [this, code](const QHostInfo &info) { onServerHostFound(info, code); });
}

void VideoReceiver::onServerHostFound(const QHostInfo &info, const QString &code)
{
    if (!isActive() || code != m_code)
        return;

    QHostAddress chosen;
    const QList<QHostAddress> addresses = info.addresses();
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            chosen = address;
            break;
        }
    }
    if (chosen.isNull() && !addresses.isEmpty())
        chosen = addresses.first();
    if (chosen.isNull()) {
        const QString error = info.errorString();
        teardown();
        setStatus(QCoreApplication::translate("VideoReceiver", "Не удалось найти адрес сервера: %1").arg(error));
        return;
    }

    qCDebug(lcSession) << "udp server address" << chosen;
    m_serverAddress = chosen;
    if (m_imageProvider)
        m_imageProvider->setUdpPeer(chosen);
    sendUdpControl("RREG", QByteArray());
    m_registrationTimer.start();
}

void VideoReceiver::sendUdpControl(const QByteArray &type, const QByteArray &payload)
{
    if (m_serverAddress.isNull())
        return;
    m_udpSocket.writeDatagram(buildUdpControl(type, m_code, m_udpToken, payload), m_serverAddress,
        static_cast<quint16>(m_settings->udpPort()));
    // The first datagram binds the socket; only a bound socket takes buffer sizes.
    if (!m_udpBuffersApplied && m_udpSocket.state() == QAbstractSocket::BoundState)
        applyUdpBuffers();
}

void VideoReceiver::applyUdpBuffers()
{
    m_udpBuffersApplied = true;
    const QAbstractSocket::SocketOption options[]
        = { QAbstractSocket::SendBufferSizeSocketOption, QAbstractSocket::ReceiveBufferSizeSocketOption };
    for (const QAbstractSocket::SocketOption option : options) {
        m_udpSocket.setSocketOption(option, UdpBufferBytes);
        const int granted = m_udpSocket.socketOption(option).toInt();
        // Linux caps the size at net.core.rmem_max / wmem_max (and reports it doubled).
        if (granted < UdpBufferBytes)
            qCDebug(lcSession) << "udp buffer" << option << "granted" << granted << "of" << UdpBufferBytes;
    }
}

void VideoReceiver::onUdpControl(const QByteArray &message)
{
    switch (parseUdpVerdict(message)) {
    case UdpVerdict::Accepted:
        if (!pictureSeen(m_state))
            setStatus(QCoreApplication::translate("VideoReceiver", "Подключено, ожидание видео"));
        break;
    case UdpVerdict::Refused:
        teardown();
        setStatus(QCoreApplication::translate("VideoReceiver", "Комната не найдена или неверный токен"));
        break;
    case UdpVerdict::Other:
        break;
    }
}

void VideoReceiver::onFrameComplete(const QString &code, uint frameId)
{
    if (code == m_code && m_transport != QLatin1String("websocket"))
        sendUdpControl("RACK", QByteArray::number(frameId));
}

// --- events channel and cashier pointer ----------------------------------------------

void VideoReceiver::setControlEnabled(bool enabled)
{
    if (enabled && isConnected()) {
        m_controlWanted = true;
        openEventSocket();
    } else {
        m_controlWanted = false;
        m_controlReconnectTimer.stop();
        closeEventSocket();
    }
    emit controlEnabledChanged();
}

void VideoReceiver::closeEventSocket()
{
    // Releases first, while the socket still carries them: otherwise the terminal
    // keeps a key or a button held after the operator has let go of control.
    if (m_eventSocket.isConnected())
        emit controlEnding();
    m_eventSocket.close(QWebSocketProtocol::CloseCodeNormal);
}

void VideoReceiver::openEventSocket()
{
    if (!m_controlWanted || m_eventSocket.state() != QAbstractSocket::UnconnectedState)
        return;
    QNetworkRequest request(m_eventsUrl);
    request.setRawHeader("Authorization", bearer());
    m_eventSocket.open(request);
}

void VideoReceiver::sendEvent(const QJsonObject &object)
{
    if (!m_eventSocket.isConnected())
        return;
    m_eventSocket.sendBinaryMessage(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void VideoReceiver::onEventSocketDisconnected()
{
    emit controlEnabledChanged();
    if (!m_controlWanted)
        return;
    const QString reason = channelCloseCodeText(int(m_eventSocket.peerCloseCode()));
    qCInfo(lcSession) << "events socket closed" << m_eventSocket.peerCloseCode();
    if (reason.isEmpty()) {
        m_controlReconnectTimer.start();
        return;
    }
    m_controlWanted = false;
    setStatus(QCoreApplication::translate("VideoReceiver", "Управление: %1").arg(reason));
}

void VideoReceiver::onEventReceived(const QByteArray &message)
{
    const QJsonObject object = QJsonDocument::fromJson(message).object();
    const int type = object.value(QLatin1String("type")).toInt();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseMove)
        return;
    m_pointer = PointerCoordinates::fromJson(object);
    if (type == QEvent::MouseButtonPress)
        m_pointerPressed = true;
    else if (type == QEvent::MouseMove)
        m_pointerPressed = object.value(QLatin1String("buttons")).toInt() != 0;
    else
        m_pointerPressed = false;
    m_pointerVisible = true;
    m_pointerHideTimer.start();
    emit pointerChanged();
}

// --- helpers ---------------------------------------------------------------------------

void VideoReceiver::setState(State next, const std::optional<QString> &status)
{
    const bool wasConnected = isConnected();
    if (next != m_state)
        qCDebug(lcSession) << "session" << m_state << "->" << next;
    m_state = next;
    if (isConnected() != wasConnected)
        emit connectionChanged();
    if (status && *status != m_status) {
        m_status = *status;
        qCInfo(lcSession).noquote() << "status:" << m_status;
        emit statusChanged();
    }
}
