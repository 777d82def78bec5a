#include "pointbroker.h"

#include "receiversettings.h"

#include <QUuid>

namespace {

// "rd-" and 16 hex digits of a random UUID: short enough for brokers that limit client ids.
QString makeClientId()
{
    return QStringLiteral("rd-") + QUuid::createUuid().toString(QUuid::Id128).left(16);
}

} // namespace

PointBroker::PointBroker(ReceiverSettings *settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_clientId(makeClientId())
{
    m_reconnectTimer.setSingleShot(true);
    m_reconnectTimer.setInterval(5000);
    m_pendingCheckTimer.setInterval(1000);
}

PointBroker::~PointBroker()
{
    // No state handling may run while the members are being torn down.
    disconnect(&m_client, nullptr, this, nullptr);
    m_client.disconnectFromHost();
}

bool PointBroker::ready() const
{
    return m_replySubscribed && m_client.state() == MqttClient::Connected;
}

QVariantList PointBroker::devices() const
{
    return {};
}

void PointBroker::watch(const QString &domain, int pointId)
{
    Q_UNUSED(domain);
    Q_UNUSED(pointId);
}

void PointBroker::stop()
{
}

void PointBroker::requestDb(const QString &node)
{
    Q_UNUSED(node);
}

void PointBroker::requestRemote(const QString &node)
{
    Q_UNUSED(node);
}

void PointBroker::onStateChanged(MqttClient::ClientState state)
{
    Q_UNUSED(state);
}

void PointBroker::onMessage(const QByteArray &payload, const QString &topic)
{
    Q_UNUSED(payload);
    Q_UNUSED(topic);
}

void PointBroker::onReplySubscriptionState(int id, MqttClient::SubscriptionState state)
{
    Q_UNUSED(id);
    Q_UNUSED(state);
}

void PointBroker::connectToBroker()
{
}

void PointBroker::checkPending()
{
}
