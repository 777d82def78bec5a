// Switching control off while the operator holds a key and a mouse button: the releases
// must reach the terminal before the events channel closes, without waiting for the
// pacing interval. Checked in the simulator's log, against a real session on loopback.
#include "manualmonotonicclock.h"
#include "receiverfixture.h"
#include "remoteview.h"
#include "testwait.h"

#include <QQuickWindow>

class TestControlOff : public QObject
{
    Q_OBJECT

private slots:
    void releasesGoOutBeforeTheClose();
};

void TestControlOff::releasesGoOutBeforeTheClose()
{
    ReceiverFixture fx;
    QVERIFY(fx.started);
    QStringList log;
    connect(fx.sim.get(), &SimServer::logLine, this, [&log](const QString &line) { log << line; });
    VideoReceiver receiver(fx.settings.get());
    QVERIFY(ReceiverFixture::startSession(receiver));

    ManualMonotonicClock clock;
    QQuickWindow window;
    window.resize(400, 300);
    auto *view = new RemoteView(&clock, window.contentItem());
    view->setSize(QSizeF(400, 300));
    view->setImageRect(QRectF(0, 0, 400, 300));
    view->setVideoReceiver(&receiver);
    // What the screen view's binding does.
    connect(
        &receiver, &VideoReceiver::controlEnabledChanged, view, [&] { view->setActive(receiver.controlEnabled()); });
    window.show();
    window.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    receiver.setControlEnabled(true);
    QVERIFY(QTest::qWaitFor([&] { return receiver.controlEnabled(); }, TestWait::Timeout));
    QVERIFY(view->active());

    const auto logged = [&log](const QString &needle) {
        return std::find_if(log.cbegin(), log.cend(), [&](const QString &line) { return line.contains(needle); })
            - log.cbegin();
    };
    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    QTest::keyPress(&window, Qt::Key_Shift);
    clock.advance(1000); // the press waits behind the motion that led to it
    QVERIFY(QTest::qWaitFor([&] { return logged(QStringLiteral("\"type\":6")) < log.size(); }, TestWait::Timeout));
    QVERIFY(QTest::qWaitFor([&] { return logged(QStringLiteral("\"type\":2")) < log.size(); }, TestWait::Timeout));

    // No clock advance from here: the releases must not wait for pacing.
    receiver.setControlEnabled(false);
    const QString closed = QStringLiteral("channel closed code=1234 channel=events");
    QVERIFY(QTest::qWaitFor([&] { return logged(closed) < log.size(); }, TestWait::Timeout));
    const qsizetype closeAt = logged(closed);
    const qsizetype buttonRelease = logged(QStringLiteral("\"type\":3"));
    QVERIFY2(buttonRelease < closeAt, qPrintable(log.join(QLatin1Char('\n'))));
    const qsizetype keyReleaseLine = [&] {
        for (qsizetype i = 0; i < log.size(); ++i) {
            if (log.at(i).contains(QStringLiteral("\"type\":7"))
                && log.at(i).contains(QString::number(int(Qt::Key_Shift))))
                return i;
        }
        return log.size();
    }();
    QVERIFY2(keyReleaseLine < closeAt, qPrintable(log.join(QLatin1Char('\n'))));
    QVERIFY(!receiver.controlEnabled());

    // A later real release has nothing left to release.
    QTest::keyRelease(&window, Qt::Key_Shift);
    QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    clock.advance(1000);

    // Switching control on again opens a new channel as usual.
    const int opened = int(log.filter(QStringLiteral("channel open code=1234 channel=events")).size());
    receiver.setControlEnabled(true);
    QVERIFY(QTest::qWaitFor([&] { return receiver.controlEnabled(); }, TestWait::Timeout));
    QVERIFY(QTest::qWaitFor(
        [&] { return log.filter(QStringLiteral("channel open code=1234 channel=events")).size() == opened + 1; },
        TestWait::Timeout));
    QVERIFY(view->active());
}

QTEST_MAIN(TestControlOff)
#include "tst_controloff.moc"
