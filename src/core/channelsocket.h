#pragma once

#include <QNetworkRequest>
#include <QObject>
#include <QWebSocket>
#include <QWebSocketProtocol>

#include <memory>

/// The text that a server's close code on a session channel (video, events, data) stands
/// for, or an empty text when the closure is temporary and the channel retries.
QString channelCloseCodeText(int closeCode);

/// One WebSocket channel that is opened again and again (after drops, for each session).
///
/// open() gives every connection a fresh QWebSocket. QWebSocket keeps closeCode() across
/// open() calls, so on a reused socket a connection that breaks without a close frame
/// would still report the code of an earlier one. A fresh socket starts at
/// CloseCodeNormal, and Qt changes that only when a close frame arrives or when we close
/// it ourselves; peerCloseCode() excludes the latter. So a caller decides from what
/// happened on the connection that just ended, never from an earlier one.
class ChannelSocket : public QObject
{
    Q_OBJECT

public:
    explicit ChannelSocket(QObject *parent = nullptr);
    ~ChannelSocket() override;

    /// Drops the previous connection's socket (without reporting it) and opens a new one.
    void open(const QNetworkRequest &request);
    /// Opens a new connection on the same socket, for a caller that must keep the socket
    /// object (the image provider reads from it) and that ends the channel at every close
    /// code it gives meaning to: a code left from an earlier connection of this socket is
    /// then always one the caller ignores. Opens a fresh socket if there is none yet.
    void reconnect(const QNetworkRequest &request);
    /// Starts the closing handshake with code; the later disconnected() carries no peer code.
    void close(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal);

    /// Cuts the connection without a closing handshake; the later disconnected() carries no peer code.
    void abort();
    /// Drops the current connection's socket without reporting its end: no disconnected()
    /// follows, and state() is UnconnectedState until the next open().
    void reset();

    QAbstractSocket::SocketState state() const;
    bool isConnected() const { return state() == QAbstractSocket::ConnectedState; }
    /// Both send nothing (and return 0) unless connected.
    qint64 sendBinaryMessage(const QByteArray &message);
    qint64 sendTextMessage(const QString &message);
    /// Writes what was sent so far to the network at once rather than when control returns
    /// to the event loop, so that a peer waiting for it can go on sooner. Nothing unless connected.
    void flush();

    /// The close code the peer sent on the current (or just ended) connection.
    /// CloseCodeNormal when no close frame arrived, when the peer itself sent 1000 or
    /// when we closed the connection: none of these names a reason.
    QWebSocketProtocol::CloseCode peerCloseCode() const;
    QString peerCloseReason() const;

    /// The socket of the current connection, null before the first open(). It is
    /// replaced by the next open(); do not keep it beyond that.
    QWebSocket *socket() const { return m_socket.get(); }

signals:
    /// Emitted right after open() has created the connection's socket, before it
    /// connects: the place to set socket options or attach readers of its own.
    void socketReplaced(QWebSocket *socket);
    void connected();
    /// Once per connection, also when an attempt ends with an error alone (a refused or
    /// unreachable server), which Qt may report besides or instead of a disconnection.
    void disconnected();
    void binaryMessageReceived(const QByteArray &message);
    void textMessageReceived(const QString &message);

private:
    struct LaterDeleter
    {
        void operator()(QWebSocket *socket) const;
    };

    void onEnded();

    std::unique_ptr<QWebSocket, LaterDeleter> m_socket;
    bool m_closedLocally = false;
    bool m_ended = false;
};
