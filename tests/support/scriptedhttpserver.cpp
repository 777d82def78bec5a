/*
 * Listens on a free loopback port and answers each request head with a response queued by
 * answer(). Every connection gathers its own bytes until the blank line that ends the head, gets
 * one reply and is closed; the script and the recorded heads are shared by all connections.
 */
#include "scriptedhttpserver.h"

#include <QTcpSocket>

ScriptedHttpServer::ScriptedHttpServer()
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::onConnection);
}

QString ScriptedHttpServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void ScriptedHttpServer::answer(int status, const QByteArray &body, const Headers &headers)
{
    m_script.append({ status, body, headers });
}

void ScriptedHttpServer::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The buffer outlives this function because a head may arrive over several reads; it is
        // freed along with its socket.
        auto *received = new QByteArray;
        connect(socket, &QObject::destroyed, socket, [received] { delete received; });
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
            *received += socket->readAll();
            const qsizetype end = received->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // Keeps the last header's line break but not the blank line.
            m_requests.append(received->left(end + 2));
            received->clear();
            // With A and B queued, three requests get A, B and B; an empty script gives a 500.
            const Response response = m_script.isEmpty() ? Response { 500, QByteArray(), {} }
                : m_script.size() > 1                    ? m_script.takeFirst()
                                                         : m_script.constFirst();
            QByteArray reply = "HTTP/1.1 " + QByteArray::number(response.status) + " Scripted\r\n";
            reply += "Content-Type: application/json\r\nConnection: close\r\n";
            for (const auto &header : response.headers)
                reply += header.first + ": " + header.second + "\r\n";
            reply += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
            reply += response.body;
            socket->write(reply);
            // Closes only after the pending reply bytes are written.
            socket->disconnectFromHost();
        });
    }
}
