#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>
#include <vector>

/// A small MQTT client over libmosquitto that reports what the point broker needs in the
/// terms Qt's own MQTT client uses: client states, client errors (same numbers), per-id
/// subscription states and publish results. Signals arrive on the thread that owns it.
///
/// The connection is driven from the owner's event loop: socket notifiers for reading and
/// writing, and a timer for the library's keep-alive checks. Only the connect call, which
/// resolves the broker's name and can wait seconds for a slow name server, runs on a
/// short-lived thread of the client's own. What the library reads is queued and handed on
/// in short slices, so a burst of messages cannot stall the user interface.
class MqttClient : public QObject
{
    Q_OBJECT

public:
    enum ClientState
    {
        Disconnected = 0,
        Connecting,
        Connected,
    };
    Q_ENUM(ClientState)

    enum ClientError
    {
        NoError = 0,
        InvalidProtocolVersion = 1,
        IdRejected = 2,
        ServerUnavailable = 3,
        BadUsernameOrPassword = 4,
        NotAuthorized = 5,
        TransportInvalid = 256,
        ProtocolViolation = 257,
        UnknownError = 258,
        Mqtt5SpecificError = 259,
    };
    Q_ENUM(ClientError)

    enum SubscriptionState
    {
        Unsubscribed = 0,
        SubscriptionPending,
        Subscribed,
        UnsubscriptionPending,
        Error,
    };
    Q_ENUM(SubscriptionState)

    /// Messages larger than this are dropped on arrival: presence and replies are a few
    /// hundred bytes, and a broker must not make the receiver hold megabytes per message.
    static constexpr int MaxPayloadSize = 64 * 1024;
    /// Bytes read from the broker and not yet handed on, topics and the bookkeeping of each
    /// message included; messages beyond it are dropped.
    static constexpr qint64 MaxQueuedBytes = 8 * 1024 * 1024;
    /// What one queued message costs beyond its payload and topic: the event, the string
    /// and array headers and the allocator's share. An empty payload still costs this.
    static constexpr qint64 QueuedMessageOverhead = 256;
    /// Topics longer than this (in bytes) are dropped unread: the point's own topics are
    /// well under a hundred bytes, and nothing in its tree needs more.
    static constexpr int MaxTopicSize = 512;

    explicit MqttClient(QObject *parent = nullptr);
    ~MqttClient() override;

    void setHostname(const QString &hostname);
    QString hostname() const { return m_hostname; }
    void setPort(quint16 port);
    quint16 port() const { return m_port; }
    void setClientId(const QString &clientId);
    QString clientId() const { return m_clientId; }
    void setUsername(const QString &username);
    QString username() const { return m_username; }
    void setPassword(const QString &password);
    /// Seconds between pings the broker expects.
    void setKeepAlive(quint16 seconds);
    quint16 keepAlive() const { return m_keepAlive; }
    void setCleanSession(bool cleanSession);
    bool cleanSession() const { return m_cleanSession; }

    /// The message the broker publishes for this client when its connection breaks
    /// without a goodbye. An empty topic means no will.
    void setWillTopic(const QString &topic);
    void setWillMessage(const QByteArray &message);
    void setWillQoS(quint8 qos);
    void setWillRetain(bool retain);

    /// Messages on topics that begin with this prefix replace an earlier message of the
    /// same topic still waiting to be handed on, in its place: only the newest state
    /// of such a topic matters, so a flood of updates cannot outrun the owner or push a
    /// topic's last message out of the queue. Empty (the default): every message is kept.
    void setCoalescedTopicPrefix(const QString &prefix);

    /// For tests only: trust the certificates of this PEM file instead of the system's.
    void setCaCertificatesFile(const QString &path);

    void connectToHost();
    /// TLS on the configured port; the broker's certificate is checked against the
    /// platform's trusted certificates and its host name.
    void connectToHostEncrypted();
    /// Says goodbye to the broker (so no will is sent) and reports Disconnected at once.
    void disconnectFromHost();
    /// Drops the connection without a goodbye, as a crashed peer would, so the broker
    /// publishes the will. Reports Disconnected at once.
    void abortConnection();

    /// Returns the subscription's id, or -1 when the request could not be sent.
    /// Its outcome arrives through subscriptionStateChanged.
    int subscribe(const QString &topicFilter, quint8 qos = 0);
    SubscriptionState subscriptionState(int id) const;
    /// Returns the message id, or -1 when the client refused the message.
    int publish(const QString &topic, const QByteArray &payload, quint8 qos = 0, bool retain = false);

    ClientState state() const { return m_state; }
    ClientError error() const { return m_error; }

    /// Connections of all clients in this process that have not finished yet: those
    /// connecting, connected, or still saying goodbye.
    static int activeConnections();

signals:
    void stateChanged(MqttClient::ClientState state);
    void errorChanged(MqttClient::ClientError error);
    void messageReceived(const QByteArray &payload, const QString &topic);
    /// A QoS 1 or 2 message was acknowledged by the broker (QoS 0: handed to the socket).
    void messageSent(int id);
    void subscriptionStateChanged(int id, MqttClient::SubscriptionState state);

private:
    class Link;
    struct Event
    {
        enum Kind
        {
            Connected,
            Message,
            SubAck,
            PubAck,
            Finished
        };
        Kind kind = Finished;
        int value = 0; // message id, or the client error of Finished
        bool refused = false; // SubAck: the broker granted no QoS
        QString topic;
        QByteArray payload;
    };

    void open(bool encrypted);
    void close(bool abort);
    void onConnectStepDone(Link *link);
    void onReadable(Link *link);
    void onWritable(Link *link);
    void onMisc(Link *link);
    void afterCall(Link *link, int rc, bool socketDry = true);
    void finish(Link *link, int rc);
    void retire(std::unique_ptr<Link> link);
    void collect();
    void post(Event event);
    void handOn(bool socketDry);
    qint64 stalledMs() const;
    bool take(Event *event);
    void clearQueue();
    void drain();
    void handle(Event &event);
    void setState(ClientState state);
    void setError(ClientError error);

    QString m_hostname;
    quint16 m_port = 1883;
    QString m_clientId;
    QString m_username;
    QString m_password;
    quint16 m_keepAlive = 60;
    bool m_cleanSession = true;
    QString m_willTopic;
    QByteArray m_willMessage;
    quint8 m_willQoS = 0;
    bool m_willRetain = false;
    QString m_caFile;
    QString m_coalescedPrefix;
    ClientState m_state = Disconnected;
    ClientError m_error = NoError;
    std::unique_ptr<Link> m_link; // the current connection
    std::vector<std::unique_ptr<Link>> m_retired; // finished, or finishing a goodbye or a connect call
    bool m_collectPosted = false;
    QHash<int, SubscriptionState> m_subscriptions; // of the current connection

    // What the library has read and the owner has not been given yet, oldest first.
    std::deque<Event> m_events;
    QString m_queueCoalescedPrefix; // of the current connection
    qint64 m_frontSequence = 0; // the sequence number of m_events.front()
    QHash<QString, qint64> m_queuedTopics; // coalesced topic -> sequence number of its queued message
    qint64 m_queuedBytes = 0;
    QElapsedTimer m_heldSince; // since the oldest queued event was queued
    qint64 m_holdMs = 0; // how long that may wait for the socket to run dry
    QElapsedTimer m_sinceTick; // since the current connection's keep-alive check last ran
    qint64 m_lastStallMs = 0; // how late that check came
    bool m_drainPosted = false;
};
