/*
 * Follows one point over MQTT: watch() checks its input, resets and connects, and the Connected
 * handler then subscribes to presence and to this receiver's reply topic. Presence messages fill
 * m_devices and the device model, while commands go out on the base topic and wait in m_pending
 * under a request id until onReply() or checkPending() takes them out. An empty m_baseTopic means
 * that nothing is watched, and the handlers test it before they connect, reconnect or accept a
 * message. Commands need ready(), which holds only after the reply subscription is confirmed, so
 * that an answer has somewhere to arrive.
 */
#include "pointbroker.h"

#include "pointlog.h"
#include "receiversettings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>

namespace {

// "rd-" and 16 hex digits of a random UUID: short enough for brokers that limit client ids.
QString makeClientId()
{
    // Id128 prints 32 hex digits without braces or hyphens, so the cut leaves 16 plain digits and
    // the id is 19 characters long, within the 23 that MQTT 3.1 allows.
    return QStringLiteral("rd-") + QUuid::createUuid().toString(QUuid::Id128).left(16);
}

// Also serves as a marker: onPresence() compares the current status with this text to know whether
// the first device should clear it.
QString NoDevicesText()
{
    return QCoreApplication::translate("PointBroker", "Нет устройств точки на связи");
}
// Both strings are sent as the command's "type" and kept in PendingCommand, where they decide the
// busy text and how a successful reply is read.
const QString SendDbAction = QStringLiteral("send-db");
const QString RemoteStartAction = QStringLiteral("remote-start");

// Any action other than send-db gets the session text, so a third action would need its own branch
// here.
QString busyTextOf(const QString &action)
{
    return action == SendDbAction ? QCoreApplication::translate("PointBroker", "Выгрузка БД…")
                                  : QCoreApplication::translate("PointBroker", "Запуск сеанса…");
}

// Both placeholders in one step, so a '%' inside a device's name stays as it is.
QString deviceText(const QString &format, const QString &name, const QString &detail)
{
    // With the name "A%2" and the detail "ok", the format "«%1»: %2" gives "«A%2»: ok"; two
    // chained arg() calls would put "ok" into the name as well.
    return format.arg(name, detail);
}

} // namespace

PointBroker::PointBroker(ReceiverSettings *settings, QObject *parent)
    : PointBroker(settings, MonotonicClock::system(), parent)
{
}

// Nothing connects here; the object stays idle until watch(). The client id is made once, so the
// reply topic of a point is the same after each reconnect.
PointBroker::PointBroker(ReceiverSettings *settings, MonotonicClock &clock, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_clientId(makeClientId())
    , m_clock(clock)
    , m_reconnectTimer(clock.createTimer([this] { connectToBroker(); }, false))
    , m_pendingCheckTimer(clock.createTimer([this] { checkPending(); }, true))
{
    connect(&m_client, &MqttClient::stateChanged, this, &PointBroker::onStateChanged);
    connect(&m_client, &MqttClient::messageReceived, this, &PointBroker::onMessage);
    connect(&m_client, &MqttClient::subscriptionStateChanged, this, &PointBroker::onReplySubscriptionState);
}

PointBroker::~PointBroker()
{
    // No state handling may run while the members are being torn down.
    disconnect(&m_client, nullptr, this, nullptr);
    m_client.disconnectFromHost();
}

// Both parts are needed: the flag records the broker's confirmation, and the client state covers
// the time before onStateChanged() has reset that flag.
bool PointBroker::ready() const
{
    return m_replySubscribed && m_client.state() == MqttClient::Connected;
}

// For the base "shop/point/7" this is "shop/point/7/to/" followed by the client id, so receivers
// watching the same point get separate reply topics.
QString PointBroker::replyTopic() const
{
    return m_baseTopic.isEmpty() ? QString() : m_baseTopic + QStringLiteral("/to/") + m_clientId;
}

QVariantList PointBroker::devices() const
{
    // Pointers into m_devices avoid copying each device; they hold because nothing in this method
    // changes the map.
    QList<const DeviceInfo *> sorted;
    sorted.reserve(m_devices.size());
    for (const DeviceInfo &device : m_devices)
        sorted.append(&device);
    // The map yields devices in node order and the sort is stable, so devices with equal names
    // keep that order between calls.
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const DeviceInfo *a, const DeviceInfo *b) { return QString::localeAwareCompare(a->name, b->name) < 0; });

    // A device has at most one command outstanding.
    QHash<QString, QString> busyActions;
    for (const PendingCommand &command : m_pending)
        busyActions.insert(command.node, command.action);

    QVariantList list;
    list.reserve(sorted.size());
    for (const DeviceInfo *device : std::as_const(sorted)) {
        QString busyText;
        const auto busy = busyActions.constFind(device->node);
        if (busy != busyActions.constEnd())
            busyText = busyTextOf(*busy);
        list.append(QVariantMap {
            { QStringLiteral("node"), device->node },
            { QStringLiteral("name"), device->name },
            { QStringLiteral("type"), device->type },
            { QStringLiteral("version"), device->version },
            { QStringLiteral("master"), device->master },
            { QStringLiteral("busy"), !busyText.isEmpty() },
            { QStringLiteral("busyText"), busyText },
        });
    }
    return list;
}

// Bad input only sets the status and leaves a running watch untouched, because the checks come
// before stop().
void PointBroker::watch(const QString &domain, int pointId)
{
    const QString trimmed = domain.trimmed();
    if (trimmed.isEmpty() || pointId <= 0) {
        setStatus(QCoreApplication::translate("PointBroker", "Укажите домен и ID точки"));
        return;
    }
    if (m_settings->mqttHost().isEmpty()) {
        setStatus(QCoreApplication::translate("PointBroker", "Укажите MQTT-брокер в настройках"));
        return;
    }
    // Must precede the new base topic, since stop() clears it along with the devices and commands
    // of the previous point.
    stop();
    m_settings->setLastDomain(trimmed);
    m_settings->setLastPointId(pointId);
    m_settings->addRecentPoint(trimmed, pointId);
    m_trafficLog.clear();
    m_baseTopic = QStringLiteral("%1/point/%2").arg(trimmed, QString::number(pointId));
    emit readyChanged();
    // If the client is still closing the old connection, this call returns at once; the
    // Disconnected handler then finds the base topic set and starts the reconnect timer.
    connectToBroker();
}

void PointBroker::stop()
{
    m_baseTopic.clear(); // first, so the disconnection below schedules no reconnect
    m_reconnectTimer->stop();
    m_pendingCheckTimer->stop();
    // Outstanding commands are dropped without a message; a late reply finds no entry and is
    // ignored.
    m_pending.clear();
    m_devices.clear();
    m_deviceModel.clear();
    // Cleared before the disconnection, so that the Disconnected handler sees no subscription and
    // does not emit readyChanged on its own account.
    m_replySubscribed = false;
    m_replySubscription = -1;
    if (m_client.state() != MqttClient::Disconnected)
        m_client.disconnectFromHost();
    emit devicesChanged();
    emit readyChanged();
    setStatus(QString());
}

void PointBroker::requestDb(const QString &node)
{
    sendCommand(SendDbAction, node, DbTimeoutMs);
}

void PointBroker::requestRemote(const QString &node)
{
    sendCommand(RemoteStartAction, node, RemoteTimeoutMs);
}

// Reached from watch() and from the reconnect timer; the guard makes a call harmless when the
// watch has ended or a connection is already under way.
void PointBroker::connectToBroker()
{
    if (m_baseTopic.isEmpty() || m_client.state() != MqttClient::Disconnected)
        return;
    // The settings as they are now: a change in the dialog applies from the next attempt.
    m_client.setHostname(m_settings->mqttHost());
    // Clamped before the cast, because quint16 would wrap: 70000 becomes 65535 here, not 4464.
    m_client.setPort(quint16(qBound(0, m_settings->mqttPort(), 65535)));
    m_client.setUsername(m_settings->mqttLogin());
    m_client.setPassword(m_settings->mqttPassword());
    m_client.setClientId(m_clientId);
    m_client.setKeepAlive(30);
    // A clean session keeps no subscriptions on the broker, which is why the Connected handler
    // subscribes anew each time.
    m_client.setCleanSession(true);
    // Only a device's newest presence matters: a storm of updates then costs one message
    // per device, and the last state of each is never pushed out of the queue.
    m_client.setCoalescedTopicPrefix(m_baseTopic + QStringLiteral("/presence/"));
    setStatus(QCoreApplication::translate("PointBroker", "Подключение к брокеру…"));
    if (m_settings->mqttSsl())
        m_client.connectToHostEncrypted();
    else
        m_client.connectToHost();
}

void PointBroker::onStateChanged(MqttClient::ClientState state)
{
    switch (state) {
    case MqttClient::Connected: {
        m_replySubscribed = false;
        // The "+" matches exactly one topic level, the node, in line with the slash check in
        // onMessage().
        m_client.subscribe(m_baseTopic + QStringLiteral("/presence/+"), 1);
        m_replySubscription = m_client.subscribe(replyTopic(), 1);
        if (m_replySubscription < 0) {
            setStatus(QCoreApplication::translate("PointBroker", "Брокер не принял подписку"));
            return;
        }
        // The confirmation may have been signalled before m_replySubscription was assigned, and
        // the handler would have ignored it as a foreign id; asking for the state here catches
        // that case.
        if (m_client.subscriptionState(m_replySubscription) == MqttClient::Subscribed)
            onReplySubscriptionState(m_replySubscription, MqttClient::Subscribed);
        break;
    }
    case MqttClient::Disconnected: {
        const bool wasSubscribed = m_replySubscribed;
        m_replySubscribed = false;
        m_replySubscription = -1;
        // Presence has to be learned afresh after a reconnect. m_pending is kept, so a command can
        // still be answered on the unchanged reply topic or run into its time-out.
        m_devices.clear();
        m_deviceModel.clearOnline();
        emit devicesChanged();
        if (wasSubscribed)
            emit readyChanged();
        // An empty base topic marks a disconnection made by stop(), which must not lead to a
        // reconnect.
        if (!m_baseTopic.isEmpty()) {
            if (m_client.error() != MqttClient::NoError)
                setStatus(QCoreApplication::translate("PointBroker", "Брокер: %1, переподключение…")
                              .arg(errorText(m_client.error())));
            else
                setStatus(QCoreApplication::translate("PointBroker", "Нет связи с брокером, переподключение…"));
            m_reconnectTimer->start(ReconnectDelayMs);
        }
        break;
    }
    case MqttClient::Connecting:
        break;
    }
}

void PointBroker::onReplySubscriptionState(int id, MqttClient::SubscriptionState state)
{
    if (id != m_replySubscription || id < 0)
        return; // the presence subscription, or one of an earlier connection
    if (state == MqttClient::Subscribed) {
        // A repeated confirmation must not overwrite a status set since the first one.
        if (m_replySubscribed)
            return;
        m_replySubscribed = true;
        emit readyChanged();
        // Presence can arrive before this confirmation, in which case there are devices already
        // and the connecting text is simply cleared.
        setStatus(m_devices.isEmpty() ? NoDevicesText() : QString());
    } else if (state == MqttClient::Error) {
        setStatus(QCoreApplication::translate("PointBroker", "Брокер отклонил подписку на ответы"));
    }
}

QString PointBroker::errorText(MqttClient::ClientError error)
{
    switch (error) {
    case MqttClient::IdRejected:
        return QCoreApplication::translate("PointBroker", "брокер отклонил клиента");
    case MqttClient::ServerUnavailable:
        return QCoreApplication::translate("PointBroker", "брокер недоступен");
    case MqttClient::BadUsernameOrPassword:
    case MqttClient::NotAuthorized:
        return QCoreApplication::translate("PointBroker", "неверный логин или пароль брокера");
    case MqttClient::TransportInvalid:
        return QCoreApplication::translate("PointBroker", "нет соединения с брокером");
    default:
        return QCoreApplication::translate("PointBroker", "ошибка %1").arg(int(error));
    }
}

void PointBroker::onMessage(const QByteArray &payload, const QString &topic)
{
    if (m_baseTopic.isEmpty())
        return;
    // Recorded before any filtering, so the log also shows messages that the checks below discard.
    m_trafficLog.record(true, topic, payload);
    const QString presencePrefix = m_baseTopic + QStringLiteral("/presence/");
    if (topic.startsWith(presencePrefix)) {
        const QString node = topic.mid(presencePrefix.size());
        // For the base "shop/point/7", the topic "shop/point/7/presence/a-1" gives the node "a-1";
        // an empty or multi-level remainder is dropped.
        if (!node.isEmpty() && !node.contains(QLatin1Char('/')))
            onPresence(node, payload);
        return;
    }
    if (topic != replyTopic())
        return;
    const QJsonDocument document = QJsonDocument::fromJson(payload);
    if (document.isObject())
        onReply(document.object());
}

// An empty payload means the device has left; any other payload replaces what was known about the
// node as a whole.
void PointBroker::onPresence(const QString &node, const QByteArray &payload)
{
    if (payload.isEmpty()) {
        if (m_devices.remove(node) > 0) {
            m_deviceModel.markLeft(node, QDateTime::currentDateTime());
            emit devicesChanged();
        }
        return;
    }
    const QJsonObject object = QJsonDocument::fromJson(payload).object();
    // The payload must name the node from its topic. Malformed JSON yields an empty object and
    // thus an empty uuid, which fails here too, as onMessage() passes no empty node.
    if (object.value(QStringLiteral("uuid")).toString() != node)
        return;
    // The limit holds for new nodes only: with 1000 devices listed, a known one is still updated.
    if (!m_devices.contains(node) && m_devices.size() >= MaxDevices) {
        qCDebug(lcPoint) << "ignoring presence of" << node << ": the device list is full";
        return;
    }
    DeviceInfo device;
    device.node = node;
    device.name = object.value(QStringLiteral("name")).toString();
    if (device.name.isEmpty())
        device.name = node;
    device.type = object.value(QStringLiteral("type")).toString();
    device.version = object.value(QStringLiteral("version_code")).toString();
    device.master = object.value(QStringLiteral("is_master")).toBool(false);
    m_devices.insert(node, device);
    // The model entry is replaced whole, so the busy text of an outstanding command has to be put
    // back, for instance when a device reappears after a reconnect.
    QString busyText;
    for (const PendingCommand &command : std::as_const(m_pending)) {
        if (command.node == node)
            busyText = busyTextOf(command.action);
    }
    m_deviceModel.update(PointDeviceModel::Entry { device.node, device.name, device.type, device.version, device.master,
        busyText, QDateTime::currentDateTime(), QDateTime() });
    emit devicesChanged();
    // Only the "no devices" text is cleared; the outcome of a command stays visible when presence
    // arrives.
    if (m_replySubscribed && m_status == NoDevicesText())
        setStatus(QString());
}

// Falls back to the node id, since a device may leave while its command is still outstanding.
QString PointBroker::displayName(const QString &node) const
{
    const auto it = m_devices.constFind(node);
    return it != m_devices.constEnd() ? it->name : node;
}

// Returns silently when not ready, for an unknown node, or while that node has a command
// outstanding; the last check keeps the one-command-per-device rule that devices() relies on.
void PointBroker::sendCommand(const QString &action, const QString &node, int timeout)
{
    if (!ready())
        return;
    const auto device = m_devices.constFind(node);
    if (device == m_devices.constEnd())
        return;
    for (const PendingCommand &command : std::as_const(m_pending)) {
        if (command.node == node)
            return;
    }

    // The uuid sent is what follows the first hyphen: "abc-12-34" gives "12-34", and a node
    // without a hyphen gives an empty string.
    const qsizetype hyphen = node.indexOf(QLatin1Char('-'));
    const QString requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QJsonObject command {
        { QStringLiteral("type"), action },
        { QStringLiteral("uuid"), hyphen < 0 ? QString() : node.mid(hyphen + 1) },
        { QStringLiteral("app"), device->type },
        { QStringLiteral("id"), requestId },
        { QStringLiteral("reply_to"), replyTopic() },
    };
    const QByteArray message
        = QJsonDocument(QJsonObject { { QStringLiteral("action"), command } }).toJson(QJsonDocument::Compact);
    // The command goes to the point's shared topic, with "app" and "uuid" in the message naming
    // the device. On failure nothing is stored, so the device does not turn busy.
    if (m_client.publish(m_baseTopic, message, 1, false) < 0) {
        setStatus(QCoreApplication::translate("PointBroker", "«%1»: команда не отправлена").arg(device->name));
        return;
    }
    m_trafficLog.record(false, m_baseTopic, message);
    m_pending.insert(requestId, PendingCommand { action, node, m_clock.now(), timeout });
    m_deviceModel.setBusyText(node, busyTextOf(action));
    m_pendingCheckTimer->start(PendingCheckIntervalMs);
    // Copied before the signal, because a handler that changes m_devices would invalidate the
    // iterator.
    const QString name = device->name;
    emit devicesChanged();
    setStatus(deviceText(QStringLiteral("«%1»: %2"), name,
        action == SendDbAction ? QCoreApplication::translate("PointBroker", "выгрузка БД на сервер…")
                               : QCoreApplication::translate("PointBroker", "запуск сеанса…")));
}

void PointBroker::onReply(const QJsonObject &reply)
{
    const auto it = m_pending.find(reply.value(QStringLiteral("id")).toString());
    if (it == m_pending.end())
        return; // not ours, or already expired
    // A copy, as erasing the entry ends the life of what the iterator refers to. Erasing first
    // also means that a second reply with the same id is ignored.
    const PendingCommand command = *it;
    m_pending.erase(it);
    if (m_pending.isEmpty())
        m_pendingCheckTimer->stop();
    m_deviceModel.setBusyText(command.node, QString());
    emit devicesChanged();
    const QString name = displayName(command.node);

    // A missing or non-boolean "ok" counts as failure.
    if (!reply.value(QStringLiteral("ok")).toBool(false)) {
        QString error = reply.value(QStringLiteral("error")).toString();
        if (error.isEmpty())
            error = QCoreApplication::translate("PointBroker", "ошибка");
        setStatus(deviceText(QStringLiteral("«%1»: %2"), name, error));
        return;
    }
    if (command.action == SendDbAction) {
        setStatus(QCoreApplication::translate("PointBroker", "«%1»: БД отправлена на сервер").arg(name));
        return;
    }
    const QString code = reply.value(QStringLiteral("code")).toString();
    // A started session is of no use without its code, so remoteCodeReady is never emitted with an
    // empty one.
    if (code.isEmpty()) {
        setStatus(QCoreApplication::translate("PointBroker", "«%1»: не прислала код сеанса").arg(name));
        return;
    }
    setStatus(QCoreApplication::translate("PointBroker", "«%1»: сеанс начат").arg(name));
    emit remoteCodeReady(code, name);
}

// Runs periodically while commands are outstanding. With a time-out of 30000 ms, a check at
// exactly 30000 keeps the command and the next one expires it.
void PointBroker::checkPending()
{
    const qint64 now = m_clock.now();
    // Ids are collected first, because removing entries during the walk would invalidate the
    // iterator.
    QStringList expired;
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        if (now - it->sent > it->timeout)
            expired.append(it.key());
    }
    if (expired.isEmpty())
        return;
    QString name;
    // If several commands expire in one pass, the status names the device handled last.
    for (const QString &id : std::as_const(expired)) {
        const QString node = m_pending.take(id).node;
        m_deviceModel.setBusyText(node, QString());
        name = displayName(node);
    }
    if (m_pending.isEmpty())
        m_pendingCheckTimer->stop();
    emit devicesChanged();
    setStatus(
        QCoreApplication::translate("PointBroker", "«%1» не ответила: MQTT на точке выключен или касса не на связи")
            .arg(name));
}

// Repeating the current text neither logs nor emits, so callers may set a status without checking
// it first.
void PointBroker::setStatus(const QString &text)
{
    if (m_status == text)
        return;
    m_status = text;
    qCInfo(lcPoint).noquote() << "status:" << text;
    emit statusChanged();
}
