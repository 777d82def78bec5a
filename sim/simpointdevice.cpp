/*
 * Plays one point-of-sale device on an MQTT broker, from connecting and announcing itself to
 * answering commands. start() opens the connection, and onStateChanged() then subscribes,
 * publishes the presence or schedules the next attempt. onMessage() filters the commands on the
 * topic that the point's devices share and sends its results through answer(). m_running tells a
 * wanted connection from an ended one, so stop() and kill() clear it before they touch the client.
 * The configuration is read through a pointer and must outlive the device.
 */
#include "simpointdevice.h"

#include "simlogging.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

namespace {

constexpr int ReconnectMs = 2000;

} // namespace

SimPointDevice::SimPointDevice(const Identity &identity, RoomOpener openRoom, const SimConfig *config, QObject *parent)
    : QObject(parent)
    , m_identity(identity)
    , m_openRoom(std::move(openRoom))
    , m_config(config)
    , m_baseTopic(QStringLiteral("%1/point/%2").arg(config->pointDomain).arg(config->pointId))
{
    // Single shot, because each lost connection arms one new attempt; start() itself is the
    // handler.
    m_reconnect.setSingleShot(true);
    m_reconnect.setInterval(ReconnectMs);
    connect(&m_reconnect, &QTimer::timeout, this, &SimPointDevice::start);
    connect(&m_client, &MqttClient::stateChanged, this, &SimPointDevice::onStateChanged);
    connect(&m_client, &MqttClient::messageReceived, this, &SimPointDevice::onMessage);
}

// The handlers go first: with m_running still set, the state change caused by disconnecting would
// log and arm the reconnect timer of an object being destroyed.
SimPointDevice::~SimPointDevice()
{
    disconnect(&m_client, nullptr, this, nullptr);
    m_client.disconnectFromHost();
}

QString SimPointDevice::presenceTopic() const
{
    return m_baseTopic + QStringLiteral("/presence/") + m_identity.node;
}

// Calling this while a connection is open or being made only marks the device as wanted. Host and
// port are read from the configuration on each attempt.
void SimPointDevice::start()
{
    m_running = true;
    if (m_client.state() != MqttClient::Disconnected)
        return;
    m_client.setHostname(m_config->mqttHost);
    m_client.setPort(m_config->mqttPort);
    // The prefix and the last 12 characters of the node make at most 16 characters, within the 23
    // that every MQTT 3.1.1 broker has to accept.
    m_client.setClientId(QStringLiteral("sim-") + m_identity.node.right(12));
    m_client.setKeepAlive(30);
    // The will travels in the CONNECT packet, so it has to be set before connectToHost(). An empty
    // retained payload makes the broker delete the retained presence.
    m_client.setWillTopic(presenceTopic());
    m_client.setWillMessage(QByteArray());
    m_client.setWillQoS(1);
    m_client.setWillRetain(true);
    m_client.connectToHost();
}

// The presence is cleared by hand because a broker discards the will after a regular disconnect.
// It must be published while the client is still connected.
void SimPointDevice::stop()
{
    m_running = false;
    m_reconnect.stop();
    if (m_client.state() == MqttClient::Connected)
        m_client.publish(presenceTopic(), QByteArray(), 1, true);
    m_announced = false;
    m_client.disconnectFromHost();
}

// Publishes no empty presence, unlike stop(); removing it is left to the will.
void SimPointDevice::kill()
{
    m_running = false;
    m_reconnect.stop();
    m_announced = false;
    m_client.abortConnection();
    log(QStringLiteral("point device killed node=%1").arg(simLogValue(m_identity.node)));
}

void SimPointDevice::onStateChanged(MqttClient::ClientState state)
{
    if (state == MqttClient::Connected) {
        // Subscribing comes before the presence, so that a receiver which reacts to the
        // announcement at once finds the device already listening.
        m_client.subscribe(m_baseTopic, 1);
        const QJsonObject presence {
            { QStringLiteral("uuid"), m_identity.node },
            { QStringLiteral("name"), m_identity.name },
            { QStringLiteral("type"), m_identity.type },
            { QStringLiteral("version_code"), m_identity.version },
            { QStringLiteral("is_master"), m_identity.master },
        };
        // A negative result means the publish was not accepted; isOnline() then stays false
        // although the client is connected.
        m_announced
            = m_client.publish(presenceTopic(), QJsonDocument(presence).toJson(QJsonDocument::Compact), 1, true) >= 0;
        log(QStringLiteral("point device online node=%1 name=%2")
                .arg(simLogValue(m_identity.node), simLogValue(m_identity.name)));
    } else if (state == MqttClient::Disconnected) {
        m_announced = false;
        // Only a connection that is still wanted is retried, 2 seconds later. After stop() or
        // kill() the flag is already false and this stays quiet.
        if (m_running) {
            log(QStringLiteral("point device offline node=%1 error=%2")
                    .arg(simLogValue(m_identity.node))
                    .arg(int(m_client.error())));
            m_reconnect.start();
        }
    }
}

void SimPointDevice::onMessage(const QByteArray &payload, const QString &topic)
{
    if (topic != m_baseTopic)
        return;
    const QJsonObject action = QJsonDocument::fromJson(payload).object().value(QStringLiteral("action")).toObject();
    // Only the first hyphen separates type and uuid, as the uuid has hyphens of its own:
    // pos-12ab-34cd gives 12ab-34cd.
    const qsizetype hyphen = m_identity.node.indexOf(QLatin1Char('-'));
    const QString uuid = hyphen < 0 ? QString() : m_identity.node.mid(hyphen + 1);
    if (action.value(QStringLiteral("uuid")).toString() != uuid
        || action.value(QStringLiteral("app")).toString() != m_identity.type)
        return; // meant for another device of the point
    const QString type = action.value(QStringLiteral("type")).toString();
    const QString id = action.value(QStringLiteral("id")).toString();
    const QString replyTo = action.value(QStringLiteral("reply_to")).toString();
    // Answers go only to a receiver's reply topic of this point, never anywhere a
    // command names.
    const QString replyPrefix = m_baseTopic + QStringLiteral("/to/");
    // With the base topic shop/point/7, the reply topic shop/point/7/to/abc gives abc. A further
    // level is refused, and so are + and #, which MQTT does not allow in a topic that is published
    // to. The cut is made before the prefix is checked, but its result is used only if the prefix
    // matches.
    const QString receiver = replyTo.mid(replyPrefix.size());
    if (id.isEmpty() || !replyTo.startsWith(replyPrefix) || receiver.isEmpty() || receiver.contains(QLatin1Char('/'))
        || receiver.contains(QLatin1Char('+')) || receiver.contains(QLatin1Char('#'))) {
        log(QStringLiteral("point command rejected node=%1 id=%2").arg(simLogValue(m_identity.node), simLogValue(id)));
        return;
    }
    const QString mode = m_config->pointAnswer;
    log(QStringLiteral("point command node=%1 type=%2 id=%3 answer=%4")
            .arg(simLogValue(m_identity.node), simLogValue(type), simLogValue(id), simLogValue(mode)));
    if (mode == QStringLiteral("never"))
        return;
    // Tested before the command type, so this mode refuses every kind of command.
    if (mode == QStringLiteral("error")) {
        answer(replyTo,
            { { QStringLiteral("id"), id }, { QStringLiteral("ok"), false },
                { QStringLiteral("error"), QStringLiteral("касса занята") } });
        return;
    }
    if (type == QStringLiteral("remote-start")) {
        QJsonObject reply { { QStringLiteral("id"), id }, { QStringLiteral("ok"), true } };
        // In the no-code mode no room is opened, and the answer is a success that lacks the code.
        if (mode != QStringLiteral("no-code")) {
            const QString code = m_openRoom ? m_openRoom() : QString();
            if (code.isEmpty()) {
                answer(replyTo,
                    { { QStringLiteral("id"), id }, { QStringLiteral("ok"), false },
                        { QStringLiteral("error"), QStringLiteral("сервер сеансов недоступен") } });
                return;
            }
            reply.insert(QStringLiteral("code"), code);
        }
        answer(replyTo, reply);
    } else if (type == QStringLiteral("send-db")) {
        // The delay and the answer mode are fixed when the command arrives; a later change does
        // not touch this reply. With the device as context, the timer's call is dropped if the
        // device is destroyed first.
        QTimer::singleShot(m_config->sendDbDelayMs, this, [this, replyTo, id] {
            answer(replyTo, { { QStringLiteral("id"), id }, { QStringLiteral("ok"), true } });
        });
    } else {
        answer(replyTo,
            { { QStringLiteral("id"), id }, { QStringLiteral("ok"), false },
                { QStringLiteral("error"), QStringLiteral("неизвестная команда") } });
    }
}

// Sent with QoS 1 and not retained, so a receiver that subscribes later does not get an old
// answer. The logged sent field tells only whether the client took the message, not whether it
// arrived.
void SimPointDevice::answer(const QString &replyTo, const QJsonObject &reply)
{
    const int id = m_client.publish(replyTo, QJsonDocument(reply).toJson(QJsonDocument::Compact), 1, false);
    log(QStringLiteral("point reply node=%1 id=%2 ok=%3 code=%4 sent=%5")
            .arg(simLogValue(m_identity.node), simLogValue(reply.value(QStringLiteral("id")).toString()),
                reply.value(QStringLiteral("ok")).toBool() ? QStringLiteral("true") : QStringLiteral("false"),
                simLogValue(reply.value(QStringLiteral("code")).toString()),
                id >= 0 ? QStringLiteral("yes") : QStringLiteral("no")));
}

void SimPointDevice::log(const QString &line)
{
    emit logLine(line);
}
