#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "channelsocket.h"
#include "dbrequester.h"

#include "monotonicclock.h"

#include <functional>
#include <memory>

class ReceiverSettings;

/// The data socket to the terminal: request/reply by numeric id with per-request
/// time-outs, one-way messages, server events and binary chunk frames. Every request
/// gets exactly one callback, with the reply or with an error object of its own.
class DataChannel : public QObject, public DbRequester
{
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)

public:
    /// Where the channel stands; moc reads it for the debug log of its transitions.
    enum class State
    {
        Closed, // never opened, or closed
        Connecting,
        Unattached, // the socket is open, no terminal behind it
        Ready, // a terminal is attached: requests go out
        Retrying, // the connection ended; the next attempt waits for its delay
        Refused, // the server ended it with a code that stops the retries
    };
    Q_ENUM(State)

    using ReplyCallback = DbRequester::ReplyCallback;

    /// Largest message (and frame) taken from the terminal. A console result of 1000
    /// rows or a snapshot chunk is far below it; a larger one ends the connection (which
    /// is then retried) instead of being buffered whole.
    static constexpr qint64 MaxIncomingMessageSize = 32 * 1024 * 1024;

    explicit DataChannel(ReceiverSettings *settings, QObject *parent = nullptr);
    ~DataChannel() override;

    /// Replaces the real-time clock of the time-outs and the retry delay (tests). Takes
    /// effect for timers started afterwards; the clock must outlive the channel.
    void setClock(MonotonicClock *clock);

    void open(const QUrl &url);
    void close();
    /// The callback may run before this returns (channel not ready).
    void request(const QString &op, QJsonObject payload, ReplyCallback callback, int timeoutMs) override;
    /// Dropped silently while the channel is not ready.
    void send(const QString &op, QJsonObject payload);

    bool isReady() const override { return m_state == State::Ready; }

    /// Hand one frame to the channel as if its socket had received it, so the fuzz targets
    /// can feed raw frames from the peer without writing them onto a connection.
    void deliverTextMessage(const QString &message) { onTextMessage(message); }
    void deliverBinaryMessage(const QByteArray &frame) { emit chunkReceived(frame); }
    QString status() const;

signals:
    void statusChanged();
    void readyChanged();
    void chunkReceived(const QByteArray &chunk);
    void eventReceived(const QJsonObject &event);

private slots:
    void onTextMessage(const QString &message);
    void onDisconnected();

private:
    enum class Tell
    {
        Now, // the status follows at once
        Later, // the status stays as it was; a later Now tells the state as it is then
    };

    struct PendingRequest
    {
        ReplyCallback callback;
        std::shared_ptr<MonotonicClock::Timer> timer; // shared, as QHash copies its entries on detach
    };

    void connectSocket();
    void onConnected();
    void onRequestTimeout(int id, int timeoutMs);
    void resolve(int id, const QJsonObject &reply);
    void failAll(const QString &text);
    /// The only place the state changes. note stands in for the state's own status text
    /// (the refusal's text, a time-out notice) until the next state told.
    void setState(State next, Tell tell = Tell::Now, const QString &note = QString());
    bool isActive() const;
    bool isConnected() const { return m_state == State::Unattached || m_state == State::Ready; }
    void startReconnectTimer();
    void stopReconnectTimer();
    /// True when a presence change is to be told later, together with the others of this turn.
    bool holdPresence();
    void releasePresence();
    void forgetHeldPresence();

    ReceiverSettings *m_settings = nullptr;
    MonotonicClock *m_clock;
    // Only a close frame received on the connection that just ended may stop the retries.
    ChannelSocket m_socket;
    QUrl m_url;
    // Readiness and the requests follow m_state at once; the status follows m_toldState,
    // which catches up whenever a state is told (presence changes held within one turn
    // of the event loop are told together when the loop comes round).
    State m_state = State::Closed;
    State m_toldState = State::Closed;
    QString m_statusNote;
    // Presence changes within one turn of the event loop: one was told, more are held.
    bool m_presenceSettling = false;
    bool m_presenceHeld = false;
    bool m_noticedSenderConnected = false; // as last told
    bool m_detachedSinceNotice = false;
    quint32 m_nextId = 1;
    QHash<int, PendingRequest> m_pending;
    std::unique_ptr<MonotonicClock::Timer> m_reconnectTimer; // single shot, 2000 ms; running while set
};
