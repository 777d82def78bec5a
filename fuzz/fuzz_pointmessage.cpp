// Messages a broker might deliver to the point broker while it watches a point: any
// topic under the point (presence of any node, the reply topic, others) with any payload.
#include "pointbroker.h"
#include "receiversettings.h"
#include "secretstore.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdint>

namespace {

// Never destroyed: libFuzzer leaves through exit(), after Qt's own globals are gone.
QCoreApplication *app = nullptr;
QTemporaryDir *dir = nullptr;
ReceiverSettings *settings = nullptr;
PointBroker *broker = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    app = new QCoreApplication(*argc, *argv);
    dir = new QTemporaryDir;
    settings = new ReceiverSettings(dir->filePath(QStringLiteral("fuzz.ini")), nullptr);
    // Nothing listens there: the watch stays in its connection attempts, which is all
    // the message routing needs.
    settings->setMqttHost(QStringLiteral("127.0.0.1"));
    settings->setMqttPort(1);
    broker = new PointBroker(settings);
    broker->watch(QStringLiteral("shop"), 7);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the topic; for presence, the bytes up to the first zero name
    // the node and the rest is the payload.
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    QString topic;
    QByteArray payload = rest;
    switch (data[0] % 4) {
    case 0:
    case 1: {
        const qsizetype zero = rest.indexOf('\0');
        const QByteArray node = zero < 0 ? QByteArray("pos-1") : rest.left(zero);
        payload = zero < 0 ? rest : rest.mid(zero + 1);
        topic = QStringLiteral("shop/point/7/presence/") + QString::fromUtf8(node);
        break;
    }
    case 2:
        topic = broker->replyTopic();
        break;
    default:
        topic = QString::fromUtf8(rest.left(32));
        payload = rest.mid(32);
        break;
    }
    broker->deliverMessage(payload, topic);
    const QVariantList devices = broker->devices();
    if (devices.size() > PointBroker::MaxDevices)
        __builtin_trap();
    // Start again from an empty list now and then, so the bound is not all that is tested.
    if (devices.size() >= 64) {
        for (const QVariant &device : devices)
            broker->deliverMessage(QByteArray(),
                QStringLiteral("shop/point/7/presence/") + device.toMap().value(QStringLiteral("node")).toString());
    }
    return 0;
}
