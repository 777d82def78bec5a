#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>

/// An HTTP peer on loopback that answers requests from a script: each request takes the
/// next scripted response, and the last one repeats. It gives what the simulator never
/// does (arrays, missing members, redirects, huge bodies) and records every request head.
class ScriptedHttpServer : public QObject
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    ScriptedHttpServer();

    bool isListening() const { return m_server.isListening(); }
    QString url() const;
    /// Appends a response to the script.
    void answer(int status, const QByteArray &body, const Headers &headers = {});
    /// The head (request line and headers) of every request received, in order.
    QList<QByteArray> requests() const { return m_requests; }

private:
    struct Response
    {
        int status = 200;
        QByteArray body;
        Headers headers;
    };

    void onConnection();

    QTcpServer m_server;
    QList<Response> m_script;
    QList<QByteArray> m_requests;
};
