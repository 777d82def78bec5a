#pragma once

#include "simconfig.h"
#include "simroom.h"
#include "simudpservice.h"

#include <QHash>
#include <QObject>
#include <QTcpServer>
#include <QWebSocketServer>

class QTcpSocket;
class QWebSocket;
class SimHttpRequest;

/// The session server and the terminals behind it, for tests and the demo: the HTTP
/// room lookup and the WebSocket channels on one TCP port, the UDP video service, one
/// SimRoom per session code, and fault switches. Every event becomes one logLine.
class SimServer : public QObject
{
    Q_OBJECT

public:
    explicit SimServer(const SimConfig &config = SimConfig(), QObject *parent = nullptr);
    ~SimServer() override;

    /// Listens on the configured addresses and creates the configured rooms.
    bool start();
    QString errorString() const { return m_error; }
    quint16 httpPort() const { return m_tcpServer.serverPort(); }
    quint16 udpPort() const { return m_config.udpEnabled ? m_udp.port() : 0; }
    /// The address to put into a receiver's server URL setting, e.g. "http://127.0.0.1:3000".
    QString serverUrl() const;

    const SimConfig &config() const { return m_config; }
    /// Takes the fault switches and tuning of config at once; the addresses, the rooms
    /// list, the screen geometry and the cell size keep the values start() used.
    void setConfig(const SimConfig &config);

    /// Creates a room; false if the code is taken or unusable. An empty transport means the configured one.
    bool addRoom(const QString &code, const QString &transport = QString());
    /// Creates a room under a fresh six-digit code and returns the code.
    QString createRoom(const QString &transport = QString());
    /// Closes a room: its open channels end with 4404 and its code stops resolving.
    bool closeRoom(const QString &code);
    QStringList roomCodes() const;
    SimRoom *room(const QString &code) const { return m_rooms.value(code); }
    QByteArray udpToken(const QString &code) const;

    // Faults on demand.
    bool dropVideo(const QString &code);
    bool dropEvents(const QString &code);
    bool closeChannel(const QString &code, SimChannel channel, int closeCode);
    bool playCashierGesture(const QString &code);

signals:
    void logLine(const QString &line);

private slots:
    void onTcpConnection();
    void onWebSocketConnection();

private:
    void onHttpData(QTcpSocket *socket);
    void handleHttp(QTcpSocket *socket, const SimHttpRequest &request);
    void handleLookup(QTcpSocket *socket, const QByteArray &encodedCode, const QByteArray &authorization);
    void answerLookup(QTcpSocket *socket, const QString &code, const QByteArray &authorization);
    void respond(QTcpSocket *socket, int status, const QByteArray &body,
        const QByteArray &contentType = QByteArrayLiteral("application/json"));
    bool authorized(const QByteArray &authorization) const;

    SimConfig m_config;
    QTcpServer m_tcpServer;
    QWebSocketServer m_wsServer;
    SimUdpService m_udp;
    QHash<QString, SimRoom *> m_rooms; // children of this server
    QHash<QString, quint32> m_lastFrameIds; // of closed rooms
    QString m_error;
};
