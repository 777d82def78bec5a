#include "mqttclient.h"

MqttClient::MqttClient(QObject *parent)
    : QObject(parent)
{
}

MqttClient::~MqttClient() = default;

void MqttClient::setHostname(const QString &hostname)
{
    m_hostname = hostname;
}

void MqttClient::setPort(quint16 port)
{
    m_port = port;
}

void MqttClient::setClientId(const QString &clientId)
{
    m_clientId = clientId;
}

void MqttClient::setUsername(const QString &username)
{
    m_username = username;
}

void MqttClient::setPassword(const QString &password)
{
    m_password = password;
}

void MqttClient::setKeepAlive(quint16 seconds)
{
    m_keepAlive = seconds;
}

void MqttClient::setCleanSession(bool cleanSession)
{
    m_cleanSession = cleanSession;
}

void MqttClient::connectToHost()
{
}

void MqttClient::connectToHostEncrypted()
{
}

void MqttClient::disconnectFromHost()
{
}

int MqttClient::subscribe(const QString &topicFilter, quint8 qos)
{
    Q_UNUSED(topicFilter);
    Q_UNUSED(qos);
    return -1;
}

MqttClient::SubscriptionState MqttClient::subscriptionState(int id) const
{
    Q_UNUSED(id);
    return Unsubscribed;
}

int MqttClient::publish(const QString &topic, const QByteArray &payload, quint8 qos, bool retain)
{
    Q_UNUSED(topic);
    Q_UNUSED(payload);
    Q_UNUSED(qos);
    Q_UNUSED(retain);
    return -1;
}
