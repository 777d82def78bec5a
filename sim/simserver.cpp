/*
 * Runs an HTTP endpoint and WebSocket channels on one TCP port, with an optional UDP service
 * beside them. A TCP connection is first peeked at by onHttpData(): an upgrade request is handed
 * unread to m_wsServer, while a plain request goes through handleHttp() and, for lookups,
 * answerLookup(), to respond(), which closes the connection. Upgraded sockets come back in
 * onWebSocketConnection(), which checks the token and the path and attaches the socket to a room.
 * m_rooms is the shared table that both ways, the UDP service and the public methods look codes up
 * in. Rooms and the UDP service receive a pointer to m_config, so they have to be destroyed before
 * it.
 */
#include "simserver.h"

#include "simhttprequest.h"
#include "simlogging.h"
#include "simsecret.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

namespace {

// Counted from the moment the connection is accepted until it is answered or upgraded, so time
// spent in a delayed lookup counts too.
constexpr int HttpTimeoutMs = 10000;
constexpr qint64 MaxBodyBytes = 64 * 1024;
constexpr int MaxCodeLength = 128;
constexpr qint64 MaxChannelMessage = 16 * 1024 * 1024;
// Dynamic property that is true while a socket is still in its HTTP phase. respond() and the
// upgrade set it to false, which disarms both the timeout and onHttpData().
const char *const HttpProperty = "kordexSimHttp";

// The default keeps the status line well formed for a status without an entry here; a status newly
// passed to respond() needs its own case to get a proper phrase.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    default:
        return "Unknown";
    }
}

// Building the text through QJsonDocument escapes quotes and control characters, so any message
// gives valid JSON, for example {"error":"not found"}.
QByteArray errorBody(const QString &text)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("error"), text } }).toJson(QJsonDocument::Compact);
}

// Accepts 1 to 128 UTF-16 units with no space at either end and no unprintable character. "12 34"
// passes, while " 1234" and a code holding a line break do not.
bool usableCode(const QString &code)
{
    if (code.isEmpty() || code.size() > MaxCodeLength || code.trimmed() != code)
        return false;
    for (const QChar c : code) {
        if (!c.isPrint())
            return false;
    }
    return true;
}

QByteArray randomToken()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray token(24, Qt::Uninitialized);
    // sizeof counts the terminating zero, so 63 - 1 = 62 and bounded() yields an index from 0 to
    // 61. The token is plain ASCII, which lets it pass through fromLatin1() and JSON unchanged.
    for (char &c : token)
        c = alphabet[QRandomGenerator::system()->bounded(int(sizeof(alphabet) - 1))];
    return token;
}

QString hostForUrl(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return QLatin1Char('[') + address.toString() + QLatin1Char(']');
    return address.toString();
}

} // namespace

// The UDP service finds rooms through the lambda, so it sees rooms added or closed later without
// being told. It also takes the address of m_config, which must therefore stay declared before
// m_udp.
SimServer::SimServer(const SimConfig &config, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_wsServer(QStringLiteral("kordex-sim"), QWebSocketServer::NonSecureMode)
    , m_udp(&m_config, [this](const QString &code) { return m_rooms.value(code); })
{
    connect(&m_tcpServer, &QTcpServer::newConnection, this, &SimServer::onTcpConnection);
    connect(&m_wsServer, &QWebSocketServer::newConnection, this, &SimServer::onWebSocketConnection);
    connect(&m_udp, &SimUdpService::logLine, this, &SimServer::logLine);
}

// Rooms are deleted here and not left to QObject, which deletes children only after the members
// are gone: a room has a pointer to m_config and a callback into m_udp. Disconnecting first keeps
// log lines of dying rooms from reaching a half-destroyed server.
SimServer::~SimServer()
{
    for (SimRoom *room : std::as_const(m_rooms))
        room->disconnect(this);
    qDeleteAll(m_rooms);
    m_rooms.clear();
    // The upgraded sockets wrap TCP sockets that the TCP server still parents; end them
    // before the members go.
    const QList<QWebSocket *> sockets = findChildren<QWebSocket *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWebSocket *socket : sockets) {
        // abort() can emit disconnected, which is tied to deleteLater; the connections are cut
        // first because the socket is deleted directly below.
        socket->disconnect();
        socket->abort();
        delete socket;
    }
}

// Either everything configured listens or nothing does: if the UDP port fails, the TCP port is
// closed again and errorString() tells why. Rooms are added last, and a configured code that is
// unusable or repeated is skipped without failing the start.
bool SimServer::start()
{
    if (!m_tcpServer.listen(m_config.host, m_config.httpPort)) {
        m_error = QStringLiteral("HTTP port %1: %2").arg(m_config.httpPort).arg(m_tcpServer.errorString());
        return false;
    }
    if (m_config.udpEnabled && !m_udp.start(m_config.host, m_config.udpPort)) {
        m_error = QStringLiteral("UDP port %1: %2").arg(m_config.udpPort).arg(m_udp.errorString());
        m_tcpServer.close();
        return false;
    }
    emit logLine(QStringLiteral("http listening %1").arg(simEndpoint(m_tcpServer.serverAddress(), httpPort())));
    if (m_config.udpEnabled)
        emit logLine(QStringLiteral("udp listening %1").arg(simEndpoint(m_config.host, udpPort())));
    for (const QString &code : std::as_const(m_config.rooms))
        addRoom(code);
    return true;
}

QString SimServer::serverUrl() const
{
    QHostAddress host = m_tcpServer.serverAddress();
    if (host == QHostAddress::Any || host == QHostAddress::AnyIPv4)
        host = QHostAddress(QHostAddress::LocalHost);
    else if (host == QHostAddress::AnyIPv6)
        host = QHostAddress(QHostAddress::LocalHostIPv6);
    return QStringLiteral("http://%1:%2").arg(hostForUrl(host)).arg(httpPort());
}

void SimServer::setConfig(const SimConfig &config)
{
    // The values fixed at start are copied over the new ones, and the result is assigned into the
    // same m_config object, because rooms and the UDP service were given its address. A field
    // added to SimConfig is taken over at once unless it is also listed here.
    SimConfig next = config;
    next.host = m_config.host;
    next.httpPort = m_config.httpPort;
    next.udpPort = m_config.udpPort;
    next.udpEnabled = m_config.udpEnabled;
    next.rooms = m_config.rooms;
    next.screenSize = m_config.screenSize;
    next.cellSize = m_config.cellSize;
    next.seed = m_config.seed;
    m_config = next;
}

bool SimServer::addRoom(const QString &code, const QString &transport)
{
    if (!usableCode(code) || m_rooms.contains(code))
        return false;
    const QString type = transport.isEmpty() ? m_config.transport : transport;
    const auto sendUdp = [this](const QHostAddress &address, quint16 port, const QByteArray &message) {
        return m_udp.sendMessage(address, port, message);
    };
    // A room under a code that was closed before gets the last frame id of its predecessor; for a
    // new code value() gives 0.
    auto *room = new SimRoom(
        code, type, randomToken(), &m_config, sendUdp, m_lastFrameIds.value(code), this); // parent owns it
    connect(room, &SimRoom::logLine, this, &SimServer::logLine);
    m_rooms.insert(code, room);
    emit logLine(QStringLiteral("room added code=%1 transport=%2").arg(simLogValue(code), simLogValue(type)));
    return true;
}

QString SimServer::createRoom(const QString &transport)
{
    // bounded() excludes its upper end, so codes run from 100000 to 999999 and have six digits
    // without padding. addRoom() refuses a taken code, which leads to another draw; after 1000
    // failures the empty result tells the caller that no room was made.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString code = QString::number(QRandomGenerator::global()->bounded(100000, 1000000));
        if (addRoom(code, transport))
            return code;
    }
    return {};
}

bool SimServer::closeRoom(const QString &code)
{
    // The code is taken out of the table first, so it no longer resolves while the room shuts
    // down. The last frame id is read after shutdown() and kept for a later room of the same code.
    // The log connection stays until then, so that lines from the shutdown still come out.
    SimRoom *room = m_rooms.take(code);
    if (!room)
        return false;
    room->shutdown();
    m_lastFrameIds.insert(code, room->lastFrameId());
    emit logLine(QStringLiteral("room closed code=%1").arg(simLogValue(code)));
    room->disconnect(this);
    room->deleteLater();
    return true;
}

QStringList SimServer::roomCodes() const
{
    QStringList codes = m_rooms.keys();
    codes.sort();
    return codes;
}

QByteArray SimServer::udpToken(const QString &code) const
{
    const SimRoom *room = m_rooms.value(code);
    return room ? room->udpToken() : QByteArray();
}

bool SimServer::dropVideo(const QString &code)
{
    SimRoom *room = m_rooms.value(code);
    return room && room->dropVideo();
}

bool SimServer::dropEvents(const QString &code)
{
    SimRoom *room = m_rooms.value(code);
    return room && room->dropEvents();
}

bool SimServer::closeChannel(const QString &code, SimChannel channel, int closeCode)
{
    SimRoom *room = m_rooms.value(code);
    return room && room->closeChannel(channel, closeCode, QStringLiteral("closed by the server"));
}

bool SimServer::playCashierGesture(const QString &code)
{
    SimRoom *room = m_rooms.value(code);
    return room && room->playCashierGesture();
}

// Expects the whole header value, "Bearer " with its single space and exact case, followed by the
// token. With no token configured every request is refused; otherwise an empty token would match a
// bare "Bearer ".
bool SimServer::authorized(const QByteArray &authorization) const
{
    if (m_config.token.isEmpty())
        return false;
    return simSameSecret(authorization, QByteArrayLiteral("Bearer ") + m_config.token.toUtf8());
}

void SimServer::onTcpConnection()
{
    while (QTcpSocket *socket = m_tcpServer.nextPendingConnection()) {
        socket->setProperty(HttpProperty, true);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onHttpData(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The socket is the context object of the timer, so the timer lapses when the socket is
        // deleted first. With lookupDelayMs at 12000, a connection is aborted after 10 seconds and
        // the lookup then logs receiver-gone.
        QTimer::singleShot(HttpTimeoutMs, socket, [socket] {
            if (socket->property(HttpProperty).toBool())
                socket->abort();
        });
    }
}

// Runs on each readyRead and parses from the first byte again, as peek() consumes nothing. Until
// the head is complete it simply returns and waits for more data, with the connection timeout as
// the limit.
void SimServer::onHttpData(QTcpSocket *socket)
{
    if (!socket->property(HttpProperty).toBool())
        return;
    const QByteArray head = socket->peek(qMin<qint64>(socket->bytesAvailable(), SimHttpRequest::MaxHeadBytes));
    SimHttpRequest request;
    switch (request.parse(head)) {
    case SimHttpRequest::Result::Incomplete:
        return;
    case SimHttpRequest::Result::TooLarge:
        emit logLine(QStringLiteral("http status=431 reason=head-too-large"));
        respond(socket, 431, errorBody(QStringLiteral("request head too large")));
        return;
    case SimHttpRequest::Result::Malformed:
        emit logLine(QStringLiteral("http status=400 reason=malformed"));
        respond(socket, 400, errorBody(QStringLiteral("malformed request")));
        return;
    case SimHttpRequest::Result::Complete:
        break;
    }

    if (request.isWebSocketUpgrade()) {
        if (request.method() != "GET" || request.header("sec-websocket-key").isEmpty()
            || request.header("sec-websocket-version") != "13") {
            emit logLine(QStringLiteral("http status=400 reason=bad-upgrade"));
            respond(socket, 400, errorBody(QStringLiteral("unsupported WebSocket upgrade")));
            return;
        }
        // The upgrade request stays unread in the socket for the WebSocket server.
        socket->setProperty(HttpProperty, false);
        // From here the WebSocket side owns the life of the socket, so neither further data nor a
        // disconnect may trigger the HTTP handlers or delete the socket underneath it.
        socket->disconnect(this);
        disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        m_wsServer.handleConnection(socket);
        return;
    }
    if (request.contentLength() > MaxBodyBytes) {
        emit logLine(QStringLiteral("http status=413 reason=body-too-large"));
        respond(socket, 413, errorBody(QStringLiteral("body too large")));
        return;
    }
    // With a head of 200 bytes and a declared body of 50, nothing happens until 250 bytes have
    // arrived. They are then taken off the socket, and the body itself is dropped, since
    // handleHttp() gets only the parsed head.
    const qint64 total = request.headLength() + request.contentLength();
    if (socket->bytesAvailable() < total)
        return;
    socket->read(total);
    handleHttp(socket, request);
}

// The path is matched before the method, so a known path with a wrong method gives 405 and not
// 404. Creating a room checks the token here; for a lookup the header is passed on and checked
// when the answer is made.
void SimServer::handleHttp(QTcpSocket *socket, const SimHttpRequest &request)
{
    const QByteArray path = request.path();
    const QByteArray method = request.method();
    if (path == "/rooms") {
        if (method != "POST") {
            respond(socket, 405, errorBody(QStringLiteral("method not allowed")));
            emit logLine(
                QStringLiteral("http path=/rooms method=%1 status=405").arg(simLogValue(QString::fromLatin1(method))));
            return;
        }
        if (!authorized(request.header("authorization"))) {
            respond(socket, 401, errorBody(QStringLiteral("unauthorized")));
            emit logLine(QStringLiteral("create status=401"));
            return;
        }
        const QString code = createRoom();
        if (code.isEmpty()) {
            respond(socket, 500, errorBody(QStringLiteral("no free code")));
            emit logLine(QStringLiteral("create status=500"));
            return;
        }
        respond(socket, 201,
            QJsonDocument(QJsonObject { { QStringLiteral("code"), code } }).toJson(QJsonDocument::Compact));
        emit logLine(QStringLiteral("create code=%1 status=201").arg(simLogValue(code)));
        return;
    }
    // "/rooms/" is 7 bytes long, so the search from 7 admits one segment only: /rooms/123456 is a
    // lookup, /rooms/123456/x ends in 404. The path is still percent-encoded here, so an encoded
    // slash inside a code does not split it.
    if (path.startsWith("/rooms/") && path.indexOf('/', 7) < 0) {
        if (method != "GET") {
            respond(socket, 405, errorBody(QStringLiteral("method not allowed")));
            emit logLine(QStringLiteral("http path=%1 method=%2 status=405")
                             .arg(simLogValue(QString::fromLatin1(path)), simLogValue(QString::fromLatin1(method))));
            return;
        }
        handleLookup(socket, path.mid(7), request.header("authorization"));
        return;
    }
    respond(socket, 404, errorBody(QStringLiteral("not found")));
    emit logLine(QStringLiteral("http path=%1 status=404").arg(simLogValue(QString::fromLatin1(path))));
}

void SimServer::handleLookup(QTcpSocket *socket, const QByteArray &encodedCode, const QByteArray &authorization)
{
    const QString code = QUrl::fromPercentEncoding(encodedCode);
    // An empty lookupDelayRooms list means that the delay applies to all codes.
    if (m_config.lookupDelayMs > 0
        && (m_config.lookupDelayRooms.isEmpty() || m_config.lookupDelayRooms.contains(code))) {
        emit logLine(QStringLiteral("lookup code=%1 delayed=%2").arg(simLogValue(code)).arg(m_config.lookupDelayMs));
        // The socket may delete itself while the timer runs, and the QPointer then turns null. The
        // code and the header are captured by value because the request is gone by that time.
        QTimer::singleShot(
            m_config.lookupDelayMs, this, [this, socket = QPointer<QTcpSocket>(socket), code, authorization] {
                answerLookup(socket, code, authorization);
            });
        return;
    }
    answerLookup(socket, code, authorization);
}

// The order of checks decides what the receiver sees. The two fault switches come first and so act
// whatever the token or code; authorization comes before the room search, so that a caller without
// the token gets 401 for existing and unknown codes alike.
void SimServer::answerLookup(QTcpSocket *socket, const QString &code, const QByteArray &authorization)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
        emit logLine(QStringLiteral("lookup code=%1 unanswered reason=receiver-gone").arg(simLogValue(code)));
        return;
    }
    const QString codeText = simLogValue(code);
    if (m_config.lookup500) {
        respond(socket, 500, errorBody(QStringLiteral("internal error")));
        emit logLine(QStringLiteral("lookup code=%1 status=500 fault=lookup-500").arg(codeText));
        return;
    }
    if (m_config.lookupBadJson) {
        respond(socket, 200, QByteArrayLiteral("<html>room: not json</html>"), QByteArrayLiteral("text/html"));
        emit logLine(QStringLiteral("lookup code=%1 status=200 fault=lookup-bad-json").arg(codeText));
        return;
    }
    if (!authorized(authorization)) {
        respond(socket, 401, errorBody(QStringLiteral("unauthorized")));
        emit logLine(QStringLiteral("lookup code=%1 status=401").arg(codeText));
        return;
    }
    const SimRoom *room = m_rooms.value(code);
    if (!room) {
        respond(socket, 404, errorBody(QStringLiteral("room not found")));
        emit logLine(QStringLiteral("lookup code=%1 status=404").arg(codeText));
        return;
    }
    // The channels live on the address the receiver reached us at.
    const QString base = QStringLiteral("ws://%1:%2/ws/%3/")
                             .arg(hostForUrl(socket->localAddress()))
                             .arg(socket->localPort())
                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(code)));
    const QJsonObject reply {
        { QStringLiteral("ws_video"), base + QStringLiteral("video") },
        { QStringLiteral("ws_events"), base + QStringLiteral("events") },
        { QStringLiteral("ws_data"), base + QStringLiteral("data") },
        { QStringLiteral("udp_token"), QString::fromLatin1(room->udpToken()) },
        { QStringLiteral("type_connection"), room->transport() },
    };
    respond(socket, 200, QJsonDocument(reply).toJson(QJsonDocument::Compact));
    emit logLine(
        QStringLiteral("lookup code=%1 status=200 transport=%2").arg(codeText, simLogValue(room->transport())));
}

// Ends the HTTP phase: the property stops the timeout, and dropping readyRead keeps late bytes
// from being parsed as another request. disconnectFromHost() still sends what write() queued
// before it closes, and the disconnected signal then deletes the socket.
void SimServer::respond(QTcpSocket *socket, int status, const QByteArray &body, const QByteArray &contentType)
{
    socket->setProperty(HttpProperty, false);
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    response += "Content-Type: " + contentType + "\r\n";
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    response += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    response += body;
    socket->write(response);
    socket->disconnectFromHost();
}

// The handshake is already finished when a socket arrives here, so a refusal cannot be an HTTP
// status and is sent as a close code: 4401 for the token, 4400 for the path, 4404 for the room.
void SimServer::onWebSocketConnection()
{
    while (QWebSocket *socket = m_wsServer.nextPendingConnection()) {
        // Makes the socket a direct child of the server, which is how the destructor finds it.
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(MaxChannelMessage);
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);

        // The path is split while still encoded, so that a code containing a slash stays one
        // segment. "/ws/123456/video/receiver" splits into five parts, the first one empty because
        // of the leading slash; only the code is decoded afterwards.
        const QString path = socket->requestUrl().path(QUrl::FullyEncoded);
        const QStringList segments = path.split(QLatin1Char('/'));
        const auto refuse = [this, socket, &path](int closeCode) {
            emit logLine(QStringLiteral("channel refused path=%1 close=%2").arg(simLogValue(path)).arg(closeCode));
            SimRoom::closeSocket(socket, closeCode);
        };
        if (!authorized(socket->request().rawHeader("Authorization"))) {
            refuse(4401);
            continue;
        }
        std::optional<SimChannel> channel;
        if (segments.size() == 5 && segments.at(0).isEmpty() && segments.at(1) == QLatin1String("ws")
            && segments.at(4) == QLatin1String("receiver"))
            channel = SimRoom::channelFromName(segments.at(3));
        if (!channel) {
            refuse(4400);
            continue;
        }
        SimRoom *room = m_rooms.value(QUrl::fromPercentEncoding(segments.at(2).toUtf8()));
        if (!room) {
            refuse(4404);
            continue;
        }
        room->attachChannel(*channel, socket);
    }
}
