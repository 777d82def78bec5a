#pragma once

#include "monotonicclock.h"
#include "mqttclient.h"
#include "pointdevicemodel.h"
#include "pointtrafficlog.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>

#include <memory>

class QJsonObject;
class ReceiverSettings;

/// Watches one point of sale on the MQTT broker: lists its online devices from their
/// presence messages and asks one of them to start a screen session or upload its database.
class PointBroker : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(bool watching READ watching NOTIFY readyChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QVariantList devices READ devices NOTIFY devicesChanged)
    /// The same devices as a list model updated in place, with the time each was last
    /// seen, those that left, and a search; what the point view shows.
    Q_PROPERTY(PointDeviceModel *deviceModel READ deviceModel CONSTANT)
    /// The last messages on the watched point's topics, in and out.
    Q_PROPERTY(PointTrafficLog *trafficLog READ trafficLog CONSTANT)

public:
    PointBroker(ReceiverSettings *settings, QObject *parent = nullptr);
    /// For tests and benchmarks: time from the given clock, which must outlive the broker.
    PointBroker(ReceiverSettings *settings, MonotonicClock &clock, QObject *parent = nullptr);
    ~PointBroker() override;

    bool ready() const;
    bool watching() const { return !m_baseTopic.isEmpty(); }
    QString status() const { return m_status; }
    QVariantList devices() const;
    PointDeviceModel *deviceModel() { return &m_deviceModel; }
    PointTrafficLog *trafficLog() { return &m_trafficLog; }

    /// The MQTT client identifier of this receiver, fixed for the object's lifetime.
    QString clientId() const { return m_clientId; }
    /// The topic replies to this receiver arrive on; empty while not watching.
    QString replyTopic() const;

    /// Hands one message to the broker as if the MQTT client had received it, so tests and
    /// the fuzz target can feed raw (topic, payload) pairs without a broker.
    void deliverMessage(const QByteArray &payload, const QString &topic) { onMessage(payload, topic); }

    /// For tests: where the client trusts broker certificates from instead of the system.
    void setCaCertificatesFile(const QString &path) { m_client.setCaCertificatesFile(path); }

    /// Distinct devices listed at most; presence of further nodes is ignored, so a broker
    /// cannot make the receiver hold an unbounded list.
    static constexpr int MaxDevices = 1000;
    static constexpr int ReconnectDelayMs = 5000;
    static constexpr int PendingCheckIntervalMs = 1000;
    static constexpr int RemoteTimeoutMs = 30000;
    static constexpr int DbTimeoutMs = 300000;

public slots:
    void watch(const QString &domain, int pointId);
    void stop();
    void requestDb(const QString &node);
    void requestRemote(const QString &node);

signals:
    void readyChanged();
    void statusChanged();
    void devicesChanged();
    void remoteCodeReady(const QString &code, const QString &deviceName);

private slots:
    void onStateChanged(MqttClient::ClientState state);
    void onMessage(const QByteArray &payload, const QString &topic);
    void onReplySubscriptionState(int id, MqttClient::SubscriptionState state);
    void connectToBroker();
    void checkPending();

private:
    struct DeviceInfo
    {
        QString node;
        QString name;
        QString type;
        QString version;
        bool master = false;
    };

    struct PendingCommand
    {
        QString action;
        QString node;
        qint64 sent = 0; // on the clock
        int timeout = 0;
    };

    void setStatus(const QString &text);
    void onPresence(const QString &node, const QByteArray &payload);
    void onReply(const QJsonObject &reply);
    void sendCommand(const QString &action, const QString &node, int timeout);
    QString displayName(const QString &node) const;
    static QString errorText(MqttClient::ClientError error);

    ReceiverSettings *m_settings = nullptr;
    MqttClient m_client;
    QString m_clientId;
    QString m_baseTopic;
    bool m_replySubscribed = false;
    QString m_status;
    QMap<QString, DeviceInfo> m_devices;
    QHash<QString, PendingCommand> m_pending;
    int m_replySubscription = -1;
    MonotonicClock &m_clock;
    std::unique_ptr<MonotonicClock::Timer> m_reconnectTimer;
    std::unique_ptr<MonotonicClock::Timer> m_pendingCheckTimer;
    PointDeviceModel m_deviceModel;
    PointTrafficLog m_trafficLog;
};
