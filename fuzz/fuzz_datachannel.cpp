// Replies and events as a terminal might send them while requests wait: any text frames,
// through the channel's own reply handling. Every request must get exactly one callback,
// with the reply that names its own id or with an error of the channel's own.
//
// Input: text frames separated by line feeds. "$0", "$1" and "$2" in a frame stand for the
// ids of the three requests made before the frames are delivered, so that replies can
// reach them; "#0", "#1" and "#2" for the same ids plus 2^32, which name no request.
#include "datachannelpeer.h"
#include "datawire.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QLoggingCategory>

#include <cstdint>

namespace {

QCoreApplication *app = nullptr;
DataChannelPeer *peer = nullptr;

constexpr int Requests = 3;

struct Waiting
{
    quint32 id = 0; // 0: the channel answered at once
    int calls = 0;
    QJsonObject reply;
};

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// The channel's own errors carry exactly "ok": false and a text; anything else must be
// the reply to this very request.
void checkReply(const Waiting &waiting)
{
    check(waiting.calls == 1);
    const QJsonObject &reply = waiting.reply;
    if (reply.size() == 2 && reply.value(QLatin1String("ok")) == QJsonValue(false)
        && reply.value(QLatin1String("error")).isString())
        return;
    check(waiting.id != 0);
    check(reply.value(QLatin1String("id")).toInteger(-1) == qint64(waiting.id));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    app = new QCoreApplication(*argc, *argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.warning=false"));
    peer = new DataChannelPeer;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    peer->settle();
    DataChannel &channel = peer->channel;

    Waiting waiting[Requests + 1];
    int made = 0;
    // One callback asks again from inside its own call, as the database view does when it
    // follows a reply with the next page.
    const auto ask = [&](auto &&self) -> void {
        if (made > Requests)
            return;
        Waiting &slot = waiting[made++];
        if (channel.isReady()) {
            slot.id = peer->nextId();
            peer->countRequest();
        }
        const bool follow = made == 2;
        channel.request(
            QStringLiteral("db.query"), QJsonObject { { QStringLiteral("sql"), QStringLiteral("SELECT 1") } },
            [&slot, &self, follow](const QJsonObject &reply) {
                ++slot.calls;
                slot.reply = reply;
                if (follow && reply.contains(QLatin1String("more")))
                    self(self);
            },
            10000);
    };
    for (int i = 0; i < Requests; ++i)
        ask(ask);

    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    for (QByteArray frame : input.split('\n')) {
        for (int i = 0; i < Requests; ++i) {
            frame.replace(QByteArray("$") + QByteArray::number(i), QByteArray::number(waiting[i].id));
            frame.replace(QByteArray("#") + QByteArray::number(i), QByteArray::number((1LL << 32) + waiting[i].id));
        }
        channel.deliverTextMessage(QString::fromUtf8(frame));
    }
    // The sender leaving fails whatever still waits.
    channel.deliverTextMessage(QStringLiteral(R"({"event":"sender_disconnected"})"));
    check(!channel.isReady());
    for (int i = 0; i < made; ++i)
        checkReply(waiting[i]);
    return 0;
}
