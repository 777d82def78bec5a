#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

/// A small MQTT client over libmosquitto that reports what the point broker needs in the
/// terms Qt's own MQTT client uses: client states, client errors (same numbers), per-id
/// subscription states and publish results. Signals arrive on the thread that owns it.
class MqttClient : public QObject
{
    Q_OBJECT

public:
    enum ClientState {
        Disconnected = 0,
        Connecting,
        Connected,
    };
    Q_ENUM(ClientState)

    enum ClientError {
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

    enum SubscriptionState {
        Unsubscribed = 0,
        SubscriptionPending,
        Subscribed,
        UnsubscriptionPending,
        Error,
    };
    Q_ENUM(SubscriptionState)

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

    void connectToHost();
    /// TLS on the configured port; the broker's certificate is checked against the
    /// platform's trusted certificates and its host name.
    void connectToHostEncrypted();
    void disconnectFromHost();

    /// Returns the subscription's id, or -1 when the request could not be sent.
    /// Its outcome arrives through subscriptionStateChanged.
    int subscribe(const QString &topicFilter, quint8 qos = 0);
    SubscriptionState subscriptionState(int id) const;
    /// Returns the message id, or -1 when the client refused the message.
    int publish(const QString &topic, const QByteArray &payload, quint8 qos = 0, bool retain = false);

    ClientState state() const { return m_state; }
    ClientError error() const { return m_error; }

signals:
    void stateChanged(MqttClient::ClientState state);
    void errorChanged(MqttClient::ClientError error);
    void messageReceived(const QByteArray &payload, const QString &topic);
    /// A QoS 1 or 2 message was acknowledged by the broker (QoS 0: handed to the socket).
    void messageSent(int id);
    void subscriptionStateChanged(int id, MqttClient::SubscriptionState state);

private:
    QString m_hostname;
    quint16 m_port = 1883;
    QString m_clientId;
    QString m_username;
    QString m_password;
    quint16 m_keepAlive = 60;
    bool m_cleanSession = true;
    ClientState m_state = Disconnected;
    ClientError m_error = NoError;
};
