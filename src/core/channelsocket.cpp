/*
 * Wraps one replaceable QWebSocket and forwards its signals, so that callers stay connected to
 * this object while sockets come and go. Two flags describe the current connection: m_ended lets
 * its end be reported once, m_closedLocally hides close codes that we caused. Both are cleared
 * whenever a connection is started or dropped.
 */
#include "channelsocket.h"

#include <QCoreApplication>
#include <utility>

QString channelCloseCodeText(int closeCode)
{
    switch (closeCode) {
    case 4400:
        return QCoreApplication::translate("ChannelSocket", "Неверный адрес канала");
    case 4401:
        return QCoreApplication::translate("ChannelSocket", "Неверный токен");
    case 4404:
        return QCoreApplication::translate("ChannelSocket", "Комната не найдена или закрыта");
    case 4409:
        return QCoreApplication::translate("ChannelSocket", "Подключился другой оператор");
    default:
        return {};
    }
}

ChannelSocket::ChannelSocket(QObject *parent)
    : QObject(parent)
{
}

ChannelSocket::~ChannelSocket()
{
    // Not from inside one of the socket's own signals here, and the event loop may be
    // gone already: delete it now. A closing socket reports "disconnected" while it is
    // destroyed; nobody listens by then.
    if (QWebSocket *socket = m_socket.release()) {
        socket->disconnect();
        socket->abort();
        delete socket;
    }
}

void ChannelSocket::LaterDeleter::operator()(QWebSocket *socket) const
{
    // The old socket may be the sender of the signal whose handler replaces it.
    socket->disconnect();
    // With the connections cut first, abort() cannot reach onEnded() and report the end of a
    // socket that is being replaced.
    socket->abort();
    socket->deleteLater();
}

void ChannelSocket::open(const QNetworkRequest &request)
{
    m_socket.reset(new QWebSocket(QString(), QWebSocketProtocol::Version13));
    m_closedLocally = false;
    m_ended = false;
    QWebSocket *socket = m_socket.get();
    connect(socket, &QWebSocket::connected, this, &ChannelSocket::connected);
    connect(socket, &QWebSocket::disconnected, this, &ChannelSocket::onEnded);
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    const auto errorSignal = &QWebSocket::errorOccurred;
#else
    // Qt < 6.5: the error signal is the overloaded error(), renamed errorOccurred in 6.5.
    const auto errorSignal = qOverload<QAbstractSocket::SocketError>(&QWebSocket::error);
#endif
    // An error on a socket that is not yet unconnected is left to the disconnected signal. A
    // refused attempt may raise both; onEnded() lets the first through.
    connect(socket, errorSignal, this, [this, socket] {
        if (socket->state() == QAbstractSocket::UnconnectedState)
            onEnded();
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, &ChannelSocket::binaryMessageReceived);
    connect(socket, &QWebSocket::textMessageReceived, this, &ChannelSocket::textMessageReceived);
    emit socketReplaced(socket);
    socket->open(request);
}

void ChannelSocket::close(QWebSocketProtocol::CloseCode code)
{
    if (!m_socket)
        return;
    m_closedLocally = true;
    m_socket->close(code, QString());
}

void ChannelSocket::abort()
{
    if (!m_socket)
        return;
    // Set before the call, since abort() may emit disconnected at once and a handler may ask for
    // peerCloseCode().
    m_closedLocally = true;
    m_socket->abort();
}

void ChannelSocket::reset()
{
    m_socket.reset();
    m_closedLocally = false;
    m_ended = false;
}

void ChannelSocket::reconnect(const QNetworkRequest &request)
{
    if (!m_socket) {
        open(request);
        return;
    }
    // The signal connections made in open() still hold, so only the flags start afresh.
    m_closedLocally = false;
    m_ended = false;
    m_socket->open(request);
}

void ChannelSocket::onEnded()
{
    // The flag is set before the signal goes out: a handler may call open(), which clears it for
    // the next connection, and nothing here may overwrite that afterwards.
    if (std::exchange(m_ended, true))
        return;
    emit disconnected();
}

QAbstractSocket::SocketState ChannelSocket::state() const
{
    // isConnected() relies on this, so the send methods and flush() need no null check of their
    // own.
    return m_socket ? m_socket->state() : QAbstractSocket::UnconnectedState;
}

qint64 ChannelSocket::sendBinaryMessage(const QByteArray &message)
{
    return isConnected() ? m_socket->sendBinaryMessage(message) : 0;
}

qint64 ChannelSocket::sendTextMessage(const QString &message)
{
    return isConnected() ? m_socket->sendTextMessage(message) : 0;
}

void ChannelSocket::flush()
{
    if (isConnected())
        m_socket->flush();
}

QWebSocketProtocol::CloseCode ChannelSocket::peerCloseCode() const
{
    // After a peer's 4401 this returns 4401; once close() or abort() was called here, it returns
    // 1000 whatever the socket holds.
    if (!m_socket || m_closedLocally)
        return QWebSocketProtocol::CloseCodeNormal;
    return m_socket->closeCode();
}

QString ChannelSocket::peerCloseReason() const
{
    return m_socket && !m_closedLocally ? m_socket->closeReason() : QString();
}
