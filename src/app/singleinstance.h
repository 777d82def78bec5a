#pragma once

#include <QByteArray>
#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QString>

/// Keeps one receiver window per user: the first start listens on a local socket that only
/// this user can reach, and a later start hands its request over (one line, see
/// handOverLine()) and ends.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(QObject *parent = nullptr);

    /// The socket's name: a path in the per-user runtime folder where there is one (only the
    /// user may enter it, so no one else can listen in the receiver's place), else a name
    /// made from the user's name.
    static QString serverName();

    /// Gives line to a receiver that is already running and waits (briefly) until it has it.
    /// False when none answers.
    static bool handOver(const QByteArray &line, int timeoutMs = 3000);

    /// Starts listening unless another receiver already does; a socket left by a receiver
    /// that ended without cleaning up is taken over. False when it does not listen (the
    /// receiver then works alone, unreachable, and keeps no log).
    bool listen();
    bool isListening() const { return m_server.isListening(); }
    /// Lines handed over before this are kept (start-up may spin the event loop before the
    /// window is there to take them) and emitted now; later ones as they come.
    void startDelivering();

Q_SIGNALS:
    /// A later start handed over line (without its newline).
    void lineReceived(const QByteArray &line);

private:
    void onNewConnection();

    void deliver(const QByteArray &line);

    QLocalServer m_server;
    bool m_delivering = false;
    QList<QByteArray> m_pending;
};
