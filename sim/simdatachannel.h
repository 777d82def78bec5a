#pragma once

#include "simdatabase.h"
#include "simsnapshot.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class QWebSocket;
struct SimConfig;

/// The terminal-side sender on a room's data channel: it attaches a moment after the
/// receiver connects, answers the database requests on the room's SQLite files, streams
/// snapshots, and misbehaves on request (the fault switches of SimConfig, read at each
/// request, and the methods below).
class SimDataChannel : public QObject
{
    Q_OBJECT

public:
    SimDataChannel(const QString &code, const SimConfig *config, QObject *parent = nullptr);
    ~SimDataChannel() override;

    /// Takes the receiver's data socket (owned by the server).
    void attach(QWebSocket *socket);
    /// The receiver's socket went away: the sender's work for it stops.
    void detach();

    /// The sender attaches now ("sender_connected"); false without a receiver or when attached.
    bool attachSender();
    /// The sender leaves ("sender_disconnected"); replies it still owed are never sent.
    bool detachSender();
    bool senderAttached() const { return m_senderAttached; }
    /// Cuts the receiver's connection without a closing handshake, as a network drop would.
    bool drop();

    /// The terminal's databases; opened on first use. Null if they cannot be made.
    SimDatabase *database();
    int requestsSeen() const { return m_requestsSeen; }
    SimSnapshot &snapshot() { return m_snapshot; }

signals:
    void logLine(const QString &line);

private:
    void onText(const QString &message);
    QJsonObject handle(
        const QString &op, const QJsonObject &request, std::function<void()> *after, bool *deferred, qint64 id);
    void reply(qint64 id, QJsonObject reply, std::function<void()> after = {});
    void sendNow(const QJsonObject &frame);
    void sendText(const QJsonObject &frame);

    QString m_code;
    const SimConfig *m_config;
    QPointer<QWebSocket> m_socket;
    SimDatabase m_database;
    bool m_databaseFailed = false;
    bool m_senderAttached = false;
    int m_requestsSeen = 0;
    int m_updatesSeen = 0;
    QTimer m_attachTimer;
    // Parent of the replies the sender still owes; replaced when the sender leaves so
    // that they are never sent.
    std::unique_ptr<QObject> m_work;
    SimSnapshot m_snapshot;
};
