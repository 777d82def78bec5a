/*
 * Creates the configured number of simulated devices and runs them as a group. All of them read
 * the one configuration copy held here, which is why setAnswer() reaches every device without a
 * further call. Their log lines are forwarded through this object's own signal. Killed nodes are
 * remembered, so that allOnline() does not wait for them.
 */
#include "simpointdevices.h"

#include "simserver.h"

#include <QUuid>

namespace {

// Each kind is numbered from 1 without gaps: indexes 0, 1, 3 and 4 become cash desks 1, 2, 3 and
// 4, while 2 and 5 become kiosks 1 and 2. The uuid is new on every run, so node names do not
// repeat between runs.
SimPointDevice::Identity identityOf(int index)
{
    SimPointDevice::Identity identity;
    // Every third device is a self-service kiosk; the others are cash desks.
    identity.type = index % 3 == 2 ? QStringLiteral("kiosk") : QStringLiteral("pos");
    identity.node = identity.type + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    identity.name = identity.type == QStringLiteral("kiosk")
        ? QStringLiteral("Киоск самообслуживания %1").arg(index / 3 + 1)
        : QStringLiteral("Касса %1").arg(index - index / 3 + 1);
    identity.version = QStringLiteral("4.12.%1").arg(index);
    identity.master = index == 0;
    return identity;
}

} // namespace

SimPointDevices::SimPointDevices(SimServer *server, const SimConfig &config, QObject *parent)
    : QObject(parent)
    , m_config(config)
{
    // Without a server the opener stays empty, and a device then answers a session request with an
    // error. The server is captured as a plain pointer and has to outlive the commands.
    SimPointDevice::RoomOpener openRoom;
    if (server)
        openRoom = [server] { return server->createRoom(); };
    for (int i = 0; i < m_config.pointDevices; ++i) {
        // Devices get the address of the member, not of the constructor's argument, which may be
        // gone after this call. The member is declared before the device list, so it is destroyed
        // after the devices.
        auto device = std::make_unique<SimPointDevice>(identityOf(i), openRoom, &m_config);
        connect(device.get(), &SimPointDevice::logLine, this, &SimPointDevices::logLine);
        m_devices.push_back(std::move(device));
    }
}

SimPointDevices::~SimPointDevices() = default;

void SimPointDevices::start()
{
    emit logLine(QStringLiteral("point devices broker=%1:%2 topic=%3 count=%4")
                     .arg(m_config.mqttHost)
                     .arg(m_config.mqttPort)
                     .arg(baseTopic())
                     .arg(m_devices.size()));
    for (const auto &device : m_devices)
        device->start();
}

void SimPointDevices::stop()
{
    for (const auto &device : m_devices)
        device->stop();
}

QString SimPointDevices::baseTopic() const
{
    return QStringLiteral("%1/point/%2").arg(m_config.pointDomain).arg(m_config.pointId);
}

QStringList SimPointDevices::nodes() const
{
    QStringList list;
    for (const auto &device : m_devices)
        list << device->identity().node;
    return list;
}

SimPointDevice *SimPointDevices::device(const QString &node) const
{
    for (const auto &device : m_devices) {
        if (device->identity().node == node)
            return device.get();
    }
    return nullptr;
}

// With no devices, or with all of them killed, the result is true.
bool SimPointDevices::allOnline() const
{
    for (const auto &device : m_devices) {
        if (!m_killed.contains(device->identity().node) && !device->isOnline())
            return false;
    }
    return true;
}

bool SimPointDevices::kill(const QString &node)
{
    SimPointDevice *target = device(node);
    if (!target)
        return false;
    target->kill();
    m_killed << node;
    return true;
}
