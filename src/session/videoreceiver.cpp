#include "videoreceiver.h"

#include "eventmanager.h"
#include "receiversettings.h"
#include "remoteimageprovider.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <utility>

Q_LOGGING_CATEGORY(VideoReceiverLog, "kordex.session.receiver", QtWarningMsg)

namespace {

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

constexpr int ReconnectIntervalMs = 2000;
constexpr int RegistrationIntervalMs = 10000;
constexpr int WatchdogIntervalMs = 1000;
constexpr int StallThresholdMs = 3000;
constexpr int PointerHideMs = 3000;
constexpr int UdpBufferBytes = 1048576;

} // namespace

VideoReceiver::VideoReceiver(ReceiverSettings *settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_videoSocket(QString(), QWebSocketProtocol::Version13)
    , m_eventSocket(QString(), QWebSocketProtocol::Version13)
    , m_ownedProvider(std::make_unique<RemoteImageProvider>())
    , m_imageProvider(m_ownedProvider.get())
{
    m_udpSocket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, UdpBufferBytes);
    m_udpSocket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, UdpBufferBytes);

    m_videoReconnectTimer.setSingleShot(true);
    m_videoReconnectTimer.setInterval(ReconnectIntervalMs);
    m_controlReconnectTimer.setSingleShot(true);
    m_controlReconnectTimer.setInterval(ReconnectIntervalMs);
    m_registrationTimer.setInterval(RegistrationIntervalMs);
    m_videoWatchdog.setInterval(WatchdogIntervalMs);
    m_pointerHideTimer.setSingleShot(true);
    m_pointerHideTimer.setInterval(PointerHideMs);

    connect(&m_videoSocket, &QWebSocket::connected, this, [this] {
        if (std::exchange(m_reopenedVideo, false))
            return; // reopened after an overload: the session carries on as it was
        setConnected(true);
        // A reconnection after a short drop would otherwise keep saying it waits for
        // video while the picture is live: the next frame must restore "Подключено".
        m_videoSeen = false;
        setStatus(QStringLiteral("Подключено, ожидание видео"));
    });
    connect(&m_videoSocket, &QWebSocket::disconnected, this, &VideoReceiver::onVideoSocketDisconnected);
    connect(&m_eventSocket, &QWebSocket::connected, this, &VideoReceiver::controlEnabledChanged);
    connect(&m_eventSocket, &QWebSocket::disconnected, this, &VideoReceiver::onEventSocketDisconnected);
    connect(&m_eventSocket, &QWebSocket::binaryMessageReceived, this, &VideoReceiver::onEventReceived);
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

    setStatus(QStringLiteral("Не подключено"));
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
}

bool VideoReceiver::controlEnabled() const
{
    return m_eventSocket.state() == QAbstractSocket::ConnectedState;
}

QByteArray VideoReceiver::bearer() const
{
    return QByteArrayLiteral("Bearer ") + m_settings->token().toUtf8();
}

void VideoReceiver::connectVideo(const QString &rawCode)
{
    const QString code = rawCode.trimmed();
    if (code.isEmpty()) {
        setStatus(QStringLiteral("Введите код"));
        return;
    }
    if (m_settings->token().isEmpty()) {
        setStatus(QStringLiteral("Укажите токен в настройках"));
        return;
    }
    disconnectFromServer();
    setStatus(QStringLiteral("Поиск комнаты…"));

    // The code is one path segment: "/", "?" or "#" typed into it must not change
    // which resource is asked for.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(code));
    const QUrl url(m_settings->serverUrl() + QStringLiteral("/rooms/") + encoded, QUrl::TolerantMode);
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", bearer());
    qCDebug(VideoReceiverLog) << "room lookup" << url.toString(QUrl::RemoveUserInfo);
    QNetworkReply *reply = m_network.get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, code] { onRoomReply(reply, code); });
}

void VideoReceiver::onRoomReply(QNetworkReply *reply, const QString &code)
{
    reply->deleteLater();
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCDebug(VideoReceiverLog) << "room reply" << code << httpStatus << reply->error();
    if (httpStatus == 404) {
        setStatus(QStringLiteral("Комната не найдена"));
        return;
    }
    if (httpStatus == 401) {
        setStatus(QStringLiteral("Неверный токен"));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        setStatus(QStringLiteral("Ошибка сервера: ") + reply->errorString());
        return;
    }

    const QJsonObject room = QJsonDocument::fromJson(reply->readAll()).object();
    const QString wsVideo = room.value(QLatin1String("ws_video")).toString();
    const QString wsEvents = room.value(QLatin1String("ws_events")).toString();
    const QString wsData = room.value(QLatin1String("ws_data")).toString();
    m_udpToken = room.value(QLatin1String("udp_token")).toString().toUtf8();
    m_transport = room.value(QLatin1String("type_connection")).toString();
    if (wsVideo.isEmpty() || wsEvents.isEmpty() || wsData.isEmpty() || m_udpToken.isEmpty()) {
        setStatus(QStringLiteral("Неподдерживаемый ответ сервера"));
        return;
    }

    m_code = code;
    emit codeChanged();
    m_videoUrl = QUrl(wsVideo + QStringLiteral("/receiver"), QUrl::TolerantMode);
    m_eventsUrl = QUrl(wsEvents + QStringLiteral("/receiver"), QUrl::TolerantMode);
    m_dataUrl = QUrl(wsData + QStringLiteral("/receiver"), QUrl::TolerantMode);
    emit dataUrlChanged();

    m_videoActive = true;
    m_videoSeen = false;
    m_lastFrameAt = 0;
    m_sessionStartedAt = nowMs();
    m_videoWatchdog.start();

    if (m_transport == QLatin1String("websocket")) {
        if (m_imageProvider)
            m_imageProvider->attachWebSocket(code, &m_videoSocket);
        openVideoSocket();
    } else {
        if (m_imageProvider)
            m_imageProvider->attachUdp(code, &m_udpSocket);
        startUdp();
        setConnected(true);
        setStatus(QStringLiteral("Регистрация…"));
    }
}

void VideoReceiver::openVideoSocket()
{
    if (!m_videoActive)
        return;
    QNetworkRequest request(m_videoUrl);
    request.setRawHeader("Authorization", bearer());
    m_videoSocket.open(request);
}

void VideoReceiver::onVideoOverloaded(const QString &code)
{
    if (!m_videoActive || code != m_code || m_transport != QLatin1String("websocket"))
        return;
    // The backlog was dropped, so cells are missing. A newly connected receiver gets the
    // whole screen from the sender, so a new connection at once mends the picture.
    m_reopeningVideo = true;
    m_videoSocket.abort();
}

void VideoReceiver::onVideoSocketDisconnected()
{
    if (!m_videoActive)
        return;
    // Only the first connection after an overload opens at once and silently; if that
    // one fails, the usual drop handling takes over.
    m_reopenedVideo = std::exchange(m_reopeningVideo, false);
    if (m_reopenedVideo) {
        QMetaObject::invokeMethod(this, &VideoReceiver::openVideoSocket, Qt::QueuedConnection);
        return;
    }
    const QString reason = closeReasonText(m_videoSocket);
    qCDebug(VideoReceiverLog) << "video socket closed" << m_videoSocket.closeCode() << m_videoSocket.closeReason();
    if (!reason.isEmpty()) {
        teardown();
        setStatus(reason);
        return;
    }
    setStatus(QStringLiteral("Связь потеряна, переподключение…"));
    m_videoReconnectTimer.start();
}

void VideoReceiver::onFrame()
{
    ++m_frameNo;
    m_lastFrameAt = nowMs();
    if (!m_videoSeen) {
        m_videoSeen = true;
        setStatus(QStringLiteral("Подключено"));
    }
    emit frameUpdated();
}

void VideoReceiver::checkVideo()
{
    const qint64 last = m_lastFrameAt != 0 ? m_lastFrameAt : m_sessionStartedAt;
    const qint64 now = nowMs();
    if (m_isConnected && now - last > StallThresholdMs) {
        m_videoSeen = false;
        setStatus(QStringLiteral("Нет видео %1 с").arg((now - last) / 1000));
    }
}

void VideoReceiver::disconnectFromServer()
{
    if (m_code.isEmpty() && !m_videoActive)
        return;
    teardown();
    setStatus(QStringLiteral("Отключено"));
}

void VideoReceiver::teardown()
{
    m_videoActive = false;
    m_reopeningVideo = false;
    m_reopenedVideo = false;
    m_controlWanted = false;

    m_videoReconnectTimer.stop();
    m_controlReconnectTimer.stop();
    m_registrationTimer.stop();
    m_videoWatchdog.stop();
    m_pointerHideTimer.stop();

    if (!m_code.isEmpty() && m_transport != QLatin1String("websocket") && !m_udpToken.isEmpty())
        sendUdpControl("RFINISH", QByteArray());
    m_udpSocket.close();

    m_videoSocket.close(QWebSocketProtocol::CloseCodeNormal, QString());
    m_eventSocket.close(QWebSocketProtocol::CloseCodeNormal, QString());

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
    setConnected(false);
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
    if (!m_videoActive || code != m_code)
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
        setStatus(QStringLiteral("Не удалось найти адрес сервера: ") + error);
        return;
    }

    qCDebug(VideoReceiverLog) << "udp server address" << chosen;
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
    QByteArray datagram;
    datagram.reserve(type.size() + m_code.size() + m_udpToken.size() + payload.size() + 4);
    datagram += type;
    datagram += '\n';
    datagram += m_code.toUtf8();
    datagram += '\n';
    datagram += m_udpToken;
    datagram += '\n';
    if (!payload.isEmpty()) {
        datagram += payload;
        datagram += '\n';
    }
    m_udpSocket.writeDatagram(datagram, m_serverAddress, static_cast<quint16>(m_settings->udpPort()));
}

void VideoReceiver::onUdpControl(const QByteArray &message)
{
    if (message == "OK") {
        if (!m_videoSeen)
            setStatus(QStringLiteral("Подключено, ожидание видео"));
    } else if (message == "DENY") {
        teardown();
        setStatus(QStringLiteral("Комната не найдена или неверный токен"));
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
    if (enabled && m_isConnected) {
        m_controlWanted = true;
        openEventSocket();
    } else {
        m_controlWanted = false;
        m_controlReconnectTimer.stop();
        m_eventSocket.close(QWebSocketProtocol::CloseCodeNormal, QString());
    }
    emit controlEnabledChanged();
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
    if (m_eventSocket.state() != QAbstractSocket::ConnectedState)
        return;
    m_eventSocket.sendBinaryMessage(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void VideoReceiver::onEventSocketDisconnected()
{
    emit controlEnabledChanged();
    if (!m_controlWanted)
        return;
    const QString reason = closeReasonText(m_eventSocket);
    qCDebug(VideoReceiverLog) << "events socket closed" << m_eventSocket.closeCode();
    if (reason.isEmpty()) {
        m_controlReconnectTimer.start();
        return;
    }
    m_controlWanted = false;
    setStatus(QStringLiteral("Управление: ") + reason);
}

void VideoReceiver::onEventReceived(const QByteArray &message)
{
    const QJsonObject object = QJsonDocument::fromJson(message).object();
    const int type = object.value(QLatin1String("type")).toInt();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseMove)
        return;
    m_pointer = EventManager::pointFromJson(object);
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

void VideoReceiver::setStatus(const QString &text)
{
    if (text == m_status)
        return;
    m_status = text;
    emit statusChanged();
}

void VideoReceiver::setConnected(bool value)
{
    if (value == m_isConnected)
        return;
    m_isConnected = value;
    emit connectionChanged();
}

QString VideoReceiver::closeReasonText(const QWebSocket &socket)
{
    switch (static_cast<int>(socket.closeCode())) {
    case 4400:
        return QStringLiteral("Неверный адрес канала");
    case 4401:
        return QStringLiteral("Неверный токен");
    case 4404:
        return QStringLiteral("Комната не найдена или закрыта");
    case 4409:
        return QStringLiteral("Подключился другой оператор");
    default:
        return QString();
    }
}
