// Messages a broker might deliver to the point broker while it watches a point: any
// topic under the point (presence of any node, the reply topic, others) with any payload,
// and replies to a command that really waits. A real mosquitto on loopback carries the
// commands, so the broker is ready and a peer learns each command's id.
#include "mqttclient.h"
#include "pointbroker.h"
#include "receiversettings.h"
#include "secretstore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Never destroyed: libFuzzer leaves through exit(), after Qt's own globals are gone.
QCoreApplication *app = nullptr;
QTemporaryDir *dir = nullptr;
QProcess *mosquitto = nullptr;
ReceiverSettings *settings = nullptr;
PointBroker *broker = nullptr;
MqttClient *device = nullptr; // reads the commands, as a device of the point would
QList<QByteArray> commands;

const QString Node = QStringLiteral("pos-1");
const QString PresencePrefix = QStringLiteral("shop/point/7/presence/");

[[noreturn]] void abortWith(const char *text)
{
    std::fprintf(stderr, "%s\n", text);
    std::abort();
}

template <typename Condition> bool waitFor(Condition condition, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

quint16 startMosquitto()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        abortWith("no free loopback port");
    const quint16 port = probe.serverPort();
    probe.close();
    QByteArray conf = "listener " + QByteArray::number(port) + " 127.0.0.1\npersistence false\nallow_anonymous true\n";
    // Started as root, the broker would switch to its own user.
    if (const passwd *pw = getpwuid(geteuid()))
        conf += "user " + QByteArray(pw->pw_name) + "\n";
    QFile file(dir->filePath(QStringLiteral("mosquitto.conf")));
    if (!file.open(QIODevice::WriteOnly) || file.write(conf) != conf.size())
        abortWith("cannot write the broker's configuration");
    file.close();

    mosquitto = new QProcess;
    // The target may end by a signal; the broker goes with it.
    mosquitto->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    mosquitto->start(QStringLiteral("/usr/sbin/mosquitto"), { QStringLiteral("-c"), file.fileName() });
    if (!mosquitto->waitForStarted(5000))
        abortWith("mosquitto did not start");
    std::atexit([] { mosquitto->terminate(); });
    const bool listening = waitFor(
        [port] {
            QTcpSocket socket;
            socket.connectToHost(QStringLiteral("127.0.0.1"), port);
            return socket.waitForConnected(200);
        },
        5000);
    if (!listening)
        abortWith("mosquitto does not listen");
    return port;
}

QByteArray presence()
{
    return QJsonDocument(QJsonObject {
                             { QStringLiteral("uuid"), Node },
                             { QStringLiteral("name"), QStringLiteral("Касса 1") },
                             { QStringLiteral("type"), QStringLiteral("pos") },
                         })
        .toJson(QJsonDocument::Compact);
}

// Sends a command to the device and returns its id as the device read it, or an empty
// array when the broker is not connected.
QByteArray command(bool database)
{
    if (!broker->ready())
        return {};
    broker->deliverMessage(presence(), PresencePrefix + Node);
    commands.clear();
    if (database)
        broker->requestDb(Node);
    else
        broker->requestRemote(Node);
    // Each command gets its reply below, so none can be left waiting to block this one.
    if (!waitFor([] { return !commands.isEmpty(); }, 5000))
        abortWith("the command did not reach the device");
    const QJsonObject action
        = QJsonDocument::fromJson(commands.first()).object().value(QStringLiteral("action")).toObject();
    return action.value(QStringLiteral("id")).toString().toUtf8();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    app = new QCoreApplication(*argc, *argv);
    dir = new QTemporaryDir;
    std::atexit([] { dir->remove(); });
    const quint16 port = startMosquitto();
    settings = new ReceiverSettings(dir->filePath(QStringLiteral("fuzz.ini")), nullptr);
    settings->setMqttHost(QStringLiteral("127.0.0.1"));
    settings->setMqttPort(port);
    broker = new PointBroker(settings);
    broker->watch(QStringLiteral("shop"), 7);

    device = new MqttClient;
    device->setHostname(QStringLiteral("127.0.0.1"));
    device->setPort(port);
    device->setClientId(QStringLiteral("device"));
    QObject::connect(device, &MqttClient::messageReceived,
        [](const QByteArray &payload, const QString &) { commands.append(payload); });
    device->connectToHost();
    if (!waitFor([] { return device->state() == MqttClient::Connected; }, 5000))
        abortWith("the device did not connect");
    const int subscription = device->subscribe(QStringLiteral("shop/point/7"), 1);
    if (!waitFor([subscription] { return device->subscriptionState(subscription) == MqttClient::Subscribed; }, 5000)
        || !waitFor([] { return broker->ready(); }, 5000))
        abortWith("the broker did not get ready");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the topic; for presence, the bytes up to the first zero name
    // the node and the rest is the payload. For a reply to a waiting command, "$id" in the
    // payload stands for the command's id.
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    QString topic;
    QByteArray payload = rest;
    QByteArray waiting;
    switch (data[0] % 5) {
    case 0:
    case 1: {
        const qsizetype zero = rest.indexOf('\0');
        const QByteArray node = zero < 0 ? QByteArray("pos-1") : rest.left(zero);
        payload = zero < 0 ? rest : rest.mid(zero + 1);
        topic = PresencePrefix + QString::fromUtf8(node);
        break;
    }
    case 2:
        topic = broker->replyTopic();
        break;
    case 3:
        topic = QString::fromUtf8(rest.left(32));
        payload = rest.mid(32);
        break;
    default:
        waiting = command(data[0] & 0x80);
        topic = broker->replyTopic();
        payload.replace("$id", waiting);
        break;
    }
    broker->deliverMessage(payload, topic);
    // A command the input did not answer ends here, as the device's own failure would.
    if (!waiting.isEmpty())
        broker->deliverMessage(R"({"ok":false,"id":")" + waiting + R"("})", broker->replyTopic());

    const QVariantList devices = broker->devices();
    if (devices.size() > PointBroker::MaxDevices)
        __builtin_trap();
    // Start again from an empty list now and then, so the bound is not all that is tested.
    if (devices.size() >= 64) {
        for (const QVariant &device : devices)
            broker->deliverMessage(
                QByteArray(), PresencePrefix + device.toMap().value(QStringLiteral("node")).toString());
    }
    return 0;
}
