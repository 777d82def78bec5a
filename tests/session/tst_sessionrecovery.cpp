// What a real terminal and server do that a polite simulator never does, end to end on
// loopback: a terminal that numbers its frames from the start again in the next session,
// and a backlog too large to catch up with.
#include "framecompositorprobe.h"
#include "imagecompare.h"
#include "receiverfixture.h"
#include "remoteimageprovider.h"
#include "simroom.h"
#include "testwait.h"

namespace {

constexpr int KeyPress = 6;

} // namespace

class TestSessionRecovery : public QObject
{
    Q_OBJECT

private slots:
    void numberingFromTheStartAgainIsShown_data();
    void numberingFromTheStartAgainIsShown();
    void overloadReopensTheChannelAtOnce();
};

void TestSessionRecovery::numberingFromTheStartAgainIsShown_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addRow("websocket") << "websocket";
    QTest::addRow("udp") << "udp";
}

void TestSessionRecovery::numberingFromTheStartAgainIsShown()
{
    QFETCH(QString, transport);
    SimConfig config = ReceiverFixture::defaultConfig();
    config.transport = transport;
    config.restartNumberingFrom = 900;
    ReceiverFixture fx(config);
    QVERIFY(fx.started);
    SimRoom *room = fx.sim->room(QStringLiteral("1234"));
    QVERIFY(room);
    VideoReceiver receiver(fx.settings.get());

    QVERIFY(ReceiverFixture::startSession(receiver));
    QVERIFY(QTest::qWaitFor([&] { return receiver.frameNo() >= 2; }, TestWait::Timeout));
    QVERIFY(room->lastFrameId() >= 900);
    receiver.disconnectFromServer();

    // The terminal restarts: its numbers begin at 1, and its screen has changed meanwhile.
    config.restartNumberingFrom = 1;
    fx.sim->setConfig(config);
    for (const QChar c : QStringLiteral("4711"))
        room->screen().keyEvent(KeyPress, c.unicode(), QString(c));
    room->screen().update(QDateTime::currentDateTime());

    QVERIFY(ReceiverFixture::startSession(receiver));
    QVERIFY(room->lastFrameId() < 900);
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QImage shown = receiver.imageProvider()->requestImage(QStringLiteral("1234/1"), nullptr, QSize());
            return matchingCellShare(shown, room->screen().image(), 16, 12) == 1.0;
        },
        TestWait::Timeout));
}

void TestSessionRecovery::overloadReopensTheChannelAtOnce()
{
    ReceiverFixture fx;
    QVERIFY(fx.started);
    QStringList videoOpens;
    connect(fx.sim.get(), &SimServer::logLine, this, [&](const QString &line) {
        if (line.startsWith(QLatin1String("channel open code=1234 channel=video")))
            videoOpens << line;
    });
    VideoReceiver receiver(fx.settings.get());
    QStringList statuses;
    connect(&receiver, &VideoReceiver::statusChanged, this, [&] { statuses << receiver.status(); });
    QVERIFY(ReceiverFixture::startSession(receiver));
    QCOMPARE(videoOpens.size(), 1);

    // The worker stalls and the bound is tiny: the first message past it drops the
    // backlog, and the channel opens again at once, with no drop shown.
    FrameCompositor &compositor = receiver.imageProvider()->compositor();
    FrameCompositorProbe probe(compositor);
    probe.hold();
    compositor.setMaxQueuedBytes(1);
    statuses.clear();
    QVERIFY(QTest::qWaitFor([&] { return videoOpens.size() >= 3; }, TestWait::Timeout));
    QCOMPARE(statuses, QStringList());
    QCOMPARE(receiver.status(), QStringLiteral("Подключено"));
    QVERIFY(receiver.isConnected());
    QCOMPARE(compositor.queuedBytes(), 0);

    // Once the worker keeps up again, frames flow on the reopened channel.
    compositor.setMaxQueuedBytes(FrameCompositor::DefaultMaxQueuedBytes);
    probe.release();
    const int frame = receiver.frameNo();
    QVERIFY(QTest::qWaitFor([&] { return receiver.frameNo() > frame + 2; }, TestWait::Timeout));
    QCOMPARE(statuses, QStringList());
}

QTEST_MAIN(TestSessionRecovery)
#include "tst_sessionrecovery.moc"
