#pragma once

#include "simconfig.h"

#include <QHostAddress>
#include <QObject>
#include <QRandomGenerator>
#include <QTimer>
#include <QUdpSocket>
#include <QVector>

#include <functional>

class SimRoom;

/// The server's UDP side: control datagrams from receivers ("RREG", "RACK", "RFINISH"),
/// the "OK"/"DENY" verdicts, and video sent as "IMG0" fragments, all through one socket.
/// Loss, duplication and reordering are applied per fragment from a seeded generator.
class SimUdpService : public QObject
{
    Q_OBJECT

public:
    using RoomFinder = std::function<SimRoom *(const QString &code)>;

    SimUdpService(const SimConfig *config, RoomFinder findRoom, QObject *parent = nullptr);

    bool start(const QHostAddress &address, quint16 port);
    void stop();
    quint16 port() const { return m_socket.localPort(); }
    QString errorString() const { return m_socket.errorString(); }

    /// Cuts one frame message into fragments and sends them to the receiver; returns
    /// the number of fragments handed to the socket (faults included).
    int sendMessage(const QHostAddress &address, quint16 port, const QByteArray &message);

signals:
    void logLine(const QString &line);

private slots:
    void onReadyRead();
    void flushHeld();

private:
    struct Datagram
    {
        QByteArray bytes;
        QHostAddress address;
        quint16 port = 0;
    };

    void handleControl(const QByteArray &datagram, const QHostAddress &address, quint16 port);
    void answer(const QByteArray &text, const QHostAddress &address, quint16 port);
    bool chance(double fraction);
    int write(const Datagram &datagram);

    const SimConfig *m_config;
    RoomFinder m_findRoom;
    QUdpSocket m_socket;
    QRandomGenerator m_random;
    quint32 m_nextMessageId = 1;
    QVector<Datagram> m_held;
    QTimer m_heldTimer;
    int m_writeFailures = 0;
};
