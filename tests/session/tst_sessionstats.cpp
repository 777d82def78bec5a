// The operator's live figures against a real session with the simulator, over both transports.
#include "checkedspy.h"
#include "receiverfixture.h"
#include "sessionstats.h"
#include "testwait.h"

#include <QTest>

// Runs a receiver against the fixture's simulator and reads what SessionStats makes of the
// session. The figures test builds a new fixture, receiver and stats object for each data row,
// attaches the receiver, starts the session, calls setRunning(true) and then polls until figures
// appear. The other test leaves out setRunning(true) and expects no signal and a zero rate.
class TestSessionStats : public QObject
{
    Q_OBJECT

private slots:
    void figuresOfARunningSession_data();
    void figuresOfARunningSession();
    void nothingIsReadWhileStopped();
};

void TestSessionStats::figuresOfARunningSession_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<double>("loss");

    QTest::addRow("websocket") << "websocket" << 0.0;
    QTest::addRow("udp") << "udp" << 0.0;
    QTest::addRow("udp with loss") << "udp" << 0.2;
}

void TestSessionStats::figuresOfARunningSession()
{
    QFETCH(QString, transport);
    QFETCH(double, loss);
    SimConfig config = ReceiverFixture::defaultConfig();
    config.transport = transport;
    config.loss = loss;
    config.parts = 2; // several messages a frame, so that a lost fragment loses a message
    ReceiverFixture fx(config);
    QVERIFY(fx.started);
    VideoReceiver receiver(fx.settings.get());
    // Declared after the receiver, stats is destroyed before it, so the pointer it is given stays
    // valid throughout.
    SessionStats stats;
    stats.setVideoReceiver(&receiver);
    QVERIFY(ReceiverFixture::startSession(receiver));
    stats.setRunning(true);

    // Figures of whole seconds only; a lost message is given up two seconds after its first fragment.
    QVERIFY(QTest::qWaitFor([&] { return stats.picturesPerSecond() > 0; }, TestWait::Timeout));
    // With loss the wait ends at the first counted loss. Without it there is no event to wait for,
    // so 1100 ms more, just over one whole second, pass before the zero check below.
    if (loss > 0)
        QVERIFY(QTest::qWaitFor([&] { return stats.lostMessages() > 0; }, TestWait::Timeout));
    else
        QTest::qWait(1100);
    QVERIFY(stats.kilobytesPerSecond() > 0);
    QVERIFY(stats.decodeMeanMs() > 0);
    QVERIFY2(stats.decodeWorstMs() >= stats.decodeMeanMs(),
        qPrintable(QStringLiteral("%1 %2").arg(stats.decodeWorstMs()).arg(stats.decodeMeanMs())));
    QCOMPARE(stats.screenSize(), QSize(320, 200));
    QCOMPARE(stats.udp(), transport == QLatin1String("udp"));
    if (transport == QLatin1String("udp")) {
        QVERIFY(stats.fragments() > 0);
    } else {
        QCOMPARE(stats.fragments(), 0);
    }
    if (loss == 0)
        QCOMPARE(stats.lostMessages(), 0);
    QVERIFY(!stats.picturesHistory().isEmpty());
    QVERIFY(stats.picturesHistory().size() <= SessionStats::HistorySeconds);
}

void TestSessionStats::nothingIsReadWhileStopped()
{
    ReceiverFixture fx;
    QVERIFY(fx.started);
    VideoReceiver receiver(fx.settings.get());
    SessionStats stats;
    stats.setVideoReceiver(&receiver);
    CheckedSpy updated(&stats, &SessionStats::updated);
    QVERIFY(updated.isValid());
    QVERIFY(ReceiverFixture::startSession(receiver));
    // The session is up by now, and 1300 ms covers more than one whole second, so figures would
    // have had time to appear.
    QTest::qWait(1300);
    QCOMPARE(updated.count(), 0);
    QCOMPARE(stats.picturesPerSecond(), 0.0);
}

QTEST_MAIN(TestSessionStats)
#include "tst_sessionstats.moc"
