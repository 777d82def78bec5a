#pragma once

#include "mqttclient.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QTimer>
#include <QVariantList>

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

public:
    PointBroker(ReceiverSettings *settings, QObject *parent = nullptr);
    ~PointBroker() override;

    bool ready() const;
    bool watching() const { return !m_baseTopic.isEmpty(); }
    QString status() const { return m_status; }
    QVariantList devices() const;

    /// The MQTT client identifier of this receiver, fixed for the object's lifetime.
    QString clientId() const { return m_clientId; }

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
        QElapsedTimer sent;
        int timeout = 0;
    };

    ReceiverSettings *m_settings = nullptr;
    MqttClient m_client;
    QString m_clientId;
    QString m_baseTopic;
    bool m_replySubscribed = false;
    QString m_status;
    QMap<QString, DeviceInfo> m_devices;
    QHash<QString, PendingCommand> m_pending;
    QTimer m_reconnectTimer;
    QTimer m_pendingCheckTimer;
};
