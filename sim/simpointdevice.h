#pragma once

#include "mqttclient.h"
#include "simconfig.h"

#include <QObject>
#include <QTimer>

#include <functional>

class QJsonObject;

/// One device of a point of sale on the MQTT broker: announces itself with a retained
/// presence message and a last will that clears it, and answers the receiver's commands
/// on the point's topic. A session request opens a room on the simulator's own session
/// server and answers with its code; the answer mode of the configuration can make it
/// stay silent, refuse, or forget the code.
class SimPointDevice : public QObject
{
    Q_OBJECT

public:
    struct Identity
    {
        QString node; // "<type>-<uuid>"; commands name it by the part after the first '-'
        QString name;
        QString type;
        QString version;
        bool master = false;
    };

    /// Opens a room on the session server and returns its code; empty when none could be opened.
    using RoomOpener = std::function<QString()>;

    /// config is read at every command, so its answer switches apply at once.
    SimPointDevice(const Identity &identity, RoomOpener openRoom, const SimConfig *config, QObject *parent = nullptr);
    ~SimPointDevice() override;

    const Identity &identity() const { return m_identity; }
    QString presenceTopic() const;
    bool isOnline() const { return m_announced && m_client.state() == MqttClient::Connected; }

    void start();
    /// Clears the presence and says goodbye.
    void stop();
    /// Drops the connection without a goodbye, as a crash would: the broker sends the will.
    void kill();

signals:
    void logLine(const QString &line);

private:
    void onStateChanged(MqttClient::ClientState state);
    void onMessage(const QByteArray &payload, const QString &topic);
    void answer(const QString &replyTo, const QJsonObject &reply);
    void log(const QString &line);

    Identity m_identity;
    RoomOpener m_openRoom;
    const SimConfig *m_config;
    QString m_baseTopic;
    MqttClient m_client;
    QTimer m_reconnect;
    bool m_running = false;
    bool m_announced = false;
};
